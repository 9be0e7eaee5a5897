# Installs the build tree into a scratch prefix, then configures, builds and
# runs a tiny outside project against it with find_package(karvelt), then with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${KARVELT_BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${WORK_DIR}/node)
run(${WORK_DIR}/build/consumer ${WORK_DIR}/node)

# The same program built without CMake, with the flags of the installed karvelt.pc.
file(GLOB_RECURSE pc_file ${prefix}/karvelt.pc)
cmake_path(GET pc_file PARENT_PATH pc_dir)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --cflags --libs karvelt
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know the installed karvelt")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(compile_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINKER_FLAGS}")
run(${CXX_COMPILER} -std=c++20 ${compile_flags} ${CONSUMER_SOURCE_DIR}/consumer.cpp
    -o ${WORK_DIR}/consumer_pc ${pc_flags} ${link_flags})
file(MAKE_DIRECTORY ${WORK_DIR}/node_pc)
run(${WORK_DIR}/consumer_pc ${WORK_DIR}/node_pc)
