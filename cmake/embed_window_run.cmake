# Writes OUT_CPP: the window's module MODULE as `orv::shell::embedded_desktop_module()` (declared
# in src/shell/window_module.h). The assembler includes the file's bytes; the module's hash is
# part of the source so that a compiler cache never hands back an object with an older module.
#
# Also writes, from the core functions the module calls (its undefined orv:: symbols), OUT_RSP:
# linker options that pull them into the program even where the program itself calls none, and
# OUT_LIST: the dynamic list that exports them, and nothing else, for the module to bind to.
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE} OUTPUT_VARIABLE undefined
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" undefined "${undefined}")
set(rsp "")
set(list "{\n")
foreach(line IN LISTS undefined)
  string(REGEX MATCH "^[^ ]+" sym "${line}")
  # Mangled names in the orv namespace: functions, const members, vtables and type information.
  if(sym MATCHES "^_Z(T[VIS])?NK?3orv")
    string(APPEND rsp "-Wl,--undefined=${sym}\n")
    string(APPEND list "  \"${sym}\";\n")
  endif()
endforeach()
string(APPEND list "};\n")
file(WRITE ${OUT_RSP}.tmp "${rsp}")
file(WRITE ${OUT_LIST}.tmp "${list}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_RSP}.tmp ${OUT_RSP})
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_LIST}.tmp ${OUT_LIST})

file(SHA256 ${MODULE} hash)
file(SIZE ${MODULE} size)
set(c "// Generated from ${MODULE} (${size} bytes).
#include \"shell/window_module.h\"

__asm__(
    \".pushsection .rodata.orvanta_window,\\\"a\\\",@progbits\\n\"
    \".balign 64\\n\"
    \".globl orvanta_window_image\\n\"
    \".hidden orvanta_window_image\\n\"
    \"orvanta_window_image:\\n\"
    \".incbin \\\"${MODULE}\\\"\\n\"
    \".popsection\\n\");

extern \"C\" const char orvanta_window_image[];

namespace orv::shell {

// sha256 ${hash}
[[maybe_unused]] static constexpr const char* kModuleHash = \"${hash}\";

std::string_view embedded_desktop_module() { return {orvanta_window_image, ${size}}; }

}  // namespace orv::shell
")
file(WRITE ${OUT_CPP}.tmp "${c}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_CPP}.tmp ${OUT_CPP})
