/*
 * Explains mistakes on the command line and prints help, both by walking the tree of CLI11 apps.
 * unknown_word follows the arguments from the root down, entering each subcommand it recognises
 * and stepping over option values, until a word fits nowhere. That word goes through
 * unknown_option or unknown_subcommand to unknown, which asks nearest for a suggestion. Hidden
 * subcommands and options are accepted when typed but left out of the suggestions. The help
 * command finds its target with the same lookup and words its error the same way.
 */
#include "cli/usage_help.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>
#include <numeric>
#include <string_view>

#include "cli/command_tree.h"
#include "karvelt/util/whole_number.h"

namespace karvelt::cli {
namespace {

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn `a` into `b`. One row of the usual table is enough: row[j] is the distance from the part of
// `a` read so far to the first j characters of `b`. "stat" against "status" gives 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 0; j < b.size(); ++j) {
      // row[j + 1] still belongs to the previous character of `a` here. It must be saved before it
      // is overwritten, because it is the diagonal for the next j.
      const std::size_t above = row[j + 1];
      row[j + 1] = std::min({above + 1, row[j] + 1, diagonal + (a[i] == b[j] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known word that `word` most likely meant: its start ("stat" for "status") or a word a
// letter or two away; nothing when every known word is further off.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& known) {
  std::optional<std::string> best;
  // The limit doubles as the best distance so far. Words of one or two characters get 1, since two
  // edits could replace them entirely.
  std::size_t best_distance = word.size() <= 2 ? 1 : 2;
  for (const std::string& candidate : known) {
    std::size_t distance = edit_distance(word, candidate);
    // Without this cap a short beginning would be out of reach: "conf" is 9 insertions away from
    // "configuration", yet counts as 1.
    if (word.size() >= 2 && candidate.starts_with(word))
      distance = std::min<std::size_t>(distance, 1);
    // Equality is enough only for the first hit, so on a tie the candidate listed first stays.
    if (distance <= best_distance && (!best || distance < best_distance)) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

// CLI11 hides whatever has an empty group name from its help.
bool visible(const CLI::App& app) { return !app.get_group().empty(); }
bool visible(const CLI::Option& option) { return !option.get_group().empty(); }

bool is_positional(const CLI::Option& option) {
  return option.get_snames().empty() && option.get_lnames().empty();
}

// The empty filter makes CLI11 return every defined subcommand; the overload without an argument
// returns only those already parsed. Hidden ones are therefore found too. Null when no name
// matches.
const CLI::App* find_subcommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(word)) return sub;
  }
  return nullptr;
}

// `app`'s own options and, as the command line lets them follow a subcommand, its parents'.
std::vector<const CLI::Option*> reachable_options(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  // Nearer levels come first, so on equal distance nearest prefers a subcommand's own option to a
  // parent's.
  for (const CLI::App* level = &app; level != nullptr; level = level->get_parent()) {
    for (const CLI::Option* option : level->get_options()) {
      if (!is_positional(*option)) options.push_back(option);
    }
  }
  return options;
}

// "karvelt help config" for the subcommand config.
std::string help_command(const CLI::App& app) {
  std::string words;
  // Climbs from the leaf, so each name goes in front: " set", then " config set". The root has no
  // parent and adds nothing, which leaves plain "karvelt help" for it.
  for (const CLI::App* level = &app; level->get_parent() != nullptr; level = level->get_parent()) {
    words.insert(0, " " + level->get_name());
  }
  return "karvelt help" + words;
}

std::string unknown(std::string_view what, const std::string& word,
                    const std::vector<std::string>& known, const CLI::App& app) {
  std::string line = std::string("unknown ") + std::string(what) + " \"" + word + "\"";
  if (const std::optional<std::string> near = nearest(word, known)) {
    return line + "; did you mean \"" + *near + "\"?";
  }
  return line + " (" + help_command(app) + " lists them)";
}

std::string unknown_subcommand(const CLI::App& app, const std::string& word) {
  std::vector<std::string> known;
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (visible(*sub)) known.push_back(sub->get_name());
  }
  return unknown("subcommand", word, known, app);
}

// Looks `argument` up among the reachable options. On a match it returns nothing and sets
// `*found`; otherwise it returns the error line and leaves `*found` untouched.
std::optional<std::string> unknown_option(const CLI::App& app, const std::string& argument,
                                          const CLI::Option** found) {
  const bool long_name = argument.starts_with("--");
  // Cuts off an attached value: "--name=x" is looked up as "name". For a short option only the
  // first letter counts, so "-n5" is looked up as "n" and an unknown one is reported as "-n".
  const std::string word = argument.substr(0, argument.find('='));
  const std::string name = long_name ? word.substr(2) : word.substr(1, 1);
  std::vector<std::string> known;
  for (const CLI::Option* option : reachable_options(app)) {
    if (long_name ? option->check_lname(name) : option->check_sname(name)) {
      *found = option;
      return std::nullopt;
    }
    // Comes after the match test, so a hidden option is still recognised but never suggested.
    if (!visible(*option)) continue;
    for (const std::string& lname : option->get_lnames()) known.push_back("--" + lname);
    for (const std::string& sname : option->get_snames()) known.push_back("-" + sname);
  }
  return unknown("option", long_name ? word : word.substr(0, 2), known, app);
}

bool takes_positionals(const CLI::App& app) {
  const std::vector<const CLI::Option*> options = app.get_options();
  return std::any_of(options.begin(), options.end(),
                     [](const CLI::Option* option) { return is_positional(*option); });
}

}  // namespace

std::optional<std::string> unknown_word(const CLI::App& app,
                                        const std::vector<std::string>& arguments) {
  // The deepest subcommand entered so far. The walk only descends, and options are looked up from
  // here upwards.
  const CLI::App* current = &app;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // After "--" the remaining words are positional whatever they look like, so none of them is
    // judged.
    if (argument == "--") return std::nullopt;
    // "-5" is a value ("config set NAME -5"), not an option.
    if (argument.size() > 1 && argument[0] == '-' && !util::parse_whole_number(argument)) {
      const CLI::Option* option = nullptr;
      if (std::optional<std::string> line = unknown_option(*current, argument, &option)) {
        return line;
      }
      const bool value_attached = argument.starts_with("--")
                                      ? argument.find('=') != std::string::npos
                                      : argument.size() > 2;
      // `option` is set here, because unknown_option returned nothing. A type size of 0 is a flag,
      // which takes no following word; "--name=x" and "-n5" already carry their value.
      if (option->get_type_size() == 0 || value_attached) continue;
      // The value follows; a list takes every word up to the next option.
      ++i;
      // For a list option followed by "a b --json", `i` ends on "b" and the loop goes on with
      // "--json".
      if (option->get_items_expected_max() > 1) {
        while (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) ++i;
      }
      continue;
    }
    if (const CLI::App* sub = find_subcommand(*current, argument)) {
      // Subcommand names are tried before positionals, so a word that fits both moves the walk
      // down.
      current = sub;
    } else if (!takes_positionals(*current) && !current->get_subcommands({}).empty()) {
      // Reported only where a subcommand is the one thing the word could have been. With
      // positionals, or without subcommands, the word is passed over and left to the parser.
      return unknown_subcommand(*current, argument);
    }
  }
  return std::nullopt;
}

void add_help_command(CLI::App& app, Action& action, bool& needs_no_node) {
  // The option writes into this vector during parsing and the action reads it afterwards, when
  // this function has long returned; the copies of the pointer in the callback and the action keep
  // it alive. `app` is captured by reference and must outlive the action.
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* command =
      app.add_subcommand("help", "Print the help of the program or of the subcommand named");
  completes(
      command->add_option("SUBCOMMAND", *words, "Subcommand words, as in: karvelt help config set"),
      Completion::kNothing);
  command->callback([&app, words, &action, &needs_no_node] {
    // Set while parsing, not in the action, so it is already known before the action runs.
    needs_no_node = true;
    action = [&app, words] {
      const CLI::App* target = &app;
      std::string prev = app.get_name();
      for (const std::string& word : *words) {
        const CLI::App* sub = find_subcommand(*target, word);
        if (sub == nullptr) {
          std::cerr << "karvelt: " << unknown_subcommand(*target, word) << '\n';
          return kExitUsage;
        }
        // Uses the defined name rather than the word typed, so an alias shows up as the real name
        // in the command path.
        prev += " " + sub->get_name();
        target = sub;
      }
      // The formatter is called directly because CLI11's App::help() passes on to the subcommand
      // that was parsed, which here is `help` itself.
      std::cout << app.get_formatter()->make_help(target, prev, CLI::AppFormatMode::Normal);
      return kExitOk;
    };
  });
}

}  // namespace karvelt::cli
