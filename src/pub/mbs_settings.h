// The computation settings that the multi-byte library reads, behind a
// small accessor.  The settings record belongs to the computation settings
// (calc), a module above this one, which attaches it here when the library
// is loaded; the library thus reads the record without depending on that
// module.  Until a source is attached (or in a program without that module)
// the accessor answers with the record's defaults: GB18030,
// case-insensitive, CASE_CONVERSION_ENHANCED 1, COMPATIBLE_MODE 0,
// ORA_REVERSE_MODE 1.
#pragma once

#include "os/os_types.h"
#include "os/qzenv.h"

// Where the settings are read.  The words are read at every use, so a
// change of the record takes effect at once (the dispatch itself is chosen
// again only by qz_init_mb_char_fun).
struct mbs_settings_source {
  const i32* char_code;       // 0 GB18030, 1 UTF-8, any other value Korean
  const i32* case_sensitive;  // non-zero: comparisons are binary
  i32 (*case_conversion_enhanced)(qzenv* env);  // the session's value, or the record's
  i32 (*compatible_mode)(qzenv* env);
  i32 (*oracle_reverse_mode)(qzenv* env);
};

// Attaches src (kept by pointer for the life of the process; null: the
// defaults again).  Not thread-safe: called while the library is loaded,
// before any thread uses it.
void mbs_settings_attach(const mbs_settings_source* src);

namespace mbs {

extern const mbs_settings_source* g_settings;

inline i32 setting_char_code() { return *g_settings->char_code; }
inline i32 setting_case_sensitive() { return *g_settings->case_sensitive; }
inline i32 setting_case_enhanced(qzenv* env) { return g_settings->case_conversion_enhanced(env); }
inline i32 setting_compatible_mode(qzenv* env) { return g_settings->compatible_mode(env); }
inline i32 setting_reverse_mode(qzenv* env) { return g_settings->oracle_reverse_mode(env); }

}  // namespace mbs
