// Where the running program's file lies: the node's files sit beside the setup command, and the
// operator command finds the setup command beside itself.
//
// Threads: executable_path may run on several threads at once.
#ifndef KARVELT_UTIL_EXECUTABLE_PATH_H_
#define KARVELT_UTIL_EXECUTABLE_PATH_H_

#include <filesystem>

namespace karvelt::util {

// The executable file of the running process. Throws std::filesystem::filesystem_error when the
// system cannot tell.
std::filesystem::path executable_path();

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_EXECUTABLE_PATH_H_
