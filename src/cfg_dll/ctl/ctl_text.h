// A growing text buffer and the safe whole-file replacement of the text
// configuration files written here.
#pragma once

#include "cfg_dll/ctl/ctl_image.h"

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
// Replaces the file at `path` with len bytes: a new file beside it (mode of
// the old one) written, flushed, renamed over it, the directory flushed.
// 0, or -140 (the new file cannot be made) / -4548 (write, flush or rename
// failed) with the old file untouched and no new file left.
i32 ctl_text_replace(const char* path, const char* data, u32 len);
