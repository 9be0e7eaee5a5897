# Fails when a source of the operator command (cli/) includes a karvelt/ header that is not
# installed. The command uses the library as a host program does, so what it needs of the
# library is what a host can call: the headers of the FILE_SET HEADERS list in
# CMakeLists.txt.
# The platform layer reaches it only through public calls made for a host program. The setup
# command (setup/) is part of the library's own making and is not scanned.
#
# Usage: cmake -DSOURCE_DIR=<repository root> -P check_cli_installed.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_cli_installed.cmake needs -DSOURCE_DIR=<repository root>")
endif()

# The first FILE_SET HEADERS is the library's list; the install() that names it later has none.
file(READ ${SOURCE_DIR}/CMakeLists.txt build_text)
string(REGEX MATCH "FILE_SET HEADERS[^)]*" header_list "${build_text}")
string(REGEX MATCHALL "karvelt/[^ \t\r\n)]+\\.h" installed "${header_list}")
if(NOT installed)
  message(FATAL_ERROR "no FILE_SET HEADERS list of karvelt/ headers in ${SOURCE_DIR}/CMakeLists.txt")
endif()

set(violations "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/cli/*.h ${SOURCE_DIR}/cli/*.cpp)
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"karvelt/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header IN_LIST installed)
      string(APPEND violations "\n  ${source} includes ${header}")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "the operator command includes headers that are not installed; it uses "
                      "only what a host program can call (the FILE_SET HEADERS of "
                      "CMakeLists.txt), so give the library a public call for what "
                      "it needs instead:${violations}")
endif()
