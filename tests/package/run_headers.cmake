# Compiles each header of the installed tree under PREFIX alone (the check the package tests
# make), for a tree given as it stands.
file(REMOVE_RECURSE ${WORK_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/consumer_builds.cmake)
check_installed_headers(${PREFIX})
