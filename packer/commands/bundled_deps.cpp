#include "packer/commands/bundled_deps.h"

#include <algorithm>
#include <map>
#include <optional>

#include "format/linux_image.h"
#include "packer/deps/dependencies.h"
#include "packer/elf/library_path_patch.h"
#include "packer/errors.h"
#include "packer/platform/files.h"
#include "packer/text/path_text.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

std::u16string entry_name_of(const std::string& relative) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  return utf8_to_utf16(name);
}

// The libraries to bring in, by the name the loader looks for.
std::map<std::string, fs::path> libraries_to_bring(const deps::report& report, bool portable) {
  std::map<std::string, fs::path> wanted;
  for (const deps::object& o : report.objects) {
    for (const deps::dependency& d : o.needs)
      if (!d.left_out && (d.where == deps::place::host || d.where == deps::place::deps_path))
        wanted.emplace(d.name, d.path);
    // What the loader itself is, and what the C library opens by name.
    if (portable && o.where != deps::place::folder) wanted.emplace(utf8_of(o.path.filename()), o.path);
  }
  return wanted;
}

// The link to the packed loader in the bundled folder.
constexpr char short_loader_name[] = "ld.so";

// "$ORIGIN/<the way from the program's folder to the bundled folder>".
std::string origin_path(const std::u16string& entry) {
  const std::string name = utf16_to_utf8(entry);
  const auto depth = std::count(name.begin(), name.end(), '\\');
  std::string path = "$ORIGIN";
  for (long i = 0; i < depth; ++i) path += "/..";
  return path + "/" + deps::linux_bundled_folder;
}

// The room a portable "#!" main's first line leaves for the target folder's
// path: the kernels before 5.1 read 128 bytes of it.
constexpr std::size_t script_line_room = 127;

// A portable "#!" main: its interpreter, brought in, named by its path
// relative to the target folder and followed by spaces to the line's room,
// which the launcher fills with the folder's path (entry_flag_interpreter).
void point_script_at_bundle(app_file& main, const deps::report& report, brought_in& result) {
  const bytes content = read_file(main.path, utf8_of(main.path), read_wording::sized);
  const std::optional<deps::script_line> line = deps::read_script_line(content);
  const std::string relative =
      std::string(deps::linux_bundled_folder) + "/" + utf8_of(report.script_interpreter.filename());
  const std::string rest = line->rest.substr(std::min(line->rest.find_first_not_of(" \t"), line->rest.size()));
  if (2 + relative.size() + 1 + rest.size() >= script_line_room)
    throw input_error(utf8_of(main.path) + ": its #! line is too long to name the packed interpreter");
  std::string first = "#!" + relative;
  first += std::string(script_line_room - first.size() - rest.size() - (rest.empty() ? 0 : 1), ' ');
  if (!rest.empty()) first += " " + rest;
  bytes rewritten(first.begin(), first.end());
  rewritten.insert(rewritten.end(), content.begin() + static_cast<std::ptrdiff_t>(line->length), content.end());
  result.copies->write("script", rewritten);
  main.path = result.copies->file("script");
  main.size = rewritten.size();
  main.flags |= entry_flag_interpreter | entry_flag_executable;
}

void bring_in_linux(const build_request& request, const deps::report& report, std::vector<app_file>& files,
                    brought_in& result) {
  const std::map<std::string, fs::path> wanted = libraries_to_bring(report, request.portable);
  std::string loader, loader_file;
  if (request.portable) {
    const auto main = std::find_if(report.objects.begin(), report.objects.end(),
                                   [](const deps::object& o) { return !o.interpreter.empty(); });
    if (main == report.objects.end()) throw input_error("--portable: no program in the folder names a loader");
    loader_file = std::string(deps::linux_bundled_folder) + "/" + utf8_of(path_from_utf8(main->interpreter).filename());
    // The programs name the loader by a short link, which leaves the target
    // folder's path the most room in their loader field.
    loader = std::string(deps::linux_bundled_folder) + "/" + short_loader_name;
  }
  std::int64_t latest = 0;
  for (const app_file& f : files) latest = std::max(latest, f.time);
  for (const auto& [name, path] : wanted) {
    const std::string relative = std::string(deps::linux_bundled_folder) + "/" + name;
    app_file file{path, entry_name_of(relative), fs::file_size(path), entry_flag_time, {}, latest};
    if (relative == loader_file || (!report.script_interpreter.empty() && path == report.script_interpreter))
      file.flags |= entry_flag_executable;
    files.push_back(std::move(file));
    ++result.count;
  }
  if (request.portable) {
    if (std::none_of(files.begin(), files.end(), [&](const app_file& f) { return f.name == entry_name_of(loader_file); }))
      throw input_error("--portable: the loader " + loader_file + " is not on this machine");
    const std::string target = utf8_of(path_from_utf8(loader_file).filename());
    files.push_back({path_from_utf8(loader_file), entry_name_of(loader), target.size(), entry_flag_link | entry_flag_time,
                     target, latest});
    ++result.count;
  }

  // Each program of the folder looks in the bundled folder first, and so
  // does each library of the folder with a DT_RUNPATH, which keeps the
  // program's DT_RPATH from reaching the libraries it needs.
  std::map<fs::path, const deps::object*> programs;
  for (const deps::object& o : report.objects)
    if ((o.where == deps::place::folder && (!o.interpreter.empty() || (o.runpath && !o.needs.empty()))) ||
        (request.portable && !report.script_interpreter.empty() && o.path == report.script_interpreter))
      programs.emplace(fs::weakly_canonical(o.path), &o);
  result.copies = std::make_unique<staging_folder>(request.output);
  std::size_t copy = 0;
  for (app_file& f : files) {
    if (f.flags & entry_flag_link) continue;
    const auto found = programs.find(fs::weakly_canonical(f.path));
    if (found == programs.end()) continue;
    bytes content = read_file(f.path, utf8_of(f.path), read_wording::sized);
    const bool program = !found->second->interpreter.empty();
    const std::string problem = elf::patch_library_path(content, origin_path(f.name), program ? loader : "");
    if (!problem.empty()) {
      const std::string message = utf8_of(f.path) + ": cannot give it the bundled libraries' folder: " + problem;
      if (&f == &files.front() || (request.portable && program)) throw input_error(message);
      if (request.warn) request.warn(message);
      continue;
    }
    const std::string name = "program-" + std::to_string(copy++);
    result.copies->write(name, content);
    f.path = result.copies->file(name);
    if (request.portable && program) f.flags |= entry_flag_interpreter | entry_flag_executable;
  }
  if (request.portable && !report.script_interpreter.empty()) point_script_at_bundle(files.front(), report, result);
}

void bring_in_windows(const deps::report& report, std::vector<app_file>& files, brought_in& result) {
  const std::string main = utf16_to_utf8(files.front().name);
  const std::size_t cut = main.rfind('\\');
  const std::string folder = cut == std::string::npos ? "" : main.substr(0, cut + 1);
  std::map<std::string, fs::path> wanted;
  for (const deps::object& o : report.objects)
    for (const deps::dependency& d : o.needs)
      if (d.where == deps::place::deps_path) wanted.emplace(utf8_of(d.path.filename()), d.path);
  for (const auto& [name, path] : wanted) {
    files.push_back({path, utf8_to_utf16(folder + name), fs::file_size(path), 0, {}, 0});
    result.windows_names.push_back(files.back().name);
    ++result.count;
  }
  std::sort(result.windows_names.begin(), result.windows_names.end());
}

}  // namespace

brought_in bring_in_dependencies(const build_request& request, std::vector<app_file>& files, image_platform platform) {
  brought_in result;
  if (request.portable && platform != image_platform::linux)
    throw input_error("--portable is for Linux images; --main " + request.main_path + " is a Windows program");
  deps::lookup_options lookup;
  lookup.deps_paths = request.deps_paths;
  lookup.portable = request.portable && request.bundle_deps;
  const deps::report report = deps::find_dependencies(request.app_dir, request.main_path, lookup);
  // What the image will lack: with --bundle-deps only what was found nowhere.
  std::vector<std::string> lines;
  for (const deps::missing_library& m : report.missing)
    if (!request.bundle_deps || m.where == deps::place::nowhere) lines.push_back(deps::missing_line(m));
  if (request.strict_deps && !lines.empty()) {
    std::string message = "--strict-deps: " + std::to_string(lines.size()) +
                          (lines.size() == 1 ? " library" : " libraries") + " neither in the folder nor in the image:";
    for (const std::string& line : lines) message += "\n  " + line;
    throw input_error(message);
  }
  if (request.warn)
    for (const std::string& line : lines) request.warn(line);
  if (!request.bundle_deps) return result;
  const std::size_t before = files.size();
  if (platform == image_platform::linux) bring_in_linux(request, report, files, result);
  else bring_in_windows(report, files, result);
  if (files.size() != before)
    std::sort(files.begin() + 1, files.end(), [](const app_file& a, const app_file& b) { return a.name < b.name; });
  return result;
}

}  // namespace quarne
