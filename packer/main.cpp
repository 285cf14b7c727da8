// quarne-pack: packs a Windows application folder into a self-extracting
// launcher image. Exit codes: 0 done, 1 bad input or failure, 2 usage.
#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pack_build.h"

namespace fs = std::filesystem;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char* const main_usage =
    "usage: quarne-pack build APPDIR --main RELPATH -o OUT.exe [--launcher IMAGE] [--level N]\n"
    "       quarne-pack build --help\n"
    "       quarne-pack --help\n"
    "\n"
    "Packs a Windows application folder into one self-extracting .exe.\n";

std::string build_usage() {
  return "usage: quarne-pack build APPDIR --main RELPATH -o OUT.exe [--launcher IMAGE] [--level N]\n"
         "\n"
         "Packs every regular file below APPDIR into a copy of the launcher image.\n"
         "\n"
         "  APPDIR             the application folder; it may hold only regular files and folders\n"
         "  --main RELPATH     the main DLL (exporting run_code), relative to APPDIR\n"
         "  -o, --output OUT   the packed image to write; replaced only when the build succeeds\n"
         "  --launcher IMAGE   the launcher image to pack into\n"
         "                     (default: quarne-launcher.exe beside quarne-pack)\n"
         "  --level N          zstd compression level, 1 to " +
         std::to_string(quarne::max_level()) + " (default " + std::to_string(quarne::default_level) +
         ")\n"
         "\n"
         "The main DLL comes first, then every other file by its name (UTF-16 code units,\n"
         "\"\\\" between folders). The same folder always gives the same bytes.\n";
}

struct usage_error {
  std::string message;
};

fs::path default_launcher() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "quarne-launcher.exe";
  return self.parent_path() / "quarne-launcher.exe";
}

int parse_level(std::string_view text) {
  int level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (error != std::errc() || end != text.data() + text.size() || level < 1 || level > quarne::max_level())
    throw usage_error{"--level takes a number from 1 to " + std::to_string(quarne::max_level()) + ", not '" +
                      std::string(text) + "'"};
  return level;
}

// Returns nullopt when --help was asked for.
std::optional<quarne::build_request> parse_build(const std::vector<std::string>& args) {
  std::optional<std::string> app_dir, main_path, output, launcher, level;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (!options_done && (arg == "--help" || arg == "-h")) return std::nullopt;
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (app_dir) throw usage_error{"one APPDIR only; '" + arg + "' is one too many"};
      app_dir = arg;
      continue;
    }
    std::optional<std::string> inline_value;
    if (auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = arg.substr(equals + 1);
      arg.resize(equals);
    }
    std::optional<std::string>* target = arg == "--main"                      ? &main_path
                                         : arg == "-o" || arg == "--output"  ? &output
                                         : arg == "--launcher"               ? &launcher
                                         : arg == "--level"                  ? &level
                                                                             : nullptr;
    if (target == nullptr) throw usage_error{"unknown option '" + arg + "'"};
    if (*target) throw usage_error{arg + " given twice"};
    if (inline_value) {
      *target = *inline_value;
    } else {
      if (i + 1 == args.size()) throw usage_error{arg + " needs a value"};
      *target = args[++i];
    }
    if ((*target)->empty()) throw usage_error{arg + " needs a value"};
  }
  if (!app_dir) throw usage_error{"missing APPDIR"};
  if (!main_path) throw usage_error{"missing --main RELPATH"};
  if (!output) throw usage_error{"missing -o OUT.exe"};

  quarne::build_request request;
  request.app_dir = *app_dir;
  request.main_path = *main_path;
  request.output = *output;
  request.launcher = launcher ? fs::path(*launcher) : default_launcher();
  if (level) request.level = parse_level(*level);
  return request;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << main_usage;
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << main_usage;
    return exit_ok;
  }
  if (args[0] != "build") {
    std::cerr << "quarne-pack: unknown command '" << args[0] << "'\n" << main_usage;
    return exit_usage;
  }
  try {
    const std::optional<quarne::build_request> request = parse_build({args.begin() + 1, args.end()});
    if (!request) {
      std::cout << build_usage();
      return exit_ok;
    }
    quarne::build_package(*request);
    return exit_ok;
  } catch (const usage_error& e) {
    std::cerr << "quarne-pack build: " << e.message << "\n" << "Try 'quarne-pack build --help'.\n";
    return exit_usage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    std::cerr << "quarne-pack: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "quarne-pack: " << e.what() << "\n";
  }
  return exit_failure;
}
