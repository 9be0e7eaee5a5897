/*
 * Lists, reads and changes the node's settings from the command line. The subcommands only record
 * their arguments and an action; the action later finds the setting by name and then reads or
 * writes the store. Reading goes through `lookup`, which fills in defaults, except for
 * exclude_ip_list, which is read as a list of patterns.
 */
#include "cli/config_command.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/command_tree.h"
#include "cli/console_filter.h"
#include "cli/setting_value.h"
#include "karvelt/store/configuration.h"

namespace karvelt::cli {
namespace {

// Shared by `get` and `set`; `get` leaves `value` empty.
struct ConfigOptions {
  std::string name;
  std::string value;
};

// The setting's value as stored: a stored 0 (a limit of 0) and an empty text are values to
// show, though the library's lookup takes them for a missing setting. A setting of our own that
// no row holds is its default, which is what the node uses.
std::optional<store::Setting> lookup(const SettingInfo& setting) {
  std::optional<store::Setting> value = store::get_stored_setting(setting.name);
  // Other settings without a row stay empty: `list` shows them as "(not set)" and `get` fails on
  // them.
  if (!value && store::is_own_setting(setting)) value = setting.integer_default;
  return value;
}

void print_setting(std::string_view name, const std::string& value) {
  std::cout << name << " = " << value << '\n';
}

void list(std::span<const SettingInfo> settings) {
  for (const SettingInfo& setting : settings) {
    // Two patterns give two lines with the same name, and an empty list gives no line at all, not
    // even "(not set)".
    if (setting.name == "exclude_ip_list") {
      for (const std::string& pattern : store::get_exclude_ip_list()) {
        print_setting(setting.name, pattern);
      }
      continue;
    }
    const auto value = lookup(setting);
    print_setting(setting.name, value ? store::setting_text(*value) : "(not set)");
  }
}

int list_settings() {
  list(node_settings());
  list(store::own_settings());
  return kExitOk;
}

int get_setting(const std::string& name) {
  const SettingInfo& setting = find_setting(name);
  // An empty list prints nothing and still succeeds, unlike a single setting that is not set.
  if (setting.name == "exclude_ip_list") {
    for (const std::string& pattern : store::get_exclude_ip_list()) std::cout << pattern << '\n';
    return kExitOk;
  }
  const auto value = lookup(setting);
  if (!value) throw CommandError("setting " + name + " is not set");
  std::cout << store::setting_text(*value) << '\n';
  return kExitOk;
}

int set_setting(const std::string& name, const std::string& text) {
  const SettingInfo& setting = find_setting(name);
  // Parsed before the store is touched, so text that makes the parser throw leaves the old value
  // in place. The line printed afterwards shows the parsed value, not the text as typed.
  const store::Setting value = parse_setting_value(setting, text);
  store::set_configuration_value(setting.name, value);
  print_setting(setting.name, store::setting_text(value));
  return kExitOk;
}

}  // namespace

void add_config_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ConfigOptions>();
  CLI::App* config = app.add_subcommand("config", "Show and edit the node's settings");
  // Exactly one subcommand must follow, so a bare `config` ends as a parse error instead of
  // leaving `action` unset. It also lets `get` and `set` bind NAME to the same field, since one
  // command line never runs both.
  config->require_subcommand(1);

  config->add_subcommand("list", "Every setting and its value")->callback([&action] {
    action = list_settings;
  });

  CLI::App* get = config->add_subcommand("get", "The value of one setting");
  completes(get->add_option("NAME", options->name, "Setting name")->required(),
            Completion::kSettings);
  get->callback([options, &action] { action = [options] { return get_setting(options->name); }; });

  CLI::App* set =
      config->add_subcommand("set", "Change a setting (an integer setting takes a whole number)");
  completes(set->add_option("NAME", options->name, "Setting name")->required(),
            Completion::kSettings);
  // Without this mark the shell would offer file names for the value.
  completes(set->add_option("VALUE", options->value, "New value")->required(),
            Completion::kNothing);
  // Parsing only replaces `action`; the setting is written when the action runs, and the captured
  // `options` keep the texts alive until then.
  set->callback([options, &action] {
    action = [options] { return set_setting(options->name, options->value); };
  });
}

}  // namespace karvelt::cli
