// Liveness of the cluster services on the voting disk: the beat check of
// the local cluster-services endpoint and the check for another running
// incarnation of an endpoint.
#include "vtdsk_dll/vtd_live.h"

#include "os/os_file_internal.h"

// Judges whether a service is alive by whether its timestamp on the voting disk changes between
// reads. Both checks take the reader as a function pointer, and the wrappers at the end pass
// vtd_blk_timestamp_read. The beat check keeps its timestamps and miss count in the caller's
// variables, so the same ones must be passed on each call.
i32 vtd_check_css_active_with(vtd_ts_reader read, u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss,
                              u16 limit) {
  if (prev_ts == nullptr || cur_ts == nullptr || miss == nullptr) return 1;
  const u64 last = *cur_ts;
  *cur_ts = *prev_ts;
  *prev_ts = last;
  u64 now = *cur_ts;
  const i32 rc = read(g, e, &now);
  if (rc != 0) OS_ELOG(3, "unable to access VOTE DISK, code=%d", rc);
  else *cur_ts = now;
  if (*cur_ts != *prev_ts) {
    *miss = 0;
    return 1;
  }
  if (check == 0) return 1;
  *miss = static_cast<u16>(*miss + 1);
  // With a limit of 60, warnings come at 10, 20, 30, 40 and 50 misses in a row, and the 61st miss
  // returns 0.
  if (*miss > limit) {
    OS_ELOG(4, "check css is not active, err_cnt(%d) > timeout(%d), halt now!", *miss, limit);
    return 0;
  }
  if (*miss % 10 == 0 && *miss < limit)
    OS_ELOG(3, "Local CSS has not been detected for about %d seconds, new timestamp:%llu, instance may halt after %d seconds",
            *miss, static_cast<unsigned long long>(*cur_ts), static_cast<int>(limit) - static_cast<int>(*miss));
  return 1;
}

// Takes one timestamp, then compares up to four later reads with it; the first difference returns
// 1. A result of 0 means no change or a failed read, and code_out is written only on failure, so
// the caller should preset it.
i32 vtd_check_self_started_with(vtd_ts_reader read, u8 e, u16 g, i32* code_out) {
  u64 first = 0;
  i32 rc = read(g, e, &first);
  if (rc != 0) {
    if (code_out != nullptr) *code_out = rc;
    return 0;
  }
  os_thread_sleep_low(1000);
  for (int i = 0; i < 4; ++i) {
    u64 again = 0;
    rc = read(g, e, &again);
    if (rc != 0) {
      if (code_out != nullptr) *code_out = rc;
      return 0;
    }
    if (again != first) return 1;
    os_thread_sleep_low(500);
  }
  return 0;
}

i32 vtd_check_css_active(u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss, u16 limit) {
  return vtd_check_css_active_with(vtd_blk_timestamp_read, g, e, prev_ts, cur_ts, check, miss, limit);
}

i32 vtd_check_self_started(u8 e, u16 g, i32* code_out) {
  return vtd_check_self_started_with(vtd_blk_timestamp_read, e, g, code_out);
}
