// The names of temporaries: "<prefix><pid>-<random>". The random part (16 hex digits from the
// system's random source) makes the name unguessable, so nobody can plant a link where a
// temporary will be created; the process id lets a later run tell what a killed process left
// from what a running one still writes. Not installed.
#ifndef KARVELT_UTIL_TEMPORARY_NAME_INTERNAL_H_
#define KARVELT_UTIL_TEMPORARY_NAME_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

namespace karvelt::util {

// A fresh name: `prefix`, this process's id, "-" and 16 random hex digits.
std::string temporary_name(std::string_view prefix);

// True when `name` starts with `prefix` and a process id (whatever follows it: the random part,
// a database journal's suffix, or the counter older runs used) of a process that no longer
// runs. False for every other name.
bool left_by_ended_process(std::string_view name, std::string_view prefix);

}  // namespace karvelt::util

#endif  // KARVELT_UTIL_TEMPORARY_NAME_INTERNAL_H_
