// Which launcher an image is made of, and so which system it runs on: the
// main entry decides (packer/commands/build.h). A Linux image is for one
// machine, a Windows image always for x86-64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarne {

enum class image_platform { windows, linux };

enum class linux_machine { x86_64, aarch64 };

// As `--arch`, `list` and the messages name it.
constexpr std::string_view machine_name(linux_machine machine) {
  return machine == linux_machine::aarch64 ? "aarch64" : "x86-64";
}

// The machine an `--arch` value names: x86-64 (or x86_64, amd64), aarch64 (or arm64).
constexpr std::optional<linux_machine> machine_named(std::string_view name) {
  if (name == "x86-64" || name == "x86_64" || name == "amd64") return linux_machine::x86_64;
  if (name == "aarch64" || name == "arm64") return linux_machine::aarch64;
  return std::nullopt;
}

// The Linux launcher's file for machine: quarne-launcher-linux for x86-64,
// quarne-launcher-linux-aarch64 for aarch64.
inline std::string linux_launcher_name(linux_machine machine) {
  return machine == linux_machine::x86_64 ? "quarne-launcher-linux"
                                          : "quarne-launcher-linux-" + std::string(machine_name(machine));
}

// What a main makes: the platform and, for Linux, the machine.
struct image_target {
  image_platform platform = image_platform::windows;
  linux_machine machine = linux_machine::x86_64;
};

}  // namespace quarne
