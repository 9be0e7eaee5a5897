# Fails when a library or command source includes a header of a folder above its own or beside
# it. The library's folders (under karvelt/, as its headers are installed) and the commands' stand
# in one line, each using only those before it; folders that share a place use none of each
# other:
#   util < folder_archive < store < crypto < integrity < publish, transport
#   < exchange, recovery, registry < cli, setup
# so neither command includes the other. The operator command sees the library as a host program
# does, never through an *_internal.h of karvelt/; the setup command is the library's own tool
# and may. A production source includes
# nothing of tests/ or bench/, which may include anything and are not scanned.
#
# Usage: cmake -DSOURCE_DIR=<repository root> -P check_layers.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake needs -DSOURCE_DIR=<repository root>")
endif()

set(layer_util 0)
set(layer_folder_archive 1)
set(layer_store 2)
set(layer_crypto 3)
set(layer_integrity 4)
set(layer_publish 5)
set(layer_transport 5)
set(layer_exchange 6)
set(layer_recovery 6)
set(layer_registry 6)
set(layer_cli 7)
set(layer_setup 7)
set(scanned karvelt/util karvelt/folder_archive karvelt/store karvelt/crypto karvelt/integrity
  karvelt/publish karvelt/transport karvelt/exchange karvelt/recovery karvelt/registry cli setup)

set(violations "")
foreach(folder IN LISTS scanned)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "^karvelt/" "" layer_path "${header}")
      string(REGEX REPLACE "/.*" "" target "${layer_path}")
      string(REGEX REPLACE "^karvelt/" "" source_layer "${folder}")
      if(DEFINED layer_${target})
        set(allowed TRUE)
        if(layer_${target} GREATER layer_${source_layer})
          set(allowed FALSE)
        elseif(layer_${target} EQUAL layer_${source_layer} AND NOT target STREQUAL source_layer)
          set(allowed FALSE)
        elseif(header MATCHES "^karvelt/.*_internal\\.h$" AND folder STREQUAL "cli")
          set(allowed FALSE)
        endif()
      else()
        # tests/, bench/ and anything else with a folder part: not the library's.
        set(allowed FALSE)
      endif()
      if(NOT allowed)
        string(APPEND violations "\n  ${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "includes that run up or across the layers (util < folder_archive < "
                      "store < crypto < integrity < publish, transport < exchange, recovery, "
                      "registry < cli, setup; "
                      "folders of one place include none of each other, the operator command no "
                      "karvelt/*_internal.h):${violations}")
endif()
