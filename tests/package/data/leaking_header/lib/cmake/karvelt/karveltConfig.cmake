# An installed tree whose one public header includes a header that was not installed.
cmake_path(SET include_dir NORMALIZE "${CMAKE_CURRENT_LIST_DIR}/../../../include")
add_library(karvelt::karvelt INTERFACE IMPORTED)
target_sources(karvelt::karvelt INTERFACE FILE_SET HEADERS BASE_DIRS ${include_dir}
  FILES ${include_dir}/karvelt/store/fine.h ${include_dir}/karvelt/store/leaking.h)
