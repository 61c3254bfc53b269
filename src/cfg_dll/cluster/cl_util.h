// Helpers shared by the cluster configuration modules (MAL, MPP, watcher,
// monitors, DFS, MP): parameter reads from a given record, case-blind name
// compares, bounded copies and the safe whole-file write.
#pragma once

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "qz/ini.h"

namespace cl {

// The record a caller passed, or the current one.
inline ini_info* rec_or_cur(ini_info* ini) { return ini != nullptr ? ini : &global_ini_info; }

// Integer and text parameters of a record, by catalogue index.
inline i32 para_int(ini_info* ini, u32 index) { return ini_slot_get_int(ini_rec_slot(rec_or_cur(ini), index)); }
inline const char* para_text(ini_info* ini, u32 index) {
  return reinterpret_cast<const char*>(ini_rec_slot(rec_or_cur(ini), index));
}
// Stores an integer parameter: through the locked setter for the current
// record, directly for another record.
void para_set_int(ini_info* ini, u32 index, i32 value);

// Case-blind equality; two NULLs are not equal, NULL never matches.
inline bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Copies at most `max` bytes of `src` into `dst` (max + 1 bytes) and ends it.
inline void copy(char* dst, const char* src, size_t max) {
  size_t n = src == nullptr ? 0 : strnlen(src, max);
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}
// The same, upper-casing ASCII letters.
void copy_upper(char* dst, const char* src, size_t max);

// Formats at most 1023 characters and writes them to `f` through the
// console seam (aq_fprintf_inner).
void say(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Removes leading and trailing blanks (spaces and tabs) in place.
void trim(char* text);

// "<dir>/<name>" into out (size bytes); the bare name when dir is empty.
// false when it does not fit.
bool join_path(char* out, size_t size, const char* dir, const char* name);

// Writes `len` bytes as the whole new content of `path` through the
// parameter files' I/O seam: a new file beside it (mode of the old file,
// or 0644), flushed and renamed over it, then the directory flushed.  With
// must_exist a missing file gives `missing_code` and nothing is written.
// 0, or `write_code` with the old file untouched and no new file left.
i32 write_file(const char* path, const char* data, u32 len, bool must_exist, i32 missing_code, i32 write_code);

// A growing text in one OS-allocator buffer.
struct text_buf {
  char* data = nullptr;
  u32 len = 0;
  u32 cap = 0;
  bool failed = false;  // allocation failed or the text passed its limit
  bool unwritable = false;  // a value or section name the reader would not read back (put_*)
  u32 limit = 0xFFFFFFFFu;
  ~text_buf();
  text_buf() = default;
  text_buf(const text_buf&) = delete;
  text_buf& operator=(const text_buf&) = delete;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// ---- what the sectioned reader reads back ----------------------------------------------
// A key line's value comes back whole when it stays on its line (no CR or
// LF); the line decoder takes blanks at its ends, a comment sign (';',
// '#') and what follows, and a leading quote away unless the value is
// quoted.  A section line "[name]" gives back `name` when it holds 1..128
// characters, no bracket, no line end and no space at either end (the
// section decoder takes spaces at the ends of a name away and keeps tabs).
bool value_fits_line(const char* v);
bool section_name_ok(const char* name);
// Whether the line decoder would change `v` written as it is: a comment
// sign, a blank at an end or an opening quote (it then goes quoted).
bool needs_quotes(const char* v);
// `v` as a key line's value: as it is, or quoted ('' for a quote) when the
// line decoder would otherwise change it.  false (out empty) when the
// quoted form does not fit `size` bytes or `v` does not fit a line.
bool quote_value(const char* v, char* out, size_t size);

// Appends a text key's line from its key-table template (`line_fmt`, ending
// in "%s\n"), the value quoted where needed (quote_value); a value with a
// line end is not written and marks the text unwritable.
void put_quoted(text_buf& t, const char* line_fmt, const char* v);
// Appends "\n[name]\n"; a name that would not read back marks the text
// unwritable instead.
void put_section(text_buf& t, const char* name);

}  // namespace cl
