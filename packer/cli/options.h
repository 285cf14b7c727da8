// The command line of one quarne-pack command: its operands and options.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarne {

// A command line the command cannot take: it ends with exit code 2 and a
// hint to the command's --help.
struct usage_error {
  std::string message;
};

// Options of one command: each takes a value; a repeatable one collects all.
struct parsed_options {
  std::vector<std::string> operands;  // as many as the command names
  std::map<std::string, std::vector<std::string>> values;  // by the option's main spelling

  bool has(const std::string& name) const { return values.contains(name); }
  std::optional<std::string> get(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second.front();
  }
  const std::vector<std::string>& all(const std::string& name) const {
    static const std::vector<std::string> none;
    const auto found = values.find(name);
    return found == values.end() ? none : found->second;
  }
};

struct option_spec {
  std::vector<std::string> spellings;  // the first is the main one
  bool repeatable = false;
  bool flag = false;  // takes no value
};

// The options and operands of args, after the command's name. Returns
// nullopt when --help was asked for; throws usage_error.
std::optional<parsed_options> parse_options(const std::vector<std::string>& args, const std::vector<option_spec>& specs,
                                            const std::vector<std::string>& operand_names);

// An option's value as a number from lowest to highest; throws usage_error.
int parse_number(const std::string& option, std::string_view text, int lowest, int highest);

}  // namespace quarne
