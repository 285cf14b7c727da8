#include "packer/deps/dependencies.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "packer/byte_order.h"
#include "packer/deps/ld_cache.h"
#include "packer/elf/linux_image.h"
#include "packer/errors.h"
#include "packer/pe/imports.h"
#include "packer/platform/files.h"
#include "packer/text/json_text.h"
#include "packer/text/path_text.h"

namespace fs = std::filesystem;

namespace quarne::deps {

namespace {

#include "packer/deps/known_libraries.inc"

bool listed(const char* const* begin, const char* const* end, const std::string& name) {
  return std::any_of(begin, end, [&](const char* known) { return name == known; });
}
template <std::size_t n>
bool listed(const char* const (&list)[n], const std::string& name) {
  return listed(list, list + n, name);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

bool is_windows_system(const std::string& name) {
  const std::string folded = lower(name);
  for (const char* prefix : windows_api_set_prefixes)
    if (folded.starts_with(prefix)) return true;
  return listed(windows_system_dlls, folded);
}

bytes read_whole(const fs::path& path) { return read_file(path, utf8_of(path), read_wording::sized); }

// The "#!" line the kernel reads at most (BINPRM_BUF_SIZE).
constexpr std::size_t script_line_bytes = 256;

bytes read_head_of(const fs::path& path, std::size_t size) {
  std::ifstream in(path, std::ios::binary);
  bytes head(size);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

bytes read_head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  bytes head(elf::header_bytes);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return head;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

std::vector<std::string> split_path_list(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t cut = std::min(list.find(':', at), list.size());
    if (cut > at) parts.push_back(list.substr(at, cut - at));
    at = cut + 1;
  }
  return parts;
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The folder names of the machine's multiarch tuple, as Debian's loader has them.
std::string multiarch(std::uint16_t machine) {
  return machine == elf::machine_aarch64 ? "aarch64-linux-gnu" : "x86_64-linux-gnu";
}

// A file found by a lookup.
struct found_file {
  place where = place::nowhere;
  fs::path path;
};

// An object waiting to be read: its path, and the run paths (DT_RPATH,
// expanded) of the objects that loaded it, nearest first.
struct pending {
  fs::path path;
  place where;
  std::vector<std::vector<fs::path>> loader_rpaths;
};

class walk {
 public:
  walk(const fs::path& folder, const std::string& main_path, const lookup_options& options)
      : folder_(folder), options_(options) {
    if (!fs::is_directory(folder)) throw input_error(utf8_of(folder) + ": not a folder");
    canonical_ = fs::canonical(folder);
    std::string relative = main_path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    main_ = path_from_utf8(relative).lexically_normal();
    if (main_.empty() || main_.is_absolute() || *main_.begin() == ".." || !fs::is_regular_file(folder / main_))
      throw input_error("--main " + main_path + ": no such file in " + utf8_of(folder));
    const bytes head = read_head(folder / main_);
    result_.platform = elf::is_elf(head) || elf::is_script(head) ? image_platform::linux : image_platform::windows;
    result_.main = utf8_of(main_.generic_string());
    list_folder();
  }

  report run() {
    if (result_.platform == image_platform::linux) walk_linux();
    else walk_windows();
    collect_missing();
    return std::move(result_);
  }

 private:
  fs::path folder_, canonical_, main_;
  lookup_options options_;
  report result_;
  std::vector<fs::path> candidates_;  // the folder's files of the main's kind, the main first
  std::set<fs::path> seen_;           // canonical paths of objects taken
  std::deque<pending> queue_;
  std::optional<ld_cache> cache_;
  std::map<std::string, found_file> found_;  // by name and search folders
  std::map<std::string, fs::path> app_folder_dlls_;  // Windows: the main's folder, by lower-case name
  std::vector<std::map<std::string, fs::path>> deps_path_dlls_;

  void list_folder() {
    const bool linux = result_.platform == image_platform::linux;
    candidates_.push_back(folder_ / main_);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder_, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      // What cannot be read here (a path too long for the system) is the packing's to report.
      std::error_code unread;
      if (!it->is_regular_file(unread) || it->is_symlink(unread)) continue;
      if (it->path().lexically_relative(folder_) == main_) continue;
      const bytes head = read_head(it->path());
      if (linux ? elf::is_elf(head) : elf::is_pe(head)) candidates_.push_back(it->path());
    }
    std::sort(candidates_.begin() + 1, candidates_.end());
  }

  std::string shown(const fs::path& path, place where) const {
    if (where == place::folder) return utf8_of(path.lexically_relative(folder_).generic_string());
    return utf8_of(path);
  }

  // --- Linux ---

  std::vector<fs::path> expand(const std::string& list, const fs::path& origin) const {
    std::vector<fs::path> folders;
    for (std::string part : split_path_list(list)) {
      replace_all(part, "${ORIGIN}", utf8_of(origin));
      replace_all(part, "$ORIGIN", utf8_of(origin));
      for (const char* lib : {"${LIB}", "$LIB"}) replace_all(part, lib, "lib/" + multiarch(options_.machine));
      const std::string platform = options_.machine == elf::machine_aarch64 ? "aarch64" : "x86_64";
      for (const char* token : {"${PLATFORM}", "$PLATFORM"}) replace_all(part, token, platform);
      // A relative folder counts from the current folder of the run: nothing the build can know.
      if (!part.empty() && part.front() == '/') folders.push_back(path_from_utf8(part));
    }
    return folders;
  }

  fs::path on_host(const std::string& absolute) const {
    return options_.host_root == "/" ? path_from_utf8(absolute) : options_.host_root / path_from_utf8(absolute).relative_path();
  }

  std::vector<fs::path> default_folders() const {
    const std::string tuple = multiarch(options_.machine);
    return {on_host("/lib/" + tuple), on_host("/usr/lib/" + tuple), on_host("/lib64"), on_host("/usr/lib64"),
            on_host("/lib"), on_host("/usr/lib")};
  }

  place place_of(const fs::path& file, bool from_deps_path) const {
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (!error && is_within(real, canonical_)) return place::folder;
    return from_deps_path ? place::deps_path : place::host;
  }

  found_file look_in(const std::vector<fs::path>& folders, const std::string& name, bool deps_path) {
    for (const fs::path& f : folders) {
      const fs::path candidate = f / name;
      std::error_code error;
      if (fs::is_regular_file(candidate, error)) return {place_of(candidate, deps_path), candidate};
    }
    return {};
  }

  found_file find_library(const std::string& name, const std::vector<fs::path>& rpaths,
                          const std::vector<fs::path>& runpaths) {
    std::string key = name;
    for (const auto* list : {&rpaths, &runpaths}) {
      key += '\n';
      for (const fs::path& f : *list) key += utf8_of(f) + ':';
    }
    if (const auto known = found_.find(key); known != found_.end()) return known->second;
    found_file found;
    if (name.find('/') != std::string::npos) {
      if (fs::is_regular_file(name)) found = {place_of(name, false), path_from_utf8(name)};
    } else {
      found = look_in(rpaths, name, false);
      if (found.where == place::nowhere) found = look_in(options_.deps_paths, name, true);
      if (found.where == place::nowhere) found = look_in(runpaths, name, false);
      if (found.where == place::nowhere) {
        if (!cache_) cache_ = read_ld_cache(on_host("/etc/ld.so.cache"), options_.machine);
        if (const auto entry = cache_->find(name); entry != cache_->end()) {
          const fs::path path = on_host(entry->second);
          if (fs::is_regular_file(path)) found = {place_of(path, false), path};
        }
      }
      if (found.where == place::nowhere) found = look_in(default_folders(), name, false);
    }
    found_.emplace(key, found);
    return found;
  }

  bool left_out(const std::string& name) const {
    return listed(linux_host_driver_libraries, name) || (!options_.portable && is_c_library_family(name));
  }

  void take_linux(const pending& p) {
    std::error_code error;
    const fs::path real = fs::canonical(p.path, error);
    if (error || !seen_.insert(real).second) return;
    elf::dynamic_info info;
    try {
      info = elf::read_dynamic(read_whole(p.path));
    } catch (const elf::format_error& e) {
      if (p.path == folder_ / main_) throw input_error(utf8_of(p.path) + ": " + e.what());
      return;  // not an object the loader would take either
    }
    if (info.machine != options_.machine) return;
    object o{p.path, shown(p.path, p.where), p.where, info.interpreter, info.runpath.has_value(), {}};
    // The main's folder is where it runs from, its links resolved (the loader
    // takes $ORIGIN of the main from /proc/self/exe).
    const fs::path origin = p.path == folder_ / main_ ? real.parent_path() : p.path.parent_path();
    const std::vector<fs::path> own_rpath = info.rpath ? expand(*info.rpath, origin) : std::vector<fs::path>{};
    std::vector<fs::path> rpaths;
    if (!info.runpath) {
      rpaths = own_rpath;
      for (const auto& loader : p.loader_rpaths) rpaths.insert(rpaths.end(), loader.begin(), loader.end());
    }
    const std::vector<fs::path> runpaths = info.runpath ? expand(*info.runpath, origin) : std::vector<fs::path>{};
    std::vector<std::vector<fs::path>> chain = {own_rpath};
    chain.insert(chain.end(), p.loader_rpaths.begin(), p.loader_rpaths.end());
    for (const std::string& name : info.needed) {
      const found_file found = find_library(name, rpaths, runpaths);
      dependency d{name, false, found.where, found.path, left_out(name)};
      o.needs.push_back(d);
      if (found.where != place::nowhere && !d.left_out) queue_.push_back({found.path, found.where, chain});
    }
    if (!is_c_library_family(fs::path(p.path).filename().string()))
      for (const elf::needed_version& v : info.versions)
        if (is_c_library_family(v.library) && v.version.starts_with("GLIBC_2.") &&
            (result_.highest_c_version.empty() || elf::version_less(result_.highest_c_version, v.version))) {
          result_.highest_c_version = v.version;
          result_.highest_c_version_by = o.shown;
        }
    // The interpreter of a portable image is bundled like a library.
    if (options_.portable && !info.interpreter.empty()) {
      const fs::path interpreter = on_host(info.interpreter);
      if (fs::is_regular_file(interpreter)) queue_.push_back({interpreter, place_of(interpreter, false), {}});
    }
    result_.objects.push_back(std::move(o));
  }

  void walk_linux() {
    const fs::path main = folder_ / main_;
    // The main's machine decides whose libraries are looked for.
    if (const bytes head = read_head(main); head.size() >= elf::header_bytes && elf::is_elf(head))
      options_.machine = read_le16(head, 18);
    // Another machine's libraries: a --deps-path folder laid out as a root
    // of that machine (a sysroot, with lib/<tuple>) stands for its host.
    if (options_.machine != elf::machine_x86_64 && options_.host_root == "/")
      for (const fs::path& root : options_.deps_paths) {
        std::error_code error;
        if (fs::is_directory(root / "lib" / multiarch(options_.machine), error) ||
            fs::is_directory(root / "usr" / "lib" / multiarch(options_.machine), error)) {
          options_.host_root = root;
          break;
        }
      }
    if (!elf::is_elf(read_head(main))) {
      // A script: the folder's programs are walked as the script may start
      // them, and the program its "#!" line names, which is the host's.
      candidates_.erase(candidates_.begin());
      const bytes head = read_head_of(main, script_line_bytes);
      if (const std::optional<script_line> line = read_script_line(head); line && !line->interpreter.empty() &&
                                                                        line->interpreter.front() == '/') {
        const fs::path interpreter = on_host(line->interpreter);
        std::error_code error;
        if (fs::is_regular_file(interpreter, error) && !is_within(fs::weakly_canonical(interpreter), canonical_)) {
          result_.script_interpreter = interpreter;
          queue_.push_back({interpreter, place::host, {}});
          while (!queue_.empty()) {
            const pending p = queue_.front();
            queue_.pop_front();
            take_linux(p);
          }
        }
      }
    }
    std::vector<std::vector<fs::path>> main_rpath;
    for (const fs::path& candidate : candidates_) {
      queue_.push_back({candidate, place::folder, main_rpath});
      while (!queue_.empty()) {
        const pending p = queue_.front();
        queue_.pop_front();
        take_linux(p);
      }
      // Objects the program opens itself (dlopen) search the main's DT_RPATH after their own.
      if (main_rpath.empty() && !result_.objects.empty() && result_.objects.front().path == main) {
        const elf::dynamic_info info = elf::read_dynamic(read_whole(main));
        if (info.rpath && !info.runpath) main_rpath.push_back(expand(*info.rpath, fs::canonical(main).parent_path()));
      }
    }
    if (options_.portable)
      for (const char* extra : linux_portable_extras) {
        const found_file found = find_library(extra, {}, {});
        if (found.where != place::nowhere) {
          queue_.push_back({found.path, found.where, {}});
          while (!queue_.empty()) {
            const pending p = queue_.front();
            queue_.pop_front();
            take_linux(p);
          }
        }
      }
  }

  // --- Windows ---

  static std::map<std::string, fs::path> dlls_in(const fs::path& folder) {
    std::map<std::string, fs::path> dlls;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
      if (entry.is_regular_file(error)) dlls.emplace(lower(entry.path().filename().string()), entry.path());
    return dlls;
  }

  void take_windows(const fs::path& path, place where) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    if (error || !seen_.insert(real).second) return;
    std::vector<pe::imported_dll> imports;
    try {
      imports = pe::read_imports(read_whole(path));
    } catch (const pe::format_error& e) {
      if (path == folder_ / main_) throw input_error(utf8_of(path) + ": " + e.what());
      return;
    }
    object o{path, shown(path, where), where, {}, false, {}};
    for (const pe::imported_dll& import : imports) {
      dependency d{import.name, import.delayed, place::nowhere, {}, false};
      const std::string folded = lower(import.name);
      if (is_windows_system(import.name)) {
        d.where = place::system;
        d.left_out = true;
      } else if (const auto in_folder = app_folder_dlls_.find(folded); in_folder != app_folder_dlls_.end()) {
        d.where = place::folder;
        d.path = in_folder->second;
      } else {
        for (const auto& dlls : deps_path_dlls_)
          if (const auto in_path = dlls.find(folded); in_path != dlls.end()) {
            d.where = place::deps_path;
            d.path = in_path->second;
            queue_.push_back({d.path, place::deps_path, {}});
            break;
          }
      }
      o.needs.push_back(d);
    }
    result_.objects.push_back(std::move(o));
  }

  void walk_windows() {
    app_folder_dlls_ = dlls_in((folder_ / main_).parent_path());
    // A main DLL's imports are also looked for at the top of the target folder.
    try {
      if (pe::read_layout(read_whole(folder_ / main_)).characteristics & pe::file_dll)
        app_folder_dlls_.merge(dlls_in(folder_));
    } catch (const pe::format_error&) {
      // Reported as the main is read below.
    }
    for (const fs::path& f : options_.deps_paths) deps_path_dlls_.push_back(dlls_in(f));
    for (const fs::path& candidate : candidates_) {
      take_windows(candidate, place::folder);
      while (!queue_.empty()) {
        const pending p = queue_.front();
        queue_.pop_front();
        take_windows(p.path, p.where);
      }
    }
  }

  void collect_missing() {
    std::map<std::string, std::size_t> index;
    for (const object& o : result_.objects)
      for (const dependency& d : o.needs) {
        if (d.left_out || d.where == place::folder) continue;
        auto [at, added] = index.emplace(d.name, result_.missing.size());
        if (added) result_.missing.push_back({d.name, {}, d.where});
        std::vector<std::string>& by = result_.missing[at->second].needed_by;
        if (std::find(by.begin(), by.end(), o.shown) == by.end()) by.push_back(o.shown);
      }
  }
};

}  // namespace

const char* place_name(place where) {
  switch (where) {
    case place::folder: return "folder";
    case place::host: return "host";
    case place::deps_path: return "deps-path";
    case place::system: return "system";
    case place::nowhere: break;
  }
  return "nowhere";
}

bool is_c_library_family(const std::string& name) { return listed(linux_c_library_family, name); }

std::optional<script_line> read_script_line(std::span<const std::uint8_t> content) {
  if (!elf::is_script(content)) return std::nullopt;
  const auto end = std::find(content.begin(), content.end(), '\n');
  const std::string line(content.begin() + 2, end);
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) start = line.size();
  const std::size_t cut = std::min(line.find_first_of(" \t", start), line.size());
  return script_line{line.substr(start, cut - start), line.substr(cut), static_cast<std::size_t>(end - content.begin())};
}

report find_dependencies(const fs::path& folder, const std::string& main_path, const lookup_options& options) {
  return walk(folder, main_path, options).run();
}

std::string missing_line(const missing_library& m) {
    std::string by;
    for (const std::string& needer : m.needed_by) by += (by.empty() ? "" : ", ") + needer;
    const std::string where = m.where == place::nowhere    ? "found nowhere"
                              : m.where == place::host     ? "not in the folder (found on this machine)"
                                                           : "not in the folder (found in a --deps-path folder)";
    return m.name + ": " + where + ", needed by " + by;
}

std::vector<std::string> missing_lines(const report& r) {
  std::vector<std::string> lines;
  for (const missing_library& m : r.missing) lines.push_back(missing_line(m));
  return lines;
}

std::string report_text(const report& r) {
  std::string out = "main: " + r.main + " (" + (r.platform == image_platform::linux ? "linux" : "windows") + ")\n";
  if (r.platform == image_platform::linux)
    out += "highest C library version needed: " +
           (r.highest_c_version.empty() ? std::string("none") : r.highest_c_version + " (" + r.highest_c_version_by + ")") +
           "\n";
  for (const object& o : r.objects) {
    out += "\n" + o.shown + (o.where == place::folder ? "" : std::string(" (") + place_name(o.where) + ")") + "\n";
    if (!o.interpreter.empty()) out += "  interpreter " + o.interpreter + "\n";
    for (const dependency& d : o.needs) {
      std::string line = "  " + d.name + (d.delayed ? " (delay-load)" : "");
      line.resize(std::max<std::size_t>(line.size() + 1, 34), ' ');
      line += place_name(d.where);
      if (d.where == place::folder) line += "  " + utf8_of(fs::path(d.path).filename());
      else if (!d.path.empty()) line += "  " + utf8_of(d.path);
      if (d.left_out) line += r.platform == image_platform::linux ? "  (the host's)" : "";
      out += line + "\n";
    }
  }
  out += "\n";
  const std::vector<std::string> lines = missing_lines(r);
  if (lines.empty()) out += "every library needed is in the folder or taken from the system\n";
  else out += std::to_string(lines.size()) + (lines.size() == 1 ? " library" : " libraries") + " not in the folder:\n";
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

std::string report_json(const report& r) {
  std::string out = "{\n  \"platform\": " + json_string(r.platform == image_platform::linux ? "linux" : "windows") +
                    ",\n  \"main\": " + json_string(r.main) + ",\n";
  if (r.platform == image_platform::linux)
    out += "  \"highest_c_version\": " + json_string(r.highest_c_version) + ",\n";
  out += "  \"objects\": [";
  for (std::size_t i = 0; i < r.objects.size(); ++i) {
    const object& o = r.objects[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"path\": " + json_string(o.shown) +
           ", \"where\": " + json_string(place_name(o.where));
    if (!o.interpreter.empty()) out += ", \"interpreter\": " + json_string(o.interpreter);
    out += ", \"needs\": [";
    for (std::size_t k = 0; k < o.needs.size(); ++k) {
      const dependency& d = o.needs[k];
      out += std::string(k == 0 ? "" : ", ") + "{\"name\": " + json_string(d.name) +
             ", \"where\": " + json_string(place_name(d.where)) + ", \"path\": " + json_string(utf8_of(d.path)) +
             (d.delayed ? ", \"delayed\": true" : "") + (d.left_out ? ", \"left_out\": true" : "") + "}";
    }
    out += "]}";
  }
  out += "\n  ],\n  \"missing\": [";
  for (std::size_t i = 0; i < r.missing.size(); ++i) {
    const missing_library& m = r.missing[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + json_string(m.name) +
           ", \"where\": " + json_string(place_name(m.where)) + ", \"needed_by\": [";
    for (std::size_t k = 0; k < m.needed_by.size(); ++k) out += (k == 0 ? "" : ", ") + json_string(m.needed_by[k]);
    out += "]}";
  }
  return out + "\n  ]\n}\n";
}

}  // namespace quarne::deps
