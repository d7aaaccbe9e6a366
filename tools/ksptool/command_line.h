// The arguments of one command: positionals and "--name value", "--name=value" or
// "--flag" options, checked against the options the command knows.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OptionSpec {
  const char* name;  // without the leading dashes
  bool takesValue;
};

class CCommandLine {
 public:
  // Refuses (FailUsage) an option the command does not know, a value missing after an
  // option that takes one, and an option given twice.
  static CCommandLine Parse(const std::vector<std::string>& arguments,
                            const std::vector<OptionSpec>& options);

  // Refuses fewer than `minimum` or more than `maximum` positionals; `usage` is shown.
  void ExpectPositionals(size_t minimum, size_t maximum, const std::string& usage) const;
  const std::vector<std::string>& Positionals() const { return m_positionals; }
  const std::string& Positional(size_t index) const { return m_positionals.at(index); }

  bool Has(const std::string& name) const { return m_values.count(name) != 0; }
  std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
  // A decimal number in [minimum, maximum], else FailUsage.
  uint32_t Number(const std::string& name, uint32_t fallback, uint32_t minimum,
                  uint32_t maximum) const;

 private:
  std::vector<std::string> m_positionals;
  std::map<std::string, std::string> m_values;
};
