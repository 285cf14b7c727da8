// Host stand-ins for the launcher services that launcher/common/attached_reader.cpp
// uses, so that the reader builds and runs natively for the benchmarks.
#include <cstdio>
#include <cstdlib>

#include "format/settings_block.h"
#include "launcher/common/attached_reader.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/common/build_settings.h"
#include "launcher/windows/runtime/runtime.h"

void fatal_error(const char* message) {
  std::printf("%s\n", message);
  std::fflush(stdout);
  std::exit(2);
}

[[noreturn]] void rt_stop_without_report() { std::exit(stop_exit_code & 0xFF); }

void* rt_alloc(size_t bytes) { return std::malloc(bytes); }

void rt_free(void* block) { std::free(block); }

// The benchmark reads one-frame blocks.
uint32_t build_stream_layout() { return stream_layout_one_frame; }

// No image file here: a frame is read where it lies in memory.
void read_frame_from_image_file(attached_reader_state&, image_file_pieces&) {}
void close_image_file(image_file_pieces&) {}
