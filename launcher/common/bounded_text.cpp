#include "launcher/common/bounded_text.h"

#include "launcher/common/platform.h"

size_t wide_length(const wchar_t* text) {
  size_t length = 0;
  while (text[length] != L'\0') ++length;
  return length;
}

bool wide_append(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  size_t used = wide_length(buffer);
  size_t added = wide_length(text);
  if (capacity == 0 || used >= capacity || added > capacity - 1 - used) return false;
  for (size_t i = 0; i < added; ++i) buffer[used + i] = text[i];
  buffer[used + added] = L'\0';
  return true;
}

bool wide_append_char(wchar_t* buffer, size_t capacity, wchar_t c) {
  const wchar_t text[2] = {c, L'\0'};
  return wide_append(buffer, capacity, text);
}

bool wide_copy(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  if (capacity == 0 || wide_length(text) > capacity - 1) return false;
  buffer[0] = L'\0';
  return wide_append(buffer, capacity, text);
}

void wide_append_or_stop(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  if (!wide_append(buffer, capacity, text)) rt_stop_without_report();
}

void wide_copy_or_stop(wchar_t* buffer, size_t capacity, const wchar_t* text) {
  if (!wide_copy(buffer, capacity, text)) rt_stop_without_report();
}

size_t rt_format_decimal(char* out, size_t capacity, long long value) {
  char digits[24];
  size_t count = 0;
  // Work on the magnitude as unsigned so that the smallest value needs no special case.
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = count + (value < 0 ? 1 : 0);
  if (capacity == 0 || length > capacity - 1) return 0;
  size_t at = 0;
  if (value < 0) out[at++] = '-';
  while (count > 0) out[at++] = digits[--count];
  out[at] = '\0';
  return length;
}

bool wide_append_decimal(wchar_t* buffer, size_t capacity, long long number) {
  char digits[24];
  if (rt_format_decimal(digits, sizeof digits, number) == 0) return false;
  wchar_t wide[24];
  size_t i = 0;
  for (; digits[i] != '\0'; ++i) wide[i] = static_cast<wchar_t>(digits[i]);  // digits and '-' are ASCII
  wide[i] = L'\0';
  return wide_append(buffer, capacity, wide);
}

bool wide_equal(const wchar_t* a, const wchar_t* b) {
  size_t at = 0;
  while (a[at] == b[at] && a[at] != L'\0') ++at;
  return a[at] == b[at];
}

static wchar_t fold_ascii(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }

bool rt_equal_ignoring_ascii_case(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    if (fold_ascii(*a) != fold_ascii(*b)) return false;
    if (*a == L'\0') return true;
  }
}

bool wide_equal_ascii_ignoring_case(const wchar_t* wide, const char* ascii) {
  for (;; ++wide, ++ascii) {
    if (fold_ascii(*wide) != fold_ascii(static_cast<wchar_t>(static_cast<unsigned char>(*ascii)))) return false;
    if (*wide == L'\0') return true;
  }
}

long long wide_last_backslash(const wchar_t* text) {
  long long last = -1;
  for (long long i = 0; text[i] != L'\0'; ++i)
    if (text[i] == L'\\') last = i;
  return last;
}
