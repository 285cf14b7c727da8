#include "launcher/windows/attached/frames.h"

#include <windows.h>

#include "launcher/common/attached_reader.h"
#include "launcher/common/frame_walk.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/report_texts.h"
#include "launcher/windows/runtime/runtime.h"

// What the threads of one unpacking share; written before they start.
static struct {
  const wchar_t* root;
  entry_action action;
  void* context;
  volatile LONG next_frame;  // the next frame no thread has taken
} run;

// A thread's own reader and buffers, in one heap block.
struct slot_block {
  attached_reader_state reader;
  image_file_pieces file;
  wchar_t name[entry_name_capacity];
  wchar_t path[entry_path_capacity];
  unsigned char chunk[write_chunk_size];
};

// The frame walk's steps (launcher/common/frame_walk.h) on a thread's slot.
static bool read_slot_name(void* slot) { return read_entry_name(*static_cast<entry_slot*>(slot)); }

static void take_slot_entry(void* context, uint32_t frame, uint32_t entry) {
  entry_slot& slot = *static_cast<entry_slot*>(context);
  compose_entry_path(slot, run.root);
  uint64_t size = read_entry_size(slot);
  run.action(slot, frame, entry, size, run.context);
}

// Every thread's block while it works, so that a run ended in the middle (a
// test or the fuzzer, which go on in the same process) can release them.
static slot_block* slot_blocks[MAXIMUM_WAIT_OBJECTS];
static volatile LONG slots_taken = 0;

void release_frame_slots() {
  for (slot_block*& block : slot_blocks) {
    if (block != nullptr) close_reader(block->reader), close_image_file(block->file);
    rt_free(block);
    block = nullptr;
  }
  slots_taken = 0;
}

static DWORD WINAPI frame_worker(void*) {
  LONG place = InterlockedIncrement(&slots_taken) - 1;
  auto* block = static_cast<slot_block*>(rt_alloc(sizeof(slot_block)));
  if (block == nullptr) fatal_error(report_no_memory);
  block->reader = {};
  block->file = {nullptr, nullptr};
  slot_blocks[place] = block;
  entry_slot slot = {&block->reader, block->name, block->path, block->chunk, &block->file};
  const frame_walk walk = {&block->reader, &block->file, read_slot_name, take_slot_entry, &slot};
  for (;;) {
    LONG index = InterlockedIncrement(&run.next_frame) - 1;
    if (static_cast<uint32_t>(index) >= attached_frame_count || worker_report_kept()) break;
    walk_frame(walk, static_cast<uint32_t>(index));
  }
  slot_blocks[place] = nullptr;
  close_reader(block->reader);
  rt_free(block);
  return 0;
}

// The processor group calls, looked up at run time; null where the system
// has none.
using active_count_call = DWORD(WINAPI*)(WORD group);
using group_count_call = WORD(WINAPI*)();
using group_affinity_call = BOOL(WINAPI*)(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY* previous);
static struct {
  active_count_call active_count;
  group_count_call group_count;
  group_affinity_call set_group_affinity;
} groups;

// The processors this process may run on: its affinity mask's, so that a
// start limited to some of them runs as many threads; every active one of
// every group when the mask reads zero, as it does for a process whose
// threads span several groups. Such a process has its threads spread over
// the groups (spread_over_groups).
static bool spans_groups = false;

uint32_t processors_to_use() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto look_up = [kernel](const char* name) { return reinterpret_cast<void*>(GetProcAddress(kernel, name)); };
  groups.active_count = reinterpret_cast<active_count_call>(look_up("GetActiveProcessorCount"));
  groups.group_count = reinterpret_cast<group_count_call>(look_up("GetActiveProcessorGroupCount"));
  groups.set_group_affinity = reinterpret_cast<group_affinity_call>(look_up("SetThreadGroupAffinity"));
  spans_groups = false;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    uint32_t count = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  constexpr WORD all_processor_groups = 0xFFFF;
  DWORD all = groups.active_count != nullptr ? groups.active_count(all_processor_groups) : 0;
  spans_groups = all > 1 && groups.group_count != nullptr && groups.set_group_affinity != nullptr;
  return all == 0 ? 1 : all;
}

// Places the place-th of threads threads on a group: they are spaced evenly
// over all processors, groups in order, so each group takes its share.
static void spread_over_groups(HANDLE thread, uint32_t place, uint32_t threads, uint32_t processors) {
  place = static_cast<uint32_t>(static_cast<uint64_t>(place) * processors / threads);
  WORD count = groups.group_count();
  for (WORD group = 0; group < count; ++group) {
    DWORD in_group = groups.active_count(group);
    if (place >= in_group) {
      place -= in_group;
      continue;
    }
    GROUP_AFFINITY affinity = {};
    affinity.Group = group;
    affinity.Mask = in_group >= 8 * sizeof(KAFFINITY) ? ~KAFFINITY{0} : (KAFFINITY{1} << in_group) - 1;
    groups.set_group_affinity(thread, &affinity, nullptr);
    return;
  }
}

// Runs the frames' threads (or, with one processor, all frames on this one).
static void run_frame_threads(const wchar_t* root, entry_action action, void* context) {
  run.root = root;
  run.action = action;
  run.context = context;
  run.next_frame = 0;
  slots_taken = 0;
  // The root first, on this thread: the threads' walks up then stop there.
  wchar_t inside[entry_path_capacity];
  wide_copy_or_stop(inside, root);
  wide_append_or_stop(inside, L"\\.");
  create_containing_dirs(inside);

  constexpr uint32_t most_threads = MAXIMUM_WAIT_OBJECTS;
  const uint32_t processors = processors_to_use();
  const uint32_t wanted = frame_thread_count(processors, most_threads);
  HANDLE threads[most_threads];
  uint32_t started = 0;
  if (wanted > 1) {
    defer_worker_reports();
    for (; started < wanted; ++started) {
      threads[started] = CreateThread(nullptr, 0, frame_worker, nullptr, spans_groups ? CREATE_SUSPENDED : 0, nullptr);
      if (threads[started] == nullptr) break;
      if (spans_groups) {
        spread_over_groups(threads[started], started, wanted, processors);
        ResumeThread(threads[started]);
      }
    }
  }
  if (started == 0) {
    end_deferral_and_report();
    frame_worker(nullptr);  // one processor, or no thread to be had: all frames on this one
    return;
  }
  WaitForMultipleObjects(started, threads, TRUE, INFINITE);
  for (uint32_t i = 0; i < started; ++i) CloseHandle(threads[i]);
  end_deferral_and_report();
}

void unpack_frames(const wchar_t* root, entry_action action, void* context) {
  load_frame_dictionary();
  run_frame_threads(root, action, context);
  release_frame_dictionary();
}

void for_each_entry(const wchar_t* root, entry_action action, void* context) {
  if (attached_frame_count > 1) {
    close_reader(attached_reader);
    unpack_frames(root, action, context);
    return;
  }
  for (uint32_t entry = 0; read_entry_name(); ++entry) {
    compose_entry_path(root);
    action(main_slot, 0, entry, read_entry_size(), context);
  }
}
