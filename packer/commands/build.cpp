#include "packer/commands/build.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "format/attached_data.h"
#include "format/linux_image.h"
#include "format/reused_folder.h"
#include "format/splash_picture.h"
#include "format/settings_block.h"
#include "packer/commands/app_folder.h"
#include "packer/elf/linux_image.h"
#include "packer/errors.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_writer.h"
#include "packer/platform/files.h"
#include "packer/platform/staging_folder.h"
#include "packer/resources/default_icon.h"
#include "packer/resources/icons.h"
#include "packer/resources/manifest.h"
#include "packer/resources/program_main.h"
#include "packer/resources/resource_ids.h"
#include "packer/resources/settings_patch.h"
#include "packer/resources/splash_picture.h"
#include "packer/resources/version_resource.h"
#include "packer/stream/image_id.h"
#include "packer/stream/similar_files.h"
#include "packer/text/entry_name.h"
#include "packer/text/path_text.h"
#include "packer/text/target_path_spec.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

constexpr std::size_t read_chunk_size = std::size_t{1} << 20;
// A temp folder this long (MAX_PATH) must leave room for every path the
// launcher writes below its target folder; the build warns otherwise.
constexpr std::size_t long_temp_folder_units = 260;
// A typical user's temp folder, C:\Users\<20 characters>\AppData\Local\Temp,
// and the longest path a program opens by a plain path on a Windows without
// long paths enabled (MAX_PATH less its terminator).
constexpr std::size_t typical_temp_folder_units = 48;
constexpr std::size_t plain_path_max_units = 259;

bytes read_input(const fs::path& path, const std::string& what) {
  return read_file(path, what + " " + utf8_of(path), read_wording::sized);
}

// Hands f's content to take in pieces: a link's target text, or the file's
// bytes as they are read from disk. Throws input_error when the file cannot
// be read or no longer holds f.size bytes.
void read_content(const app_file& f, const std::function<void(std::span<const std::uint8_t>)>& take) {
  if (f.flags & entry_flag_link) {
    take(std::span(reinterpret_cast<const std::uint8_t*>(f.link_target.data()), f.link_target.size()));
    return;
  }
  std::ifstream in(f.path, std::ios::binary);
  if (!in) throw input_error(utf8_of(f.path) + ": cannot be opened");
  std::uint64_t total = 0;
  bytes piece(read_chunk_size);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    if (total > f.size) break;
    if (got != 0) take(std::span(piece).first(got));
  }
  if (in.bad()) throw input_error(utf8_of(f.path) + ": read error");
  if (total != f.size) throw input_error(utf8_of(f.path) + ": the file changed size while it was packed");
}

// The entries of each frame: frame k holds files [cuts[k], cuts[k+1]). At
// most `frames` frames, cut at entry boundaries where the stream so far
// reaches the next even share; a frame never stays empty.
std::vector<std::size_t> plan_frames(const std::vector<app_file>& files, int frames) {
  std::uint64_t total = 0;
  for (const app_file& f : files) total += entry_record_size(f.name, f.size, f.flags);
  std::vector<std::size_t> cuts = {0};
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    done += entry_record_size(files[i].name, files[i].size, files[i].flags);
    const auto k = static_cast<std::uint64_t>(cuts.size());
    if (k < static_cast<std::uint64_t>(frames) && i + 1 < files.size() && done * frames >= total * k)
      cuts.push_back(i + 1);
  }
  cuts.push_back(files.size());
  return cuts;
}

// What the order for frame 0 as the dictionary needs to know of a file: the
// sketch of its content (similar_files.h), and whether its start compresses
// at all (random or already compressed data teaches the other frames nothing).
struct file_look {
  content_sketch sketch;
  bool compresses = true;
};

file_look look_at(const app_file& f) {
  file_look look;
  sketch_builder sketch;
  bool first = true;
  read_content(f, [&](std::span<const std::uint8_t> got) {
    sketch.add(got);
    constexpr std::size_t probe = 128 * 1024;
    if (first && got.size() >= probe)
      look.compresses = compress_frame(got.first(probe), {.level = 1, .checksum = false}).size() < probe * 97 / 100;
    first = false;
  });
  look.sketch = sketch.finish();
  return look;
}

// For frame 0 as the other frames' dictionary: the main file, then the first
// file of each group of similar files, then the others in entry order, and
// last those that do not compress, so that a frame finds in frame 0 a file
// like each of its own (near copies split across frames would otherwise be
// compressed once per frame) and frame 0 holds no bytes that teach nothing.
// Returns how many files lead: frame 0 should hold them all.
std::size_t put_one_of_each_group_first(std::vector<app_file>& files) {
  std::vector<file_look> looks;
  for (const app_file& f : files) looks.push_back(look_at(f));
  std::vector<content_sketch> sketches;
  for (const file_look& look : looks) sketches.push_back(look.sketch);
  const std::vector<std::size_t> group = group_similar(sketches);
  enum place { lead, middle, last };
  std::vector<place> places(files.size(), middle);
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!looks[k].compresses) places[k] = last;
  for (std::size_t k = 0; k < files.size(); ++k)
    if (group[k] != k) places[group[k]] = lead;
  places[0] = lead;
  std::vector<app_file> ordered;
  for (place p : {lead, middle, last})
    for (std::size_t k = 0; k < files.size(); ++k)
      if (places[k] == p) ordered.push_back(files[k]);
  files = std::move(ordered);
  return static_cast<std::size_t>(std::count(places.begin(), places.end(), lead));
}

// plan_frames, but frame 0 holds at least the first `leading` files; the
// other frames share the rest evenly.
std::vector<std::size_t> plan_frames_after(const std::vector<app_file>& files, int frames, std::size_t leading) {
  std::vector<std::size_t> cuts = plan_frames(files, frames);
  if (cuts.size() <= 2 || cuts[1] >= leading) return cuts;
  if (leading == files.size()) return {0, leading};
  const std::vector<app_file> rest(files.begin() + static_cast<std::ptrdiff_t>(leading), files.end());
  cuts = {0};
  for (std::size_t cut : plan_frames(rest, frames - 1)) cuts.push_back(leading + cut);
  return cuts;
}

// The stream bytes of frame k (the terminator with the last).
std::uint64_t frame_stream_size(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts, std::size_t k) {
  std::uint64_t size = k + 2 == cuts.size() ? entry_terminator_size : 0;
  for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) size += entry_record_size(files[i].name, files[i].size, files[i].flags);
  return size;
}

// For the shared-dictionary layout: frame 0, the other frames' dictionary,
// must stay within what a reader holds. A larger frame 0 gives its entries
// beyond the limit to frame 1; with a first entry larger than the limit, or
// a single frame, there is no dictionary (false).
bool fit_dictionary_frame(const std::vector<app_file>& files, std::vector<std::size_t>& cuts) {
  if (cuts.size() < 3) return false;
  while (frame_stream_size(files, cuts, 0) > frame_dictionary_max_bytes && cuts[1] > 1) --cuts[1];
  return frame_stream_size(files, cuts, 0) <= frame_dictionary_max_bytes;
}

int auto_frames(const std::vector<app_file>& files) {
  std::uint64_t total = 0;
  for (const app_file& f : files) total += entry_record_size(f.name, f.size, f.flags);
  return static_cast<int>(std::clamp<std::uint64_t>(total / auto_frame_bytes, 1, auto_most_frames));
}

// Compresses the entry records of files [first, last) (and the terminator
// when last) into one frame, feeding digest; with kept, the stream bytes go
// there too.
bytes pack_frame(const std::vector<app_file>& files, std::size_t first, std::size_t last, bool with_terminator,
                 frame_options options, image_id_digest& digest, const std::function<void(std::uint64_t)>& progress,
                 bytes* kept = nullptr) {
  std::uint64_t frame_stream = with_terminator ? entry_terminator_size : 0;
  for (std::size_t i = first; i < last; ++i) frame_stream += entry_record_size(files[i].name, files[i].size, files[i].flags);
  frame_compressor compressor(frame_stream, options);
  const auto add = [&](std::span<const std::uint8_t> bytes) {
    digest.add(bytes);
    compressor.add(bytes);
    if (kept != nullptr) kept->insert(kept->end(), bytes.begin(), bytes.end());
  };
  if (progress) compressor.on_progress(progress);
  bytes piece;
  for (std::size_t i = first; i < last; ++i) {
    const app_file& f = files[i];
    piece.clear();
    append_entry_header(piece, f.name, f.size, f.flags, f.time);
    add(piece);
    read_content(f, add);
  }
  if (with_terminator) {
    piece.clear();
    append_terminator(piece);
    add(piece);
  }
  return compressor.finish();
}

// The attached data block of these files (in this order): the entry stream,
// compressed as it is read from disk into one frame, or into independent
// frames behind a frame table when cuts has more than one (with
// shared_dictionary, frames 1 on against frame 0's content). The stream's
// image id goes to id.
bytes pack_block(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts, bool shared_dictionary,
                 const frame_options& options, const progress_report& progress, std::string& id) {
  std::uint64_t stream_size = entry_terminator_size;
  for (const app_file& f : files) stream_size += entry_record_size(f.name, f.size, f.flags);
  if (progress) progress(0, stream_size);

  image_id_digest digest;
  const std::size_t frames = cuts.size() - 1;
  bytes payload;
  if (frames > 1) {
    frame_options each = options;
    each.content_size = true;  // each frame's decoded size, for readers that check the table
    std::vector<bytes> compressed;
    std::vector<frame_record> records;
    std::uint64_t before = 0;
    bytes dictionary;
    for (std::size_t k = 0; k < frames; ++k) {
      const bool last = k + 1 == frames;
      const std::uint64_t decoded = frame_stream_size(files, cuts, k);
      const auto report = [&](std::uint64_t done) {
        if (progress) progress(before + done, stream_size);
      };
      if (k == 1 && shared_dictionary) each.dictionary = dictionary;
      bytes* kept = k == 0 && shared_dictionary ? &dictionary : nullptr;
      compressed.push_back(pack_frame(files, cuts[k], cuts[k + 1], last, each, digest, report, kept));
      records.push_back({compressed.back().size(), decoded, static_cast<std::uint32_t>(cuts[k]),
                         static_cast<std::uint32_t>(cuts[k + 1] - cuts[k])});
      before += decoded;
    }
    payload = encode_frame_table(records);
    for (const bytes& frame : compressed) payload.insert(payload.end(), frame.begin(), frame.end());
  } else {
    const auto report = [&](std::uint64_t done) {
      if (progress) progress(done, stream_size);
    };
    payload = pack_frame(files, 0, files.size(), true, options, digest, report);
  }
  id = digest.id();
  if (progress) progress(stream_size, stream_size);
  return make_block(payload);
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
    throw input_error(utf8_of(main.path) + (program ? ": not a program: " : ": not a main DLL: ") + e.what());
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
    warnings.push_back(utf8_of(main.path) + ": under a temp folder of " + std::to_string(long_temp_folder_units) +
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
    warnings.push_back(utf8_of(longest->path) + ": under a temp folder of " + std::to_string(long_temp_folder_units) +
                       " UTF-16 units its path would be longer than the " + std::to_string(entry_path_max_units) +
                       " units the launcher writes");
  // The launcher writes such paths (in long form), but a program that opens
  // them by a plain path fails on a Windows without long paths enabled.
  const std::size_t typical = typical_temp_folder_units + target_suffix_max_units + 1;
  const auto too_long = std::count_if(files.begin(), files.end(),
                                      [&](const app_file& f) { return typical + f.name.size() > plain_path_max_units; });
  if (too_long > 0)
    warnings.push_back(utf8_of(longest->path) + ": under a typical user's temp folder (C:\\Users\\<20 characters>\\"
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
        throw input_error(utf8_of(f.path) + ": the name '" + utf16_to_utf8(reserved) +
                          "' is the stamp's in a reused target folder (--target without {PID} and {TIME})");
}

// A Linux run's folder holds its lock file beside the application's files.
void refuse_run_folder_lock_name(const std::vector<app_file>& files) {
  const std::u16string lock = utf8_to_utf16(run_folder_lock_name);
  for (const app_file& f : files)
    if (f.name == lock)
      throw input_error(utf8_of(f.path) + ": the name '" + std::string(run_folder_lock_name) +
                        "' is the run's lock file in a Linux image's target folder");
}

// The attached block of files and what the settings block records of it.
struct packed_stream {
  bytes block;
  std::string id;
  std::uint32_t layout = stream_layout_one_frame;
};

// Compresses files (the main first) into the attached block, in frames as the
// request asks.
packed_stream pack_stream(const build_request& request, const std::vector<app_file>& files) {
  frame_options options;
  options.level = request.level;
  options.workers = std::max(request.workers, 1);
  int frames = request.frames;
  if (frames == frames_auto) {
    frames = auto_frames(files);
    if (request.frames_chosen) request.frames_chosen(frames);
  }
  std::vector<app_file> stored = files;
  std::vector<std::size_t> cuts = plan_frames(stored, frames);
  if (request.frame_dictionary && cuts.size() > 2) {
    const std::size_t leading = put_one_of_each_group_first(stored);
    cuts = plan_frames_after(stored, frames, leading);
  }
  const bool shared_dictionary = request.frame_dictionary && fit_dictionary_frame(stored, cuts);
  if (!shared_dictionary) {
    // One frame, or frames each by itself: in entry order, as they always were.
    stored = files;
    cuts = plan_frames(files, frames);
  }
  packed_stream packed;
  packed.block = pack_block(stored, cuts, shared_dictionary, options, request.progress, packed.id);
  packed.layout = cuts.size() <= 2     ? stream_layout_one_frame
                  : shared_dictionary ? stream_layout_shared_dictionary
                                      : stream_layout_frame_table;
  return packed;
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
void build_linux_image(const build_request& request) {
  const std::vector<app_file> files = collect_app_files(request.app_dir, request.main_path, image_platform::linux);
  product_settings settings = request.settings;
  settings.main_kind = main_kind_program;
  const bool reused = target_is_reused(utf8_to_utf16(settings.target));
  if (reused) refuse_reused_folder_names(files);
  refuse_run_folder_lock_name(files);

  bytes launcher = read_input(request.launcher, "launcher image");
  try {
    if (const std::string problem = elf::program_problem(launcher); !problem.empty())
      throw input_error(problem + "; a Linux main needs the Linux launcher (quarne-launcher-linux)");
    patch_settings(launcher, settings);
  } catch (const input_error& e) {
    throw input_error("launcher image " + utf8_of(request.launcher) + ": " + e.what());
  }
  const packed_stream packed = pack_stream(request, files);
  patch_image_id(launcher, packed.id);
  patch_stream_layout(launcher, packed.layout);

  bytes image = std::move(launcher);
  const elf::block_place place{image.size(), packed.block.size()};
  image.insert(image.end(), packed.block.begin(), packed.block.end());
  const bytes trailer = elf::trailer(place);
  image.insert(image.end(), trailer.begin(), trailer.end());
  staging_folder staging(request.output);
  staging.write("image", image);
  staging.commit("image");
}

}  // namespace

image_platform platform_of_main(const fs::path& app_dir, std::string_view main_path) {
  std::string relative(main_path);
  std::replace(relative.begin(), relative.end(), '\\', '/');
  const fs::path main = path_from_utf8(relative).lexically_normal();
  // A path that leaves the folder is refused as the folder is read, unread here.
  if (main.empty() || main.has_root_path() || *main.begin() == "..") return image_platform::windows;
  const fs::path path = app_dir / main;
  const bytes head = file_head(path);
  if (elf::is_elf(head)) {
    if (const std::string problem = elf::program_problem(head); !problem.empty())
      throw input_error(utf8_of(path) + ": not a program: " + problem);
    return image_platform::linux;
  }
  return elf::is_script(head) ? image_platform::linux : image_platform::windows;
}

void build_package(const build_request& request) {
  if (fs::is_directory(request.output)) throw input_error("-o " + utf8_of(request.output) + ": is a folder");
  if (platform_of_main(request.app_dir, request.main_path) == image_platform::linux) return build_linux_image(request);
  // Everything that can be refused is checked before the slow compression.
  std::optional<icon_resources> icons;
  if (!request.icons.empty()) icons = icon_resources_of(icons_from_files(request.icons));
  const bytes splash = request.splash ? splash_resource_from_file(*request.splash) : bytes{};
  if (request.signing) check_signing_request(*request.signing);
  const std::vector<app_file> files = collect_app_files(request.app_dir, request.main_path);
  const std::optional<program_resources> program = inspect_main(files.front());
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
    throw input_error("launcher image " + utf8_of(request.launcher) + ": " + e.what());
  } catch (const input_error& e) {
    throw input_error("launcher image " + utf8_of(request.launcher) + ": " + e.what());
  }

  const packed_stream packed = pack_stream(request, files);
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
