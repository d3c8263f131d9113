#include "flags/option_set.h"

#include <optional>
#include <stdexcept>

#include "flags/boolean_value.h"
#include "flags/integer_value.h"
#include "text/format.h"

namespace flags {

OptionSet::OptionSet(std::string programName, platform::Console& console, platform::ProcessEnv& env)
    : programName_(std::move(programName)), console_(console), env_(env) {}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the option is moved into the map
OptionSet::Option& OptionSet::add(std::string_view name, Option option) {
  if (name.empty() || name.front() == '-' || name.find('=') != std::string_view::npos) {
    throw std::logic_error(text::format("option name %q cannot be given on a command line", name));
  }
  const auto [position, added] = options_.try_emplace(std::string(name), std::move(option));
  if (!added) throw std::logic_error(text::format("option -%s registered twice", name));
  return position->second;
}

void OptionSet::registerBool(bool& setting, std::string_view name, bool defaultValue, std::string_view usage) {
  Option& option = add(name, Option{Kind::boolean, std::string(usage), defaultValue ? "true" : "false"});
  option.boolSetting = &setting;
  setting = defaultValue;
}

void OptionSet::registerInt(std::int64_t& setting, std::string_view name, std::int64_t defaultValue,
                            std::string_view usage) {
  Option& option = add(name, Option{Kind::integer, std::string(usage), std::to_string(defaultValue)});
  option.intSetting = &setting;
  setting = defaultValue;
}

void OptionSet::parse(std::span<const std::string> arguments) {
  std::size_t next = 0;
  // The name of a boolean option that the argument just read gave without a
  // value: a word after it may have been meant as that value.
  std::string_view bareBoolean;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    if (argument.size() < 2 || argument.front() != '-') break;
    bareBoolean = {};
    if (argument == "--") {
      ++next;
      break;
    }
    std::string_view rest(argument);
    rest.remove_prefix(argument[1] == '-' ? 2 : 1);
    if (rest.front() == '-' || rest.front() == '=') fail(text::format("bad flag syntax: %s", argument));
    ++next;

    std::string_view name = rest;
    std::optional<std::string_view> value;
    if (const std::size_t equals = rest.find('=', 1); equals != std::string_view::npos) {
      name = rest.substr(0, equals);
      value = rest.substr(equals + 1);
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      if (name == "help" || name == "h") {
        writeUsage();
        env_.exitProcess(0);
      }
      fail(text::format("flag provided but not defined: -%s", name));
    }
    Option& option = found->second;

    if (option.kind == Kind::boolean) {
      if (!value) {
        *option.boolSetting = true;  // the next argument is never its value
        option.given = true;
        bareBoolean = found->first;
        continue;
      }
      const std::optional<bool> read = readBoolean(*value);
      if (!read) {
        fail(text::format("invalid boolean value %q for -%s: %v", *value, name, errorText(ValueError::parseError)));
      }
      *option.boolSetting = *read;
      option.given = true;
      continue;
    }

    if (!value) {
      if (next == arguments.size()) fail(text::format("flag needs an argument: -%s", name));
      value = arguments[next++];  // whatever it looks like, even "-x"
    }
    const auto read = readInteger(*value);
    if (!read) failValue(name, *value, errorText(read.error()));
    *option.intSetting = read.value();
    option.given = true;
  }
  // Only a lone "--" at the end leaves nothing over.
  if (next < arguments.size()) refuseLeftOver(arguments[next], bareBoolean);
}

bool OptionSet::given(std::string_view name) const {
  const auto found = options_.find(name);
  return found != options_.end() && found->second.given;
}

void OptionSet::refuseLeftOver(const std::string& first, std::string_view bareBoolean) {
  if (first == "/?") {
    writeUsage();
    env_.exitProcess(0);
  }
  if (!bareBoolean.empty() && readBoolean(first)) {
    fail(text::format("unexpected argument %q: write -%s=%s to set a boolean option", first, bareBoolean, first));
  }
  fail(text::format("unexpected argument %q", first));
}

void OptionSet::fail(std::string_view message) {
  (void)console_.writeError(std::string(message) + "\n");
  writeUsage();
  env_.exitProcess(2);
}

void OptionSet::failValue(std::string_view name, std::string_view value, std::string_view reason) {
  fail(text::format("invalid value %q for flag -%s: %v", value, name, reason));
}

void OptionSet::writeUsage() {
  std::string listing = text::format("Usage of %s:\n", programName_);
  for (const auto& [name, option] : options_) {
    listing += text::format("  -%s", name);
    if (option.kind == Kind::integer) listing += " int";
    listing += text::format("\n    \t%s", option.usage);
    const std::string_view zeroText = option.kind == Kind::integer ? "0" : "false";
    if (option.defaultText != zeroText) listing += text::format(" (default %v)", option.defaultText);
    listing += "\n";
  }
  // Nothing to be done when standard error cannot be written.
  (void)console_.writeError(listing);
}

}  // namespace flags
