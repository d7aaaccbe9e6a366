/*
 * Splits the arguments into positionals and named option values, and gives the commands checked
 * access to them. Parse rejects unknown, repeated or malformed options against the given list; how
 * many positionals fit and which numbers are in range is checked later, by the command that asks.
 * Errors go to FailUsage, which the code relies on not to return.
 */
#include "tools/ksptool/command_line.h"

#include <cerrno>
#include <cstdlib>

#include "tools/ksptool/tool_failure.h"

namespace {

const OptionSpec* FindOption(const std::vector<OptionSpec>& options, const std::string& name) {
  for (const OptionSpec& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

CCommandLine CCommandLine::Parse(const std::vector<std::string>& arguments,
                                 const std::vector<OptionSpec>& options) {
  CCommandLine line;
  bool onlyPositionals = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A bare "--" is too short for an option and lands here, as does "-x", which counts as a
    // positional.
    if (onlyPositionals || argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
      if (argument == "--") {
        onlyPositionals = true;
        continue;
      }
      line.m_positionals.push_back(argument);
      continue;
    }
    std::string name = argument.substr(2);
    std::string value;
    // Only the first equals sign separates, so "--subject=CN=My key" gives the name "subject" and
    // the value "CN=My key".
    const size_t equals = name.find('=');
    const bool inlineValue = equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const OptionSpec* option = FindOption(options, name);
    if (!option) FailUsage("unknown option --" + name + " (see ksptool --help)");
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= arguments.size()) FailUsage("option --" + name + " needs a value");
      // The next argument is taken as it stands, even if it begins with "--", and the loop skips
      // it.
      value = arguments[++i];
    } else if (!option->takesValue && inlineValue) {
      FailUsage("option --" + name + " takes no value");
    }
    if (line.m_values.count(name)) FailUsage("option --" + name + " is given twice");
    line.m_values[name] = value;
  }
  return line;
}

void CCommandLine::ExpectPositionals(size_t minimum, size_t maximum,
                                     const std::string& usage) const {
  if (m_positionals.size() < minimum) FailUsage("missing arguments; usage: ksptool " + usage);
  if (m_positionals.size() > maximum) {
    // With the count above the maximum, this index is the first argument too many.
    FailUsage("unexpected argument \"" + m_positionals[maximum] + "\"; usage: ksptool " + usage);
  }
}

std::string CCommandLine::Value(const std::string& name, const std::string& fallback) const {
  auto it = m_values.find(name);
  return it == m_values.end() ? fallback : it->second;
}

uint32_t CCommandLine::Number(const std::string& name, uint32_t fallback, uint32_t minimum,
                              uint32_t maximum) const {
  auto it = m_values.find(name);
  // The fallback is returned without a range check.
  if (it == m_values.end()) return fallback;
  const std::string& text = it->second;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // strtoull would also accept leading spaces and a sign, so "-1" is refused here. Overflow shows
  // in errno, cleared beforehand because success leaves it untouched. The range is compared in the
  // wide type, since a cast first would turn 4294967297 into 1.
  const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || errno != 0 || *end != '\0' || value < minimum || value > maximum) {
    FailUsage("--" + name + " must be a number from " + std::to_string(minimum) + " to " +
              std::to_string(maximum) + ", not \"" + text + "\"");
  }
  return static_cast<uint32_t>(value);
}
