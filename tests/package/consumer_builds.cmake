# What the package tests share: running a step, compiling each installed header alone, and
# building and running the host program tests/package/consumer.cpp against an installed karvelt,
# the two ways a host program can.
# Reads CONSUMER_SOURCE_DIR, WORK_DIR, CXX_COMPILER, and CXX_FLAGS and LINKER_FLAGS where set.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

# Compiles every header of the karvelt found under `prefix` alone, against that tree only
# (tests/package/headers).
function(check_installed_headers prefix)
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR}/headers -B ${WORK_DIR}/headers -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/headers)
endfunction()

# Checks the headers under `prefix`, builds the host program through find_package(karvelt) there,
# then without CMake with the flags of the karvelt.pc in `pc_dir`, and runs each build in a node
# folder of its own.
function(build_and_run_consumers prefix pc_dir)
  check_installed_headers(${prefix})
  run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
      "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  file(MAKE_DIRECTORY ${WORK_DIR}/consumer_node)
  run(${WORK_DIR}/build/consumer ${WORK_DIR}/consumer_node)

  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND pkg-config --cflags --libs karvelt
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know the karvelt in ${pc_dir}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  separate_arguments(compile_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
  run(${CXX_COMPILER} -std=c++20 ${compile_flags} ${CONSUMER_SOURCE_DIR}/consumer.cpp
      -o ${WORK_DIR}/consumer_pc ${pc_flags} ${link_flags})
  file(MAKE_DIRECTORY ${WORK_DIR}/consumer_pc_node)
  run(${WORK_DIR}/consumer_pc ${WORK_DIR}/consumer_pc_node)
endfunction()
