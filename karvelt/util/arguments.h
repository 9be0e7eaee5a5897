// The arguments and environment a program was started with, as UTF-8 text: the form of every
// text here.
//
// Threads: utf8_arguments and environment_variable may run on several threads at once, as long
// as nothing changes the environment meanwhile.
#ifndef KARVELT_UTIL_ARGUMENTS_H_
#define KARVELT_UTIL_ARGUMENTS_H_

#include <optional>
#include <string>
#include <vector>

namespace karvelt::util {

// argv[0] to argv[argc - 1] of main, as UTF-8. On POSIX systems they are the bytes given. On
// Windows main's argv went through the ANSI code page, which loses every character it lacks, so
// the arguments are split again from the system's UTF-16 command line, as the C runtime splits
// it. Throws std::filesystem::filesystem_error when Windows cannot split it.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The value of the environment variable `name` (ASCII) as UTF-8; nullopt when it is not set or
// empty, which every variable of this system takes as unset. On Windows it is read from the
// system's UTF-16 environment: getenv goes through the ANSI code page, as main's argv does.
std::optional<std::string> environment_variable(const char* name);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_ARGUMENTS_H_
