#include "launcher/windows/runtime/report_line.h"

#include "launcher/common/bounded_text.h"

static void flush(report_line& line) {
  rt_write(line.stream, line.bytes, line.used);
  line.used = 0;
}

static void put_byte(report_line& line, char byte) {
  if (line.used == sizeof line.bytes) flush(line);
  line.bytes[line.used++] = byte;
}

void report_begin(report_line& line, rt_stream stream) {
  line.stream = stream;
  line.used = 0;
}

void report_text(report_line& line, const char* text) {
  for (; *text != '\0'; ++text) put_byte(line, *text);
}

static void put_code_point(report_line& line, unsigned long cp) {
  // A code point never straddles two writes: a console turns each write into text.
  if (sizeof line.bytes - line.used < 4) flush(line);
  if (cp < 0x80) {
    put_byte(line, static_cast<char>(cp));
  } else if (cp < 0x800) {
    put_byte(line, static_cast<char>(0xC0 | (cp >> 6)));
    put_byte(line, static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    put_byte(line, static_cast<char>(0xE0 | (cp >> 12)));
    put_byte(line, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put_byte(line, static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    put_byte(line, static_cast<char>(0xF0 | (cp >> 18)));
    put_byte(line, static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    put_byte(line, static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    put_byte(line, static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void report_wide(report_line& line, const wchar_t* text) {
  for (; *text != L'\0'; ++text) {
    unsigned long unit = static_cast<unsigned short>(*text);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unsigned long next = static_cast<unsigned short>(text[1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        put_code_point(line, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++text;
        continue;
      }
      unit = 0xFFFD;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    put_code_point(line, unit);
  }
}

void report_signed(report_line& line, long long value) {
  char digits[24];
  rt_format_decimal(digits, sizeof digits, value);
  report_text(line, digits);
}

void report_end(report_line& line) { flush(line); }
