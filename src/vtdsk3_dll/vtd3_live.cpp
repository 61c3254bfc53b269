// Liveness checks on the multi-copy voting file: timestamps are the
// versions of the endpoints' timestamp blocks, read without block checks.
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_file_internal.h"
#include "vtdsk3_dll/vtd3_pll.h"
#include "vtdsk_dll/vtd_live.h"

namespace {

// Supplies the shared liveness routines with a timestamp reader, and confirms that a timestamp
// block reads back with the expected values. The decisions on activity and self-start are made in
// the vtd_check routines, which get read_unchecked as a callback. Disk versions 1 to 0x3000 count
// as single copy: they take the plain self-start check, and their block check passes without a
// read. Version 0 is handled as multi-copy.
bool single_copy() {
  const u32 v = g_vtd_sys.disk_version;
  return v != 0 && v <= 0x3000;
}

i32 read_unchecked(u16 g, u8 e, u64* ts) { return vtd3_blk_timestamp_read(g, e, ts, 1); }

}  // namespace

i32 vtd3_check_css_active(u16 g, u8 e, u64* prev_ts, u64* cur_ts, i32 check, u16* miss, u16 limit) {
  return vtd_check_css_active_with(read_unchecked, g, e, prev_ts, cur_ts, check, miss, limit);
}

i32 vtd3_check_self_started(u8 e, u16 g, i32* code_out) {
  if (single_copy()) return vtd_check_self_started(e, g, code_out);
  return vtd_check_self_started_with(read_unchecked, e, g, code_out);
}

i32 vtd3_blk_timestamp_check(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status) {
  if (single_copy()) return 1;
  if (g >= 3 || e >= VTD_MAX_EPS) return 0;
  // For g 1 and e 1 the page is 17 + 2 + 1 = 20, so the offset is 20 * 4096 + 512 = 82432.
  const u64 off = static_cast<u64>(17u * g + 2u + e) * 4096u + 512u;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    alignas(512) u8 b[512];
    u64 vers[VTD3_N_COPY] = {};
    const i32 rc = vtd3_read_buf_low(off, b, sizeof b, 0, 0, vers);
    // Disagreeing copies end the check as passed, without a retry; a failed read or a mismatch
    // gets up to three attempts.
    if (rc == 100) return 1;
    const u64 ts = rc == 0 ? dcr_blk_u64(b, sizeof b, 0) : 0;
    const u32 sys = rc == 0 ? dcr_blk_u32(b, sizeof b, 8) : 0;
    const u32 vtd = rc == 0 ? dcr_blk_u32(b, sizeof b, 12) : 0;
    if (rc == 0 && ts == timestamp && sys == sys_status && vtd == vtd_status) return 1;
    OS_ELOG(3,
            "vtd3_blk_timestamp_check ts(%llu, %llu)/sys_status(%d, %d)/vtd_status(%d, %d) check failed, "
            "ver_arr[%llu, %llu, %llu, %llu, %llu], retry again",
            static_cast<unsigned long long>(timestamp), static_cast<unsigned long long>(ts), static_cast<int>(sys_status),
            static_cast<int>(sys), static_cast<int>(vtd_status), static_cast<int>(vtd),
            static_cast<unsigned long long>(vers[0]), static_cast<unsigned long long>(vers[1]),
            static_cast<unsigned long long>(vers[2]), static_cast<unsigned long long>(vers[3]),
            static_cast<unsigned long long>(vers[4]));
    if (attempt < 3) os_thread_sleep_low(200);
  }
  return 0;
}
