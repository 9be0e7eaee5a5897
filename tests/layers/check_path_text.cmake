# Fails when a library or command source turns a path into text with string() or
# generic_string(). On Windows those go through the ANSI code page and lose every character it
# lacks, while the node's texts (item names, archive members, registry files, console lines) are
# UTF-8: util::path_to_utf8 and util::generic_path_to_utf8 (karvelt/util/utf8.h) keep them.
#
# Usage: cmake -DSOURCE_DIR=<repository root> -P check_path_text.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_path_text.cmake needs -DSOURCE_DIR=<repository root>")
endif()

set(lossy "(\\.|->)(generic_)?string\\(\\)")
set(violations "")
foreach(folder IN ITEMS karvelt cli setup)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "${lossy}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(APPEND violations "\n  ${source}: ${line}")
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "paths made text with string() or generic_string(), which on Windows go "
                      "through the ANSI code page and lose characters: use util::path_to_utf8 "
                      "or util::generic_path_to_utf8 (karvelt/util/utf8.h):${violations}")
endif()
