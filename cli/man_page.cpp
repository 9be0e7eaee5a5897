/*
 * Renders the command tree as one roff text, appended in page order to a string stream that the
 * writers share. Names and descriptions from the tree pass through roff() on their way in, while
 * the fixed sections are roff source already and go in unchanged. Each writer's output and each
 * fixed section ends with a line end, because roff recognizes a request such as .SH only at the
 * start of a line.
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
      // A bare hyphen may be set as a typographic one, which breaks options copied from the page;
      // "--node" therefore becomes "\-\-node".
      out += "\\-";
    } else {
      out += c;
    }
  }
  // The guard goes in after the loop, which would otherwise escape its backslash. It has no width,
  // so it does no harm where the text lands in mid-line: ".profile" becomes "\&.profile" and shows
  // as typed.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string upper(std::string text) {
  // std::toupper is undefined for negative values other than EOF, which a plain char may hold.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A .TP entry takes its next line as the tag and what follows as the indented body, so all names
// of an option have to stay on one line. Words typed as they stand are bold, those the user
// replaces italic: names -o and --output with value FILE give "-o, --output FILE", only FILE in
// italics. A positional needs at least one name, as its first is read unchecked.
void write_option(std::ostringstream& page, const OptionEntry& option) {
  page << ".TP\n";
  if (option.positional) {
    page << "\\fI" << roff(option.names.front()) << "\\fR";
  } else {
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
  // Options are only noted in the loop and written after it, so [OPTIONS] appears once and behind
  // the arguments, wherever they stand in the definition: a required NAME, an optional DIR and two
  // flags give "NAME [DIR] [OPTIONS]".
  bool has_options = false;
  for (const OptionEntry& option : command.options) {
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

// Walks the tree depth first, so a nested command's section follows its parent's own text. The
// command passed in gets no section itself, which is why man_page() writes the root's synopsis and
// options separately.
void write_commands(std::ostringstream& page, const std::string& program,
                    const CommandEntry& command) {
  for (const CommandEntry& sub : command.subcommands) {
    page << ".SS \"" << roff(command_words(program, sub)) << "\"\n";
    write_synopsis(page, program, sub);
    page << roff(sub.description) << '\n';
    for (const OptionEntry& option : sub.options) write_option(page, option);
    write_commands(page, program, sub);
  }
}

// The sections that are about the program as a whole rather than one of its definitions.
constexpr const char* kDescription =
    ".SH DESCRIPTION\n"
    "\\fBkarvelt\\fR works on one node folder of a Karvelt node: it publishes files and folders "
    "as encrypted items, gets them back out, exchanges copies with other nodes, checks the node "
    "and keeps its recovery bundle. The node folder is \\fB\\-\\-node\\fR \\fIDIR\\fR, else "
    "\\fBKARVELT_NODE\\fR, else the current directory; \\fBkarvelt init\\fR \\fIDIR\\fR makes "
    "one. Paths typed on the command line are taken from the directory the command was started "
    "in.\n"
    ".PP\n"
    "\\fBkarvelt help\\fR [\\fISUBCOMMAND\\fR...] prints the help that \\fB\\-\\-help\\fR "
    "prints. An unknown subcommand or option is named in the usage error together with the "
    "nearest known one.\n";

// Fixed text, like the sections below: a changed exit status, variable or path does not reach the
// page through the command tree and has to be edited here too.
constexpr const char* kExitStatus =
    ".SH EXIT STATUS\n"
    ".TP\n0\nSuccess; check: the node is healthy.\n"
    ".TP\n1\nA failure, named by an \\fB#Error:\\fR line; check: the node needs attention. "
    "\\fBextract \\-o \\-\\fR ends so when the item file proves damaged after some of its "
    "bytes went to standard output: what was written there must then be thrown away.\n"
    ".TP\n2\nA usage error, named by one line on standard error.\n"
    ".TP\n3\n\\fBrestore\\fR: every item file is back, but at least one only as the content of "
    "an earlier version, whose later changes are lost.\n";

constexpr const char* kEnvironment =
    ".SH ENVIRONMENT\n"
    ".TP\n\\fBKARVELT_NODE\\fR\n"
    "The node folder when \\fB\\-\\-node\\fR is not given (an empty value counts as unset).\n"
    ".TP\n\\fBKARVELT_PASSPHRASE_FILE\\fR\n"
    "The passphrase file of \\fBrecovery export\\fR and \\fBrecovery import\\fR when "
    "neither \\fB\\-\\-passphrase\\-file\\fR nor \\fB\\-\\-passphrase\\-command\\fR is "
    "given: its first line is the passphrase.\n"
    ".TP\n\\fBKARVELT_PASSPHRASE_COMMAND\\fR\n"
    "When no passphrase file is named either: a program and its arguments, split at spaces "
    "(quotes keep a word together) and run without a shell; the first line it writes is the "
    "passphrase, and it must end with exit status 0.\n"
    ".TP\n\\fBKARVELT_PEER_WAIT_MS\\fR\n"
    "How long a conversation with another node waits for it, in milliseconds (default 30000).\n"
    ".TP\n\\fBKARVELT_IP_RESPONDER\\fR\n"
    "\\fIHOST\\fR[:\\fIPORT\\fR] of the public\\-address responder that the setup command run "
    "by \\fBinit\\fR asks.\n";

constexpr const char* kFiles =
    ".SH FILES\n"
    ".TP\n\\fIDIR\\fB/karvelt.db\\fR\n"
    "The node database: settings, identity key pair, items, fingers, known nodes.\n"
    ".TP\n\\fIDIR\\fB/secret_key\\fR, \\fIDIR\\fB/public_key\\fR\n"
    "The node's identity key pair as key files; \\fIsecret_key\\fR is owner\\-only.\n"
    ".TP\n\\fIDIR\\fB/data/local/\\fINAME\\fB.aes\\fR\n"
    "The item file of the owned item \\fINAME\\fR.\n"
    ".TP\n\\fIDIR\\fB/data/\\fIN\\fB/\\fR\n"
    "The copies this node holds for other nodes, one folder per owner.\n"
    ".TP\n\\fIDIR\\fB/trans/\\fR\n"
    "The address registry files of the owned items.\n"
    ".TP\n\\fIDIR\\fB/karvelt\\-setup\\fR\n"
    "The copy of the setup command that \\fBinit\\fR put there.\n";

// .nf stops line filling so that each command keeps its own line; without the closing .fi the text
// after the block would stay unfilled too.
constexpr const char* kExamples =
    ".SH EXAMPLES\n"
    "Make a node, publish a file and read it back through standard output:\n"
    ".PP\n.nf\n"
    "karvelt init ~/node\n"
    "export KARVELT_NODE=~/node\n"
    "karvelt publish ~/notes.txt\n"
    "karvelt extract notes.txt \\-o \\- | less\n"
    ".fi\n.PP\n"
    "Exchange copies with three known nodes every hour (a crontab line):\n"
    ".PP\n.nf\n"
    "17 * * * * karvelt \\-\\-node /srv/node exchange \\-\\-known \\-\\-count 3\n"
    ".fi\n.PP\n"
    "Write the recovery bundle without a terminal:\n"
    ".PP\n.nf\n"
    "KARVELT_PASSPHRASE_FILE=~/.karvelt\\-pass karvelt recovery export node.bundle\n"
    "karvelt recovery export node.bundle \\-\\-passphrase\\-command \"pass show karvelt\"\n"
    ".fi\n";

}  // namespace

std::string man_page(const std::string& program, const std::string& version,
                     const CommandEntry& root) {
  std::ostringstream page;
  // The NAME line keeps the form "name \- description", which the tools that index manual pages
  // for whatis and apropos parse.
  page << ".TH " << upper(program) << " 1 \"\" \"" << roff(program + " " + version)
       << "\" \"User Commands\"\n"
       << ".SH NAME\n"
       << roff(program) << " \\- " << roff(root.description) << '\n'
       << ".SH SYNOPSIS\n";
  write_synopsis(page, program, root);
  page << kDescription << ".SH OPTIONS\n";
  for (const OptionEntry& option : root.options) write_option(page, option);
  page << ".SH COMMANDS\n";
  write_commands(page, program, root);
  page << kExitStatus << kEnvironment << kFiles << kExamples << ".SH SEE ALSO\n"
       << "\\fBkarvelt\\-setup\\fR(1)\n";
  return page.str();
}

}  // namespace karvelt::cli
