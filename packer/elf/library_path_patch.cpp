#include "packer/elf/library_path_patch.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "packer/byte_order.h"
#include "packer/elf/dynamic.h"

namespace quarne::elf {

namespace {

constexpr std::uint64_t dt_null = 0, dt_strtab = 5, dt_rpath = 15, dt_debug = 21, dt_runpath = 29;
constexpr std::size_t shoff_at = 40, shentsize_at = 58, shnum_at = 60;
constexpr std::uint32_t sht_progbits = 1, sht_note = 7;
// Pieces of the room may lie this far apart (their alignment's padding).
constexpr std::uint64_t most_padding = 8;

struct room {
  std::uint64_t offset = 0, vaddr = 0, size = 0;
};

bool is_room_piece(const program_header& h, bool with_interpreter) {
  return h.type == pt_note || h.type == pt_gnu_property || (with_interpreter && h.type == pt_interp);
}

// The largest run of notes (and the interpreter's name) that lie one after
// the other in the file as in memory; with_interpreter: the one that holds it.
std::optional<room> find_room(const std::vector<program_header>& headers, bool with_interpreter) {
  std::vector<program_header> pieces;
  for (const program_header& h : headers)
    if (is_room_piece(h, with_interpreter) && h.filesz == h.memsz && h.filesz > 0) pieces.push_back(h);
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::optional<room> best;
  for (std::size_t first = 0; first < pieces.size();) {
    room r{pieces[first].offset, pieces[first].vaddr, pieces[first].filesz};
    bool interpreter = pieces[first].type == pt_interp;
    std::size_t next = first + 1;
    for (; next < pieces.size(); ++next) {
      const program_header& p = pieces[next];
      const std::uint64_t end = r.offset + r.size;
      if (p.offset > end + most_padding || p.vaddr - r.vaddr != p.offset - r.offset) break;
      r.size = std::max(end, p.offset + p.filesz) - r.offset;
      interpreter = interpreter || p.type == pt_interp;
    }
    if ((!with_interpreter || interpreter) && (!best || r.size > best->size)) best = r;
    first = next;
  }
  // Nothing else the loader reads may lie in it.
  if (best)
    for (const program_header& h : headers)
      if (!is_room_piece(h, true) && h.type != pt_load && h.type != pt_null && h.filesz > 0 &&
          h.offset < best->offset + best->size && best->offset < h.offset + h.filesz)
        return std::nullopt;
  return best;
}

bool inside(const room& r, std::uint64_t offset, std::uint64_t size) {
  return offset < r.offset + r.size && r.offset < offset + size;
}

}  // namespace

std::uint64_t interpreter_room(std::span<const std::uint8_t> file) {
  for (const program_header& h : read_program_headers(file))
    if (h.type == pt_interp) return h.filesz;
  return 0;
}

std::string patch_library_path(std::span<std::uint8_t> file, const std::string& rpath, const std::string& loader) {
  const std::vector<program_header> headers = read_program_headers(file);
  const auto dynamic = std::find_if(headers.begin(), headers.end(), [](const auto& h) { return h.type == pt_dynamic; });
  if (dynamic == headers.end()) return "no dynamic section";
  if (dynamic->offset > file.size() || dynamic->filesz > file.size() - dynamic->offset)
    return "the dynamic section lies outside the file";
  const std::optional<room> space = find_room(headers, !loader.empty());
  if (!space) return loader.empty() ? "no notes to make room in" : "no notes after the interpreter's name to make room in";
  if (space->offset + space->size > file.size()) return "the notes lie outside the file";

  // The dynamic entries: the string table's address, the run paths, a slot.
  std::uint64_t strtab = 0;
  std::optional<std::size_t> rpath_entry, runpath_entry, debug_entry, spare_entry;
  std::size_t nulls = 0;
  for (std::uint64_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->filesz; at += 16) {
    const std::uint64_t tag = read_le64(file, at);
    if (tag == dt_null) {
      if (++nulls == 1) spare_entry = at;
      continue;
    }
    if (nulls > 0) break;
    if (tag == dt_strtab) strtab = read_le64(file, at + 8);
    if (tag == dt_rpath) rpath_entry = at;
    if (tag == dt_runpath) runpath_entry = at;
    if (tag == dt_debug) debug_entry = at;
  }
  if (strtab == 0) return "no dynamic string table";
  const auto text_at = [&](std::size_t entry) {
    std::uint64_t at = strtab + read_le64(file, entry + 8);
    for (const program_header& h : headers)
      if (h.type == pt_load && at >= h.vaddr && at - h.vaddr < h.filesz) {
        std::string text;
        for (std::uint64_t i = h.offset + (at - h.vaddr); i < file.size() && file[i] != 0; ++i) text += static_cast<char>(file[i]);
        return text;
      }
    return std::string();
  };
  std::string path_text = rpath;
  std::optional<std::size_t> slot;
  if (runpath_entry) {
    path_text += ":" + text_at(*runpath_entry);
    slot = runpath_entry;
  } else if (rpath_entry) {
    path_text += ":" + text_at(*rpath_entry);
    slot = rpath_entry;
  } else if (nulls >= 2) {
    slot = spare_entry;
  } else {
    slot = debug_entry;
  }
  if (!slot) return "no free entry in the dynamic section";
  if (path_text.size() + 1 + (loader.empty() ? 0 : loader.size() + 1) > space->size)
    return "the notes' " + std::to_string(space->size) + " bytes are too few";

  // The room's new content: the run path, then the interpreter's name with the rest of the room.
  std::fill(file.begin() + static_cast<std::ptrdiff_t>(space->offset),
            file.begin() + static_cast<std::ptrdiff_t>(space->offset + space->size), 0);
  std::copy(path_text.begin(), path_text.end(), file.begin() + static_cast<std::ptrdiff_t>(space->offset));
  for (const program_header& h : headers) {
    if (h.type == pt_interp && !loader.empty()) {
      const std::uint64_t at = path_text.size() + 1;
      std::copy(loader.begin(), loader.end(), file.begin() + static_cast<std::ptrdiff_t>(space->offset + at));
      write_le64(file, h.at + 8, space->offset + at);
      write_le64(file, h.at + 16, space->vaddr + at);
      write_le64(file, h.at + 24, space->vaddr + at);
      write_le64(file, h.at + 32, space->size - at);
      write_le64(file, h.at + 40, space->size - at);
    } else if ((h.type == pt_note || h.type == pt_gnu_property) && inside(*space, h.offset, h.filesz)) {
      write_le32(file, h.at, pt_null);
    }
  }
  // The offset wraps around when the room lies before the string table, as
  // the loader's addition does.
  write_le64(file, *slot, dt_rpath);
  write_le64(file, *slot + 8, space->vaddr - strtab);

  // Tools that read notes through the section headers find none there either.
  const std::uint64_t shoff = read_le64(file, shoff_at);
  const std::uint16_t shentsize = read_le16(file, shentsize_at), shnum = read_le16(file, shnum_at);
  if (shoff != 0 && shentsize >= 64 && shoff <= file.size() && std::uint64_t{shnum} * shentsize <= file.size() - shoff)
    for (std::uint16_t i = 0; i < shnum; ++i) {
      const std::size_t at = shoff + std::size_t{i} * shentsize;
      if (read_le32(file, at + 4) == sht_note && inside(*space, read_le64(file, at + 24), read_le64(file, at + 32)))
        write_le32(file, at + 4, sht_progbits);
    }
  return "";
}

}  // namespace quarne::elf
