// Block accessors of the single-copy voting disk: endpoint sub-blocks,
// group blocks, whole endpoint and group records, endpoint start, and the
// names of codes and statuses.
#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_file_internal.h"
#include "os/os_print.h"
#include "qz/util.h"
#include "vtdsk_dll/vtd_blocks.h"
#include "vtdsk_dll/vtd_disk.h"

namespace {

// Reads and writes the records of the single-copy voting disk. An endpoint's block is split into
// 512-byte sub-blocks, so one part can be replaced without touching its neighbours, and group data
// is split the same way. The narrow flush calls mostly build a zeroed sub-block and write it
// whole, so they need every field of it from the caller, while the full-record calls move the
// entire endpoint block at once. Errors from the disk layer are passed up unchanged, and the name
// lookups at the end touch no disk.
constexpr u32 BLK = 512;
// Byte offsets inside an endpoint block. Each is a multiple of 512, so a sub-block is exactly one
// BLK transfer.
enum : u32 { SUB_INFO = 0, SUB_TS = 512, SUB_REQ = 1024, SUB_RES = 1536, SUB_CRASH = 2048, SUB_LINK = 2560,
             SUB_MASTER = 3072, SUB_WORK = 3584 };
// Offsets from the start of a group's area, likewise on 512-byte boundaries.
enum : u32 { GRP_EPS = 1024, GRP_STAS = 1536, GRP_BINFO = 2048 };

// Aligned to its own size, so buffers on the stack begin on a 512-byte boundary when they go to
// the disk layer.
struct alignas(512) block {
  u8 b[BLK];
};

i32 read_sub(u16 g, u8 e, u32 sub, block* out) { return vtd_read_buf(vtd_area(vtd_ep_off(g, e) + sub), out->b, BLK); }
i32 write_sub(u16 g, u8 e, u32 sub, const block* in) { return vtd_write_buf(vtd_area(vtd_ep_off(g, e) + sub), in->b, BLK); }
i32 read_grp(u16 g, u32 at, block* out) { return vtd_read_buf(vtd_area(vtd_grp_off(g) + at), out->b, BLK); }
i32 write_grp(u16 g, u32 at, const block* in) { return vtd_write_buf(vtd_area(vtd_grp_off(g) + at), in->b, BLK); }

// Copies up to the first zero byte, the field width or room - 1 characters, whichever comes first,
// and always terminates. "ABCDEF" with room 4 gives "ABC". The room must be at least 1.
void text_out(char* dst, size_t room, const u8* src, size_t width) {
  size_t n = 0;
  while (n < width && n + 1 < room && src[n] != 0) ++n;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The fields of an 8 KiB endpoint block.
void blk_fill(const u8* p, vtd_blk_info* r) {
  std::memset(r, 0, sizeof *r);
  r->ep_seqno = p[SUB_INFO + 0];
  r->dcr_seqno = p[SUB_INFO + 1];
  text_out(r->inst_name, sizeof r->inst_name, p + SUB_INFO + 2, 128);
  // The name fills bytes 2 to 129, so the guid begins at 130, off any natural boundary, and is
  // read through the helpers. Bytes 140 and 141 belong to no field here.
  r->guid = dcr_blk_u64(p, VTD_EP_BLK_SIZE, SUB_INFO + 130);
  r->start_value = dcr_blk_u16(p, VTD_EP_BLK_SIZE, SUB_INFO + 138);
  r->pid = dcr_blk_u32(p, VTD_EP_BLK_SIZE, SUB_INFO + 142);
  r->timestamp = dcr_blk_u64(p, VTD_EP_BLK_SIZE, SUB_TS);
  r->sys_status = dcr_blk_u32(p, VTD_EP_BLK_SIZE, SUB_TS + 8);
  r->vtd_status = dcr_blk_u32(p, VTD_EP_BLK_SIZE, SUB_TS + 12);
  // Any stored value other than 1 reads as 0.
  r->crash_over = p[SUB_CRASH] == 1 ? 1 : 0;
  // Only 0 and 1 are meaningful marks; a larger byte such as 0xFF reads as 0.
  for (int i = 0; i < VTD_MAX_EPS; ++i) r->link_lost[i] = p[SUB_LINK + i] > 1 ? 0 : p[SUB_LINK + i];
  r->link_lost_value = p[SUB_LINK + 16];
  r->master_ep = p[SUB_MASTER];
  r->work_sta = p[SUB_WORK];
}

// Puts a request into its idle form, using the layout of vtd_blk_req_cmd_flush: sequence number
// all ones, and both single bytes 0xFF. The other bytes are left as they are, so the caller must
// have zeroed them.
void req_reset(u8* q) {
  dcr_blk_put_u64(q, 0, ~0ull);
  q[18] = 0xFF;
  q[19] = 0xFF;
}

// Offset 4 is the field that vtd_blk_res_cmd_read returns as v2.
void res_reset(u8* q) { dcr_blk_put_u32(q, 4, 100); }

void event_609(u16 g, const char* what) { OS_EVENT(609, 2, EL_ERROR, "Group %d check %s failed", g, what); }

}  // namespace

// The output is written only after a successful read and may be null when just the read matters.
i32 vtd_blk_timestamp_read(u16 g, u8 e, u64* timestamp) {
  block b;
  const i32 rc = read_sub(g, e, SUB_TS, &b);
  if (rc == 0 && timestamp != nullptr) *timestamp = dcr_blk_u64(b.b, BLK, 0);
  return rc;
}

// Timestamp and both statuses share one sub-block that is replaced as a whole, so a caller that
// wants to change one of them must pass the current values of the others.
i32 vtd_blk_timestamp_flush(u16 g, u8 e, u64 timestamp, u32 sys_status, u32 vtd_status) {
  block b{};
  dcr_blk_put_u64(b.b, 0, timestamp);
  dcr_blk_put_u32(b.b, 8, sys_status);
  dcr_blk_put_u32(b.b, 12, vtd_status);
  return write_sub(g, e, SUB_TS, &b);
}

i32 vtd_blk_master_ep_read(u16 g, u8 e, u8* master_ep) {
  block b;
  const i32 rc = read_sub(g, e, SUB_MASTER, &b);
  if (rc == 0 && master_ep != nullptr) *master_ep = b.b[0];
  return rc;
}

i32 vtd_blk_master_ep_flush(u16 g, u8 e, u8 master_ep) {
  block b{};
  b.b[0] = master_ep;
  return write_sub(g, e, SUB_MASTER, &b);
}

i32 vtd_blk_crash_over_read(u16 g, u8 e, u8* crash_over) {
  block b;
  const i32 rc = read_sub(g, e, SUB_CRASH, &b);
  if (rc == 0 && crash_over != nullptr) *crash_over = b.b[0] == 1 ? 1 : 0;
  return rc;
}

// Stores the byte as given, but readers report anything except 1 as 0.
i32 vtd_blk_crash_over_flush(u16 g, u8 e, u8 crash_over) {
  block b{};
  b.b[0] = crash_over;
  return write_sub(g, e, SUB_CRASH, &b);
}

// Fields are packed without gaps: sequence in bytes 0 to 7, code in 8 and 9, argument in 10 to 17,
// the two single bytes at 18 and 19, then 16 bytes up to 35. Any output may be null, and none is
// touched when the read fails.
i32 vtd_blk_req_cmd_read(u16 g, u8 e, u64* cmd_seq, u16* code, u64* arg, u8* byte0, u8* byte1, u8* bytes16) {
  block b;
  const i32 rc = read_sub(g, e, SUB_REQ, &b);
  if (rc != 0) return rc;
  if (cmd_seq != nullptr) *cmd_seq = dcr_blk_u64(b.b, BLK, 0);
  if (code != nullptr) *code = dcr_blk_u16(b.b, BLK, 8);
  if (arg != nullptr) *arg = dcr_blk_u64(b.b, BLK, 10);
  if (byte0 != nullptr) *byte0 = b.b[18];
  if (byte1 != nullptr) *byte1 = b.b[19];
  if (bytes16 != nullptr) std::memcpy(bytes16, b.b + 20, 16);
  return 0;
}

// Note the order of arguments: the sequence number stands between group and endpoint, unlike in
// the read. A null bytes16 leaves those 16 bytes zero.
i32 vtd_blk_req_cmd_flush(u16 g, u64 cmd_seq, u8 e, u16 code, u64 arg, u8 byte0, u8 byte1, const u8* bytes16) {
  block b{};
  dcr_blk_put_u64(b.b, 0, cmd_seq);
  dcr_blk_put_u16(b.b, 8, code);
  dcr_blk_put_u64(b.b, 10, arg);
  b.b[18] = byte0;
  b.b[19] = byte1;
  if (bytes16 != nullptr) std::memcpy(b.b + 20, bytes16, 16);
  return write_sub(g, e, SUB_REQ, &b);
}

// Uses bytes 0, 2, 4 and 8 for v0 to v3. v2 passes through an unsigned word without losing its
// sign: -1 is stored as 0xFFFFFFFF and comes back as -1.
i32 vtd_blk_res_cmd_read(u16 g, u8 e, u16* v0, u16* v1, i32* v2, u64* v3) {
  block b;
  const i32 rc = read_sub(g, e, SUB_RES, &b);
  if (rc != 0) return rc;
  if (v0 != nullptr) *v0 = dcr_blk_u16(b.b, BLK, 0);
  if (v1 != nullptr) *v1 = dcr_blk_u16(b.b, BLK, 2);
  if (v2 != nullptr) *v2 = static_cast<i32>(dcr_blk_u32(b.b, BLK, 4));
  if (v3 != nullptr) *v3 = dcr_blk_u64(b.b, BLK, 8);
  return 0;
}

// Replaces the complete answer, so no value from an earlier one remains.
i32 vtd_blk_res_cmd_flush(u16 g, u8 e, u16 v0, u16 v1, i32 v2, u64 v3) {
  block b{};
  dcr_blk_put_u16(b.b, 0, v0);
  dcr_blk_put_u16(b.b, 2, v1);
  dcr_blk_put_u32(b.b, 4, static_cast<u32>(v2));
  dcr_blk_put_u64(b.b, 8, v3);
  return write_sub(g, e, SUB_RES, &b);
}

i32 vtd_blk_work_sta_flush(u16 g, u8 e, u32 reserved, u8 value) {
  (void)reserved;
  block b{};
  b.b[0] = value;
  return write_sub(g, e, SUB_WORK, &b);
}

// Marks endpoint n as lost and stores value beside the marks. It has to read the sub-block first
// to keep the marks already there, and the mutex keeps two threads from overwriting each other's
// mark. With marks 0 1 0 0, n = 3 gives 0 1 0 1.
i32 vtd_blk_mal_link_lost_flush(u16 g, u8 e, u8 n, u8 value) {
  os_mutex2_enter(&g_vtd_link_mutex);
  block b;
  i32 rc = read_sub(g, e, SUB_LINK, &b);
  if (rc == 0) {
    // 0xFF in the first byte means the marks were never set up, and n = 0xFF asks for a clean
    // slate; both start from all zeros.
    if (b.b[0] == 0xFF || n == 0xFF) std::memset(b.b, 0, VTD_MAX_EPS);
    if (n != 0xFF && n < VTD_MAX_EPS) b.b[n] = 1;
    b.b[16] = value;
    rc = write_sub(g, e, SUB_LINK, &b);
  }
  os_mutex2_exit(&g_vtd_link_mutex);
  return rc;
}

// Fetches the whole endpoint block in one transfer, so the parts in info come from a single read
// call and not from one call per sub-block.
i32 vtd_blk_info_get(u16 g, u8 e, vtd_blk_info* info) {
  static_assert(VTD_EP_BLK_SIZE <= 8192, "endpoint block on the stack");
  struct alignas(512) {
    u8 b[VTD_EP_BLK_SIZE];
  } blk;
  const i32 rc = vtd_read_buf(vtd_area(vtd_ep_off(g, e)), blk.b, VTD_EP_BLK_SIZE);
  if (rc == 0 && info != nullptr) blk_fill(blk.b, info);
  return rc;
}

// Writes the full endpoint block from info. This also wipes any request or answer stored there, as
// both are put back to their idle form.
i32 vtd_blk_info_flush(u16 g, u8 e, const vtd_blk_info* info) {
  if (info == nullptr) return -14009;
  struct alignas(512) {
    u8 b[VTD_EP_BLK_SIZE];
  } blk;
  std::memset(blk.b, 0, sizeof blk.b);
  u8* p = blk.b;
  p[SUB_INFO + 0] = info->ep_seqno;
  p[SUB_INFO + 1] = info->dcr_seqno;
  // Copies the fixed field width, not just the text, so inst_name must hold at least 128 readable
  // bytes.
  std::memcpy(p + SUB_INFO + 2, info->inst_name, 128);
  dcr_blk_put_u64(p, SUB_INFO + 130, info->guid);
  dcr_blk_put_u16(p, SUB_INFO + 138, info->start_value);
  dcr_blk_put_u32(p, SUB_INFO + 142, info->pid);
  dcr_blk_put_u64(p, SUB_TS, info->timestamp);
  dcr_blk_put_u32(p, SUB_TS + 8, info->sys_status);
  dcr_blk_put_u32(p, SUB_TS + 12, info->vtd_status);
  req_reset(p + SUB_REQ);
  res_reset(p + SUB_RES);
  p[SUB_CRASH] = info->crash_over;
  std::memcpy(p + SUB_LINK, info->link_lost, VTD_MAX_EPS);
  // Written as 1 whatever link_lost_value in info holds.
  p[SUB_LINK + 16] = 1;
  p[SUB_MASTER] = info->master_ep;
  p[SUB_WORK] = info->work_sta;
  return vtd_write_buf(vtd_area(vtd_ep_off(g, e)), p, VTD_EP_BLK_SIZE);
}

// Draws a number from the tick count and two random values until it is neither 0 nor the old one.
// The result is only different, not larger: with an old value of 7, draws of 0 and 7 are repeated
// and 3 is accepted.
void vtd_guid_ts_gen(u64 old, u64* out) {
  u64 v = 0;
  do {
    const double r1 = utl_rand();
    const double r2 = utl_rand();
    const double t = static_cast<double>(qz_get_tick_count());
    v = static_cast<u64>(r1 * t + r2);
  } while (v == 0 || v == old);
  if (out != nullptr) *out = v;
}

// Registers a new start of an endpoint: reads its block, replaces what belongs to the previous run
// and writes it back. The instance name and vtd_status are kept as read. guid_out holds all ones
// if the read or the number check fails, but already has the new value if the final write fails.
i32 vtd_blk_info_init(u16 g, u8 e, u64* guid_out, u32 sys_status, u32 start_mode, u16 start_value) {
  if (guid_out != nullptr) *guid_out = ~0ull;
  vtd_blk_info r;
  i32 rc = vtd_blk_info_get(g, e, &r);
  if (rc != 0) return rc;
  // The block must already carry this endpoint's number; an endpoint never set up on the disk is
  // refused.
  if (r.ep_seqno != e) return -14009;
  u64 guid = 0;
  vtd_guid_ts_gen(r.guid, &guid);
  if (guid_out != nullptr) *guid_out = guid;
  r.guid = guid;
  // The timestamp starts out equal to the new guid, which differs from the previous run's guid.
  r.timestamp = guid;
  r.pid = static_cast<u32>(os_prcs_get_cur_id());
  r.sys_status = sys_status;
  r.start_value = start_value;
  r.master_ep = 0xFF;
  r.work_sta = 0;
  std::memset(r.link_lost, 0, sizeof r.link_lost);
  r.crash_over = start_mode == 4 ? 0 : 1;
  // Sleeps before the write, so the halted state stays on the disk a while longer before this
  // start replaces the block.
  if (r.vtd_status == VTD_STATUS_SYSHALT) os_thread_sleep_low(2000);
  return vtd_blk_info_flush(g, e, &r);
}

// Bytes 0 to 2 hold the three single bytes, 3 to 10 the value and 11 to 26 the byte array. The
// arguments come in another order than the fields on disk, here and in the flush.
i32 vtd_group_eps_read(u16 g, u8* byte0, u8* byte1, u8* bytes16, u8* byte2, u64* value) {
  block b;
  const i32 rc = read_grp(g, GRP_EPS, &b);
  if (rc != 0) return rc;
  if (byte0 != nullptr) *byte0 = b.b[0];
  if (byte1 != nullptr) *byte1 = b.b[1];
  if (byte2 != nullptr) *byte2 = b.b[2];
  if (value != nullptr) *value = dcr_blk_u64(b.b, BLK, 3);
  if (bytes16 != nullptr) std::memcpy(bytes16, b.b + 11, 16);
  return 0;
}

i32 vtd_group_eps_flush(u16 g, u8 byte0, u8 byte1, const u8* bytes16, u8 byte2, u64 value) {
  block b{};
  b.b[0] = byte0;
  b.b[1] = byte1;
  b.b[2] = byte2;
  dcr_blk_put_u64(b.b, 3, value);
  if (bytes16 != nullptr) std::memcpy(b.b + 11, bytes16, 16);
  return write_grp(g, GRP_EPS, &b);
}

i32 vtd_group_stas_read(u16 g, u8* status0, u8* status1) {
  block b;
  const i32 rc = read_grp(g, GRP_STAS, &b);
  if (rc != 0) return rc;
  if (status0 != nullptr) *status0 = b.b[0];
  if (status1 != nullptr) *status1 = b.b[1];
  return 0;
}

i32 vtd_group_stas_flush(u16 g, u8 status0, u8 status1) {
  block b{};
  b.b[0] = status0;
  b.b[1] = status1;
  return write_grp(g, GRP_STAS, &b);
}

// Checks only what the caller asks for: the type must be 2 to 4 and the count 1 to VTD_MAX_EPS.
// The value is handed out before its check, so a bad one still reaches the caller along with
// -14009. After a bad type the count is not stored.
i32 vtd_group_binfo_read(u16 g, u16* type, u8* n_ep) {
  block b;
  const i32 rc = read_grp(g, GRP_BINFO, &b);
  if (rc != 0) return rc;
  const u16 t = dcr_blk_u16(b.b, BLK, 0);
  const u8 n = b.b[2];
  if (type != nullptr) {
    *type = t;
    if (t < 2 || t > 4) {
      event_609(g, "group_type");
      return -14009;
    }
  }
  if (n_ep != nullptr) {
    *n_ep = n;
    if (n < 1 || n > VTD_MAX_EPS) {
      event_609(g, "seqno");
      return -14009;
    }
  }
  return 0;
}

i32 vtd_group_binfo_flush(u16 g, u16 type, u8 n_ep) {
  block b{};
  dcr_blk_put_u16(b.b, 0, type);
  b.b[2] = n_ep;
  return write_grp(g, GRP_BINFO, &b);
}

// Three separate writes that stop at the first failure, so the blocks written before it keep their
// new content.
i32 vtd_group_hdr_flush(const vtd_group_info* info) {
  if (info == nullptr) return -14009;
  i32 rc = vtd_group_binfo_flush(info->group_no, info->type, info->n_ep);
  if (rc == 0)
    rc = vtd_group_eps_flush(info->group_no, info->eps_byte0, info->eps_byte1, info->eps_bytes, info->eps_byte2,
                             info->eps_u64);
  if (rc == 0) rc = vtd_group_stas_flush(info->group_no, info->status0, info->status1);
  return rc;
}

i32 vtd_group_info_get(u16 g, vtd_group_info* info) {
  if (info == nullptr) return -14009;
  // Comes first because the checked endpoint count limits the loop below.
  i32 rc = vtd_group_binfo_read(g, &info->type, &info->n_ep);
  if (rc != 0) return rc;
  // Group blocks and every endpoint block, one endpoint at a time (the
  // whole range would need 132 KiB of buffer).
  rc = vtd_group_eps_read(g, &info->eps_byte0, &info->eps_byte1, info->eps_bytes, &info->eps_byte2, &info->eps_u64);
  if (rc == 0) rc = vtd_group_stas_read(g, &info->status0, &info->status1);
  // Ends at the first failed read; entries from n_ep upwards are not filled in.
  for (u8 e = 0; rc == 0 && e < info->n_ep; ++e) rc = vtd_blk_info_get(g, e, &info->eps[e]);
  info->group_no = g;
  return rc;
}

// Prepares info in memory for setting up a group and writes nothing to disk. A group number
// outside 0 to n - 1 halts the program in either mode. Unusable group data halts it only with
// strict 1; otherwise the work goes on with what was read.
i32 vtd_group_init(u16 g, vtd_group_info* info, i32 strict) {
  if (info == nullptr) return -14009;
  std::memset(info, 0, sizeof *info);
  u16 n = 0;
  if (vtd_n_group_get(&n) != 0 || g >= n) {
    aq_fprintf_inner(stderr, "vtd_group_init check group seq failed, please check and retry\n");
    os_halt("vtd_group_init check group seq failed, please check and retry", -14009);
  }
  info->group_no = g;
  if (vtd_group_binfo_read(g, &info->type, &info->n_ep) != 0 && strict == 1) {
    aq_fprintf_inner(stderr, "vtd_group_init check group info failed, please check and retry\n");
    os_halt("vtd_group_init check group info failed, please check and retry", -14009);
  }
  // Has to follow the read, since the first status depends on the type.
  vtd_group_info_clear_eps(info);
  return 0;
}

// Puts the group's changeable fields into their starting state. info->type must be set beforehand,
// while the type, the count and the group number are kept.
void vtd_group_info_clear_eps(vtd_group_info* info) {
  info->eps_byte0 = 0xFF;
  info->eps_byte1 = 0;
  std::memset(info->eps_bytes, 0xFF, sizeof info->eps_bytes);
  info->eps_byte2 = 0xFF;
  info->eps_u64 = 0;
  info->status0 = info->type == 2 ? 0 : 1;
  info->status1 = 0;
  // Covers every entry of the array, not just the first n_ep, so endpoints added later also start
  // as shut down. Fields not named here, such as guid and pid, keep their values.
  for (auto& ep : info->eps) {
    ep.ep_seqno = 0xFF;
    ep.dcr_seqno = 0xFF;
    ep.inst_name[0] = '\0';
    ep.sys_status = VTD_EP_SHUTDOWN;
    ep.master_ep = 0xFF;
    ep.crash_over = 0;
  }
}

// Codes 0 to 17 index the table directly, so its order must not change. The higher ones have gaps,
// handled by the switch: 21 has a name, while 22 and 36 give the default.
void vtd_cmd_str_get(u16 code, char* out) {
  static const char* const NAMES[] = {"NONE", "EP START", "EP EXIT", "CRASH RECV", "ERROR EP ADD", "EP RECV",
                                      "EP OPEN", "SYS HALT", "SUSPEND EP WORKER THREAD", "RESUME EP WORKER THREAD",
                                      "START NOTIFY", "EP REAL OPEN", "CMD CLEAR", "EP START2", "CONFIG VIP",
                                      "EXTEND_NODE", "DCR_LOAD", "ADJUST MASTER EP"};
  const char* name = "UNKNOW CMD";
  if (code < sizeof NAMES / sizeof NAMES[0]) name = NAMES[code];
  else {
    switch (code) {
      case 20: name = "EP_CRASH"; break;
      case 21: name = "EP_CRASH_STEP2"; break;
      case 33: name = "LINK_CHECK"; break;
      case 34: name = "MOD_DCRV"; break;
      case 35: name = "AUTO_RECOVER"; break;
      case 37: name = "CRASH_ROLLBACK"; break;
      case 38: name = "CRASH_WAKEUP"; break;
      case 39: name = "ONE_NODE_AUTO_RESTART"; break;
      case 40: name = "TRANSFER_MODE"; break;
      case 41: name = "RELOCATE_NODE"; break;
      case 42: name = "SET MASTER CSS"; break;
      case 43: name = "CONFIG VIP"; break;
      default: break;
    }
  }
  // The caller's buffer must have at least 25 bytes. The longest name, "SUSPEND EP WORKER THREAD",
  // has 24 characters and fits exactly with its terminator.
  if (out != nullptr) (void)std::snprintf(out, 25, "%s", name);
}

const char* vtd_ep_status_to_str(u32 status) {
  static const char* const NAMES[] = {"STARTUP", "AFTER_REDO", "MOUNT", "OPEN", "SUSPEND", "SHUTDOWN", "CRASH_RECV"};
  // Numbering starts at 1, so status 1 is entry 0 and status 6 gives "SHUTDOWN"; 0 is invalid.
  return status >= 1 && status <= 7 ? NAMES[status - 1] : "INVALID EP STATUS";
}

const char* vtd_status_str_get(u32 status) {
  switch (status) {
    case 160: return "STARTUP";
    case 161: return "STARTUP2";
    case 169: return "WORKING";
    case 170: return "TO_SHUTDOWN";
    case 171: return "SHUTDOWN";
    case 172: return "SYSHALT";
    case 173: return "STOP";
    case 174: return "ADD_DCRV";
    case 175: return "DEL_DCRV";
    case 176: return "READ_ERR";
    case 177: return "WRITE_ERR";
    default: return "UNKNOWN";
  }
}

// The named types are the same 2 to 4 that vtd_group_binfo_read accepts.
const char* vtd_type_str_get(u16 type) {
  switch (type) {
    case 2: return "CSS";
    case 3: return "ASM";
    case 4: return "DB";
    default: return "UNKNOWN";
  }
}
