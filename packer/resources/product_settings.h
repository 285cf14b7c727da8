// The build settings of a packed product: who makes it, what it is called,
// its version and the names it carries. They go into the version resource,
// the manifest and the launcher's settings block; check_settings makes sure
// every one of them fits all the places it goes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "packer/errors.h"
#include "packer/text/target_path_spec.h"

namespace quarne {

// The defaults, the same as the launcher's own settings block.
inline constexpr std::string_view default_company = "Quarne";
inline constexpr std::string_view default_product = "Quarne Onefile Application";
inline constexpr std::string_view default_version = "22.0.0.0";
inline constexpr std::string_view default_manifest_name = "Quarne.Onefile.Application";
inline constexpr std::string_view default_execution_level = "asInvoker";
// The manifest's requestedExecutionLevel values.
inline constexpr std::string_view execution_levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// A product version: four 16-bit numbers, most significant first.
struct product_version {
  std::array<std::uint16_t, 4> parts{};

  std::uint32_t most_significant() const { return std::uint32_t{parts[0]} << 16 | parts[1]; }
  std::uint32_t least_significant() const { return std::uint32_t{parts[2]} << 16 | parts[3]; }
  // "A.B.C.D" in decimal, without leading zeros.
  std::string text() const;
};

// Parses "A.B.C.D": four decimal numbers from 0 to 65535. Throws setting_error.
product_version parse_version(std::string_view text);

struct product_settings {
  std::string company{default_company};  // UTF-8
  std::string product{default_product};  // UTF-8
  // The settings block's product when it is not product (UTF-8): what
  // {PRODUCT} expands to and the stamp of a reused folder carries, which
  // retiring compares. A --cached image without --product takes the tool's
  // name here, so that two tools never share a folder or retire each other.
  std::string block_product;
  product_version version = parse_version(default_version);
  std::string internal_name;             // UTF-8; OriginalFilename is this plus ".exe"
  std::string manifest_name{default_manifest_name};
  std::string target{fresh_target_spec};  // UTF-8: the target folder's path spec
  std::uint32_t main_kind = 0;            // main_kind_dll or main_kind_program (format/settings_block.h)
  // What a program main carries and the options did not replace: the version
  // resource's description and version texts (UTF-8; when empty, the product
  // name and the version's "A.B.C.D") and the manifest's execution level.
  std::string description, file_version_text, product_version_text;
  std::string execution_level{default_execution_level};
};

// The internal name an output file gives by default: its name without ".exe"
// (any case).
std::string internal_name_of(const std::filesystem::path& output);

// The product that goes into the settings block.
inline const std::string& block_product_of(const product_settings& settings) {
  return settings.block_product.empty() ? settings.product : settings.block_product;
}

// Throws setting_error for an empty setting, text that is not UTF-8, a
// company or product name longer than the launcher's settings block holds,
// an internal name that is no Windows file name, or a manifest name with
// characters an assembly name cannot hold, or a target spec check_target_spec
// refuses. For a Linux image, only the settings block's values are checked.
void check_settings(const product_settings& settings, image_platform platform = image_platform::windows);

}  // namespace quarne
