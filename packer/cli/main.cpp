// quarne-pack: packs a Windows application folder into a self-extracting
// launcher image, signs such images, and lists, extracts and verifies them.
// Exit codes: 0 done, 1 bad input or failure, 2 usage.
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "packer/format/entry_reader.h"
#include "packer/commands/extract.h"
#include "packer/resources/icons.h"
#include "packer/commands/image_listing.h"
#include "packer/commands/build.h"
#include "packer/text/path_text.h"
#include "packer/resources/product_settings.h"
#include "packer/cli/progress_bar.h"
#include "packer/commands/signing.h"
#include "packer/commands/verify.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int max_threads = 64;

const char* const build_synopsis =
    "quarne-pack build APPDIR --main RELPATH -o OUT.exe [--launcher IMAGE] [--level N] [--threads N] [--quiet]\n"
    "                         [--company TEXT] [--product TEXT] [--version A.B.C.D]\n"
    "                         [--internal-name TEXT] [--manifest-name NAME] [--icon PNG]...\n"
    "                         [--sign-cert CERT.pem --sign-key KEY.pem [--sign-pass-file FILE]]\n";
const char* const sign_synopsis =
    "quarne-pack sign IMAGE --cert CERT.pem --key KEY.pem [--pass-file FILE] [-o OUT.exe]\n";
const char* const list_synopsis = "quarne-pack list IMAGE [--json]\n";
const char* const extract_synopsis = "quarne-pack extract IMAGE DIR\n";
const char* const verify_synopsis = "quarne-pack verify IMAGE [--ca CERTS.pem]\n";
const char* const exit_codes =
    "\n"
    "Exit codes: 0 done, 1 the image or input is bad (or the work failed), 2 usage.\n";

std::string main_usage() {
  return std::string("usage: ") + build_synopsis + "       " + sign_synopsis + "       " + list_synopsis +
         "       " + extract_synopsis + "       " + verify_synopsis +
         "       quarne-pack COMMAND --help\n"
         "       quarne-pack --help\n"
         "\n"
         "Packs a Windows application folder into one self-extracting .exe, signs such images,\n"
         "lists, extracts and verifies them.\n" +
         exit_codes;
}

std::string build_usage() {
  using quarne::default_company, quarne::default_product, quarne::default_version, quarne::default_manifest_name;
  return std::string("usage: ") + build_synopsis +
         "\n"
         "Packs every regular file below APPDIR into a copy of the launcher image.\n"
         "\n"
         "  APPDIR               the application folder; it may hold only regular files and folders\n"
         "  --main RELPATH       the main DLL (exporting run_code), relative to APPDIR\n"
         "  -o, --output OUT     the packed image to write; replaced only when the build succeeds\n"
         "  --launcher IMAGE     the launcher image to pack into\n"
         "                       (default: quarne-launcher.exe beside quarne-pack)\n"
         "  --level N            zstd compression level, 1 to " +
         std::to_string(quarne::max_level()) + " (default " + std::to_string(quarne::default_level) +
         ")\n"
         "  --threads N          compression threads, 1 to " + std::to_string(max_threads) +
         " (default: one per processor);\n"
         "                       the output is the same for any number\n"
         "  -q, --quiet          no progress bar (it shows only when standard error is a terminal)\n"
         "\n"
         "Build settings, in the version resource, the manifest and the launcher's\n"
         "{COMPANY}, {PRODUCT} and {VERSION}:\n"
         "  --company TEXT       company name (default \"" + std::string(default_company) + "\")\n"
         "  --product TEXT       product name and file description (default \"" + std::string(default_product) +
         "\")\n"
         "  --version A.B.C.D    product and file version, four numbers 0 to 65535 (default " +
         std::string(default_version) + ")\n"
         "  --internal-name TEXT internal name; the original file name is TEXT.exe\n"
         "                       (default: OUT's name without .exe)\n"
         "  --manifest-name NAME the manifest's assembly name: letters, digits, '.', '-', '_'\n"
         "                       (default " + std::string(default_manifest_name) + ")\n"
         "  --icon PNG           one square PNG of at least 256x256 pixels, scaled down, or seven\n"
         "                       PNGs of 16, 24, 32, 48, 64, 128 and 256 pixels (default: a built-in icon)\n"
         "\n"
         "Signing, last (as `quarne-pack sign` does):\n"
         "  --sign-cert CERT.pem --sign-key KEY.pem [--sign-pass-file FILE]\n"
         "\n"
         "The main DLL comes first, then every other file by its name (UTF-16 code units,\n"
         "\"\\\" between folders). The same folder and settings always give the same bytes.\n"
         "Names Windows would read otherwise, two names equal but for letter case, links\n"
         "leading outside APPDIR and a main DLL without run_code are refused before anything is written.\n" +
         exit_codes;
}

std::string list_usage() {
  return std::string("usage: ") + list_synopsis +
         "\n"
         "Lists a packed image: its entries in stored order with their sizes, the totals,\n"
         "the compressed frame's window and checksum, the build settings and whether it is signed.\n"
         "\n"
         "  --json             the same as one JSON object\n" +
         exit_codes;
}

std::string extract_usage() {
  return std::string("usage: ") + extract_synopsis +
         "\n"
         "Writes into DIR the files the launcher writes when IMAGE runs, without running it:\n"
         "entries in stored order up to the entry list's end, \"\\\" making folders, a later entry\n"
         "of the same name (letter case ignored) overwriting the earlier one. DIR must not exist\n"
         "or be empty; it appears only when everything is written. Names that would leave DIR\n"
         "or mean something else on Windows are refused.\n" +
         exit_codes;
}

std::string verify_usage() {
  return std::string("usage: ") + verify_synopsis +
         "\n"
         "Checks a packed image: exactly the packer's resources and a matching PE checksum; the\n"
         "whole attached data decoded, its entry list ending with the frame (zstd's content\n"
         "checksum checked there) and the trailing bytes matching; names the packer accepts; the\n"
         "main DLL a PE32+ x86-64 DLL exporting run_code; the signature, when there is one.\n"
         "\n"
         "  --ca CERTS.pem     trusted certificates for the signature (default: the system's)\n" +
         exit_codes;
}

std::string sign_usage() {
  return std::string("usage: ") + sign_synopsis +
         "\n"
         "Signs a packed image (Authenticode, SHA-256, no time stamp) with osslsigncode.\n"
         "\n"
         "  IMAGE              the image to sign; it must not be signed yet\n"
         "  --cert CERT.pem    the signer's certificate, then any intermediate ones (PEM)\n"
         "  --key KEY.pem      the signer's private key (PEM)\n"
         "  --pass-file FILE   a file whose first line is the key's passphrase; without it the\n"
         "                     passphrase is taken from " +
         std::string(quarne::passphrase_variable) +
         ", if set\n"
         "  -o, --output OUT   the signed image to write (default: IMAGE itself, replaced)\n" +
         exit_codes;
}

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

// Returns nullopt when --help was asked for.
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
      values.emplace_back();
      continue;
    }
    if (!inline_value) {
      if (i + 1 == args.size()) throw usage_error{arg + " needs a value"};
      inline_value = args[++i];
    }
    if (inline_value->empty()) throw usage_error{arg + " needs a value"};
    values.push_back(*inline_value);
  }
  if (parsed.operands.size() < operand_names.size())
    throw usage_error{"missing " + operand_names[parsed.operands.size()]};
  return parsed;
}

fs::path default_launcher() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (length == 0 || length >= self.size()) return "quarne-launcher.exe";
  self.resize(length);
  return fs::path(self).parent_path() / "quarne-launcher.exe";
#else
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "quarne-launcher.exe";
  return self.parent_path() / "quarne-launcher.exe";
#endif
}

int parse_number(const std::string& option, std::string_view text, int lowest, int highest) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < lowest || number > highest)
    throw usage_error{option + " takes a number from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                      ", not '" + std::string(text) + "'"};
  return number;
}

int default_threads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)); }

// The signing options, when a certificate is given; the key must come with it.
std::optional<quarne::signing_request> signing_of(const parsed_options& options, const std::string& cert,
                                                  const std::string& key, const std::string& pass_file) {
  const auto certificate = options.get(cert), key_file = options.get(key), pass = options.get(pass_file);
  if (!certificate && !key_file) {
    if (pass) throw usage_error{pass_file + " without " + cert + " and " + key};
    return std::nullopt;
  }
  if (!certificate) throw usage_error{key + " without " + cert};
  if (!key_file) throw usage_error{cert + " without " + key};
  quarne::signing_request request;
  request.certificate = quarne::path_from_utf8(*certificate);
  request.key = quarne::path_from_utf8(*key_file);
  request.passphrase =
      quarne::read_passphrase(pass ? std::optional<fs::path>(quarne::path_from_utf8(*pass)) : std::nullopt);
  return request;
}

std::optional<quarne::build_request> parse_build(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options =
      parse_options(args,
                    {{{"--main"}}, {{"--output", "-o"}}, {{"--launcher"}}, {{"--level"}}, {{"--threads"}},
                     {{"--quiet", "-q"}, false, true}, {{"--company"}},
                     {{"--product"}}, {{"--version"}}, {{"--internal-name"}}, {{"--manifest-name"}},
                     {{"--icon"}, true}, {{"--sign-cert"}}, {{"--sign-key"}}, {{"--sign-pass-file"}}},
                    {"APPDIR"});
  if (!options) return std::nullopt;
  const auto main_path = options->get("--main"), output = options->get("--output");
  if (!main_path) throw usage_error{"missing --main RELPATH"};
  if (!output) throw usage_error{"missing -o OUT.exe"};
  const std::size_t icons = options->all("--icon").size();
  if (icons != 0 && icons != 1 && icons != quarne::icon_sizes.size())
    throw usage_error{"--icon given " + std::to_string(icons) +
                      " times; give it once (one PNG of at least 256x256) or seven times (16 to 256 pixels)"};

  quarne::build_request request;
  request.app_dir = quarne::path_from_utf8(options->operands[0]);
  request.main_path = *main_path;
  request.output = quarne::path_from_utf8(*output);
  request.launcher = options->get("--launcher") ? quarne::path_from_utf8(*options->get("--launcher")) : default_launcher();
  if (const auto level = options->get("--level")) request.level = parse_number("--level", *level, 1, quarne::max_level());
  request.workers = options->get("--threads") ? parse_number("--threads", *options->get("--threads"), 1, max_threads)
                                              : default_threads();
  if (!options->has("--quiet") && quarne::stderr_is_terminal()) {
    // The bar ends its line when the request goes, after the build or on failure.
    auto bar = std::make_shared<quarne::progress_bar>(std::cerr, "compressing");
    request.progress = [bar](std::uint64_t done, std::uint64_t total) { bar->update(done, total); };
  }
  request.warn = [](const std::string& warning) { std::cerr << "quarne-pack build: warning: " << warning << "\n"; };

  quarne::product_settings& settings = request.settings;
  try {
    if (const auto v = options->get("--company")) settings.company = *v;
    if (const auto v = options->get("--product")) settings.product = *v;
    if (const auto v = options->get("--version")) settings.version = quarne::parse_version(*v);
    if (const auto v = options->get("--manifest-name")) settings.manifest_name = *v;
    settings.internal_name = options->get("--internal-name").value_or(quarne::internal_name_of(request.output));
    quarne::check_settings(settings);
  } catch (const quarne::setting_error& e) {
    std::string message = e.what();
    if (!options->get("--internal-name") && message.rfind("--internal-name", 0) == 0)
      message += " (it comes from OUT's name; give --internal-name)";
    throw usage_error{message};
  }
  for (const std::string& icon : options->all("--icon")) request.icons.push_back(quarne::path_from_utf8(icon));
  request.signing = signing_of(*options, "--sign-cert", "--sign-key", "--sign-pass-file");
  return request;
}

int run_build(const std::vector<std::string>& args) {
  const std::optional<quarne::build_request> request = parse_build(args);
  if (!request) {
    std::cout << build_usage();
    return exit_ok;
  }
  quarne::build_package(*request);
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
  const std::optional<quarne::signing_request> request = signing_of(*options, "--cert", "--key", "--pass-file");
  quarne::sign_image(quarne::path_from_utf8(options->operands[0]),
                     quarne::path_from_utf8(options->get("--output").value_or("")), *request);
  return exit_ok;
}

int run_list(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {{{"--json"}, false, true}}, {"IMAGE"});
  if (!options) {
    std::cout << list_usage();
    return exit_ok;
  }
  const quarne::packed_image image = quarne::load_packed_image(quarne::path_from_utf8(options->operands[0]));
  const quarne::block_listing block = quarne::list_block(image.block);
  const quarne::image_settings settings = quarne::read_image_settings(image);
  std::cout << (options->has("--json") ? quarne::listing_json(image, block, settings)
                                       : quarne::listing_text(image, block, settings));
  return exit_ok;
}

int run_extract(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {}, {"IMAGE", "DIR"});
  if (!options) {
    std::cout << extract_usage();
    return exit_ok;
  }
  const quarne::packed_image image = quarne::load_packed_image(quarne::path_from_utf8(options->operands[0]));
  const quarne::extract_result result = quarne::extract_image(image, quarne::path_from_utf8(options->operands[1]));
  std::cout << options->operands[1] << ": " << result.files << (result.files == 1 ? " file" : " files") << " from "
            << result.entries << (result.entries == 1 ? " entry" : " entries") << "\n";
  return exit_ok;
}

int run_verify(const std::vector<std::string>& args) {
  const std::optional<parsed_options> options = parse_options(args, {{{"--ca"}}}, {"IMAGE"});
  if (!options) {
    std::cout << verify_usage();
    return exit_ok;
  }
  quarne::verify_options verify;
  if (const auto ca = options->get("--ca")) verify.ca = quarne::path_from_utf8(*ca);
  const quarne::packed_image image = quarne::load_packed_image(quarne::path_from_utf8(options->operands[0]));
  for (const std::string& line : quarne::verify_image(image, verify)) std::cout << "  " << line << "\n";
  std::cout << options->operands[0] << ": ok\n";
  return exit_ok;
}

using command = int (*)(const std::vector<std::string>&);
const std::map<std::string, command> commands = {
    {"build", run_build}, {"sign", run_sign}, {"list", run_list}, {"extract", run_extract}, {"verify", run_verify}};

int run(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << main_usage();
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << main_usage();
    return exit_ok;
  }
  const auto found = commands.find(args[0]);
  if (found == commands.end()) {
    std::cerr << "quarne-pack: unknown command '" << args[0] << "'\n" << main_usage();
    return exit_usage;
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  try {
    return found->second(rest);
  } catch (const usage_error& e) {
    std::cerr << "quarne-pack " << args[0] << ": " << e.message << "\n"
              << "Try 'quarne-pack " << args[0] << " --help'.\n";
    return exit_usage;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    std::cerr << "quarne-pack " << args[0] << ": " << e.what() << "\n";
    return exit_failure;
  }
}

// The arguments as UTF-8. Windows hands them over in UTF-16 (wmain); its
// narrow form would hold only what the ANSI code page can say.
#ifdef _WIN32
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(quarne::utf8_of(fs::path(argv[i])));
  return out;
}
#else
std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  try {
    return run(utf8_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    std::cerr << "quarne-pack: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "quarne-pack: " << e.what() << "\n";
  }
  return exit_failure;
}
