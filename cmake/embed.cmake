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
