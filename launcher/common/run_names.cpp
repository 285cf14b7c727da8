#include "launcher/common/run_names.h"

#include "format/attached_data.h"
#include "launcher/common/bounded_text.h"

// Reads 1 to max_digits decimal digits at text; returns where they end, or
// nullptr when there are none or too many.
static const wchar_t* read_digits(const wchar_t* text, size_t max_digits, unsigned long long& value) {
  size_t count = 0;
  value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text, ++count) {
    if (count == max_digits) return nullptr;
    value = value * 10 + static_cast<unsigned>(*text - L'0');
  }
  return count == 0 ? nullptr : text;
}

const wchar_t* read_run_name(const wchar_t* text, run_name& run) {
  unsigned long long id = 0, time = 0;
  text = read_digits(text, process_id_max_digits, id);
  if (text == nullptr || *text != L'_' || id > 0xFFFFFFFFULL) return nullptr;
  text = read_digits(text + 1, start_time_max_digits, time);
  if (text == nullptr || time > 0x7FFFFFFFFFFFFFFFULL) return nullptr;
  run.pid = static_cast<uint32_t>(id);
  run.start = static_cast<long long>(time);
  return text;
}

bool append_run_name(wchar_t* buffer, size_t capacity, unsigned long pid, long long start) {
  size_t used = wide_length(buffer);
  bool whole = wide_append_decimal(buffer, capacity, static_cast<long long>(pid)) &&
               wide_append_char(buffer, capacity, L'_') && wide_append_decimal(buffer, capacity, start);
  if (!whole && used < capacity) buffer[used] = L'\0';  // all of it or nothing
  return whole;
}
