// A file of the application folder as it goes into the entry stream: where
// its content is read from, its entry name, and what a Linux image keeps of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace quarne {

struct app_file {
  std::filesystem::path path;  // on disk
  std::u16string name;         // entry name
  std::uint64_t size = 0;      // of the content: the file's bytes, or a link's target text
  std::uint64_t flags = 0;     // a Linux image's entry flags
  std::string link_target;     // a link's content, with entry_flag_link
  std::int64_t time = 0;       // with entry_flag_time: the modification time, nanoseconds since 1970
};

// Hands f's content to take in pieces: a link's target text, or the file's
// bytes as they are read from disk. Throws input_error when the file cannot
// be read or no longer holds f.size bytes.
void read_content(const app_file& f, const std::function<void(std::span<const std::uint8_t>)>& take);

}  // namespace quarne
