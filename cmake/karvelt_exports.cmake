# The shared library's version and the symbols it exports: the karvelt namespaces of the
# installed headers, not their internal namespaces, nothing else. The library keeps default
# visibility and a linker version script draws the line, so no declaration carries an export
# macro: a class or function declared in an installed header is exported by where it lives,
# and the typeinfo and vtables of its classes (the error types a host program catches) with it.
#
# GNU ld lets a global wildcard win over a local one, so "karvelt::*::internal::*" cannot be
# carved out of "karvelt::*"; the patterns below are written on the mangled names instead,
# where a namespace is "<length><name>" and "8internal" can be refused letter by letter.

# Mangled-name prefixes of what a host program may reach in a nested namespace: functions and
# data (_ZN, with a const, & or && member qualifier), typeinfo and its name, vtables, VTTs,
# guard variables and static locals of inline functions.
set(KARVELT_EXPORT_PREFIXES
  _ZN _ZNK _ZNR _ZNO _ZNKR _ZNKO _ZTIN _ZTSN _ZTVN _ZTTN _ZGVN _ZZN _ZZNK _ZGVZN _ZGVZNK)
# Every next name in the namespace except "internal".
set(KARVELT_EXPORT_NOT_INTERNAL
  "[!8]*" "8[!i]*" "8i[!n]*" "8in[!t]*" "8int[!e]*" "8inte[!r]*" "8inter[!n]*" "8intern[!a]*"
  "8interna[!l]*")

# Writes the version script for the namespaces karvelt::<folder> of the headers in FILE_SET
# HEADERS of target, and links target with it under its project's version.
function(karvelt_export_public_api target)
  get_target_property(headers ${target} HEADER_SET)
  set(namespaces "")
  foreach(header IN LISTS headers)
    cmake_path(GET header PARENT_PATH folder)
    cmake_path(GET folder FILENAME name)
    list(APPEND namespaces ${name})
  endforeach()
  list(REMOVE_DUPLICATES namespaces)

  set(patterns "")
  foreach(namespace IN LISTS namespaces)
    string(LENGTH ${namespace} length)
    foreach(prefix IN LISTS KARVELT_EXPORT_PREFIXES)
      foreach(rest IN LISTS KARVELT_EXPORT_NOT_INTERNAL)
        string(APPEND patterns "    ${prefix}7karvelt${length}${namespace}${rest};\n")
      endforeach()
    endforeach()
  endforeach()

  set(script "${CMAKE_CURRENT_BINARY_DIR}/karvelt.map")
  file(CONFIGURE OUTPUT ${script} CONTENT "{
  global:
@patterns@  local:
    *;
};
" @ONLY)

  # The interface may change with each minor version (the CMake package says as much with
  # SameMinorVersion), so the soname carries both numbers: libkarvelt.so.0.1.
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
endfunction()
