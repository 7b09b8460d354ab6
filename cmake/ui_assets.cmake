# The front end's files, compressed into the program. Filled in by the shell's asset embedding.
add_library(orvanta_assets INTERFACE)
