/*
 * Turns a tree of command definitions into the roff text of a manual page. man_page writes the
 * fixed sections and the root command's own synopsis and options, then write_commands walks the
 * subcommands depth first. The helpers append to one shared stream, so the order of calls is the
 * order on the page, and each must leave the stream at the start of a line because roff reads a
 * macro only there.
 */
#include "cli/man_page.h"

#include <cctype>
#include <sstream>

namespace karvelt::cli {
namespace {

// `text` as roff shows it literally: backslashes and hyphens escaped, and a line start that
// would read as a request guarded.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Only the first character is examined. The guard \& has no width, so ".cache-dir" becomes
  // "\&.cache\-dir" and prints as typed instead of being run as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void write_option(std::ostringstream& page, const OptionEntry& option) {
  page << ".TP\n";
  if (option.positional) {
    page << "\\fI" << roff(option.names.front()) << "\\fR";
  } else {
    // Names {"-o", "--out"} with the value FILE print as "-o, --out FILE", the names bold and the
    // value italic.
    for (std::size_t i = 0; i < option.names.size(); ++i) {
      page << (i == 0 ? "" : ", ") << "\\fB" << roff(option.names[i]) << "\\fR";
    }
    if (!option.value.empty()) page << " \\fI" << roff(option.value) << "\\fR";
  }
  page << '\n' << roff(option.description) << (option.required ? " (required)" : "") << '\n';
}

// "karvelt extract NAME [OPTIONS]" for one command.
void write_synopsis(std::ostringstream& page, const std::string& program,
                    const CommandEntry& command) {
  page << "\\fB" << roff(command_words(program, command)) << "\\fR";
  bool has_options = false;
  for (const OptionEntry& option : command.options) {
    // Options that are not positional are only noted here and collapse into one [OPTIONS] after
    // the arguments, so a required one gets no mark of its own in the synopsis.
    if (!option.positional) {
      has_options = true;
    } else if (option.required) {
      page << " \\fI" << roff(option.names.front()) << "\\fR";
    } else {
      page << " [\\fI" << roff(option.names.front()) << "\\fR]";
    }
  }
  if (has_options) page << " [\\fIOPTIONS\\fR]";
  if (!command.subcommands.empty()) page << " \\fICOMMAND\\fR";
  page << "\n.PP\n";
}

void write_commands(std::ostringstream& page, const std::string& program,
                    const CommandEntry& command) {
  for (const CommandEntry& sub : command.subcommands) {
    page << ".SS \"" << roff(command_words(program, sub)) << "\"\n";
    write_synopsis(page, program, sub);
    page << roff(sub.description) << '\n';
    for (const OptionEntry& option : sub.options) write_option(page, option);
    // The program name is passed down unchanged and each depth uses the same .SS heading, so
    // nested commands are told apart only by the words command_words gives for them.
    write_commands(page, program, sub);
  }
}

}  // namespace

std::string man_page(const std::string& program, const std::string& version,
                     const CommandEntry& root) {
  std::ostringstream page;
  page << ".TH " << upper(program) << " 1 \"\" \"" << roff(program + " " + version)
       << "\" \"User Commands\"\n"
       << ".SH NAME\n"
       << roff(program) << " \\- " << roff(root.description) << '\n'
       << ".SH SYNOPSIS\n";
  write_synopsis(page, program, root);
  page << ".SH OPTIONS\n";
  for (const OptionEntry& option : root.options) write_option(page, option);
  page << ".SH COMMANDS\n";
  write_commands(page, program, root);
  page << ".SH EXIT STATUS\n"
       << ".TP\n0\nSuccess; check: the node is healthy.\n"
       << ".TP\n1\nA failure, named by an \\fB#Error:\\fR line; check: the node needs "
          "attention.\n"
       << ".TP\n2\nA usage error, named by one line on standard error.\n"
       << ".SH SEE ALSO\n"
       << "\\fBkarvelt\\-setup\\fR(1)\n";
  return page.str();
}

}  // namespace karvelt::cli
