/*
 * Generates each script from two pieces: a shell function with one case arm per command, which
 * loads that command's lists, and a main body that walks the typed words to find the command
 * reached. The names are fixed when the script is made; the position on the line is worked out by
 * the shell at each completion. The two pieces talk through shell variables: the body sets
 * cmdpath, calls the describe function again at every step down, and reads the lists it left. Both
 * shells share the walk, so its variable names must stay the same in both bodies.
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

// Visits a parent before its subcommands, the root included, so the scripts also get an arm for
// the empty path.
void each_command(const CommandEntry& command,
                  const std::function<void(const CommandEntry&)>& visit) {
  visit(command);
  for (const CommandEntry& sub : command.subcommands) each_command(sub, visit);
}

// `text` inside single quotes of a shell.
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: don't becomes 'don'\''t'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The scripts' word for what a value or an argument completes.
const char* kind_word(Completion completion) {
  switch (completion) {
    case Completion::kItems:
      return "items";
    case Completion::kSettings:
      return "settings";
    case Completion::kNothing:
      return "nothing";
    case Completion::kFiles:
      break;
  }
  return "files";
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What one command offers, in the words the scripts share: its options, those that take a
// value, its subcommands, what each argument completes in order, and what each valued option's
// value completes ("--output=files").
struct Offer {
  std::vector<std::string> options;
  // Runs parallel to option_kinds: both get one entry for each name of an option that takes a
  // value.
  std::vector<std::string> valued;
  std::vector<std::string> commands;
  std::vector<std::string> arguments;
  std::vector<std::string> option_kinds;
};

Offer offer_of(const CommandEntry& command) {
  Offer offer;
  for (const OptionEntry& option : command.options) {
    // Arguments keep the order of their definition, because the scripts use the count of arguments
    // already typed as an index into this list.
    if (option.positional) {
      offer.arguments.emplace_back(kind_word(option.completion));
      continue;
    }
    for (const std::string& name : option.names) {
      offer.options.push_back(name);
      // An option without a value is offered but not listed as valued, so the word loop does not
      // swallow the word after it.
      if (option.value.empty()) continue;
      offer.valued.push_back(name);
      offer.option_kinds.push_back(name + "=" + kind_word(option.completion));
    }
  }
  for (const CommandEntry& sub : command.subcommands) offer.commands.push_back(sub.path.back());
  return offer;
}

// The case arm that follows a typed word down to a subcommand; both shells read it alike.
void write_descent(std::ostringstream& script, const CommandEntry& root, const char* indent,
                   const std::string& describe) {
  script << indent << "case \"$cmdpath/$word\" in\n";
  each_command(root, [&](const CommandEntry& command) {
    // The root is where the walk starts and no word leads to it, so it gets no arm.
    if (command.path.empty()) return;
    // With cmdpath at /config and the word set, the arm /config/set moves cmdpath down, reloads
    // the lists and restarts the argument count; its continue skips the counting that follows. The
    // keys stand here as unquoted case patterns, so command words must hold no shell pattern
    // characters.
    script << indent << "  " << key(command) << ") cmdpath=\"$cmdpath/$word\"; " << describe
           << " \"$cmdpath\"; taken=0; continue ;;\n";
  });
  script << indent << "esac\n";
}

// The loop over the words typed before the one completed: it follows subcommands, notes the
// node folder --node names and counts the arguments taken, so that the word being completed
// is known to be an option's value or which argument.
void write_word_loop(std::ostringstream& script, const CommandEntry& root, const char* first,
                     const std::string& describe) {
  // Stops before `last`, the word being completed. A valued option sets after_value, and the next
  // word is then skipped even if it starts with a dash. --node is also tested by name, since
  // valued holds just the options of the command reached so far. For "--node n config set port", n
  // becomes the node, config and set lead to /config/set, and port makes taken 1, so the next word
  // is the second argument. ${valued[*]} gives the same spaced text for bash's string and zsh's
  // array.
  script << "  for ((i = " << first << "; i < last; i++)); do\n"
         << "    word=\"${w[i]}\"\n"
         << "    if ((after_value)); then\n"
         << "      after_value=0\n"
         << "      [[ \"${w[i-1]}\" == --node ]] && node=\"$word\"\n"
         << "      continue\n"
         << "    fi\n"
         << "    case \"$word\" in\n"
         << "      --node=*) node=\"${word#--node=}\"; continue ;;\n"
         << "      -*=*) continue ;;\n"
         << "      -*) [[ \"$word\" == --node || \" ${valued[*]} \" == *\" $word \"* ]] && "
            "after_value=1; continue ;;\n"
         << "    esac\n";
  write_descent(script, root, "    ", describe);
  // Reached by words that are no option, no option's value and no subcommand of the current
  // command.
  script << "    taken=$((taken + 1))\n"
         << "  done\n";
}

}  // namespace

// Item names are read separated by NUL, so names with spaces or newlines stay whole, and printf %q
// quotes them for the command line. The --node argument is passed on only when a node folder was
// typed.
std::string bash_completion(const std::string& program, const CommandEntry& root,
                            const std::vector<std::string>& settings) {
  const std::string function = "_" + program;
  const std::string describe = function + "_describe";
  std::ostringstream script;
  script << "# bash completion for " << program << "; made from its own definitions.\n"
         << describe << "() {\n"
         << "  case \"$1\" in\n";
  // Bash gets each list as one string of words separated by spaces, which the script splits again
  // later, so option names and command words must not contain spaces.
  each_command(root, [&script](const CommandEntry& command) {
    const Offer offer = offer_of(command);
    script << "    " << single_quoted(key(command)) << ")\n"
           << "      options=" << single_quoted(joined(offer.options))
           << " valued=" << single_quoted(joined(offer.valued))
           << " commands=" << single_quoted(joined(offer.commands))
           << " arguments=" << single_quoted(joined(offer.arguments))
           << " option_kinds=" << single_quoted(joined(offer.option_kinds)) << " ;;\n";
  });
  // The describe function assigns variables that are local to its caller, which works because bash
  // scopes them dynamically. Calling it with "" before the loop loads the root's lists, which the
  // loop needs from its first word.
  script << "  esac\n"
         << "}\n"
         << function << "() {\n"
         << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         << "  local cmdpath=\"\" word i pair name node=\"\" after_value=0 taken=0 kind=nothing\n"
         << "  local options valued commands arguments option_kinds last=$COMP_CWORD\n"
         << "  local -a w=(\"${COMP_WORDS[@]}\") kinds\n"
         << "  local -a settings=(" << joined(settings) << ")\n"
         << "  COMPREPLY=()\n"
         << "  " << describe << " \"\"\n";
  write_word_loop(script, root, "1", describe);
  // If after_value is still set, the word completed is the value of `prev`: the pair
  // "--output=files" is cut at its = into name and kind. Otherwise a dash asks for options, and
  // subcommands come before arguments. Past the last argument its kind repeats: with two
  // arguments, taken 3 is lowered to index 1. A kind of "nothing" matches no arm and leaves
  // COMPREPLY empty.
  script << "  if ((after_value)); then\n"
         << "    kind=files\n"
         << "    for pair in $option_kinds; do [[ \"${pair%%=*}\" == \"$prev\" ]] && "
            "kind=\"${pair#*=}\"; done\n"
         << "  elif [[ \"$cur\" == -* ]]; then\n"
         << "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
         << "    return 0\n"
         << "  elif [[ -n \"$commands\" ]]; then\n"
         << "    mapfile -t COMPREPLY < <(compgen -W \"$commands\" -- \"$cur\")\n"
         << "    return 0\n"
         << "  else\n"
         << "    read -ra kinds <<< \"$arguments\"\n"
         << "    if ((${#kinds[@]})); then\n"
         << "      ((taken >= ${#kinds[@]})) && taken=$((${#kinds[@]} - 1))\n"
         << "      kind=\"${kinds[taken]}\"\n"
         << "    fi\n"
         << "  fi\n"
         << "  case \"$kind\" in\n"
         << "    files)\n"
         << "      compopt -o filenames 2>/dev/null\n"
         << "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\") ;;\n"
         << "    items)\n"
         << "      # The node's own names, from the folder --node names (else $KARVELT_NODE, as\n"
         << "      # the command itself takes it); the command reads them and writes nothing. The\n"
         << "      # shell has not expanded a leading ~ of the word typed.\n"
         << "      node=\"${node/#\\~/$HOME}\"\n"
         << "      while IFS= read -r -d '' name; do\n"
         << "        [[ \"$name\" == \"$cur\"* ]] && COMPREPLY+=(\"$(printf '%q' \"$name\")\")\n"
         << "      done < <(\"${COMP_WORDS[0]}\" ${node:+--node \"$node\"} item-names "
            "2>/dev/null) ;;\n"
         << "    settings)\n"
         << "      mapfile -t COMPREPLY < <(compgen -W \"${settings[*]}\" -- \"$cur\") ;;\n"
         << "  esac\n"
         << "  return 0\n"
         << "}\n"
         << "complete -F " << function << ' ' << program << '\n';
  return script.str();
}

// zsh's own "options" and "commands" are not to be shadowed: the arrays have other names.
std::string zsh_completion(const std::string& program, const CommandEntry& root,
                           const std::vector<std::string>& settings) {
  const std::string describe = "_" + program + "_describe";
  std::ostringstream script;
  script << "#compdef " << program << "\n# zsh completion for " << program
         << "; made from its own definitions.\n"
         << describe << "() {\n"
         << "  case \"$1\" in\n";
  // Here the lists are real arrays, because zsh does not split an unquoted string into words.
  // Options and subcommands are written as "name:description", the form zsh's _describe takes.
  each_command(root, [&script](const CommandEntry& command) {
    const Offer offer = offer_of(command);
    script << "    " << single_quoted(key(command)) << ")\n      opts=(";
    for (const OptionEntry& option : command.options) {
      if (option.positional) continue;
      for (const std::string& name : option.names) {
        script << ' ' << single_quoted(name + ":" + option.description);
      }
    }
    script << ")\n      valued=(" << joined(offer.valued) << ")\n      subcommands=(";
    for (const CommandEntry& sub : command.subcommands) {
      script << ' ' << single_quoted(sub.path.back() + ":" + sub.description);
    }
    script << ")\n      arguments=(" << joined(offer.arguments) << ")\n      option_kinds=("
           << joined(offer.option_kinds) << ") ;;\n";
  });
  // This part stands outside any function because zsh runs the whole autoloaded file as the
  // completion function, which is also why `local` works here. Copying words into w gives the
  // shared loop the array name it expects.
  script << "  esac\n"
         << "}\n"
         << "local cmdpath=\"\" word i pair node=\"\" after_value=0 taken=0 kind=nothing\n"
         << "local last=$CURRENT\n"
         << "local -a opts valued subcommands arguments option_kinds names w\n"
         << "local -a settings=(" << joined(settings) << ")\n"
         << "w=(\"${words[@]}\")\n"
         << describe << " \"\"\n";
  // Zsh arrays count from 1, so w[1] is the program and the walk starts at 2, where bash starts at
  // 1.
  write_word_loop(script, root, "2", describe);
  // Argument indexes are one higher than in bash: with two arguments, taken 0 picks entry 1, and
  // taken 1 or more picks entry 2. For items, (Q) strips the quoting of the typed folder before ~
  // is replaced, and (0) splits the output at NUL.
  script << "if ((after_value)); then\n"
         << "  kind=files\n"
         << "  for pair in $option_kinds; do [[ \"${pair%%=*}\" == \"${w[CURRENT-1]}\" ]] && "
            "kind=\"${pair#*=}\"; done\n"
         << "elif [[ \"$PREFIX\" == -* ]]; then\n"
         << "  _describe option opts\n"
         << "  return\n"
         << "elif (( ${#subcommands} )); then\n"
         << "  _describe command subcommands\n"
         << "  return\n"
         << "elif (( ${#arguments} )); then\n"
         << "  kind=\"${arguments[$(( taken < ${#arguments} ? taken + 1 : ${#arguments} ))]}\"\n"
         << "fi\n"
         << "case \"$kind\" in\n"
         << "  files) _files ;;\n"
         << "  items)\n"
         << "    names=(${(0)\"$(${w[1]} ${node:+--node} ${${(Q)node}/#\\~/$HOME} item-names "
            "2>/dev/null)\"})\n"
         << "    compadd -a names ;;\n"
         << "  settings) compadd -a settings ;;\n"
         << "esac\n";
  return script.str();
}

}  // namespace karvelt::cli
