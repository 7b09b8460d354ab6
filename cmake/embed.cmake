# orv_embed_sql(out.cpp out.h files...): each file.sql becomes `std::string_view orv::sql::<stem>`.
function(orv_embed_sql out_cpp out_h)
  set(files ${ARGN})
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DOUT_CPP=${out_cpp} -DOUT_H=${out_h} "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_sql_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_sql_run.cmake
    COMMENT "Embedding SQL texts"
    VERBATIM)  # keeps the ';' of the file list from reaching the shell
endfunction()

# orv_embed_ca(out.cpp bundle.pem): the public web roots the marketplace client trusts, compiled in
# so that the machine's own store is never read at run time.
function(orv_embed_ca out_cpp bundle)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT_CPP=${out_cpp} -DIN=${bundle} -P ${CMAKE_SOURCE_DIR}/cmake/embed_ca_run.cmake
    DEPENDS ${bundle} ${CMAKE_SOURCE_DIR}/cmake/embed_ca_run.cmake
    COMMENT "Embedding the web root certificates"
    VERBATIM)
endfunction()
