/*
 * Sorts one command's arguments into operands and option values in a single pass from left to
 * right, checked against the caller's specs. Values are filed under an option's first spelling,
 * whichever was typed, so callers must look them up by that one. The first fault met ends the pass
 * with usage_error.
 */
#include "packer/cli/options.h"

#include <charconv>

namespace quarne {

std::optional<parsed_options> parse_options(const std::vector<std::string>& args, const std::vector<option_spec>& specs,
                                            const std::vector<std::string>& operand_names) {
  parsed_options parsed;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options_done && (arg == "--help" || arg == "-h")) return std::nullopt;
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (parsed.operands.size() == operand_names.size())
        throw usage_error{"'" + arg + "' is one operand too many"};
      parsed.operands.push_back(arg);
      continue;
    }
    std::optional<std::string> inline_value;
    // Only long options are split at '=': --level=9 becomes --level and 9, while -o=x is looked up
    // whole.
    if (auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    const option_spec* spec = nullptr;
    for (const option_spec& s : specs)
      for (const std::string& spelling : s.spellings)
        if (spelling == arg) spec = &s;
    if (spec == nullptr) throw usage_error{"unknown option '" + arg + "'"};
    std::vector<std::string>& values = parsed.values[spec->spellings.front()];
    if (!values.empty() && !spec->repeatable) throw usage_error{arg + " given twice"};
    if (spec->flag) {
      if (inline_value) throw usage_error{arg + " takes no value"};
      // The empty string marks the flag as given: a second one is then caught as a repeat, and
      // get() has a first value to return.
      values.emplace_back();
      continue;
    }
    if (!inline_value) {
      if (i + 1 == args.size()) throw usage_error{arg + " needs a value"};
      // The next argument is taken even when it starts with '-', so --output --quiet names a file
      // called --quiet.
      inline_value = args[++i];
    }
    if (inline_value->empty()) throw usage_error{arg + " needs a value"};
    values.push_back(*inline_value);
  }
  if (parsed.operands.size() < operand_names.size())
    throw usage_error{"missing " + operand_names[parsed.operands.size()]};
  return parsed;
}

int parse_number(const std::string& option, std::string_view text, int lowest, int highest) {
  int number = 0;
  // from_chars accepts no leading space or '+' and reports overflow; comparing end refuses a tail,
  // as in 12x.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < lowest || number > highest)
    throw usage_error{option + " takes a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                      ", not '" + std::string(text) + "'"};
  return number;
}

}  // namespace quarne
