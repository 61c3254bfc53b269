// Versioned block reads, writes and repair of the voting area.
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_file_internal.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// Stamps blocks with a version and a checksum, writes them to the copies, and reads them back by
// majority. A write makes one version number for all its blocks and hands them to
// vtd3_pll_write_exec. A read turns the result of vtd3_pll_read_exec into 0, a negative error, or
// 100 when the copies disagree. On 100, vtd3_read_buf retries until the I/O time-out, then runs
// vtd3_pll_recover_exec block by block. The shared state is g_vtd_sys, which must be inited first.
u32 since(u32 start) { return qz_get_tick_count() - start; }

}  // namespace

// With no_check set, neither checksums nor agreement are tested, so 100 cannot come back. A
// caller's versions array needs VTD3_N_COPY entries: each gets the version of the first block on
// that copy, or 0 without a good answer.
i32 vtd3_read_buf_low(u64 offset, void* buf, u32 len, i32 no_check, i32 dump, u64* versions) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0) return -14001;
  u64 local[VTD3_N_COPY] = {};
  const u8 kind = no_check != 0 ? VTD3_IO_READ_NO_CHECK : VTD3_IO_READ;
  const i32 rc = vtd3_pll_read_exec(kind, offset, buf, len, dump, versions != nullptr ? versions : local);
  if (rc == 0) {
    OS_ELOG(4, "vtd3_read_buf_low can't read most dcrv disk!");
    if (s->allow_minority == 0) os_halt("vtd3 read buf low fail.", -1);
    return -14000;
  }
  if (rc == 2) {
    OS_ELOG(4, "vtd3_read_buf_low can't read most consistent copies!");
    // buf is already filled here, but at least one block lacks a majority.
    return 100;
  }
  return 0;
}

i32 vtd3_read_buf(u64 offset, void* buf, u32 len) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->allow_minority != 0) return vtd3_read_buf_low(offset, buf, len, 0, 0, nullptr);
  const u32 start = qz_get_tick_count();
  // The unsigned difference survives a tick wrap: from 0xFFFFFFF0 to 0x10 gives 32.
  while (since(start) < s->io_timeout_ms) {
    const i32 rc = vtd3_read_buf_low(offset, buf, len, 0, 0, nullptr);
    if (rc <= 0) return rc;
  }
  // Still disagreeing at the time-out: repair each block from the newest
  // copy a majority vouches for, then read once more; only what repair
  // could not mend stops the process.
  alignas(512) u8 work[VTD3_BLK_SIZE];
  for (u32 b = 0; b + VTD3_BLK_SIZE <= len; b += VTD3_BLK_SIZE) (void)vtd3_pll_recover_exec(offset + b, VTD3_BLK_SIZE, work);
  const i32 rc = vtd3_read_buf_low(offset, buf, len, 0, 1, nullptr);
  if (rc > 0) {
    OS_EVENT(622, 3, EL_FATAL, "vtd3 read off %llu len %d res %d.", static_cast<unsigned long long>(offset),
             static_cast<int>(len), rc);
    os_halt("vtd3 read timeout.", -1);
  }
  return rc;
}

i32 vtd3_write_buf(u64 offset, void* buf, u32 len, i32 init, u64* version_out) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0) return -14001;
  // The atomic increment keeps concurrent writers from sharing a version; init writes use 0 and
  // consume no number.
  const u64 version = init != 0 ? 0 : __atomic_add_fetch(&s->own_ver, 1, __ATOMIC_ACQ_REL);
  if (version_out != nullptr) *version_out = version;
  u8* p = static_cast<u8*>(buf);
  for (u32 b = 0; b + VTD3_BLK_SIZE <= len; b += VTD3_BLK_SIZE) {
    // The version goes in first because the checksum covers bytes 0 to 507, which include it. Both
    // land in the caller's own buffer.
    dcr_blk_put_u64(p + b, 0, version);
    dcr_blk_put_u32(p + b, 508, dcr_chksum(p + b, 508));
  }
  // An init write needs all copies, an ordinary one a majority: with 3 copies, 3 against 2.
  if (vtd3_pll_write_exec(init != 0 ? VTD3_IO_INIT : VTD3_IO_WRITE, offset, buf, len) != 0) return 0;
  if (init == 0)
    os_halt("[!!!QZX INFO!!!]vtd write buf fail.disk may be not mounted, suggest to check shared storage.", -1);
  return -14003;
}

// Returns -4601 when nothing was rewritten and -4602 when the rewrite missed a majority.
i32 vtd3_pll_recover_exec(u64 offset, u32 len, void* work) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited == 0 || work == nullptr || len != VTD3_BLK_SIZE) return -4601;
  vtd3_io_tsk* tasks[VTD3_N_COPY];
  u16 count = 0;
  vtd3_pll_io_prepare(VTD3_IO_READ, len, &count, tasks);
  bool pending[VTD3_N_COPY] = {};
  u8 good_of[VTD3_N_COPY] = {};
  u32 finished = 0, good = 0, bad = 0;
  for (u16 i = 0; i < count; ++i) {
    if (tasks[i] == nullptr) {
      ++finished;
      continue;
    }
    tasks[i]->offset += offset;
    pending[i] = true;
    vtd3_sys_io_tsk_enqueue(tasks[i]);
  }
  const u32 q = count / 2u + 1u;
  const u32 start = qz_get_tick_count();
  while (finished < count && since(start) < s->io_timeout_ms) {
    if (good >= q) break;
    const int i = vtd3_wait_any(tasks, pending, count);
    if (i < 0) continue;
    ++finished;
    if (vtd_load(&tasks[i]->result) == 0) continue;
    if (dcr3_check_chksum(tasks[i]->buf, 508) == 1) {
      good_of[i] = 1;
      ++good;
    } else {
      ++bad;
    }
  }
  // The block is rewritten only from copies that meet every majority of
  // the set: then the newest of them is at least as new as any write a
  // majority acknowledged.  Writing what a minority holds (or zeros) could
  // put an older block over an acknowledged one.
  const u32 needed = count >= q ? count - q + 1u : 1u;
  // With 4 copies q is 3 and needed is 2, so two good answers and a torn one suffice; with 3
  // copies, one good and one torn do not.
  if (good + bad < q || good < needed || good == 0) {
    if (good < q)
      OS_EVENT(50, 5, EL_WARNING, "VTD recover offset:%llu len:%u, copy:%d read:%d, check %d err.",
               static_cast<unsigned long long>(offset), len, static_cast<int>(count), static_cast<int>(good + bad),
               static_cast<int>(bad));
    for (u16 i = 0; i < count; ++i) vtd3_io_tsk_free(tasks[i]);
    return -4601;
  }
  const u16 idx = vtd3_pll_read_get_max_ver_idx(count, tasks, 0, good_of);
  std::memcpy(work, tasks[idx]->buf, VTD3_BLK_SIZE);
  for (u16 i = 0; i < count; ++i) vtd3_io_tsk_free(tasks[i]);

  vtd3_pll_io_prepare(VTD3_IO_WRITE, len, &count, tasks);
  finished = 0;
  u32 succ = 0;
  for (u16 i = 0; i < count; ++i) {
    // A copy that never answered the read still has its flag set; left so, a null task in that
    // slot would be dereferenced by the wait.
    pending[i] = false;
    if (tasks[i] == nullptr) {
      ++finished;
      continue;
    }
    std::memcpy(tasks[i]->buf, work, VTD3_BLK_SIZE);
    tasks[i]->offset += offset;
    pending[i] = true;
    vtd3_sys_io_tsk_enqueue(tasks[i]);
  }
  const u32 wstart = qz_get_tick_count();
  while (finished < count && since(wstart) < s->io_timeout_ms) {
    const int i = vtd3_wait_any(tasks, pending, count);
    if (i < 0) continue;
    ++finished;
    if (vtd_load(&tasks[i]->result) == 1) ++succ;
  }
  for (u16 i = 0; i < count; ++i) vtd3_io_tsk_free(tasks[i]);
  // The majority is worked out again because the second prepare sets count anew.
  return succ >= count / 2u + 1u ? 0 : -4602;
}
