// The system's own folders of programs, where no node folder belongs: a setup command installed
// there (on the PATH, run as root) would otherwise make its node database and key files among
// the system's executables.
//
// Threads: calls may run on several threads at once.
#ifndef KARVELT_UTIL_PROGRAM_FOLDERS_INTERNAL_H_
#define KARVELT_UTIL_PROGRAM_FOLDERS_INTERNAL_H_

#include <filesystem>

namespace karvelt::util {

// Whether `folder` is one of the system's folders of programs. On Linux: /bin, /sbin, /usr/bin,
// /usr/sbin, /usr/local/bin, /usr/local/sbin, /usr/games, /usr/local/games and /snap/bin, also
// when reached through a link (/bin is often a link to /usr/bin). On Windows: the Windows folder
// (%SystemRoot%) and the Program Files folders (%ProgramFiles%, %ProgramFiles(x86)%,
// %ProgramW6432%) and everything inside them, letter case aside.
bool is_system_program_folder(const std::filesystem::path& folder);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_PROGRAM_FOLDERS_INTERNAL_H_
