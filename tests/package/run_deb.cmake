# Makes the Debian packages of the build tree with cpack, has lintian look at them when it is
# there, unpacks them into a fresh root (dpkg -x: no container, no maintainer scripts; the
# root's library is found through LD_LIBRARY_PATH), then uses what was unpacked as a new user
# would: karvelt init makes a node, karvelt publishes and extracts one file, and a small host
# program builds against the unpacked headers with find_package(karvelt) and with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(root ${WORK_DIR}/root)

include(${CMAKE_CURRENT_LIST_DIR}/consumer_builds.cmake)

run(cpack --config ${KARVELT_BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/packages)
file(GLOB debs ${WORK_DIR}/packages/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "cpack made ${count} packages, not karvelt, the library and its -dev")
endif()
find_program(LINTIAN lintian)
if(LINTIAN)
  run(${LINTIAN} --fail-on error ${debs})
endif()
foreach(deb IN LISTS debs)
  run(dpkg-deb -x ${deb} ${root})
endforeach()

# The library exports the karvelt namespaces and nothing else: no internal namespace, no
# instantiation of the standard library, no symbol of a dependency.
file(GLOB library ${root}/usr/lib/*/libkarvelt.so.*.*.*)
cmake_path(GET library PARENT_PATH library_dir)
# Demangled without parameters, which also leaves out the return type that a function template's
# instantiation would otherwise carry in front of its name.
execute_process(COMMAND nm -D --defined-only ${library} COMMAND c++filt -p
  OUTPUT_VARIABLE exported RESULTS_VARIABLE results)
list(REMOVE_DUPLICATES results)
set(rc "${results}")
string(REGEX REPLACE "\n$" "" exported "${exported}")
string(REPLACE "\n" ";" exported "${exported}")
set(strays "")
foreach(line IN LISTS exported)
  string(REGEX REPLACE "^[0-9a-f]* [A-Za-z] " "" symbol "${line}")
  string(REGEX REPLACE "^(typeinfo|typeinfo name|vtable|VTT|guard variable) for " "" name
    "${symbol}")
  if(NOT name MATCHES "^karvelt::" OR name MATCHES "^karvelt::[a-z_]+::internal::")
    list(APPEND strays "${symbol}")
  endif()
endforeach()
if(NOT rc EQUAL 0 OR exported STREQUAL "" OR strays)
  message(FATAL_ERROR "libkarvelt exports what is not its public API: ${strays}")
endif()

foreach(installed
    usr/bin/karvelt usr/bin/karvelt-setup
    usr/share/man/man1/karvelt.1.gz usr/share/man/man1/karvelt-setup.1.gz
    usr/share/bash-completion/completions/karvelt usr/share/zsh/vendor-completions/_karvelt
    usr/lib/systemd/system/karvelt-serve@.service usr/lib/sysusers.d/karvelt.conf
    usr/lib/tmpfiles.d/karvelt.conf)
  if(NOT EXISTS ${root}/${installed})
    message(FATAL_ERROR "the packages do not hold /${installed}")
  endif()
endforeach()

# systemd reads the listener's unit for a node folder without a complaint but that the command
# is not installed on this machine (it is only unpacked).
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  set(instance ${WORK_DIR}/units/karvelt-serve@-var-lib-karvelt-node.service)
  file(MAKE_DIRECTORY ${WORK_DIR}/units)
  file(COPY_FILE ${root}/usr/lib/systemd/system/karvelt-serve@.service ${instance}
    ONLY_IF_DIFFERENT)
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ${instance}
    OUTPUT_VARIABLE said ERROR_VARIABLE said)
  string(REGEX REPLACE "[^\n]*Command /usr/bin/karvelt is not executable[^\n]*\n?" "" said
    "${said}")
  if(NOT said STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify of the listener's unit: ${said}")
  endif()
endif()

# The installed commands make a node and take one file, a binary, through it and back. The
# setup command's address lookup goes to a closed local port.
set(ENV{LD_LIBRARY_PATH} ${library_dir})
set(ENV{KARVELT_IP_RESPONDER} 127.0.0.1:1)
set(karvelt ${root}/usr/bin/karvelt)
run(${karvelt} init ${WORK_DIR}/node --generate)
set(original ${root}/usr/bin/karvelt-setup)
run(${karvelt} --node ${WORK_DIR}/node publish ${original} --name original)
run(${karvelt} --node ${WORK_DIR}/node extract original -o ${WORK_DIR}/extracted)
run(${CMAKE_COMMAND} -E compare_files ${original} ${WORK_DIR}/extracted)

# A host program against the unpacked headers and library, through the CMake package and with
# the unpacked karvelt.pc, which finds the root from its own place.
build_and_run_consumers(${root}/usr ${library_dir}/pkgconfig)
