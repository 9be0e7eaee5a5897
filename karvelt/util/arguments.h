// The arguments a program was started with, as UTF-8 text: the form of every text here.
//
// Threads: utf8_arguments may run on several threads at once.
#ifndef KARVELT_UTIL_ARGUMENTS_H_
#define KARVELT_UTIL_ARGUMENTS_H_

#include <string>
#include <vector>

namespace karvelt::util {

// argv[0] to argv[argc - 1] of main, as UTF-8. On POSIX systems they are the bytes given. On
// Windows main's argv went through the ANSI code page, which loses every character it lacks, so
// the arguments are split again from the system's UTF-16 command line, as the C runtime splits
// it. Throws std::filesystem::filesystem_error when Windows cannot split it.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_ARGUMENTS_H_
