# Installs the build tree into a scratch prefix, then builds and runs a tiny outside project
# against it with find_package(karvelt), then with pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/consumer_builds.cmake)

run(${CMAKE_COMMAND} --install ${KARVELT_BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE pc_file ${prefix}/karvelt.pc)
cmake_path(GET pc_file PARENT_PATH pc_dir)
build_and_run_consumers(${prefix} ${pc_dir})
