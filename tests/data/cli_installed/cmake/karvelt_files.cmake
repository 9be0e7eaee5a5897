target_sources(karvelt
  PRIVATE
    karvelt/util/hidden.h
  PUBLIC
    FILE_SET HEADERS
    BASE_DIRS ${CMAKE_CURRENT_SOURCE_DIR}
    FILES
      karvelt/util/public.h
)
install(TARGETS karvelt FILE_SET HEADERS DESTINATION include karvelt/util/late.h)
