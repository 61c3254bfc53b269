// The registry front: a single-copy disk or a multi-copy set, the image in
// memory, block loads by a vote of the copies with the repair of torn and
// stale copies, and range flushes that go to the copies one at a time so
// that a crash tears at most one of them.
#include "dcr3_dll/dcr3_sys.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "dcr_dll/dcr_sys.h"
#include "os/os_file_internal.h"
#include "os/os_sysfn.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/vtd.h"

// Keeps one process-wide registry record and either hands calls to the single-copy dcr_* functions
// or runs a set of up to five copies itself. dcr3_sys_init picks the mode, and loads, flushes and
// locking follow it through multi(). A load reads the range from the copies, votes, mends the
// losers and fills the caller's buffer; a flush sends a range of s->image out. Loads share the
// record's work buffers and take no lock themselves, so callers that may overlap must hold
// dcr3_sys_enter.
dcr3_sys_rec global_dcr3_sys = {};

namespace {

using qz::dcr::fail_msg;

constexpr u32 BLK = 512;
constexpr u32 ALIGN = 4096;
constexpr u32 DEFAULT_TIMEOUT_MS = 60000;
constexpr u32 GRP_COUNTER_AT = 176;
constexpr u32 EP_COUNTER_AT = 774;
constexpr u32 RETRY_SLEEP_MS = 10;
const char* const FLUSH_HALT = "[!!!QZX INFO!!!]flush dcr file fail, suggest to check shared storage.\n";


bool multi(const dcr3_sys_rec* s) { return s->open != 0 && s->version == DCRV_VERSION; }

// Works on a half-built record too: each resource is tested before it is given back and then
// marked as gone, so dcr3_sys_init can call this wherever open_multi stopped.
void release(dcr3_sys_rec* s) {
  for (u16 i = 0; i < DCR3_N_COPY; ++i) {
    if (s->handles[i] != -1) os_file_close(s->handles[i]);
    s->handles[i] = -1;
  }
  if (s->raw != nullptr) mem2_free(nullptr, s->raw);
  if (s->work_raw != nullptr) mem2_free(nullptr, s->work_raw);
  s->raw = nullptr;
  s->work_raw = nullptr;
  s->image = nullptr;
  if (s->lock_made != 0) os_mutex2_free(&s->lock);
  s->lock_made = 0;
  s->open = 0;
}

// An aligned address stays put because of the outer remainder; otherwise up to 4095 bytes are
// skipped, hence the extra ALIGN bytes in the allocations. For example 0x1010 gets 0xFF0 added and
// becomes 0x2000.
u8* align_up(void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return static_cast<u8*>(p) + ((ALIGN - a % ALIGN) % ALIGN);
}

// Returns at the first failure with things half made and leaves the clean-up to dcr3_sys_init,
// which runs release() on a nonzero result. With group_type 0 the group lookup is skipped and the
// default load timeout stays.
i32 open_multi(dcr3_sys_rec* s, const char* path, u16 group_type, u16 own_seq, char* msg, i32* msglen) {
  u16 opened = 0;
  i32 rc = dcr3_dll_load_disks(path, s->handles, s->paths, s->copy_nos, &opened, &s->n_copy, &s->generation);
  if (rc != 0) return fail_msg(msg, msglen, rc, "dcr get disk from load dir failed\n");
  os_handle checked[DCR3_N_COPY];
  u16 pos_of[DCR3_N_COPY];
  u16 n = 0;
  // checked[] is packed, while handles[] goes by copy position and may have holes. pos_of[] leads
  // back: with positions 0 and 2 open, a chosen value of 1 means position 2.
  for (u16 p = 0; p < DCR3_N_COPY; ++p)
    if (s->handles[p] != -1) {
      pos_of[n] = p;
      checked[n++] = s->handles[p];
    }
  os_mutex2_create(&s->lock);
  s->lock.level = static_cast<u16>(-51);
  s->lock_made = 1;
  s->raw = mem2_malloc_ex(nullptr, s->mem, static_cast<u64>(DCR_IMAGE_SIZE) + ALIGN, 0, __FILE__, __LINE__);
  s->work_raw = mem2_malloc_ex(nullptr, s->mem, static_cast<u64>(DCR3_N_COPY) * DCR3_LOAD_MAX + ALIGN, 0, __FILE__,
                               __LINE__);
  if (s->raw == nullptr || s->work_raw == nullptr) return fail_msg(msg, msglen, -503, "Server is out of memory\n");
  s->image = align_up(s->raw);
  u8* w = align_up(s->work_raw);
  for (u16 i = 0; i < DCR3_N_COPY; ++i) s->work[i] = w + static_cast<size_t>(i) * DCR3_LOAD_MAX;
  i64 offs[DCR3_N_COPY];
  u32 version = 0;
  u16 chosen = 0;
  rc = dcr3_dcrv_check_and_get(n, checked, offs, nullptr, nullptr, &version, &s->au_bytes, 1, &chosen);
  if (rc != 0) return fail_msg(msg, msglen, rc, "DCR disk check failed, please check and try again.");
  if (version <= 0x3000)
    return fail_msg(msg, msglen, -11033, "DCR path must be a valid dir for ASM %x.", version);
  for (u16 p = 0; p < DCR3_N_COPY; ++p) s->offsets[p] = static_cast<u64>(offs[0]);
  s->version = static_cast<i32>(version);
  if (os_file_read_by_offset(s->handles[pos_of[chosen]], s->offsets[0], s->image, DCR_IMAGE_SIZE) == 0)
    return fail_msg(msg, msglen, -4601, "CRS load DCR %s metadata fail.", s->paths[0]);
  s->cmd_flag = 0;
  s->load_timeout_ms = DEFAULT_TIMEOUT_MS;
  dcr_hdr_view hv;
  if (dcr_hdr_parse(s->image, &hv) < 0)
    return fail_msg(msg, msglen, -13217, "DCR disk check checksum failed, please check and try again.");
  if (hv.version > DCR_IMAGE_VERSION)
    return fail_msg(msg, msglen, -11033,
                    "DCR version mismatched, server version:0x%x, dcr version:0x%x please check and try again",
                    static_cast<u32>(DCR_IMAGE_VERSION), static_cast<u32>(hv.version));
  if (hv.signature != DCR_HDR_SIGNATURE) return fail_msg(msg, msglen, -13306, "Decode DCR disk failed");
  s->n_group = hv.n_group;
  s->mode = hv.mode;
  s->open = 1;
  if (group_type == 0) return 0;
  i32 index = -1;
  rc = dcr3_dll_get_group_seq_by_type(group_type, nullptr, nullptr, nullptr, &index);
  if (rc != 0 || index < 0) {
    s->open = 0;
    return fail_msg(msg, msglen, rc != 0 ? rc : -13203, "DCR get group seq from type %d fail.", group_type);
  }
  s->own_group = static_cast<u16>(index);
  s->own_seq = own_seq;
  const u32 cnt = dcr3_dll_get_disk_err_cnt(s->own_group);
  // The group's count is taken as seconds: 60 gives 60000 ms. Counts above 4000000 are capped so
  // that the product fits in 32 bits. A count of 0 makes the first try of a load its last.
  s->load_timeout_ms = cnt > 4000000u ? 4000000000u : cnt * 1000u;
  return 0;
}

// ---- one vote ----------------------------------------------------------------------------

u64 counter_of(const u8* b, u32 len, i32 kind) {
  return dcr_blk_u64(b, len, kind == 1 ? GRP_COUNTER_AT : EP_COUNTER_AT);
}

// Stored checksum 0, or the kind-4 checksum of the block's first 4092 bytes
// (group and endpoint blocks alike; the wider cover gives the same value).
bool block_valid(const u8* b, u32 len) {
  if (len < 8) return false;
  const u32 stored = dcr_blk_u32(b, len, len - 4);
  // dcr_chksum sets the top bit of its result, so a stored 0 is never a computed value. An
  // all-zero block therefore passes, with counter 0, and loses to a higher counter in the
  // newest-block pick.
  return stored == 0 || stored == dcr_chksum(b, DCR_HDR_SIZE - 4);
}

// Reads the range from every copy into work[p]; ok[p] marks the copies read.
u16 read_copies(dcr3_sys_rec* s, u32 offset, u32 length, u8** work, bool* ok) {
  u16 readable = 0;
  for (u16 p = 0; p < DCR3_N_COPY; ++p) ok[p] = false;
  if (vtd3_sys_inited() != 0) {
    u8 flags[VTD3_N_COPY] = {};
    u16 count = 0;
    (void)vtd3_pll_read_exec_ex(s->offsets[0] + offset, work, length, flags, &count);
    for (u16 p = 0; p < count && p < DCR3_N_COPY; ++p)
      if (flags[p] != 0) {
        ok[p] = true;
        ++readable;
      }
    return readable;
  }
  for (u16 p = 0; p < s->n_copy; ++p) {
    // A copy closed after an earlier failure gets a new chance on each load, since its path is
    // kept when the handle is dropped.
    if (s->handles[p] == -1 && s->paths[p][0] != '\0') s->handles[p] = dcr3_sys_reopen_disk(s->paths[p]);
    if (s->handles[p] == -1) continue;
    const u64 off = s->offsets[p] + offset;
    if (os_file_read_by_offset_normal(s->handles[p], off, work[p], length) == 0) {
      OS_ELOG(3, "dcr_load_from_disk handle %p, offset %d, length %d fail.\n",
              reinterpret_cast<void*>(static_cast<intptr_t>(s->handles[p])),  // NOLINT(performance-no-int-to-ptr)
              static_cast<int>(off), static_cast<int>(length));
      os_file_close(s->handles[p]);
      s->handles[p] = -1;
      continue;
    }
    ok[p] = true;
    ++readable;
  }
  return readable;
}

// Rewrites the copies that hold the block torn or behind the chosen one,
// one copy at a time; a copy ahead of it is left to its writer.
void repair(dcr3_sys_rec* s, u32 offset, u32 length, i32 kind, u8** work, const bool* ok, const bool* same,
            u16 chosen) {
  if (vtd3_sys_inited() != 0) return;  // the engine's copies are repaired by their own reads
  const u64 want = counter_of(work[chosen], length, kind);
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (!ok[p] || p == chosen || same[p] || std::memcmp(work[p], work[chosen], length) == 0) continue;
    // A valid block with a higher counter is an update that has not reached the majority yet, and
    // overwriting it would undo it. With counters 8, 7, 7 the vote picks position 1, and copy 0
    // keeps its 8. A torn copy fails block_valid and is rewritten whatever its counter.
    if (block_valid(work[p], length) && counter_of(work[p], length, kind) > want) continue;
    OS_ELOG(3, "dcr_load_from_disk repair copy %d, offset %u, length %u.", s->copy_nos[p], offset, length);
    const u64 off = s->offsets[p] + offset;
    if (os_file_write_by_offset_normal(s->handles[p], off, work[chosen], length) == 0 || os_file_flush(s->handles[p]) == 0) {
      os_file_close(s->handles[p]);
      s->handles[p] = -1;
    }
  }
}

// The vote: the chosen position (or -1), and whether it agreed.  same[q]
// marks the copies found byte-equal to the chosen one.
i32 choose(const dcr3_sys_rec* s, u32 length, i32 kind, u8** work, const bool* ok, bool* agreed, bool* same) {
  // A majority of the whole set, not of the readable copies: 2 of 3, 3 of 5.
  const u16 need = static_cast<u16>(s->n_copy / 2 + 1);
  *agreed = false;
  // The first round wants equal bytes on a majority and looks at no checksum. Comparing with later
  // positions is enough, because the first member of an equal group already counts the whole
  // group.
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (!ok[p]) continue;
    // Every later copy is compared, so that the repair knows the equal ones.
    u16 n_same = 1;
    for (u16 q = 0; q < DCR3_N_COPY; ++q) same[q] = false;
    for (u16 q = static_cast<u16>(p + 1); q < s->n_copy; ++q)
      if (ok[q] && std::memcmp(work[p], work[q], length) == 0) {
        same[q] = true;
        ++n_same;
      }
    if (n_same >= need) {
      *agreed = true;
      return p;
    }
  }
  for (u16 q = 0; q < DCR3_N_COPY; ++q) same[q] = false;
  // The second round accepts valid blocks that share a counter though their bytes differ. same[]
  // was cleared above, so repair compares the bytes itself.
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (!ok[p] || !block_valid(work[p], length)) continue;
    const u64 c = counter_of(work[p], length, kind);
    u16 same = 1;
    for (u16 q = static_cast<u16>(p + 1); q < s->n_copy; ++q)
      if (ok[q] && block_valid(work[q], length) && counter_of(work[q], length, kind) == c) ++same;
    if (same >= need) {
      *agreed = true;
      return p;
    }
  }
  i32 best = -1;
  u64 best_c = 0;
  // Without a majority the valid block with the highest counter is offered and *agreed stays
  // false. Counters 5, 7, 6 give position 1; a tie goes to the lower position, and no valid block
  // gives -1.
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (!ok[p] || !block_valid(work[p], length)) continue;
    const u64 c = counter_of(work[p], length, kind);
    if (best < 0 || c > best_c) {
      best = p;
      best_c = c;
    }
  }
  return best;
}

u32 elapsed_ms(u32 start) { return qz_get_tick_count_interval(start, qz_get_tick_count()); }

// One try; *chosen_out receives the chosen position (-1: no valid block).
i32 load_try(dcr3_sys_rec* s, void* dst, u32 offset, u32 length, i32 kind, u8** work_in, i32* chosen_out,
             bool final_try) {
  // The first copy is read straight into the destination: when it is the
  // one chosen, nothing is copied afterwards.
  u8* work[DCR3_N_COPY];
  for (u16 p = 0; p < DCR3_N_COPY; ++p) work[p] = work_in[p];
  // dst doubles as copy 0's buffer, so after a try that returns 0 it may hold the bytes of a
  // losing copy.
  if (dst != nullptr) work[0] = static_cast<u8*>(dst);
  bool ok[DCR3_N_COPY];
  const u16 readable = read_copies(s, offset, length, work, ok);
  // Without a readable majority no vote can be won, so the load halts. Under cmd_flag one readable
  // copy is enough to go on.
  if (readable <= s->n_copy / 2 && !(s->cmd_flag != 0 && readable > 0)) os_halt("dcr_load_from_disk fail.\n", -4601);
  i32 pick = -1;
  bool agreed = false;
  bool same[DCR3_N_COPY] = {};
  if (kind == 0) {
    // Kind 0 takes the first copy that was read, with no checksum or counter test, and counts as
    // agreed, so it is neither repaired nor retried.
    for (u16 p = 0; p < DCR3_N_COPY && pick < 0; ++p)
      if (ok[p]) pick = p;
    agreed = true;
  } else {
    pick = choose(s, length, kind, work, ok, &agreed, same);
  }
  *chosen_out = pick;
  if (pick < 0) return 0;
  // Repair waits for a settled pick, because after an undecided early try a writer may still be
  // between copies. The final try spreads the newest valid block instead of waiting longer.
  if (kind != 0 && (agreed || final_try)) repair(s, offset, length, kind, work, ok, same, static_cast<u16>(pick));
  if (dst != nullptr && work[pick] != dst && (agreed || final_try || s->cmd_flag != 0))
    std::memcpy(dst, work[pick], length);
  return agreed ? 1 : 0;
}

}  // namespace

i32 dcr3_sys_init(mem2_pool* mem, const char* path, u16 group_type, u16 own_seq, char* msg, i32* msglen_out) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (msg != nullptr) msg[0] = '\0';
  if (msg != nullptr && msglen_out != nullptr) *msglen_out = 0;
  if (s->open != 0) return 0;
  if (path == nullptr || path[0] == '\0') return fail_msg(msg, msglen_out, -13307, "dcr file path is empty\n");
  if (os_path_is_dir(path) == 0 && std::strchr(path, ',') == nullptr) {
    i32 version = 0;
    const i32 rc = dcr_sys_init(mem, path, &version, msg, msglen_out);
    if (rc != 0) return rc;
    s->version = version;
    s->open = 1;
    return 0;
  }
  std::memset(s, 0, sizeof *s);
  // 0 is a valid descriptor, so the zeroed handles must become -1 before open_multi can fail;
  // otherwise release() would close a descriptor this record never opened.
  for (u16 i = 0; i < DCR3_N_COPY; ++i) {
    s->handles[i] = -1;
    s->copy_nos[i] = 0xFFFF;
  }
  s->mem = mem;
  const i32 rc = open_multi(s, path, group_type, own_seq, msg, msglen_out);
  if (rc != 0) release(s);
  return rc;
}

void dcr3_sys_destroy(mem2_pool* mem) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->open == 0) return;
  if (s->version != DCRV_VERSION) {
    dcr_sys_destroy(mem);
    s->open = 0;
    s->version = 0;
    return;
  }
  release(s);
  s->version = 0;
  comm_global_zid_adapt_free(nullptr);
}

// The set's own mutex exists only in multi-copy mode, so the mode must not change between an enter
// and its exit.
void dcr3_sys_enter(void) {
  if (multi(&global_dcr3_sys)) os_mutex2_enter(&global_dcr3_sys.lock);
  else dcr_sys_enter();
}
void dcr3_sys_exit(void) {
  if (multi(&global_dcr3_sys)) os_mutex2_exit(&global_dcr3_sys.lock);
  else dcr_sys_exit();
}

// Makes one try without waiting: 1 means agreed, 0 means no agreement or a refused range, and
// retrying is up to the caller. A caller's own work list needs DCR3_N_COPY buffers of at least
// length bytes each.
i32 dcr3_load_from_disk_low(void* dst, u32 offset, u32 length, i32 kind, u8** work) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  // offset is compared with DCR_IMAGE_SIZE - length because the sum offset + length could wrap in
  // 32 bits.
  if (!multi(s) || length == 0 || length > DCR3_LOAD_MAX || offset > DCR_IMAGE_SIZE - length) return 0;
  i32 pick = -1;
  return load_try(s, dst, offset, length, kind, work != nullptr ? work : s->work, &pick, false);
}

i32 dcr3_load_from_disk(void* dst, u32 offset, u32 length, i32 kind) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (!multi(s)) {
    dcr_load_from_disk(dst, offset, length);
    return 1;
  }
  if (length == 0 || length > DCR3_LOAD_MAX || offset > DCR_IMAGE_SIZE - length) return 0;
  const u32 start = qz_get_tick_count();
  for (;;) {
    // The deadline is tested before the try, so the final try is a full read begun after the
    // time-out. With cmd_flag set there is no deadline: the loop ends after one try, agreed or
    // not.
    const bool last = s->cmd_flag == 0 && elapsed_ms(start) >= s->load_timeout_ms;
    i32 pick = -1;
    const i32 agreed = load_try(s, dst, offset, length, kind, s->work, &pick, last);
    if (agreed != 0 || s->cmd_flag != 0) return agreed;
    if (last) {
      // No majority by the time-out: copies were left mixed by a writer that
      // stopped between them.  The newest valid block is the last update.
      if (pick < 0) os_halt("dcr_load_from_disk timeout.", -4601);
      return 1;
    }
    g_os_fio.sleep_ms(RETRY_SLEEP_MS);
  }
}

// The bytes come from s->image, so the change and the block's new checksum must be in the image
// before the call.
void dcr3_flush_to_disk(u32 offset, u32 length) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (!multi(s)) {
    dcr_flush_to_disk(offset, length);
    return;
  }
  // The range grows outwards to whole 512-byte sectors: offset 4272 with length 8 gives lo 4096
  // and hi 4608. Neighbouring fields in those sectors are written from the image as well.
  u64 lo = offset & ~static_cast<u64>(BLK - 1);
  u64 hi = (static_cast<u64>(offset) + length + BLK - 1) & ~static_cast<u64>(BLK - 1);
  if (hi > DCR_IMAGE_SIZE) hi = DCR_IMAGE_SIZE;
  if (lo >= hi) return;
  const u32 len = static_cast<u32>(hi - lo);
  if (vtd3_sys_inited() != 0) {
    if (vtd3_pll_write_exec(VTD3_IO_WRITE_LOW, s->offsets[0] + lo, s->image + lo, len) == 0) os_halt(FLUSH_HALT, -4548);
    return;
  }
  u16 written = 0;
  for (u16 p = 0; p < s->n_copy; ++p) {
    if (s->handles[p] == -1 && s->paths[p][0] != '\0') s->handles[p] = dcr3_sys_reopen_disk(s->paths[p]);
    if (s->handles[p] == -1) continue;
    if (os_file_write_by_offset_normal(s->handles[p], s->offsets[p] + lo, s->image + lo, len) == 1 &&
        os_file_flush(s->handles[p]) == 1) {
      ++written;
      continue;
    }
    aq_fprintf_inner(stderr, "dcr_flush_to_disk handle %d, flush offset %d, length %d fail.\n", s->handles[p],
                     static_cast<int>(offset), static_cast<int>(length & 0xFFFF));
    OS_ELOG(3, "dcr_flush_to_disk handle %p, flush offset %d, length %d fail.\n",
            reinterpret_cast<void*>(static_cast<intptr_t>(s->handles[p])),  // NOLINT(performance-no-int-to-ptr)
            static_cast<int>(offset), static_cast<int>(length & 0xFFFF));
    os_file_close(s->handles[p]);
    s->handles[p] = -1;
  }
  // A majority of the set must have taken the write, 2 of 3 for example, so that a later vote can
  // settle on the new block.
  if (written <= s->n_copy / 2) os_halt("flush dcr file fail.\n", -4548);
}

i32 dcr3_sys_get_ver(void) { return global_dcr3_sys.open != 0 ? global_dcr3_sys.version : 0; }

// A multi-copy init zeroes this flag, so it has to be set after dcr3_sys_init to have an effect on
// loads.
void dcr3_sys_set_cmd_flag(u32 flag) { global_dcr3_sys.cmd_flag = flag; }

u16 dcr3_get_dcr_mode(void) { return multi(&global_dcr3_sys) ? global_dcr3_sys.mode : dcr_get_dcr_mode(); }

void dcr3_set_dcr_mode(u16 mode) {
  if (multi(&global_dcr3_sys)) global_dcr3_sys.mode = mode;
  else dcr_set_dcr_mode(mode);
}

i64 dcr3_sys_get_dcr_offset(void) {
  const dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->open == 0) return -1;
  return multi(s) ? static_cast<i64>(s->offsets[0]) : static_cast<i64>(DCR_IMAGE_DISK_OFFSET);
}

// Reads the image in memory, not the disks. The header fills the first block, so group g starts at
// block g + 1. Without a loaded image the result is 0.
u64 dcr3_grp_get_timestamp(u16 g) {
  const dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->image == nullptr || g >= 256) return 0;
  return dcr_blk_u64(s->image + static_cast<size_t>(DCR_GRP_SIZE) * (g + 1u), DCR_GRP_SIZE, GRP_COUNTER_AT);
}

// Changes the image only. The caller has to renew the block's checksum and then call
// dcr3_flush_to_disk, in that order.
void dcr3_grp_set_timestamp(u16 g, u64 value) {
  dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->image == nullptr || g >= 256) return;
  dcr_blk_put_u64(s->image + static_cast<size_t>(DCR_GRP_SIZE) * (g + 1u), GRP_COUNTER_AT, value);
}

u64 dcr3_ep_get_timestamp(u32 off) {
  const dcr3_sys_rec* s = &global_dcr3_sys;
  if (s->image == nullptr || off > DCR_IMAGE_SIZE - DCR_EP_SIZE) return 0;
  return dcr_blk_u64(s->image + off, DCR_EP_SIZE, EP_COUNTER_AT);
}
