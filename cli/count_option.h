// The check of an option that counts something (rounds, nodes): a whole number from 1 to what
// the option's type holds, refused with the range stated plainly.
#ifndef KARVELT_CLI_COUNT_OPTION_H_
#define KARVELT_CLI_COUNT_OPTION_H_

#include <CLI/CLI.hpp>

namespace karvelt::cli {

// Accepts the decimal text of 1 to INT_MAX; anything else fails with "takes a whole number from
// 1 to 2147483647, not [TEXT]", which the parser puts after the option's name.
CLI::Validator count_option();

}  // namespace karvelt::cli

#endif  // KARVELT_CLI_COUNT_OPTION_H_
