// A growing text buffer and the safe whole-file replacement of the text
// configuration files written here.
#pragma once

#include <cstdio>

#include "cfg_dll/ctl/ctl_image.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"

struct cfg_write_io;

struct ctl_text {
  char* data;
  u32 len;
  u32 cap;
};

// Append (printf form with the file's own templates); 0 or -503.
i32 ctl_text_add(ctl_text* t, const char* s);
i32 ctl_text_addf(ctl_text* t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends len raw bytes (NUL bytes included); 0 or -503.
i32 ctl_text_append(ctl_text* t, const void* data, u32 len);
void ctl_text_free(ctl_text* t);
// Reads the whole file at `path` (at most 64 MiB) into an empty img: 0,
// -140 when it cannot be opened or read or is not a regular file (a FIFO
// or a directory of that name is refused, never waited on), -503 (img
// freed) when it is larger or memory is short.
i32 ctl_text_load(const char* path, ctl_text* img);

// Walks the lines of a loaded text file: section lines "[name]" go to
// on_section(name), every other non-empty line to on_line(line); the
// first non-zero code ends the walk and is returned, after the file's
// "Read <file> error in line <n>" report.  An empty or over-long section
// name is -803.
template <typename Section, typename Line>
i32 ctl_text_walk(const ctl_text& img, const char* file, Section on_section, Line on_line) {
  i32 rc = 0;
  u32 pos = 0;
  u32 line_no = 0;
  char line[4096];
  char name[4096];
  while (rc == 0 && pos < img.len) {
    u32 next = pos;
    (void)ini_read_line(img.data, pos, line, 4095, &next, img.len);
    if (next <= pos) break;
    pos = next;
    ++line_no;
    if (ini_is_empty_line(line) == 1) continue;
    if (ini_decode_subname(line, name) == 1) {
      if (name[0] == '\0') {
        (void)aq_fprintf_inner(stderr, "Invalid [subname], empty or length more than 128!\n");
        rc = EC_INVALID_INI_CONFIG_VALUE;
      } else {
        rc = on_section(name);
      }
    } else {
      rc = on_line(line);
    }
    if (rc != 0) aq_fprintf_inner(stderr, "Read %s error in line %d\n", file, static_cast<i32>(line_no));
  }
  return rc;
}

// "<CONFIG_PATH>/<name>" (the bare name when no configuration directory
// is set) into `out`; false when it does not fit `cap` bytes.
bool ctl_config_path(qzenv* ctx, const char* name, char* out, u32 cap);

// The calls of a whole-file replacement through g_ctl_io, each looked up
// when it is made.
const cfg_write_io& ctl_write_io();

// Replaces the file at `path` with len bytes through g_ctl_io
// (cfg_replace_file: a link followed, a temporary beside the file flushed
// and renamed over it, the directory flushed).  0, or -140 (the link
// cannot be resolved or the new file cannot be made) / -4548 (write,
// flush or rename failed) with the old file untouched and no new file
// left, or -4552 when a name does not fit (nothing opened).
i32 ctl_text_replace(const char* path, const char* data, u32 len);

// Whether two texts hold the same bytes (a writer's read-back compare).
bool ctl_text_same(const ctl_text& a, const ctl_text& b);
// A read-back's compare: the text build(&again) makes from the scratch
// record is the text written.  0, else the build's code, or -803 when the
// texts differ.
template <typename Build>
i32 ctl_text_rebuilds_same(const ctl_text& built, Build build) {
  ctl_text again{nullptr, 0, 0};
  i32 rc = build(&again);
  if (rc == 0 && !ctl_text_same(again, built)) rc = EC_INVALID_INI_CONFIG_VALUE;
  ctl_text_free(&again);
  return rc;
}
// ctl_text_replace in the form of a read-back's store step (`arg` unused).
i32 ctl_text_store(const char* path, const void* data, u32 len, void* arg);
