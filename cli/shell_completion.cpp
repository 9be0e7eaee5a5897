/*
 * Generates completion scripts for two shells by walking a tree of command entries. Each script
 * replays the words before the cursor to find the subcommand path typed so far, then uses a second
 * case statement on that path to load the command's options and subcommands. The previous and
 * current words then decide which of these to offer, or whether to leave the word to file names.
 * Both case statements depend on the path spelling that key() gives, so they must change together.
 */
#include "cli/shell_completion.h"

#include <functional>
#include <sstream>

namespace karvelt::cli {
namespace {

// The command's path as the scripts track it: "" for the program, "/config/set" below it.
std::string key(const CommandEntry& command) {
  std::string text;
  for (const std::string& word : command.path) text += "/" + word;
  return text;
}

void each_command(const CommandEntry& command,
                  const std::function<void(const CommandEntry&)>& visit) {
  // A command is visited before its subcommands, and the root itself is visited too, so a visitor
  // that has no use for the root must skip it.
  visit(command);
  for (const CommandEntry& sub : command.subcommands) each_command(sub, visit);
}

// `text` inside single quotes of a shell.
std::string single_quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The case arm that follows a typed word down to a subcommand; both shells read it alike.
void write_descent(std::ostringstream& script, const CommandEntry& root) {
  script << "    case \"$cmdpath/$word\" in\n";
  each_command(root, [&script](const CommandEntry& command) {
    // The root has an empty path and no word leads to it. A typed word that matches no arm leaves
    // cmdpath as it was, so in "config --x set" the word --x is passed over and set still leads to
    // /config/set.
    if (!command.path.empty())
      script << "      " << key(command) << ") cmdpath=\"$cmdpath/$word\" ;;\n";
  });
  script << "    esac\n";
}

std::string joined_names(const CommandEntry& command, bool with_value) {
  std::string names;
  for (const OptionEntry& option : command.options) {
    // The comparison is true on a mismatch: with_value set and no value name, or with_value unset
    // and a value name present. Positional arguments have no name to offer and are left out of
    // both lists.
    if (option.positional || with_value == option.value.empty()) continue;
    for (const std::string& name : option.names) names += (names.empty() ? "" : " ") + name;
  }
  return names;
}

std::string joined_all_names(const CommandEntry& command) {
  const std::string flags = joined_names(command, false);
  const std::string valued = joined_names(command, true);
  // The space goes in only when both lists have names, so "-h" and "--from" give "-h --from" while
  // one list alone gets no stray blank.
  return flags.empty() || valued.empty() ? flags + valued : flags + " " + valued;
}

}  // namespace

std::string bash_completion(const std::string& program, const CommandEntry& root) {
  const std::string function = "_" + program;
  std::ostringstream script;
  // Word 0 is the program, so the scan starts at 1; it stops before COMP_CWORD because the word
  // under the cursor is still being typed.
  script << "# bash completion for " << program << "; made from its own definitions.\n"
         << function << "() {\n"
         << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         << "  local cmdpath=\"\" word i options=\"\" valued=\"\" commands=\"\"\n"
         << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         << "    word=\"${COMP_WORDS[i]}\"\n";
  write_descent(script, root);
  script << "  done\n  case \"$cmdpath\" in\n";
  each_command(root, [&script](const CommandEntry& command) {
    std::string commands;
    for (const CommandEntry& sub : command.subcommands) {
      commands += (commands.empty() ? "" : " ") + sub.path.back();
    }
    // Quoting also turns the root's empty key into '', which the case statement needs as a
    // pattern; a bare ")" would be a syntax error.
    script << "    " << single_quoted(key(command)) << ")\n"
           << "      options=" << single_quoted(joined_all_names(command))
           << " valued=" << single_quoted(joined_names(command, true))
           << " commands=" << single_quoted(commands) << " ;;\n";
  });
  // The value check comes first, since a word after such an option is its value even where
  // subcommands exist. The blanks around both sides make only whole names match, so --fro is not
  // found in "--from". Returning with COMPREPLY empty lets -o default offer file names.
  script << "  esac\n"
         << "  # An option's value, or an argument: file names (complete -o default).\n"
         << "  [[ \" $valued \" == *\" $prev \"* ]] && return 0\n"
         << "  if [[ \"$cur\" == -* ]]; then\n"
         << "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         << "  elif [[ -n \"$commands\" ]]; then\n"
         << "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
         << "  fi\n"
         << "}\n"
         << "complete -o default -F " << function << ' ' << program << '\n';
  return script.str();
}

// zsh's own "options" and "commands" are not to be shadowed: the arrays have other names.
std::string zsh_completion(const std::string& program, const CommandEntry& root) {
  std::ostringstream script;
  // zsh counts words from 1 and the program is words[1], so the scan starts at 2, where the bash
  // script starts at 1.
  script << "#compdef " << program << "\n# zsh completion for " << program
         << "; made from its own definitions.\n"
         << "local cmdpath=\"\" word i\n"
         << "local -a opts valued subcommands\n"
         << "for ((i = 2; i < CURRENT; i++)); do\n"
         << "  word=\"${words[i]}\"\n";
  write_descent(script, root);
  script << "done\ncase \"$cmdpath\" in\n";
  each_command(root, [&script](const CommandEntry& command) {
    script << "  " << single_quoted(key(command)) << ")\n    opts=(";
    for (const OptionEntry& option : command.options) {
      if (option.positional) continue;
      for (const std::string& name : option.names) {
        // _describe takes each entry as a name, a colon and a description, so both are quoted
        // together as one array element.
        script << ' ' << single_quoted(name + ":" + option.description);
      }
    }
    script << ")\n    valued=(" << joined_names(command, true) << ")\n    subcommands=(";
    for (const CommandEntry& sub : command.subcommands) {
      script << ' ' << single_quoted(sub.path.back() + ":" + sub.description);
    }
    script << ") ;;\n";
  });
  // The (Ie) subscript gives the index of an exact match, or 0 when there is none, so the test
  // holds only after an option that takes a value. _describe receives the names of the arrays, not
  // their contents.
  script << "esac\n"
         << "if (( ${valued[(Ie)${words[CURRENT-1]}]} )); then\n"
         << "  _files\n"
         << "elif [[ \"$PREFIX\" == -* ]]; then\n"
         << "  _describe option opts\n"
         << "elif (( ${#subcommands} )); then\n"
         << "  _describe command subcommands\n"
         << "else\n"
         << "  _files\n"
         << "fi\n";
  return script.str();
}

}  // namespace karvelt::cli
