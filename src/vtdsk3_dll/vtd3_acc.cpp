// Accessors of the multi-copy voting file: the records of the voting disk
// in versioned 512-byte blocks, read by block-wise choice over the copies
// and written to every usable copy.  While the single-copy disk is open
// (disk version at most 0x3000) the accessors with a twin hand the call to it.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_file_internal.h"
#include "os/os_print.h"
#include "qz/time.h"
#include "vtdsk3_dll/vtd3_pll.h"
#include "vtdsk_dll/vtd_blocks.h"

namespace {

// Maps groups and endpoints to fixed places in the voting file and packs or unpacks their records
// there. grp_unit and ep_unit turn numbers into offsets of 4096-byte units, the SUB_ and GRP_
// constants pick a 512-byte block inside, and record data starts at byte 8, after the block's
// version. Most accessors handle one block, while the info functions move whole units. Writers
// that change only part of a block read it first under the link mutex. The group count is cached
// in g_vtd_sys, and group_units_read relies on an endpoint count put into the record beforehand.
constexpr u32 UNIT = 4096;
constexpr u32 BLK = 512;
constexpr u64 FAIL_VER_OFF = 0x34000;
constexpr u64 PRE_FAIL_VER_OFF = 0x34200;
constexpr u16 MULTI_GROUPS = 3;
enum : u32 { SUB_INFO = 0, SUB_TS = 512, SUB_REQ = 1024, SUB_RES = 1536, SUB_CRASH = 2048, SUB_LINK = 2560,
             SUB_MASTER = 3072, SUB_WORK = 3584 };
enum : u32 { GRP_EPS = 0, GRP_STAS = 512, GRP_BINFO = 1024 };

// A disk version of 0 counts as multi-copy here; only versions from 1 to 0x3000 send calls to the
// single-copy twins.
bool single_copy() {
  const u32 v = g_vtd_sys.disk_version;
  return v != 0 && v <= 0x3000;
}

struct alignas(512) block {
  u8 b[BLK];
};
struct alignas(512) unit_buf {
  u8 b[UNIT];
};

// Unit offsets; group numbers from 3 would reach the failure-version area.
bool grp_unit(u16 g, u64* off) {
  // Unit 0 holds the header, and groups 0, 1 and 2 start at units 1, 18 and 35. A group 3 would
  // start at unit 52, which is 0x34000, the failure-version area. off stays unset when the result
  // is false.
  if (g >= MULTI_GROUPS) return false;
  *off = static_cast<u64>(17u * g + 1u) * UNIT;
  return true;
}
bool ep_unit(u16 g, u8 e, u64* off) {
  // Endpoints directly follow their group's unit: group 1, endpoint 3 gives 17 + 2 + 3 = unit 22,
  // offset 0x16000. group_units_read depends on this adjacency.
  if (g >= MULTI_GROUPS || e >= VTD_MAX_EPS) return false;
  *off = static_cast<u64>(17u * g + 2u + e) * UNIT;
  return true;
}

// An agreed read (repeated until the copies agree) of one block.
i32 agreed(u64 off, block* b) { return vtd3_read_buf(off, b->b, BLK); }
// An ordinary write of one block of the given kind.
i32 ordinary(u64 off, block* b, i32 kind, u64* ver = nullptr) {
  dcr_blk_put_u32(b->b, 504, static_cast<u32>(kind));
  return vtd3_write_buf(off, b->b, BLK, 0, ver);
}
// Writes with kind 0 and lets the caller choose init: 1 for an initialisation write, 0 for an
// ordinary one.
i32 write_low(u64 off, block* b, i32 init) {
  dcr_blk_put_u32(b->b, 504, 0);
  return vtd3_write_buf(off, b->b, BLK, init, nullptr);
}

void put_text(u8* dst, const char* text) {
  if (text == nullptr) {
    dst[0] = 0;
    return;
  }
  // A text of 256 bytes or more fills the field without a terminator, and a shorter one ends in
  // the zeros already there, so callers must pass a zeroed block. take_text adds the terminator on
  // reading, which is why its output needs 257 bytes.
  std::memcpy(dst, text, strnlen(text, 256));
}

void take_text(char* out, const u8* src) {
  std::memcpy(out, src, 256);
  out[256] = '\0';
}

void event_609(u16 g, const char* what) { OS_EVENT(609, 2, EL_ERROR, "Group %d check %s failed", g, what); }

void build_header(block* b, u16 n) {
  std::memset(b->b, 0, BLK);
  std::memcpy(b->b + 8, "VTDSK", 5);
  dcr_blk_put_u32(b->b, 13, 258);
  dcr_blk_put_u16(b->b, 25, n);
}

// -1 for a group without a value or a block that cannot be read.
i32 fail_ver_get(u64 off, u16 g) {
  if (g >= MULTI_GROUPS) return -1;
  block b;
  // Only negative codes count as failure, so a value is still returned when the copies disagree. A
  // stored -1 cannot be told from an error.
  if (vtd3_read_buf_low(off, b.b, BLK, 0, 0, nullptr) < 0) return -1;
  return static_cast<i32>(dcr_blk_u32(b.b, BLK, 8 + 4u * g));
}

// The read-modify-write of one group's value holds the link mutex, so two
// setters of different groups do not lose one of the two values.
i32 fail_ver_set(u64 off, u16 g, i32 value) {
  if (g >= MULTI_GROUPS) return -14008;
  os_mutex2_enter(&g_vtd_sys.link_mutex);
  block b;
  i32 rc = vtd3_read_buf_low(off, b.b, BLK, 0, 0, nullptr);
  // Copies that disagree (a positive code) do not stop the update; the block that was read is
  // completed and written back.
  if (rc >= 0) {
    dcr_blk_put_u32(b.b, 8 + 4u * g, static_cast<u32>(value));
    rc = ordinary(off, &b, 0);
  }
  os_mutex2_exit(&g_vtd_sys.link_mutex);
  return rc;
}

// A record from the bytes of one endpoint unit: link-lost flags above 1
// read as 0, the status text is 256 bytes and terminated, the timestamp is
// the timestamp block's version.
void fill_blk_info(const u8* p, vtd_blk_info* info) {
  std::memset(info, 0, sizeof *info);
  info->ep_seqno = p[SUB_INFO + 8];
  info->dcr_seqno = p[SUB_INFO + 9];
  std::memcpy(info->inst_name, p + SUB_INFO + 10, 128);
  info->inst_name[128] = '\0';
  info->guid = dcr_blk_u64(p, UNIT, SUB_INFO + 138);
  std::memcpy(&info->write_time, p + SUB_INFO + 146, 8);
  info->start_value = dcr_blk_u16(p, UNIT, SUB_INFO + 154);
  // Bytes 10 and 11 of the time are stored after start_value. Bytes 8 and 9 are not kept on disk,
  // because start_value takes their place at 146 + 8 = 154; they stay 0 from the memset.
  std::memcpy(reinterpret_cast<u8*>(&info->write_time) + 10, p + SUB_INFO + 156, 2);
  info->pid = dcr_blk_u32(p, UNIT, SUB_INFO + 158);
  info->timestamp = dcr_blk_u64(p, UNIT, SUB_TS);
  info->sys_status = dcr_blk_u32(p, UNIT, SUB_TS + 8);
  info->vtd_status = dcr_blk_u32(p, UNIT, SUB_TS + 12);
  take_text(info->status_text, p + SUB_TS + 16);
  info->crash_over = p[SUB_CRASH + 8] == 1 ? 1 : 0;
  for (int i = 0; i < VTD_MAX_EPS; ++i) info->link_lost[i] = p[SUB_LINK + 8 + i] > 1 ? 0 : p[SUB_LINK + 8 + i];
  info->link_lost_value = p[SUB_LINK + 24];
  info->master_ep = p[SUB_MASTER + 8];
  info->work_sta = p[SUB_WORK + 8];
}

}  // namespace

// ---- endpoint blocks -------------------------------------------------------------------

i32 vtd3_blk_timestamp_read(u16 g, u8 e, u64* timestamp, i32 no_check) {
  if (single_copy()) return vtd_blk_timestamp_read(g, e, timestamp);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b;
  const i32 rc = vtd3_read_buf_low(off + SUB_TS, b.b, BLK, no_check, 0, nullptr);
  // A positive code means that the copies disagree; the version that was read is still handed out
  // and the result is 0.
  if (rc < 0) return rc;
  if (timestamp != nullptr) *timestamp = dcr_blk_u64(b.b, BLK, 0);
  return 0;
}

// In the multi-copy file the timestamp argument is not stored: the version that the write gives
// the block serves as the timestamp, and version_out reports it. The single-copy path passes the
// argument on, reports it back before writing and ignores text.
i32 vtd3_blk_timestamp_flush(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status, const char* text,
                             u64* version_out) {
  if (single_copy()) {
    if (version_out != nullptr) *version_out = timestamp;
    return vtd_blk_timestamp_flush(g, e, timestamp, sys_status, vtd_status);
  }
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  dcr_blk_put_u32(b.b, 8, sys_status);
  dcr_blk_put_u32(b.b, 12, vtd_status);
  put_text(b.b + 16, text);
  return ordinary(off + SUB_TS, &b, VTD3_BLK_KIND_TIMESTAMP, version_out);
}

// The result is the code of the agreed read, and master_ep is set only when that is 0. A wrong
// group or endpoint number gives -14009 before any I/O.
i32 vtd3_blk_master_ep_read(u16 g, u8 e, u8* master_ep) {
  if (single_copy()) return vtd_blk_master_ep_read(g, e, master_ep);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b;
  const i32 rc = agreed(off + SUB_MASTER, &b);
  if (rc == 0 && master_ep != nullptr) *master_ep = b.b[8];
  return rc;
}

i32 vtd3_blk_master_ep_flush(u16 g, u8 e, u8 master_ep) {
  if (single_copy()) return vtd_blk_master_ep_flush(g, e, master_ep);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  b.b[8] = master_ep;
  return ordinary(off + SUB_MASTER, &b, 0);
}

i32 vtd3_blk_crash_over_read(u16 g, u8 e, u8* crash_over) {
  if (single_copy()) return vtd_blk_crash_over_read(g, e, crash_over);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b;
  const i32 rc = agreed(off + SUB_CRASH, &b);
  if (rc == 0 && crash_over != nullptr) *crash_over = b.b[8] == 1 ? 1 : 0;
  return rc;
}

i32 vtd3_blk_crash_over_flush(u16 g, u8 e, u8 crash_over) {
  if (single_copy()) return vtd_blk_crash_over_flush(g, e, crash_over);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  b.b[8] = crash_over;
  return ordinary(off + SUB_CRASH, &b, 0);
}

// Reads once, without the repeat of agreed: on disagreement the fields are still filled and the
// positive code is returned, so callers must look at the result. text needs 257 bytes.
i32 vtd3_blk_req_cmd_read(u16 g, u8 e, u64* cmd_seq, u16* code, u64* arg, u8* byte0, u8* byte1, u8* bytes16,
                          char* text) {
  if (single_copy()) {
    if (text != nullptr) text[0] = '\0';
    return vtd_blk_req_cmd_read(g, e, cmd_seq, code, arg, byte0, byte1, bytes16);
  }
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b;
  const i32 rc = vtd3_read_buf_low(off + SUB_REQ, b.b, BLK, 0, 0, nullptr);
  if (rc < 0) return rc;
  if (cmd_seq != nullptr) *cmd_seq = dcr_blk_u64(b.b, BLK, 8);
  if (code != nullptr) *code = dcr_blk_u16(b.b, BLK, 16);
  if (arg != nullptr) *arg = dcr_blk_u64(b.b, BLK, 18);
  if (byte0 != nullptr) *byte0 = b.b[26];
  if (byte1 != nullptr) *byte1 = b.b[27];
  if (bytes16 != nullptr) std::memcpy(bytes16, b.b + 28, 16);
  if (text != nullptr) take_text(text, b.b + 44);
  return rc;
}

// cmd_seq stands before e here but after it in vtd3_blk_req_cmd_read. Both are integers and
// convert silently, so swapped arguments still compile.
i32 vtd3_blk_req_cmd_flush(u16 g, u64 cmd_seq, u8 e, u16 code, u64 arg, u8 byte0, u8 byte1, const u8* bytes16,
                           const char* text) {
  if (single_copy()) return vtd_blk_req_cmd_flush(g, cmd_seq, e, code, arg, byte0, byte1, bytes16);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  // The layout is packed: cmd_seq at 8, code at 16, arg at 18, the two single bytes at 26 and 27,
  // the 16 bytes at 28 and the text from 44 to 299. vtd3_blk_req_cmd_read uses the same offsets,
  // so both must change together.
  dcr_blk_put_u64(b.b, 8, cmd_seq);
  dcr_blk_put_u16(b.b, 16, code);
  dcr_blk_put_u64(b.b, 18, arg);
  b.b[26] = byte0;
  b.b[27] = byte1;
  if (bytes16 != nullptr) std::memcpy(b.b + 28, bytes16, 16);
  put_text(b.b + 44, text);
  return ordinary(off + SUB_REQ, &b, VTD3_BLK_KIND_CMD);
}

i32 vtd3_blk_res_cmd_read(u16 g, u8 e, u16* v0, u16* v1, i32* v2, u64* v3) {
  if (single_copy()) return vtd_blk_res_cmd_read(g, e, v0, v1, v2, v3);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b;
  const i32 rc = agreed(off + SUB_RES, &b);
  if (rc != 0) return rc;
  if (v0 != nullptr) *v0 = dcr_blk_u16(b.b, BLK, 8);
  if (v1 != nullptr) *v1 = dcr_blk_u16(b.b, BLK, 10);
  if (v2 != nullptr) *v2 = static_cast<i32>(dcr_blk_u32(b.b, BLK, 12));
  if (v3 != nullptr) *v3 = dcr_blk_u64(b.b, BLK, 16);
  return 0;
}

i32 vtd3_blk_res_cmd_flush(u16 g, u8 e, u16 v0, u16 v1, i32 v2, u64 v3) {
  if (single_copy()) return vtd_blk_res_cmd_flush(g, e, v0, v1, v2, v3);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  dcr_blk_put_u16(b.b, 8, v0);
  dcr_blk_put_u16(b.b, 10, v1);
  dcr_blk_put_u32(b.b, 12, static_cast<u32>(v2));
  dcr_blk_put_u64(b.b, 16, v3);
  return ordinary(off + SUB_RES, &b, 0);
}

i32 vtd3_blk_work_sta_flush(u16 g, u8 e, u32 reserved, u8 value) {
  if (single_copy()) return vtd_blk_work_sta_flush(g, e, reserved, value);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  block b{};
  b.b[8] = value;
  return ordinary(off + SUB_WORK, &b, 0);
}

// n decides what happens to the flags: 0xFF clears them all, a valid endpoint number sets that one
// to 1, and other numbers leave them as they are. value goes into byte 24 whenever the block is
// written.
i32 vtd3_blk_mal_link_lost_flush(u16 g, u8 e, u8 n, u8 value) {
  if (single_copy()) return vtd_blk_mal_link_lost_flush(g, e, n, value);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  // The block is read, changed and written back as one step; without the mutex two callers could
  // each lose the other's flag.
  os_mutex2_enter(&g_vtd_sys.link_mutex);
  block b{};
  i32 rc = 0;
  // Clearing needs no read, because the zeroed block already holds the wanted flags; it therefore
  // works even when the old block cannot be read.
  if (n != 0xFF) {
    rc = agreed(off + SUB_LINK, &b);
    if (rc == 0) {
      // A first flag of 0xFF resets the whole array before the new flag is set. For n = 3 the flag
      // lies at byte 11.
      if (b.b[8] == 0xFF) std::memset(b.b + 8, 0, VTD_MAX_EPS);
      if (n < VTD_MAX_EPS) b.b[8 + n] = 1;
    }
  }
  // After a failed read nothing is written, since the zeroed block would wipe the other endpoints'
  // flags.
  if (rc == 0) {
    b.b[24] = value;
    rc = ordinary(off + SUB_LINK, &b, 0);
  }
  os_mutex2_exit(&g_vtd_sys.link_mutex);
  return rc;
}

i32 vtd3_blk_info_get(u16 g, u8 e, vtd_blk_info* info) {
  if (single_copy()) return vtd_blk_info_get(g, e, info);
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  unit_buf u;
  const i32 rc = vtd3_read_buf(off, u.b, UNIT);
  if (rc != 0 || info == nullptr) return rc;
  fill_blk_info(u.b, info);
  return 0;
}

// Builds the whole unit from zeros and writes it in one call, without a single-copy check. Three
// fields of info are not taken over: the timestamp comes from the block's version, status_text
// becomes empty and the link-lost value at byte 24 is set to 1.
i32 vtd3_blk_info_flush_low(u16 g, u8 e, const vtd_blk_info* info, i32 init) {
  u64 off;
  if (info == nullptr || !ep_unit(g, e, &off)) return -14009;
  unit_buf u;
  std::memset(u.b, 0, UNIT);
  u8* p = u.b;
  p[SUB_INFO + 8] = info->ep_seqno;
  p[SUB_INFO + 9] = info->dcr_seqno;
  std::memcpy(p + SUB_INFO + 10, info->inst_name, 128);
  dcr_blk_put_u64(p, SUB_INFO + 138, info->guid);
  std::memcpy(p + SUB_INFO + 146, &info->write_time, 8);
  p[SUB_INFO + 153] = 0;  // the fraction is always 0
  dcr_blk_put_u16(p, SUB_INFO + 154, info->start_value);
  std::memcpy(p + SUB_INFO + 156, reinterpret_cast<const u8*>(&info->write_time) + 10, 2);
  dcr_blk_put_u32(p, SUB_INFO + 158, info->pid);
  dcr_blk_put_u32(p, SUB_TS + 8, info->sys_status);
  dcr_blk_put_u32(p, SUB_TS + 12, info->vtd_status);
  dcr_blk_put_u32(p, SUB_TS + 504, VTD3_BLK_KIND_TIMESTAMP);
  dcr_blk_put_u64(p, SUB_REQ + 8, ~0ull);
  p[SUB_REQ + 26] = 0xFF;
  p[SUB_REQ + 27] = 0xFF;
  dcr_blk_put_u32(p, SUB_REQ + 504, VTD3_BLK_KIND_CMD);
  dcr_blk_put_u32(p, SUB_RES + 12, 100);
  p[SUB_CRASH + 8] = info->crash_over;
  std::memcpy(p + SUB_LINK + 8, info->link_lost, VTD_MAX_EPS);
  p[SUB_LINK + 24] = 1;
  p[SUB_MASTER + 8] = info->master_ep;
  p[SUB_WORK + 8] = info->work_sta;
  return vtd3_write_buf(off, p, UNIT, init, nullptr);
}

i32 vtd3_blk_info_flush(u16 g, u8 e, const vtd_blk_info* info) { return vtd3_blk_info_flush_low(g, e, info, 1); }

void vtd3_guid_ts_gen(u64 old, u64* out) { vtd_guid_ts_gen(old, out); }

// Takes over an endpoint's record: checks the stored identity, derives a new guid from the old
// one, keeps the old vtd_status and rewrites the whole unit. A negative code from one of the reads
// ends it before anything is written.
i32 vtd3_blk_info_init(struct qzenv* session, u16 g, u8 e, u64* guid_out, u32 sys_status, u32 start_mode,
                       u16 start_value, const char* inst_name) {
  if (single_copy()) return vtd_blk_info_init(g, e, guid_out, sys_status, start_mode, start_value);
  if (guid_out != nullptr) *guid_out = ~0ull;
  u64 off;
  if (!ep_unit(g, e, &off)) return -14009;
  // The expected name as stored: at most 128 bytes, zero-padded.
  u8 want[128] = {};
  if (inst_name != nullptr) std::memcpy(want, inst_name, strnlen(inst_name, sizeof want));
  vtd_blk_info r;
  std::memset(&r, 0, sizeof r);
  u64 old_guid = 0;
  block b;
  i32 rc = vtd3_read_buf_low(off + SUB_INFO, b.b, BLK, 0, 0, nullptr);
  if (rc < 0) return rc;
  if (rc == 0) {
    // The identity is checked only when the copies agree. Both stored numbers must equal e and all
    // 128 name bytes must match, so the comparison is case-sensitive.
    if (b.b[8] != e || b.b[9] != e || std::memcmp(b.b + 10, want, sizeof want) != 0) {
      char stored[129];
      std::memcpy(stored, b.b + 10, 128);
      stored[128] = '\0';
      char expected[129];
      std::memcpy(expected, want, 128);
      expected[128] = '\0';
      OS_EVENT(677, 6, EL_ERROR,
               "VTD check failed, blk_info(ep_seqno:%d, dcr_seqno:%d, inst_name:%s) and inst_info(ep_seqno:%d, "
               "dcr_seqno:%d, inst_name:%s) is not match. Please check ini files.",
               b.b[8], b.b[9], stored, e, e, expected);
      return -14009;
    }
    old_guid = dcr_blk_u64(b.b, BLK, 138);
  }
  // Copies that disagree about the identity: the record starts afresh.
  r.ep_seqno = e;
  r.dcr_seqno = e;
  std::memcpy(r.inst_name, want, sizeof want);
  r.inst_name[128] = '\0';
  rc = vtd3_read_buf_low(off + SUB_TS, b.b, BLK, 0, 0, nullptr);
  if (rc < 0) return rc;
  // Disagreeing copies give no usable status, so SYSHALT is assumed, which also leads to the pause
  // below.
  r.vtd_status = rc == 0 ? dcr_blk_u32(b.b, BLK, 12) : VTD_STATUS_SYSHALT;
  rc = vtd3_read_buf_low(off + SUB_WORK, b.b, BLK, 0, 0, nullptr);
  if (rc < 0) return rc;
  const u8 work = rc == 0 ? b.b[8] : 1;
  u64 guid = 0;
  vtd3_guid_ts_gen(old_guid, &guid);
  if (guid_out != nullptr) *guid_out = guid;
  r.guid = guid;
  r.timestamp = guid;
  r.pid = static_cast<u32>(os_prcs_get_cur_id());
  r.sys_status = sys_status;
  r.start_value = start_value;
  // The pause comes before the rewrite, so the old record stays on the disk during it. It depends
  // on the old status and work byte, which is why both are read first.
  if (r.vtd_status == VTD_STATUS_SYSHALT || (start_mode == 2 && work == 1)) os_thread_sleep_low(2000);
  r.master_ep = 0xFF;
  r.work_sta = 0;
  std::memset(r.link_lost, 0, sizeof r.link_lost);
  r.crash_over = start_mode == 4 ? 0 : 1;
  // Taken after the pause, so the record carries the time of the write and not of the call.
  r.write_time = qztime_now(session, 0);
  return vtd3_blk_info_flush_low(g, e, &r, 0);
}

// ---- group blocks ----------------------------------------------------------------------

i32 vtd3_group_eps_read(u16 g, u8* byte0, u8* byte1, u8* bytes16, u8* byte2, u64* value) {
  if (single_copy()) return vtd_group_eps_read(g, byte0, byte1, bytes16, byte2, value);
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  block b;
  const i32 rc = agreed(off + GRP_EPS, &b);
  if (rc != 0) return rc;
  if (byte0 != nullptr) *byte0 = b.b[8];
  if (byte1 != nullptr) *byte1 = b.b[9];
  if (byte2 != nullptr) *byte2 = b.b[10];
  // On disk byte2 and value come before the 16 bytes, unlike the parameter order: 11 + 8 = 19.
  if (value != nullptr) *value = dcr_blk_u64(b.b, BLK, 11);
  if (bytes16 != nullptr) std::memcpy(bytes16, b.b + 19, 16);
  return 0;
}

i32 vtd3_group_eps_flush_low(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value, i32 init) {
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  block b{};
  b.b[8] = byte0;
  b.b[9] = byte1;
  b.b[10] = byte2;
  dcr_blk_put_u64(b.b, 11, value);
  if (bytes16 != nullptr) std::memcpy(b.b + 19, bytes16, 16);
  return write_low(off + GRP_EPS, &b, init);
}

i32 vtd3_group_eps_flush(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value) {
  if (single_copy()) return vtd_group_eps_flush(g, byte0, byte1, bytes16, byte2, value);
  return vtd3_group_eps_flush_low(g, byte0, byte1, bytes16, byte2, value, 0);
}

i32 vtd3_group_stas_read(u16 g, u8* status0, u8* status1) {
  if (single_copy()) return vtd_group_stas_read(g, status0, status1);
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  block b;
  const i32 rc = agreed(off + GRP_STAS, &b);
  if (rc != 0) return rc;
  if (status0 != nullptr) *status0 = b.b[8];
  if (status1 != nullptr) *status1 = b.b[9];
  return 0;
}

i32 vtd3_group_stas_flush_low(u16 g, u8 status0, u8 status1, i32 init) {
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  block b{};
  b.b[8] = status0;
  b.b[9] = status1;
  return write_low(off + GRP_STAS, &b, init);
}

i32 vtd3_group_stas_flush(u16 g, u8 status0, u8 status1) {
  if (single_copy()) return vtd_group_stas_flush(g, status0, status1);
  return vtd3_group_stas_flush_low(g, status0, status1, 0);
}

// With strict 0 the first problem is reported to the caller. Otherwise a failed read halts at
// once, while values out of range are read again, up to six reads with five pauses between them,
// before the halt.
i32 vtd3_group_binfo_read(u16 g, u16* type, u8* n_ep, i32 strict) {
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  for (u32 attempt = 1;; ++attempt) {
    block b;
    const i32 rc = agreed(off + GRP_BINFO, &b);
    if (rc != 0) {
      if (strict == 0) return rc;
      aq_fprintf_inner(stderr, "vtd_group_init read buf failed, please check and retry\n");
      os_halt("vtd_group_init read buf failed, please check and retry", -4601);
    }
    bool bad = false;
    // A null pointer skips that field's check. The outputs are written before they are checked, so
    // they can hold a bad value when the result is not 0.
    if (type != nullptr) {
      *type = dcr_blk_u16(b.b, BLK, 8);
      if (*type < 2 || *type > 4) {
        elog_report_binary(b.b, BLK, nullptr);
        event_609(g, "group_type");
        bad = true;
      }
    }
    if (n_ep != nullptr) {
      *n_ep = b.b[10];
      if (*n_ep < 1 || *n_ep > VTD_MAX_EPS) {
        event_609(g, "seqno");
        bad = true;
      }
    }
    if (!bad) return 0;
    if (strict == 0) return -14009;
    if (attempt >= 6) {
      aq_fprintf_inner(stderr, "vtd_group_init check group info failed, please check and retry\n");
      os_halt("vtd_group_init check group info failed, please check and retry", -14009);
    }
    os_thread_sleep_low(200);
  }
}

i32 vtd3_group_binfo_flush(u16 g, u16 type, u8 n_ep) {
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  block b{};
  dcr_blk_put_u16(b.b, 8, type);
  b.b[10] = n_ep;
  return write_low(off + GRP_BINFO, &b, 1);
}

// The whole group unit in one initialisation write: its five unused blocks
// get their version and checksum too, so the unit can be read in one piece
// together with its endpoints' units.
i32 vtd3_group_hdr_flush(const vtd_group_info* info) {
  if (info == nullptr) return -14009;
  u64 off;
  if (!grp_unit(info->group_no, &off)) return -14008;
  unit_buf u;
  std::memset(u.b, 0, UNIT);
  u8* p = u.b;
  p[GRP_EPS + 8] = info->eps_byte0;
  p[GRP_EPS + 9] = info->eps_byte1;
  p[GRP_EPS + 10] = info->eps_byte2;
  dcr_blk_put_u64(p, GRP_EPS + 11, info->eps_u64);
  std::memcpy(p + GRP_EPS + 19, info->eps_bytes, 16);
  p[GRP_STAS + 8] = info->status0;
  p[GRP_STAS + 9] = info->status1;
  dcr_blk_put_u16(p, GRP_BINFO + 8, info->type);
  p[GRP_BINFO + 10] = info->n_ep;
  return vtd3_write_buf(off, p, UNIT, 1, nullptr);
}

namespace {

// The group unit and its endpoints' units in one checked read.  The
// endpoint count comes from the record (set by the group set-up).  The
// record is filled when the read gives 0, and also on 100 (copies
// disagree) with fill_on_disagree.  0, 100 or a negative code.
i32 group_units_read(u16 g, vtd_group_info* info, bool fill_on_disagree) {
  u64 off;
  if (!grp_unit(g, &off)) return -14008;
  if (info == nullptr || info->n_ep > VTD_MAX_EPS) return -14009;
  // With n_ep 2 this is 3 units, 12288 bytes. The limit on n_ep above keeps the loop below inside
  // the eps table.
  const u32 len = (static_cast<u32>(info->n_ep) + 1u) * UNIT;
  // The spare 512 bytes let p move up to a block boundary without losing room at the end; the free
  // must therefore use heap, not p.
  void* heap = os_malloc(static_cast<u64>(len) + BLK);
  if (heap == nullptr) return -503;
  u8* p = vtd3_align(heap);
  const i32 rc = vtd3_read_buf_low(off, p, len, 0, 0, nullptr);
  if (rc == 0 || (rc > 0 && fill_on_disagree)) {
    info->eps_byte0 = p[GRP_EPS + 8];
    info->eps_byte1 = p[GRP_EPS + 9];
    info->eps_byte2 = p[GRP_EPS + 10];
    info->eps_u64 = dcr_blk_u64(p, UNIT, GRP_EPS + 11);
    std::memcpy(info->eps_bytes, p + GRP_EPS + 19, 16);
    info->status0 = p[GRP_STAS + 8];
    info->status1 = p[GRP_STAS + 9];
    // Endpoint e begins at unit 1 + e of the buffer, since its unit follows the group unit on
    // disk. The record's type and n_ep are not refreshed here.
    for (u8 e = 0; e < info->n_ep; ++e) fill_blk_info(p + static_cast<size_t>(1u + e) * UNIT, &info->eps[e]);
    info->group_no = g;
  }
  os_free(heap);
  return rc;
}

}  // namespace

// Fills the record even when the copies disagree and then returns the positive code, unlike
// vtd3_group_info_get_ex. In the multi-copy file info->n_ep must already be set.
i32 vtd3_group_info_get(u16 g, vtd_group_info* info) {
  if (single_copy()) return vtd_group_info_get(g, info);
  return group_units_read(g, info, true);
}

// The caller sets *refresh to 1 to have type and endpoint count read again first; it goes back to
// 0 once they are taken over. Otherwise the count already in info decides how much is read.
i32 vtd3_group_info_get_ex(u16 g, vtd_group_info* info, i32* refresh) {
  if (info == nullptr) return -14009;
  if (single_copy()) {
    const i32 rc = vtd_group_info_get(g, info);
    if (rc == 0 && refresh != nullptr) *refresh = 0;
    return rc;
  }
  if (refresh != nullptr && *refresh == 1) {
    // Type and count go into the record only when both pass their checks,
    // so a record never carries a count its endpoint table cannot hold.
    u16 type = 0;
    u8 n_ep = 0;
    const i32 rc = vtd3_group_binfo_read(g, &type, &n_ep, 0);
    OS_ELOG(2, "vtd3_group_info_get_ex grp_seq:%d n_ep:%d code:%d", g, n_ep, rc);
    if (rc < 0) return rc;
    info->type = type;
    info->n_ep = n_ep;
    *refresh = 0;
  }
  return group_units_read(g, info, false);
}

// A group number outside the stored count halts, whatever strict says. Only number, type and
// endpoint count are read here; the status and endpoint records come later from the info getters,
// which need that count.
i32 vtd3_group_init(u16 g, vtd_group_info* info, i32 strict) {
  if (single_copy()) return vtd_group_init(g, info, strict);
  if (info == nullptr) return -14009;
  std::memset(info, 0, sizeof *info);
  u16 n = 0;
  if (vtd3_n_group_get(&n) != 0 || g >= n) {
    aq_fprintf_inner(stderr, "vtd3_group_init check group seq failed, please check and retry\n");
    os_halt("vtd3_group_init check group seq failed, please check and retry", -14009);
  }
  info->group_no = g;
  if (vtd3_group_binfo_read(g, &info->type, &info->n_ep, strict) != 0 && strict == 1) {
    aq_fprintf_inner(stderr, "vtd3_group_init check group info failed, please check and retry\n");
    os_halt("vtd3_group_init check group info failed, please check and retry", -14009);
  }
  vtd_group_info_clear_eps(info);
  return 0;
}

// ---- header and failure versions -------------------------------------------------------

i32 vtd3_n_group_get(u16* n_out) {
  // 0xFFFF means that the count has not been read yet. A failed read leaves it that way, so the
  // next call tries again.
  if (g_vtd_sys.n_group_cache == 0xFFFF) {
    block b;
    const i32 rc = vtd3_read_buf(0, b.b, BLK);
    if (rc != 0) return rc;
    g_vtd_sys.n_group_cache = dcr_blk_u16(b.b, BLK, 25);
  }
  if (n_out != nullptr) *n_out = g_vtd_sys.n_group_cache;
  return 0;
}

i32 vtd3_n_group_set(u16 n) {
  // A multi-copy voting file holds three groups; the whole header is
  // written at once, so it is never left with only its count valid.
  if (n < 1 || n > MULTI_GROUPS) return -14008;
  block b;
  build_header(&b, n);
  const i32 rc = vtd3_write_buf(0, b.b, BLK, 1, nullptr);
  if (rc == 0) g_vtd_sys.n_group_cache = n;
  return rc;
}

// Rewrites the header from the cached count without reading the disk. An unread count is stored as
// 0, which vtd3_hdr_check_checksum refuses, so the cache should be filled first.
i32 vtd3_hdr_set_checksum(void) {
  block b;
  build_header(&b, g_vtd_sys.n_group_cache == 0xFFFF ? 0 : g_vtd_sys.n_group_cache);
  return vtd3_write_buf(0, b.b, BLK, 1, nullptr);
}

i32 vtd3_hdr_check_checksum(void) {
  block b;
  const i32 rc = vtd3_read_buf(0, b.b, BLK);
  if (rc != 0) return rc;
  if (dcr_blk_u16(b.b, BLK, 25) == 0) {
    aq_fprintf_inner(stderr, "Vote disk check n_group:[0] failed, please check and try again.\n");
    return -13217;
  }
  // The signature is compared only when the number at byte 13 is 258, and without regard to case.
  if (dcr_blk_u32(b.b, BLK, 13) == 258 && strncasecmp(reinterpret_cast<const char*>(b.b + 8), "VTDSK", 5) != 0) {
    aq_fprintf_inner(stderr, "Vote disk check sig failed, please check and try again.\n");
    return -13217;
  }
  return 0;
}

i32 vtd3_other_info_init(void) {
  // The two failure-version blocks lie side by side (0x34000 + 0x200 = 0x34200), so one write of
  // 1024 bytes sets the values of all groups to 0.
  alignas(512) u8 z[2 * BLK] = {};
  return vtd3_write_buf(FAIL_VER_OFF, z, sizeof z, 1, nullptr);
}

// The two sets of values share their helpers and differ only in the block. For a bad group number
// the getters give -1 and the setters -14008.
i32 vtd3_grp_fail_ver_get(u16 g) { return fail_ver_get(FAIL_VER_OFF, g); }
i32 vtd3_grp_pre_fail_ver_get(u16 g) { return fail_ver_get(PRE_FAIL_VER_OFF, g); }
i32 vtd3_grp_fail_ver_set(u16 g, i32 value) { return fail_ver_set(FAIL_VER_OFF, g, value); }
i32 vtd3_grp_pre_fail_ver_set(u16 g, i32 value) { return fail_ver_set(PRE_FAIL_VER_OFF, g, value); }

// ---- names -----------------------------------------------------------------------------

void vtd3_cmd_str_get(u16 code, char* out) {
  // Codes 18 and 36 are named here and the others by vtd_cmd_str_get. out must hold at least 25
  // bytes.
  if (code == 18) (void)std::snprintf(out, 25, "PRE SUSPEND");
  else if (code == 36) (void)std::snprintf(out, 25, "SELF_LINK_CHECK");
  else vtd_cmd_str_get(code, out);
}

const char* vtd3_ep_status_to_str(u32 status) { return vtd_ep_status_to_str(status); }
const char* vtd3_status_str_get(u32 status) { return vtd_status_str_get(status); }
