#include "packer/cli/help.h"

#include <algorithm>

#include "packer/commands/build.h"
#include "packer/commands/signing.h"
#include "packer/resources/product_settings.h"
#include "packer/stream/block_encoder.h"

namespace quarne {

namespace {

const char* const build_synopsis =
    "quarne-pack build APPDIR --main RELPATH -o OUT [--launcher IMAGE] [--arch x86-64|aarch64] [--level N] [--threads N] [--frames N|auto [--no-frame-dictionary]] [--quiet]\n"
    "                         [--company TEXT] [--product TEXT] [--version A.B.C.D]\n"
    "                         [--internal-name TEXT] [--manifest-name NAME] [--icon PNG]...\n"
    "                         [--splash PNG]\n"
    "                         [--execution-level LEVEL] [--subsystem console|windows]\n"
    "                         [--target SPEC | --cached]\n"
    "                         [--bundle-deps | --portable] [--deps-path DIR]... [--strict-deps]\n"
    "                         [--sign-cert CERT.pem --sign-key KEY.pem [--sign-pass-file FILE]]\n";
const char* const sign_synopsis =
    "quarne-pack sign IMAGE --cert CERT.pem --key KEY.pem [--pass-file FILE] [-o OUT.exe]\n";
const char* const list_synopsis = "quarne-pack list IMAGE [--json]\n";
const char* const extract_synopsis = "quarne-pack extract IMAGE DIR\n";
const char* const verify_synopsis = "quarne-pack verify IMAGE [--ca CERTS.pem]\n";
const char* const deps_synopsis = "quarne-pack deps APPDIR --main RELPATH [--deps-path DIR]... [--portable] [--json]\n";
const char* const selftest_synopsis = "quarne-pack selftest [--launcher IMAGE]\n";
// The leading newline makes the blank line that sets this off from the text before it, so a text
// placed in front needs just its own final newline. The general usage and every command's help
// except selftest's end with it; a change to the codes here shows in all of those.
const char* const exit_codes =
    "\n"
    "Exit codes: 0 done, 1 the image or input is bad (or the work failed), 2 usage.\n";

// A row of build --help's table of what differs between the platforms'
// images: the term, then the Windows and the Linux column.
std::string platform_row(std::string_view term, std::string_view windows, std::string_view linux) {
  constexpr std::size_t term_width = 19, windows_width = 37;
  std::string row = "  " + std::string(term);
  row.resize(2 + term_width, ' ');
  row += windows;
  row.resize(std::max(row.size() + 1, 2 + term_width + windows_width), ' ');
  return row + std::string(linux) + "\n";
}

}  // namespace

// The literals are joined by the compiler, which works only while QUARNE_VERSION is a macro that
// expands to a string literal. A number or a variable there would not compile.
std::string version_line() { return "quarne-pack " QUARNE_VERSION "\n"; }

std::string main_usage() {
  return std::string("usage: ") + build_synopsis + "       " + sign_synopsis + "       " + list_synopsis +
         "       " + extract_synopsis + "       " + verify_synopsis + "       " + deps_synopsis + "       " + selftest_synopsis +
         "       quarne-pack COMMAND --help\n"
         "       quarne-pack --help\n"
         "       quarne-pack --version\n"
         "\n"
         "Packs a Windows application folder into one self-extracting .exe, or a Linux program's\n"
         "folder into one self-extracting executable, signs Windows images, lists, extracts and\n"
         "verifies both; quarne-pack.exe checks the Windows machine it runs on.\n" +
         exit_codes;
}

std::string build_usage() {
  return std::string("usage: ") + build_synopsis +
         "\n"
         "Packs every regular file below APPDIR into a copy of the launcher image.\n"
         "\n"
         "  APPDIR               the application folder; it may hold only regular files and folders\n"
         "  --main RELPATH       the main entry, relative to APPDIR: a DLL exporting run_code, or a\n"
         "                       program (an .exe), which lends the image its subsystem, icon,\n"
         "                       version strings and execution level unless options give them;\n"
         "                       an ELF executable for x86-64 or aarch64 makes a Linux image for\n"
         "                       its machine, a #! script one for x86-64 (or --arch)\n"
         "  --subsystem console|windows\n"
         "                       the image's subsystem (default: the program's own; windows for a DLL)\n"
         "  -o, --output OUT     the packed image to write; replaced only when the build succeeds,\n"
         "                       and only a regular file or a new path (a link, folder, pipe,\n"
         "                       device or socket there is refused and left as it is); inside\n"
         "                       APPDIR, it is not packed itself\n"
         "  --launcher IMAGE     the launcher image to pack into\n"
         "                       (default: quarne-launcher.exe, or quarne-launcher-linux or\n"
         "                       quarne-launcher-linux-aarch64 for a Linux image, beside\n"
         "                       quarne-pack or, installed, in ../share/quarne-onefile)\n"
         "  --arch x86-64|aarch64\n"
         "                       the machine a Linux image is for (also x86_64, amd64, arm64):\n"
         "                       a #! script main's; an ELF main or a Windows one must be for it\n"
         "  --level N            zstd compression level, 1 to " +
         std::to_string(max_level()) + " (default " + std::to_string(default_level) +
         ")\n"
         "  --threads N          compression threads, 1 to " + std::to_string(max_threads) +
         " (default: one per processor);\n"
         "                       the output is the same for any number\n"
         "  --frames N|auto      cut the entry stream into up to N independent frames (1 to " +
         std::to_string(max_frames) + "),\n"
         "                       which the launcher unpacks on all processors at once; auto: one\n"
         "                       per " + std::to_string(auto_frame_bytes >> 20) + " MiB of stream, at most " +
         std::to_string(auto_most_frames) + " (default 1); frames 1 on are compressed\n"
         "                       against frame 0's content, which the launcher decodes first\n"
         "  --no-frame-dictionary  with --frames: every frame compressed alone\n"
         "  -q, --quiet          no progress bar (it shows only when standard error is a terminal)\n"
         "\n"
         "Build settings, in the version resource, the manifest and the launcher's\n"
         "{COMPANY}, {PRODUCT} and {VERSION}:\n"
         "  --company TEXT       company name (default \"" + std::string(default_company) + "\")\n"
         "  --product TEXT       product name and file description (default \"" + std::string(default_product) +
         "\";\n"
         "                       with --cached, {PRODUCT} is OUT's name without .exe, or the\n"
         "                       internal name, so that tools never share a reused folder)\n"
         "  --version A.B.C.D    product and file version, four numbers 0 to 65535 (default " +
         std::string(default_version) + ")\n"
         "  --internal-name TEXT internal name; the original file name is TEXT.exe\n"
         "                       (default: OUT's name without .exe)\n"
         "  --manifest-name NAME the manifest's assembly name: letters, digits, '.', '-', '_'\n"
         "                       (default " + std::string(default_manifest_name) + ")\n"
         "  --icon PNG           one square PNG of at least 256x256 pixels, scaled down, or seven\n"
         "                       PNGs of 16, 24, 32, 48, 64, 128 and 256 pixels (default: a built-in icon)\n"
         "  --splash PNG         a picture (at most 4096x4096, alpha kept) shown while the\n"
         "                       application starts, until its first window shows (default: none)\n"
         "  --execution-level LEVEL\n"
         "                       the manifest's requested execution level: asInvoker,\n"
         "                       highestAvailable or requireAdministrator (default asInvoker)\n"
         "\n"
         "The target folder, where the launcher unpacks the application:\n"
         "  --target SPEC        its path spec (default " + std::string(fresh_target_spec) + ": a fresh\n"
         "                       folder per run, removed at its end). Placeholders: {TEMP}, {HOME},\n"
         "                       {CACHE_DIR}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {COMPANY},\n"
         "                       {PRODUCT}, {VERSION}, {PID}, {TIME}, {IMAGE_ID} (a digest of the\n"
         "                       content). A spec without {PID} and {TIME} names a reused folder,\n"
         "                       written once and checked at every start; it must hold {IMAGE_ID}\n"
         "  --cached             --target " + std::string(cached_target_spec) + "\n"
         "\n"
         "The libraries the folder's programs need (as `quarne-pack deps` finds them):\n"
         "  --bundle-deps        copy every library found outside the folder into the image, with\n"
         "                       what those need in turn (not the system's: the C library and the\n"
         "                       loader on Linux, Windows' own DLLs), where the program finds them\n"
         "  --deps-path DIR      look for libraries in DIR too (repeatable): for a Windows image,\n"
         "                       where its DLLs are, e.g. the mingw runtime's folder\n"
         "  --portable           Linux: --bundle-deps, and the loader and the C library too; the\n"
         "                       programs start through the bundled loader and need nothing of the host\n"
         "  --strict-deps        a library found nowhere in the folder (or the image) is an error,\n"
         "                       not a warning\n"
         "\n"
         "Signing, last (as `quarne-pack sign` does):\n"
         "  --sign-cert CERT.pem --sign-key KEY.pem [--sign-pass-file FILE]\n"
         "\n"
         "The main entry comes first, then every other file by its name (UTF-16 code units,\n"
         "\"\\\" between folders). The same folder and settings always give the same bytes.\n"
         "What cannot be packed safely is refused before anything is written.\n"
         "\n"
         "A Linux image (an ELF or #! main) is the Linux launcher for its machine, the same\n"
         "attached data and a trailer that names the machine, written executable. A main for\n"
         "another machine (i386, armhf, riscv64, ...) is refused by name.\n"
         "\n"
         "Where the two platforms' images differ:\n"
         "  image              Windows (a PE main)                  Linux (an ELF or #! main)\n"
         "  links              followed: packed as copies, refused  kept as links: the target text byte\n"
         "                     when they lead outside APPDIR, to    for byte, never followed, wherever\n"
         "                     nothing or back into their folder    it leads; the main is no link\n"
         "  names              Windows' rules, letter case ignored: UTF-8 without \"\\\"; letter case\n"
         "                     names equal but for case, and a      counts; no short names\n"
         "                     short name (NAME~1.EXT) beside a\n"
         "                     long name it may stand for, refused\n"
         "  execute bits       none kept                            kept; the main always executable\n"
         "  times              none packed                          each file's and link's modification\n"
         "                                                          time, at most SOURCE_DATE_EPOCH\n"
         "  --target SPEC      \"\\\" between folders                  \"/\" between folders, starting with\n"
         "                                                          {TEMP}, {HOME}, {CACHE_DIR} or /\n" +
         platform_row("default target", fresh_target_spec, linux_fresh_target_spec) +
         // The reused specs on two lines, cut before {VERSION}.
         platform_row("--cached", cached_target_spec.substr(0, cached_target_spec.find("{VERSION}")),
                      linux_cached_target_spec.substr(0, linux_cached_target_spec.find("{VERSION}"))) +
         platform_row("", cached_target_spec.substr(cached_target_spec.find("{VERSION}")),
                      linux_cached_target_spec.substr(linux_cached_target_spec.find("{VERSION}"))) +
         "  --arch             x86-64 only                          x86-64 or aarch64\n"
         "  --icon, --splash,  the image's icon, splash picture,    refused (exit 2): a Linux image has\n"
         "  --subsystem,       subsystem, manifest and version      no resources, manifest or signature;\n"
         "  --execution-level, resource, and its signature          --company, --product, --version go\n"
         "  --internal-name,                                        into the settings block only\n"
         "  --manifest-name,\n"
         "  --sign-cert,\n"
         "  --sign-key,\n"
         "  --sign-pass-file\n"
         "\n"
         "Names in messages show control characters (and bytes that are not UTF-8) as \\xNN.\n" +
         exit_codes;
}

std::string list_usage() {
  return std::string("usage: ") + list_synopsis +
         "\n"
         "Lists a packed image: its entries in stored order with their sizes, the totals, its\n"
         "platform and architecture, the compressed frame's window and checksum, the build settings and whether\n"
         "it is signed. A Linux image's executables show \"(executable)\", its links \"-> TARGET\".\n"
         "\n"
         "  --json             the same as one JSON object\n" +
         exit_codes;
}

// Fixed text too. It describes two sets of rules, Windows images first and then where Linux images
// differ, such as letter case and links; a changed rule may need an edit in both halves.
std::string extract_usage() {
  return std::string("usage: ") + extract_synopsis +
         "\n"
         "Writes into DIR the files the launcher writes when IMAGE runs, without running it:\n"
         "entries in stored order up to the entry list's end, \"\\\" making folders, a later entry\n"
         "of the same name (letter case ignored) overwriting the earlier one. DIR must not exist\n"
         "or be empty; it appears only when everything is written. Names that would leave DIR\n"
         "or mean something else on Windows are refused. From a Linux image, letter case counts,\n"
         "executables get execute bits and links are made as links, never written through, and\n"
         "every file and link gets its packed modification time.\n" +
         exit_codes;
}

std::string verify_usage() {
  return std::string("usage: ") + verify_synopsis +
         "\n"
         "Checks a packed image: exactly the packer's resources and a matching PE checksum; the\n"
         "whole attached data decoded, its entry list ending with the frame (zstd's content\n"
         "checksum checked there) and the trailing bytes matching; names the packer accepts; the\n"
         "main DLL a PE32+ x86-64 DLL exporting run_code (a main program a PE32+ x86-64 program);\n"
         "the entries --bundle-deps listed as brought in all in the image; the signature, when\n"
         "there is one.\n"
         "A Linux image: its trailer and the block's place, the launcher an ELF for the machine\n"
         "the trailer names (x86-64 or aarch64) with one settings block, the whole attached data\n"
         "as above, the main an executable program (an ELF one for the same machine), and the\n"
         "image id the entry stream's.\n"
         "\n"
         "  --ca CERTS.pem     trusted certificates for the signature (default: the system's)\n" +
         exit_codes;
}

// The passphrase variable's name is put in from passphrase_variable, so the help follows when that
// constant is renamed or given another value. Descriptions start at column 21 here, two less than
// in the build help.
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
         std::string(passphrase_variable) +
         ", if set\n"
         "  -o, --output OUT   the signed image to write (default: IMAGE itself, replaced)\n" +
         exit_codes;
}

// This text ends with its own exit codes instead of the shared ones, because here 0 means that
// every check passed and 1 that one failed. A change to the shared text does not reach it, so keep
// the meaning of 2 in step by hand.
std::string selftest_usage() {
  return std::string("usage: ") + selftest_synopsis +
         "\n"
         "Checks the Windows machine it runs on (quarne-pack.exe only; copy it and\n"
         "quarne-launcher.exe there): packs the small applications it carries (a DLL main, a\n"
         "console program, a GUI program) with the launcher a build would take, runs them and\n"
         "checks that arguments and exit codes reach them and come back, that each run's folder\n"
         "goes and a reused folder stays, that a tree deeper than 260 characters unpacks and goes,\n"
         "that the caller's show state and title reach the main, that a DLL planted beside the\n"
         "image is not loaded and that nothing is left in the temp folder. It prints one line per\n"
         "check (\"ok\" or \"FAIL\" with the reason), the cold and warm start times (never checked),\n"
         "and last \"N passed, N failed\". Everything happens in a private folder in the temp\n"
         "folder, removed at the end.\n"
         "\n"
         "  --launcher IMAGE   the launcher image to pack into (default: as build finds it)\n"
         "\n"
         "Exit codes: 0 every check passed, 1 a check failed (or the work failed), 2 usage\n"
         "(also on Linux, where it does not run).\n";
}

std::string deps_usage() {
  return std::string("usage: ") + deps_synopsis +
         "\n"
         "Shows, without running anything, the native libraries every program and library in\n"
         "APPDIR needs and where each is found: in the folder, on this machine (Linux), in a\n"
         "--deps-path folder, part of every Windows, or nowhere; for Linux also the highest\n"
         "version of the C library they need (GLIBC_2.x). Linux libraries are looked for as the\n"
         "loader looks (DT_RPATH while there is no DT_RUNPATH, the --deps-path folders, DT_RUNPATH,\n"
         "/etc/ld.so.cache, the default folders; $ORIGIN expanded; LD_LIBRARY_PATH is not used),\n"
         "Windows DLLs in the main's folder (imports and delay-load imports). The main decides\n"
         "the platform, as for build.\n"
         "\n"
         "  --main RELPATH     the main program, relative to APPDIR\n"
         "  --deps-path DIR    look for libraries in DIR too (repeatable)\n"
         "  --portable         Linux: also walk the C library and the loader, as --portable bundles them\n"
         "  --json             the same as one JSON object\n" +
         exit_codes;
}

}  // namespace quarne
