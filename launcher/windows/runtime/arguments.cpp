#include "launcher/windows/runtime/arguments.h"

#include <windows.h>

#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

// Where one pass of the split puts what it finds: the first pass only counts
// (text is null), the second writes the strings and their pointers. Both
// passes make the same calls and nothing once put is taken back (the
// backslashes before a quote are held as a count until what follows them is
// known), so the count is every unit the second pass writes; the capacity
// bounds the writes all the same.
struct split_sink {
  wchar_t* text;
  wchar_t** vector;
  size_t capacity;  // units text holds
  size_t units;     // written or counted, terminators included
  int count;
};

static void put_unit(split_sink& sink, wchar_t c) {
  if (sink.text != nullptr && sink.units < sink.capacity) sink.text[sink.units] = c;
  ++sink.units;
}

static void put_backslashes(split_sink& sink, size_t n) {
  for (; n > 0; --n) put_unit(sink, L'\\');
}

static void begin_argument(split_sink& sink) {
  if (sink.vector != nullptr) sink.vector[sink.count] = sink.text + sink.units;
}

static void end_argument(split_sink& sink) {
  put_unit(sink, L'\0');
  ++sink.count;
}

static bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

static void split_into(const wchar_t* line, split_sink& sink) {
  const wchar_t* at = line;
  begin_argument(sink);
  if (*at == L'"') {
    for (++at; *at != L'\0' && *at != L'"'; ++at) put_unit(sink, *at);
    if (*at == L'"') ++at;
  } else {
    for (; *at != L'\0' && !is_blank(*at); ++at) put_unit(sink, *at);
  }
  end_argument(sink);
  bool started = false;
  int quotes = 0;
  size_t backslashes = 0;  // seen and not yet put
  while (*at != L'\0') {
    wchar_t c = *at;
    if (is_blank(c) && quotes == 0) {
      put_backslashes(sink, backslashes);
      if (started) end_argument(sink);
      started = false;
      backslashes = 0;
      ++at;
      continue;
    }
    if (!started) begin_argument(sink);
    started = true;
    if (c == L'\\') {
      ++backslashes;
      ++at;
    } else if (c == L'"') {
      // 2n backslashes and a quote: n of them and the quote opens or closes;
      // 2n + 1: n of them and a quote of the argument.
      put_backslashes(sink, backslashes / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        put_unit(sink, L'"');
      }
      backslashes = 0;
      for (++at; *at == L'"'; ++at) {
        if (++quotes == 3) {
          put_unit(sink, L'"');
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      put_backslashes(sink, backslashes);
      put_unit(sink, c);
      backslashes = 0;
      ++at;
    }
  }
  put_backslashes(sink, backslashes);
  if (started) end_argument(sink);
}

wchar_t** rt_split_command_line(const wchar_t* line, int* count) {
  static wchar_t own_line[4099];  // the image's path, quoted, stands in for an empty line
  if (line[0] == L'\0') {
    DWORD length = GetModuleFileNameW(nullptr, own_line + 1, 4096);
    own_line[0] = L'"';
    own_line[length + 1] = L'"';
    own_line[length + 2] = L'\0';
    line = own_line;
  }
  split_sink counted = {nullptr, nullptr, 0, 0, 0};
  split_into(line, counted);
  size_t pointers = (static_cast<size_t>(counted.count) + 1) * sizeof(wchar_t*);
  auto* block = static_cast<unsigned char*>(rt_alloc(pointers + counted.units * sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  auto** vector = reinterpret_cast<wchar_t**>(block);
  split_sink written = {reinterpret_cast<wchar_t*>(block + pointers), vector, counted.units, 0, 0};
  split_into(line, written);
  vector[written.count] = nullptr;
  *count = written.count;
  return vector;
}
