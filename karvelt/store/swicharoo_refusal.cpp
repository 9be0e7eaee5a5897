/*
 * Puts a refusal into words in two forms: refusal_line gives the fixed line for the log, and
 * describe_denial builds a sentence from the figures, using just those that belong to the reason.
 * Both switch over the reasons, so a new SwicharooRefusal needs a case in each.
 */
#include "karvelt/store/swicharoo_refusal.h"

#include "karvelt/util/human_readable_size.h"

namespace karvelt::store {

std::string_view refusal_line(SwicharooRefusal refusal) {
  switch (refusal) {
    case SwicharooRefusal::kFull:
      return "Listener: Swicharoo denied because we are full";
    case SwicharooRefusal::kTooBig:
      return "Listener: Swicharoo denied because their file is too big";
    case SwicharooRefusal::kMoreThanTwice:
      return "Listener: Swicharoo denied because their file is more than twice ours";
  }
  // Reached only by a value outside the enumeration, which yields an empty line.
  return {};
}

std::string describe_denial(const SwicharooDenial& denial, std::string_view node) {
  std::string text = "a file of " + util::human_readable_file_size(denial.their_file_size);
  // A limit of 100 reads "100, the default" or plain "100"; kMoreThanTwice leaves it out.
  const std::string limit =
      std::to_string(denial.limit) + (denial.default_limit ? ", the default" : "");
  switch (denial.refusal) {
    case SwicharooRefusal::kFull:
      text += " does not fit in the space ";
      text += node;
      text += " keeps for copies (max_storage_space_other_mb " + limit + ", " +
              util::human_readable_file_size(denial.in_use) + " in use)";
      break;
    case SwicharooRefusal::kTooBig:
      text += " is above the largest copy ";
      text += node;
      text += " takes (swicharoo_file_maxsize_kb " + limit + ")";
      break;
    case SwicharooRefusal::kMoreThanTwice:
      text += " is more than twice the file ";
      text += node;
      text += " offers, of " + util::human_readable_file_size(denial.my_file_size) +
              " (swicharoo_policy MAX_DOUBLE)";
      break;
  }
  return text;
}

}  // namespace karvelt::store
