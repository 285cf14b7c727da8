#include "packer/commands/build.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "format/attached_data.h"
#include "format/brought_in_list.h"
#include "format/linux_image.h"
#include "format/reused_folder.h"
#include "format/splash_picture.h"
#include "format/settings_block.h"
#include "packer/commands/bundled_deps.h"
#include "packer/folder/app_folder.h"
#include "packer/elf/linux_image.h"
#include "packer/errors.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_writer.h"
#include "packer/platform/files.h"
#include "packer/platform/output_kind.h"
#include "packer/platform/staging_folder.h"
#include "packer/resources/brought_in_list.h"
#include "packer/resources/default_icon.h"
#include "packer/resources/icons.h"
#include "packer/resources/manifest.h"
#include "packer/resources/program_main.h"
#include "packer/resources/resource_ids.h"
#include "packer/resources/settings_patch.h"
#include "packer/resources/splash_picture.h"
#include "packer/resources/version_resource.h"
#include "packer/text/entry_name.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"
#include "packer/text/target_path_spec.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

// A temp folder this long (MAX_PATH) must leave room for every path the
// launcher writes below its target folder; the build warns otherwise.
constexpr std::size_t long_temp_folder_units = 260;
// A typical user's temp folder, C:\Users\<20 characters>\AppData\Local\Temp,
// and the longest path a program opens by a plain path on a Windows without
// long paths enabled (MAX_PATH less its terminator).
constexpr std::size_t typical_temp_folder_units = 48;
constexpr std::size_t plain_path_max_units = 259;

bytes read_input(const fs::path& path, const std::string& what) {
  return read_file(path, what + " " + shown_path(path), read_wording::sized);
}

bool named_exe(const app_file& main) {
  return main.name.size() >= 4 && windows_case_fold(main.name.substr(main.name.size() - 4)) == windows_case_fold(u".exe");
}

// The main entry (files' first): a program (a PE32+ x86-64 executable), with
// what it lends the image, or a PE32+ x86-64 DLL exporting the function the
// launcher calls (nullopt). Told apart by the image's header; a file named
// .exe must be a program. Throws input_error saying what it is not.
std::optional<program_resources> inspect_main(const app_file& main) {
  const bytes image = read_input(main.path, "main entry");
  bool program = named_exe(main);
  try {
    program = program || (pe::read_layout(image).characteristics & pe::file_dll) == 0;
  } catch (const pe::format_error&) {
    // Reported below, as what its name says it should be.
  }
  try {
    if (program) return read_program_resources(image);
    pe::check_dll_exporting(image, main_dll_export);
    return std::nullopt;
  } catch (const pe::format_error& e) {
    throw input_error(shown_path(main.path) + (program ? ": not a program: " : ": not a main DLL: ") + e.what());
  }
}

// Warnings for paths the launcher could not write under a temp folder of
// long_temp_folder_units: the longest entry path beyond entry_path_max_units,
// or the main DLL's path beyond main_dll_path_max_units; and for entries whose
// full path under a typical user's temp folder passes plain_path_max_units.
std::vector<std::string> long_path_warnings(const std::vector<app_file>& files) {
  std::vector<std::string> warnings;
  const std::size_t target = long_temp_folder_units + target_suffix_max_units;
  const app_file& main = files.front();
  if (target + 1 + main.name.size() > main_dll_path_max_units) {
    const std::size_t fixed = target_suffix_max_units + 1 + main.name.size();
    warnings.push_back(shown_path(main.path) + ": under a temp folder of " + std::to_string(long_temp_folder_units) +
                       " UTF-16 units the main DLL's path would be longer than the " +
                       std::to_string(main_dll_path_max_units) + " units the launcher keeps; " +
                       (fixed < main_dll_path_max_units
                            ? "it works only with a temp folder of at most " +
                                  std::to_string(main_dll_path_max_units - fixed) + " units"
                            : std::string("no temp folder leaves room for it")));
  }
  const auto longest = std::max_element(files.begin(), files.end(), [](const app_file& a, const app_file& b) {
    return a.name.size() < b.name.size();
  });
  if (target + 1 + longest->name.size() > entry_path_max_units)
    warnings.push_back(shown_path(longest->path) + ": under a temp folder of " + std::to_string(long_temp_folder_units) +
                       " UTF-16 units its path would be longer than the " + std::to_string(entry_path_max_units) +
                       " units the launcher writes");
  // The launcher writes such paths (in long form), but a program that opens
  // them by a plain path fails on a Windows without long paths enabled.
  const std::size_t typical = typical_temp_folder_units + target_suffix_max_units + 1;
  const auto too_long = std::count_if(files.begin(), files.end(),
                                      [&](const app_file& f) { return typical + f.name.size() > plain_path_max_units; });
  if (too_long > 0)
    warnings.push_back(shown_path(longest->path) + ": under a typical user's temp folder (C:\\Users\\<20 characters>\\"
                       "AppData\\Local\\Temp) its full path would be " + std::to_string(typical + longest->name.size()) +
                       " UTF-16 units, longer than the " + std::to_string(plain_path_max_units) +
                       " a Windows without long paths enabled opens by a plain path (" + std::to_string(too_long) +
                       (too_long == 1 ? " entry" : " entries") + "); the application itself may fail to open it");
  return warnings;
}

// A reused folder holds its stamp beside the application's files: no file
// at the top may take its name, nor the name it is written under first.
void refuse_reused_folder_names(const std::vector<app_file>& files) {
  const std::u16string stamp(reused_stamp_name);
  for (const app_file& f : files)
    for (const std::u16string& reserved : {stamp, stamp + u".new"})
      if (windows_case_fold(f.name) == windows_case_fold(reserved))
        throw input_error(shown_path(f.path) + ": the name '" + utf16_to_utf8(reserved) +
                          "' is the stamp's in a reused target folder (--target without " +
                          placeholder_text(path_placeholder::pid) + " and " + placeholder_text(path_placeholder::time) +
                          ")");
}

// A Linux run's folder holds its lock file beside the application's files.
void refuse_run_folder_lock_name(const std::vector<app_file>& files) {
  const std::u16string lock = utf8_to_utf16(run_folder_lock_name);
  for (const app_file& f : files)
    if (f.name == lock)
      throw input_error(shown_path(f.path) + ": the name '" + std::string(run_folder_lock_name) +
                        "' is the run's lock file in a Linux image's target folder");
}

// The output, when a build before this one left it inside the folder being packed.
fs::path left_out(const build_request& request) {
  std::error_code error;
  return fs::exists(request.output, error) && lies_within(request.app_dir, request.output) ? request.output : fs::path();
}

stream_request stream_request_of(const build_request& request) {
  return {request.level, request.workers, request.frames, request.frame_dictionary, request.progress,
          request.frames_chosen};
}

// The first bytes of a file, up to what tells its kind; empty when it cannot be read.
bytes file_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  bytes head(elf::header_bytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(in ? head.size() : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

// A Linux image: the launcher's ELF file with its settings block patched, the
// attached block, and the trailer that finds the block.
void build_linux_image(const build_request& request, linux_machine machine) {
  std::vector<app_file> files =
      collect_app_files(request.app_dir, request.main_path, image_platform::linux, left_out(request));
  const brought_in bundled = bring_in_dependencies(request, files, image_platform::linux);
  product_settings settings = request.settings;
  settings.main_kind = main_kind_program;
  const bool reused = target_is_reused(utf8_to_utf16(settings.target));
  if (reused) refuse_reused_folder_names(files);
  refuse_run_folder_lock_name(files);

  bytes launcher = read_input(request.launcher, "launcher image");
  try {
    if (const std::string problem = elf::program_problem(launcher); !problem.empty())
      throw input_error(problem + "; a Linux main needs the Linux launcher (" + linux_launcher_name(machine) + ")");
    if (const std::optional<linux_machine> own = elf::machine_of(launcher); own != machine)
      throw input_error("a launcher for " + std::string(machine_name(*own)) + ", but the image is for " +
                        std::string(machine_name(machine)) + " (" + linux_launcher_name(machine) + ")");
    patch_settings(launcher, settings);
  } catch (const input_error& e) {
    throw input_error("launcher image " + shown_path(request.launcher) + ": " + e.what());
  }
  const packed_stream packed = pack_stream(files, stream_request_of(request));
  patch_image_id(launcher, packed.id);
  patch_stream_layout(launcher, packed.layout);

  bytes image = std::move(launcher);
  const elf::block_place place{image.size(), packed.block.size()};
  image.insert(image.end(), packed.block.begin(), packed.block.end());
  const bytes trailer = elf::trailer(place, machine);
  image.insert(image.end(), trailer.begin(), trailer.end());
  staging_folder staging(request.output);
  staging.write("image", image);
  staging.commit("image");
}

}  // namespace

image_target target_of_main(const fs::path& app_dir, std::string_view main_path, std::optional<linux_machine> arch) {
  std::string relative(main_path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const fs::path main = path_from_utf8(relative).lexically_normal();
  // A path that leaves the folder is refused as the folder is read, unread here.
  if (main.empty() || main.has_root_path() || *main.begin() == "..") return {};
  const fs::path path = app_dir / main;
  const bytes head = file_head(path);
  const auto disagrees = [&](const std::string& what) {
    return input_error("--arch " + std::string(machine_name(*arch)) + ": " + shown_path(path) + " is " + what);
  };
  if (elf::is_elf(head)) {
    if (const std::string problem = elf::program_problem(head); !problem.empty())
      throw input_error(shown_path(path) + ": not a program: " + problem);
    const linux_machine machine = *elf::machine_of(head);
    if (arch && *arch != machine)
      throw disagrees("an ELF executable for " + std::string(machine_name(machine)));
    return {image_platform::linux, machine};
  }
  if (elf::is_script(head)) return {image_platform::linux, arch.value_or(linux_machine::x86_64)};
  if (arch && *arch != linux_machine::x86_64 && elf::is_pe(head))
    throw disagrees("a Windows program, and Windows images are for x86-64");
  return {};
}

void build_package(const build_request& request) {
  refuse_unreplaceable_output(request.output, "-o ");
  if (lies_within(request.app_dir, request.output) && request.warn)
    request.warn("-o " + shown_path(request.output) + ": inside the application folder " + shown_path(request.app_dir) +
                 "; the file there is not packed");
  if (const image_target target = target_of_main(request.app_dir, request.main_path, request.arch);
      target.platform == image_platform::linux)
    return build_linux_image(request, target.machine);
  // Everything that can be refused is checked before the slow compression.
  std::optional<icon_resources> icons;
  if (!request.icons.empty()) icons = icon_resources_of(icons_from_files(request.icons));
  const bytes splash = request.splash ? splash_resource_from_file(*request.splash) : bytes{};
  if (request.signing) check_signing_request(*request.signing);
  std::vector<app_file> files = collect_app_files(request.app_dir, request.main_path, image_platform::windows, left_out(request));
  const std::optional<program_resources> program = inspect_main(files.front());
  const brought_in bundled = bring_in_dependencies(request, files, image_platform::windows);
  product_settings settings = request.settings;
  std::uint16_t subsystem = request.subsystem.value_or(pe::subsystem_windows_gui);
  if (program) {
    settings.main_kind = program->private_assemblies ? main_kind_program_after_unpacking : main_kind_program;
    take_program_settings(settings, request.given, *program);
    if (!request.subsystem) subsystem = program->subsystem;
    if (!icons) icons = program->icons;
  }
  if (!icons) icons = icon_resources_of(icons_from_image(default_icon_image()));
  const bool reused = target_is_reused(utf8_to_utf16(settings.target));
  if (reused) refuse_reused_folder_names(files);
  if (request.warn && target_is_shared_place(utf8_to_utf16(request.settings.target)))
    request.warn("--target '" + request.settings.target +
                 "': a reused folder on a drive or a share, a place other users may share; the launcher runs from it "
                 "only while it is the user's own and nobody else may change it, and refuses to start otherwise");
  // The warnings reckon with the default target folder; another one's length is not known here.
  if (request.warn && settings.target == fresh_target_spec)
    for (const std::string& warning : long_path_warnings(files)) request.warn(warning);

  bytes launcher = read_input(request.launcher, "launcher image");
  try {
    pe::check_resource_target(launcher);
    patch_settings(launcher, settings);
    write_le16(launcher, pe::read_layout(launcher).field_offset(pe::opt_subsystem), subsystem);
  } catch (const pe::format_error& e) {
    throw input_error("launcher image " + shown_path(request.launcher) + ": " + e.what());
  } catch (const input_error& e) {
    throw input_error("launcher image " + shown_path(request.launcher) + ": " + e.what());
  }

  const packed_stream packed = pack_stream(files, stream_request_of(request));
  const bytes& block = packed.block;
  patch_image_id(launcher, packed.id);
  patch_stream_layout(launcher, packed.layout);
  const bytes version = version_resource(settings);
  const std::string manifest_text = manifest(settings.manifest_name, settings.execution_level);
  const std::span<const std::uint8_t> manifest_bytes(reinterpret_cast<const std::uint8_t*>(manifest_text.data()),
                                                     manifest_text.size());
  std::vector<pe::resource> resources;
  for (std::size_t i = 0; i < icons->images.size(); ++i)
    resources.push_back({resource_type_icon, static_cast<std::uint16_t>(first_icon_id + i), 0, icons->images[i]});
  resources.push_back({resource_type_group_icon, single_resource_id, 0, icons->group});
  resources.push_back({resource_type_version, single_resource_id, 0, version});
  resources.push_back({resource_type_manifest, single_resource_id, 0, manifest_bytes});
  resources.push_back({attached_resource_type, attached_resource_id, 0, block});
  if (request.splash) resources.push_back({splash_resource_type, splash_resource_id, 0, splash});
  // Only an image that brought something in says what.
  const bytes brought_in_list = brought_in_resource(bundled.windows_names);
  if (!bundled.windows_names.empty())
    resources.push_back({brought_in_resource_type, brought_in_resource_id, 0, brought_in_list});
  // The writer fills in the checksum last.
  const bytes image = pe::write_resources(launcher, resources);

  staging_folder staging(request.output);
  staging.write("unsigned.exe", image);
  if (!request.signing) {
    staging.commit("unsigned.exe");
    return;
  }
  sign_file(staging.file("unsigned.exe"), staging.file("signed.exe"), *request.signing);
  staging.commit("signed.exe");
}

}  // namespace quarne
