// The beat and self-start checks over a timestamp reader, shared by the
// single-copy and the multi-copy voting disk.
#pragma once

#include "qz/vtd.h"

using vtd_ts_reader = i32 (*)(u16 g, u8 e, u64* timestamp);

i32 vtd_check_css_active_with(vtd_ts_reader read, u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss,
                              u16 limit);
i32 vtd_check_self_started_with(vtd_ts_reader read, u8 e, u16 g, i32* code_out);
