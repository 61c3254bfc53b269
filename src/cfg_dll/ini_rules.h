// Internals shared by the parameter-file reader and the per-parameter
// reading rules: the state of one read and the rule entry points.
#pragma once

#include "cfg_dll/ini_catalogue.h"

struct ini_read_ctx {
  qzenv* env;
  ini_info* rec;      // the copy being read
  const char* path;
  i32 file_copy;      // 1: the file copy, with in-file marking
  u32 dpc_mode;
  i32 local;
  u32 line_no;
  bool current;       // the current copy is read (messages, lists, control files)
  bool clob_like, clob_ifun, clob_calc;  // named in the file
};

// Stores a value of a row with its own text rule; 1 when the row has one
// (the line is recognised), with *rc 0 or the code that ends the read.
bool ini_rule_text(ini_read_ctx* c, u32 index, const char* value, i32* rc);
// Integer rows with their own rule after the range step: may change *v;
// returns 0 or the code that ends the read.
i32 ini_rule_int(ini_read_ctx* c, u32 index, u32* v);
// After the line loop: CLOB_MAX_CALC_LEN when the file did not name it.
void ini_rule_derive_clob(ini_read_ctx* c);
// Path checks of the current copy (0 or -803) and the repairs.
i32 ini_rule_path_checks(ini_read_ctx* c);
void ini_rule_path_fallback(ini_read_ctx* c);
void ini_rule_repairs(ini_read_ctx* c);
// "Global parameter value of %s is illegal, use %s value!" on the console
// and the event log.
void ini_rule_illegal(const char* name, const char* word);
// The default of an integer row for the reader's DPC mode.
i32 ini_rule_int_default(u32 index, u32 dpc_mode);

// The reader after loading: walks `size` bytes of `image` (no terminator
// needed) into `rec` and derives, checks and repairs as the file reader
// does; `path` only names the file in messages.
i32 ini_read_image(qzenv* env, const char* path, const char* image, u32 size, ini_info* rec, i32 file_copy,
                   i32 dpc_mode, i32 local);

// The checks of a start on a record that was read, which need no other
// file (the instance name's length, and settings that exclude each
// other): NULL, or the start's message for the first that fails (the
// start refuses such a file with -803).
const char* ini_start_record_check(ini_info* rec);

// Reads `size` bytes of `image` as a start reads the parameter file at
// `path` into `rec`, a scratch record (zeroed by the caller; the process
// records, the in-file marks and the file copy are not touched), then the
// start's record checks: 0, the reader's code, or -803 for a failed start
// check.  The caller frees the record's lists with ini_clear_trash.
i32 ini_read_scratch(qzenv* env, const char* path, const char* image, u32 size, ini_info* rec, i32 dpc_mode,
                     i32 security);
