# Writes OUT_CPP: the PEM bundle IN as `orv::kWebRootCertificates` (declared in
# src/marketplace/account/web_roots.h).
file(READ ${IN} body)
if(NOT body MATCHES "BEGIN CERTIFICATE")
  message(FATAL_ERROR "${IN} holds no certificate")
endif()
set(c "#include \"marketplace/account/web_roots.h\"\nnamespace orv {\nconst std::string_view kWebRootCertificates = R\"orvpem(${body})orvpem\";\n}  // namespace orv\n")
file(WRITE ${OUT_CPP}.tmp "${c}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT_CPP}.tmp ${OUT_CPP})
