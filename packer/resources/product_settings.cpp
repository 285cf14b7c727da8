#include "packer/resources/product_settings.h"

#include <algorithm>
#include <charconv>

#include "format/settings_block.h"
#include "packer/text/path_text.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

// The longest internal name in UTF-16 units: with ".exe" it must still be a
// file name of at most 255 units.
constexpr std::size_t max_internal_name_units = 251;
constexpr std::size_t max_manifest_name_length = 255;

// Also the shared test for empty and malformed text: the checks that call it can rely on at least
// one unit coming back.
std::u16string utf16_of(const std::string& option, const std::string& value) {
  if (value.empty()) throw setting_error(option + " is empty");
  try {
    return utf8_to_utf16(value);
  } catch (const input_error&) {
    throw setting_error(option + " '" + value + "' is not UTF-8 text");
  }
}

void check_fits(const std::string& option, const std::string& value, std::size_t capacity) {
  const std::size_t units = utf16_of(option, value).size();
  // One unit is kept for the terminating null: a capacity of 64 takes 63 units. A character above
  // U+FFFF counts as two.
  if (units + 1 > capacity)
    throw setting_error(option + " is " + std::to_string(units) + " UTF-16 units long; at most " +
                        std::to_string(capacity - 1) + " fit");
}

void check_internal_name(const std::string& value) {
  const std::u16string name = utf16_of("--internal-name", value);
  const auto bad = std::find_if(name.begin(), name.end(), [](char16_t c) {
    // Control characters are refused along with the punctuation that Windows reserves in paths.
    return c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos;
  });
  if (bad != name.end())
    throw setting_error("--internal-name '" + value + "' holds a character Windows file names cannot hold");
  // back() needs a name that is not empty, which utf16_of has made sure of.
  if (name.back() == u'.' || name.back() == u' ')
    throw setting_error("--internal-name '" + value + "' ends in a dot or space, which Windows file names cannot");
  if (name.size() > max_internal_name_units)
    throw setting_error("--internal-name is " + std::to_string(name.size()) + " UTF-16 units long; at most " +
                        std::to_string(max_internal_name_units) + " fit (with \".exe\", 255)");
}

void check_manifest_name(const std::string& value) {
  if (value.empty()) throw setting_error("--manifest-name is empty");
  // Only ASCII passes, so from here on the length in bytes is the length in characters.
  const auto bad = std::find_if(value.begin(), value.end(), [](char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_');
  });
  if (bad != value.end())
    throw setting_error("--manifest-name '" + value +
                        "' holds a character an assembly name cannot hold (use letters, digits, '.', '-', '_')");
  // Refuses ".a", "a." and "a..b", which would each leave an empty part.
  if (value.front() == '.' || value.back() == '.' || value.find("..") != std::string::npos)
    throw setting_error("--manifest-name '" + value + "': dots only between parts of the name");
  if (value.size() > max_manifest_name_length)
    throw setting_error("--manifest-name is longer than " + std::to_string(max_manifest_name_length) + " characters");
}

}  // namespace

std::string product_version::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
         std::to_string(parts[3]);
}

product_version parse_version(std::string_view text) {
  // Returns the error for the caller to throw, so that each refusal below is a visible throw.
  const auto refuse = [&] {
    return setting_error("--version '" + std::string(text) + "' is not four numbers from 0 to 65535 (A.B.C.D)");
  };
  product_version version;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The fourth part runs to the end of the text, so "1.2.3.4.5" gives "4.5" there and is refused
    // when the number stops at the dot.
    const std::size_t end = i < 3 ? text.find('.', at) : text.size();
    if (end == std::string_view::npos) throw refuse();
    const std::string_view part = text.substr(at, end - at);
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars takes no plus sign or leading space for an unsigned value, and stop shows whether
    // anything was left over. Leading zeros pass within five digits: "00080" is 80, while "70000"
    // fails on its value.
    if (part.empty() || part.size() > 5 || error != std::errc() || stop != part.data() + part.size() || value > 65535)
      throw refuse();
    version.parts[i] = static_cast<std::uint16_t>(value);
    // Steps over the dot. For "1.2.3." this is the end of the text, and the empty fourth part is
    // refused.
    at = end + 1;
  }
  return version;
}

std::string internal_name_of(const std::filesystem::path& output) {
  std::string name = utf8_of(output.filename());
  if (name.size() >= 4) {
    std::string suffix = name.substr(name.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    // "Setup.EXE" gives "Setup". A file named just ".exe" gives an empty name, which
    // check_internal_name refuses later.
    if (suffix == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

void check_settings(const product_settings& settings, image_platform platform) {
  check_fits("--company", settings.company, settings_company_capacity);
  check_fits("--product", settings.product, settings_product_capacity);
  if (!settings.block_product.empty()) check_fits("--product", settings.block_product, settings_product_capacity);
  check_fits("--version", settings.version.text(), settings_version_capacity);
  // A Linux image has no version resource or manifest: only the settings block.
  if (platform == image_platform::linux) return check_target_spec("--target", settings.target, platform);
  check_internal_name(settings.internal_name);
  check_manifest_name(settings.manifest_name);
  check_target_spec("--target", settings.target);
  if (std::find(std::begin(execution_levels), std::end(execution_levels), settings.execution_level) ==
      std::end(execution_levels))
    throw setting_error("--execution-level '" + settings.execution_level +
                        "' is none of asInvoker, highestAvailable, requireAdministrator");
}

}  // namespace quarne
