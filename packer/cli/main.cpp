// quarne-pack: packs a Windows application folder, or a Linux program's, into
// a self-extracting launcher image, signs Windows images, and lists, extracts
// and verifies both.
// Exit codes: 0 done, 1 bad input or failure, 2 usage.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "packer/cli/help.h"
#include "packer/cli/launcher_location.h"
#include "packer/cli/options.h"
#include "packer/cli/progress_bar.h"
#include "packer/platform/processors.h"
#include "packer/commands/build.h"
#include "packer/deps/dependencies.h"
#include "packer/commands/extract.h"
#include "packer/commands/image_listing.h"
#include "packer/image/packed_image.h"
#include "packer/commands/selftest.h"
#include "packer/commands/signing.h"
#include "packer/commands/verify.h"
#include "packer/pe/image.h"
#include "packer/platform/program_entry.h"
#include "packer/resources/icons.h"
#include "packer/resources/product_settings.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

int default_threads() {
  return std::clamp(processors_to_use(), 1, max_threads);
}

// The signing options, when a certificate is given; the key must come with it.
std::optional<signing_request> signing_of(const parsed_options& options, const std::string& cert,
                                          const std::string& key, const std::string& pass_file) {
  const auto certificate = options.get(cert), key_file = options.get(key), pass = options.get(pass_file);
  if (!certificate && !key_file) {
    if (pass) throw usage_error{pass_file + " without " + cert + " and " + key};
    return std::nullopt;
  }
  if (!certificate) throw usage_error{key + " without " + cert};
  if (!key_file) throw usage_error{cert + " without " + key};
  signing_request request;
  request.certificate = path_from_utf8(*certificate);
  request.key = path_from_utf8(*key_file);
  request.passphrase = read_passphrase(pass ? std::optional<fs::path>(path_from_utf8(*pass)) : std::nullopt);
  return request;
}

// The options that only a Windows image's resources, header or signature use.
constexpr const char* windows_only_options[] = {"--icon",          "--splash",     "--subsystem",     "--execution-level",
                                                "--internal-name", "--manifest-name", "--sign-cert", "--sign-key",
                                                "--sign-pass-file"};

std::optional<build_request> parse_build(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options =
      parse_options(args,
                    {{{"--main"}}, {{"--output", "-o"}}, {{"--launcher"}}, {{"--level"}}, {{"--threads"}},
                     {{"--frames"}}, {{"--no-frame-dictionary"}, false, true}, {{"--quiet", "-q"}, false, true},
                     {{"--company"}},
                     {{"--product"}}, {{"--version"}}, {{"--internal-name"}}, {{"--manifest-name"}},
                     {{"--icon"}, true}, {{"--splash"}}, {{"--sign-cert"}}, {{"--sign-key"}}, {{"--sign-pass-file"}},
                     {{"--target"}}, {{"--cached"}, false, true}, {{"--subsystem"}}, {{"--execution-level"}},
                     {{"--arch"}},
                     {{"--bundle-deps"}, false, true}, {{"--portable"}, false, true}, {{"--strict-deps"}, false, true},
                     {{"--deps-path"}, true}},
                    {"APPDIR"});
  if (!options) return std::nullopt;
  const auto main_path = options->get("--main"), output = options->get("--output");
  if (!main_path) throw usage_error{"missing --main RELPATH"};
  if (!output) throw usage_error{"missing -o OUT.exe"};
  const std::size_t icons = options->all("--icon").size();
  if (icons != 0 && icons != 1 && icons != icon_sizes.size())
    throw usage_error{"--icon given " + std::to_string(icons) +
                      " times; give it once (one PNG of at least 256x256) or seven times (16 to 256 pixels)"};

  build_request request;
  request.app_dir = path_from_utf8(options->operands[0]);
  request.main_path = *main_path;
  request.output = path_from_utf8(*output);
  if (const auto arch = options->get("--arch")) {
    request.arch = machine_named(*arch);
    if (!request.arch) throw usage_error{"--arch '" + *arch + "' is neither x86-64 nor aarch64"};
  }
  const image_target target = target_of_main(request.app_dir, request.main_path, request.arch);
  const image_platform platform = target.platform;
  if (platform == image_platform::linux)
    for (const char* option : windows_only_options)
      if (options->has(option))
        throw usage_error{std::string(option) + " is for Windows images; --main " + shown_text(*main_path) + " is a Linux program"};
  if (const auto level = options->get("--level")) request.level = parse_number("--level", *level, 1, max_level());
  request.workers = options->get("--threads") ? parse_number("--threads", *options->get("--threads"), 1, max_threads)
                                              : default_threads();
  if (const auto frames = options->get("--frames"))
    request.frames = *frames == "auto" ? frames_auto : parse_number("--frames", *frames, 1, max_frames);
  request.frame_dictionary = !options->has("--no-frame-dictionary");
  request.portable = options->has("--portable");
  request.bundle_deps = options->has("--bundle-deps") || request.portable;
  request.strict_deps = options->has("--strict-deps");
  if (request.portable && platform != image_platform::linux)
    throw usage_error{"--portable is for Linux images; --main " + *main_path + " is a Windows program"};
  for (const std::string& path : options->all("--deps-path")) request.deps_paths.push_back(path_from_utf8(path));
  if (request.frames == frames_auto && !options->has("--quiet"))
    request.frames_chosen = [](int frames) {
      std::cerr << "quarne-pack build: --frames auto: " << frames << (frames == 1 ? " frame" : " frames") << "\n";
    };
  if (!options->has("--quiet") && stderr_is_terminal()) {
    // The bar ends its line when the request goes, after the build or on failure.
    auto bar = std::make_shared<progress_bar>(std::cerr, "compressing");
    request.progress = [bar](std::uint64_t done, std::uint64_t total) { bar->update(done, total); };
  }
  request.warn = [](const std::string& warning) { std::cerr << "quarne-pack build: warning: " << warning << "\n"; };

  product_settings& settings = request.settings;
  try {
    if (const auto v = options->get("--company")) settings.company = *v;
    if (const auto v = options->get("--product")) settings.product = *v;
    if (const auto v = options->get("--version")) settings.version = parse_version(*v);
    if (const auto v = options->get("--manifest-name")) settings.manifest_name = *v;
    if (const auto v = options->get("--execution-level")) settings.execution_level = *v;
    request.given = {options->has("--company"), options->has("--product"), options->has("--version"),
                     options->has("--execution-level")};
    if (options->get("--target") && options->has("--cached")) throw setting_error("--target and --cached: give one");
    const bool linux = platform == image_platform::linux;
    if (linux) settings.target = linux_fresh_target_spec;
    if (const auto v = options->get("--target")) settings.target = *v;
    if (options->has("--cached")) settings.target = linux ? linux_cached_target_spec : cached_target_spec;
    if (!linux) settings.internal_name = options->get("--internal-name").value_or(internal_name_of(request.output));
    // Reused folders of different tools never meet: by default each one's
    // product is its own name (the version resource keeps its product).
    if (options->has("--cached") && !options->has("--product"))
      settings.block_product = linux ? utf8_of(request.output.stem()) : settings.internal_name;
    check_settings(settings, platform);
  } catch (const setting_error& e) {
    std::string message = e.what();
    if (!options->get("--internal-name") && message.rfind("--internal-name", 0) == 0)
      message += " (it comes from OUT's name; give --internal-name)";
    throw usage_error{message};
  }
  if (const auto v = options->get("--subsystem")) {
    if (*v != "console" && *v != "windows") throw usage_error{"--subsystem '" + *v + "' is neither console nor windows"};
    request.subsystem = *v == "console" ? pe::subsystem_windows_console : pe::subsystem_windows_gui;
  }
  for (const std::string& icon : options->all("--icon")) request.icons.push_back(path_from_utf8(icon));
  if (const auto splash = options->get("--splash")) request.splash = path_from_utf8(*splash);
  request.signing = signing_of(*options, "--sign-cert", "--sign-key", "--sign-pass-file");
  // Looked for last, so that a usage error is reported before a missing launcher.
  request.launcher =
      options->get("--launcher") ? path_from_utf8(*options->get("--launcher")) : default_launcher(target);
  return request;
}

int run_build(const std::vector<std::string>& args) {
  const std::optional<build_request> request = parse_build(args);
  if (!request) {
    std::cout << build_usage();
    return exit_ok;
  }
  build_package(*request);
  return exit_ok;
}

int run_sign(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options =
      parse_options(args, {{{"--cert"}}, {{"--key"}}, {{"--pass-file"}}, {{"--output", "-o"}}}, {"IMAGE"});
  if (!options) {
    std::cout << sign_usage();
    return exit_ok;
  }
  if (!options->get("--cert")) throw usage_error{"missing --cert CERT.pem"};
  if (!options->get("--key")) throw usage_error{"missing --key KEY.pem"};
  const std::optional<signing_request> request = signing_of(*options, "--cert", "--key", "--pass-file");
  sign_image(path_from_utf8(options->operands[0]), path_from_utf8(options->get("--output").value_or("")), *request);
  return exit_ok;
}

int run_list(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {{{"--json"}, false, true}}, {"IMAGE"});
  if (!options) {
    std::cout << list_usage();
    return exit_ok;
  }
  const packed_image image = load_packed_image(path_from_utf8(options->operands[0]));
  const block_listing block = list_block(image);
  const image_settings settings = read_image_settings(image);
  std::cout << (options->has("--json") ? listing_json(image, block, settings) : listing_text(image, block, settings));
  return exit_ok;
}

int run_extract(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {}, {"IMAGE", "DIR"});
  if (!options) {
    std::cout << extract_usage();
    return exit_ok;
  }
  const packed_image image = load_packed_image(path_from_utf8(options->operands[0]));
  const extract_result result = extract_image(image, path_from_utf8(options->operands[1]));
  std::cout << shown_text(options->operands[1]) << ": " << result.files << (result.files == 1 ? " file" : " files") << " from "
            << result.entries << (result.entries == 1 ? " entry" : " entries") << "\n";
  return exit_ok;
}

int run_verify(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {{{"--ca"}}}, {"IMAGE"});
  if (!options) {
    std::cout << verify_usage();
    return exit_ok;
  }
  verify_options verify;
  if (const auto ca = options->get("--ca")) verify.ca = path_from_utf8(*ca);
  const packed_image image = load_packed_image(path_from_utf8(options->operands[0]));
  for (const std::string& line : verify_image(image, verify)) std::cout << "  " << line << "\n";
  std::cout << shown_text(options->operands[0]) << ": ok\n";
  return exit_ok;
}

int run_deps(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options =
      parse_options(args, {{{"--main"}}, {{"--deps-path"}, true}, {{"--portable"}, false, true}, {{"--json"}, false, true}},
                    {"APPDIR"});
  if (!options) {
    std::cout << deps_usage();
    return exit_ok;
  }
  const auto main_path = options->get("--main");
  if (!main_path) throw usage_error{"missing --main RELPATH"};
  deps::lookup_options lookup;
  for (const std::string& path : options->all("--deps-path")) lookup.deps_paths.push_back(path_from_utf8(path));
  lookup.portable = options->has("--portable");
  const deps::report report = deps::find_dependencies(path_from_utf8(options->operands[0]), *main_path, lookup);
  std::cout << (options->has("--json") ? deps::report_json(report) : deps::report_text(report));
  return exit_ok;
}

int run_selftest_command(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {{{"--launcher"}}}, {});
  if (!options) {
    std::cout << selftest_usage();
    return exit_ok;
  }
  if (!selftest_available)
    throw usage_error{"selftest runs on Windows only: copy quarne-pack.exe and quarne-launcher.exe to the machine "
                      "and run 'quarne-pack.exe selftest' there"};
  const fs::path launcher = options->get("--launcher") ? path_from_utf8(*options->get("--launcher"))
                                                       : default_launcher({});
  return run_selftest(launcher, std::cout) == 0 ? exit_ok : exit_failure;
}

using command = int (*)(const std::vector<std::string>&);
const std::map<std::string, command> commands = {
    {"build", run_build}, {"sign", run_sign}, {"list", run_list}, {"extract", run_extract}, {"verify", run_verify},
    {"deps", run_deps},
    {"selftest", run_selftest_command}};

int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << main_usage();
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << main_usage();
    return exit_ok;
  }
  if (args[0] == "--version") {
    std::cout << version_line();
    return exit_ok;
  }
  const auto found = commands.find(args[0]);
  if (found == commands.end()) {
    std::cerr << "quarne-pack: unknown command '" << shown_text(args[0]) << "'\n" << main_usage();
    return exit_usage;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    return found->second(rest);
  } catch (const usage_error& e) {
    // One line, which may echo any argument.
    std::cerr << "quarne-pack " << args[0] << ": " << shown_text(e.message) << "\n"
              << "Try 'quarne-pack " << args[0] << " --help'.\n";
    return exit_usage;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const fs::filesystem_error& e) {
    // The library's one line, with the paths as they are.
    std::cerr << "quarne-pack " << args[0] << ": " << shown_text(e.what()) << "\n";
    return exit_failure;
  } catch (const std::exception& e) {
    std::cerr << "quarne-pack " << args[0] << ": " << e.what() << "\n";
    return exit_failure;
  }
}

}  // namespace

int packer_main(const std::vector<std::string>& args) {
  try {
    return run(args);
  } catch (const std::bad_alloc&) {
    std::cerr << "quarne-pack: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "quarne-pack: " << e.what() << "\n";
  }
  return exit_failure;
}

}  // namespace quarne

