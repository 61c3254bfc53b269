// The control-file image: its size, checksum, builder and bounded parser,
// and the record's allocation and release.
#include "cfg_dll/ctl/ctl_image.h"

#include <stdlib.h>
#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include <cstring>

#include "os/qz_rd.h"
#include "qz/elog.h"
#include "qz/os.h"

namespace {

// Fields sit at odd offsets such as 135 and 139, so these loads and stores go byte by byte instead
// of through a wider pointer. The low byte comes first: 0x34 0x12 reads as 0x1234 whatever the
// host's byte order.
inline u16 ld16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
inline u32 ld32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}
inline u64 ld64(const u8* p) { return static_cast<u64>(ld32(p)) | (static_cast<u64>(ld32(p + 4)) << 32); }
// Keeps the low 16 bits and drops the rest, so a count of 65,536 would be stored as 0. The builder
// does no range check of its own; ctl_image_check_record refuses such counts.
inline void st16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
inline void st32(u8* p, u32 v) {
  st16(p, v);
  st16(p + 2, v >> 16);
}
inline void st64(u8* p, u64 v) {
  st32(p, static_cast<u32>(v));
  st32(p + 4, static_cast<u32>(v >> 32));
}

// Copies a fixed text field of `width` bytes into a terminated buffer.
void take_text(char* dst, const u8* src, u32 width) {
  // A field filled to its last byte holds no zero. All `width` bytes are then copied and the
  // terminator goes after them, so dst needs width + 1 bytes.
  const void* nul = std::memchr(src, 0, width);
  const u32 n = nul == nullptr ? width : static_cast<u32>(static_cast<const u8*>(nul) - src);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Adds neither terminator nor padding: the rest of the field keeps what the buffer held. Hence the
// builder needs a zeroed buffer, or take_text would read stale bytes after a short name.
void put_text(u8* dst, const char* src, u32 width) { std::memcpy(dst, src, strnlen(src, width)); }

// Extension bytes as stored: a record whose extension has length 0 is
// written with all 148 bytes, as a reader takes a stored 0.
u32 ext_len_of(const ctl_ts* ts) {
  // An empty text means no extension, whatever ext_len says. The size calculation and both passes
  // of the builder share this answer; if they differed, the offsets of later records would shift.
  if (ts->ext_text[0] == '\0') return 0;
  return ts->ext_len == 0 || ts->ext_len > CTL_EXT_MAX ? CTL_EXT_MAX : ts->ext_len;
}

// The second byte is read only when the first matched, so an empty string is fine. The result
// decides whether six more bytes follow an hts entry, so builder and parser have to use the same
// test.
bool is_dfs_path(const char* p) { return p[0] == '$' && p[1] == '/'; }

u32 hts_path_len(const ctl_hts* h, u32 i) { return static_cast<u32>(strnlen(h->paths[i], 256)); }

void put_time(u8* p, const qztime* t) { (void)qztime_to_org_fmt(t, p); }

bool read_time(qz_rd* r, qztime* out) {
  const u8* p = nullptr;
  if (!qz_rd_view(r, 12, &p)) return false;
  (void)qztime_from_org_fmt(p, out);
  return true;
}

// Times of one item: from the time part, or the read's time.
bool item_times(qz_rd* tr, bool has_times, const qztime* now, qztime* crt, qztime* mod) {
  // Without a time part the cursor is left alone. With one, 24 bytes are consumed, creation time
  // first, so callers must ask for items in the order ctl_write_crt_modify_time_info writes them.
  if (!has_times) {
    *crt = *now;
    *mod = *now;
    return true;
  }
  return read_time(tr, crt) && read_time(tr, mod);
}

template <typename T>
void append(T** first, T** last, T* item) {
  // A null *last is the test for an empty list, which zeroed records start with. Adding at the
  // tail keeps the stored order, and the time and path parts are matched to their items by that
  // order alone.
  item->next = nullptr;
  if (*last == nullptr) {
    *first = item;
  } else {
    (*last)->next = item;
  }
  *last = item;
}

}  // namespace

// ---- Allocation ------------------------------------------------------------

QZ_API void* ctl_mem_alloc(u64 size) {
  if (size == 0) return nullptr;
  // Zeroed memory is part of the contract: new records rely on it for null list heads, zero counts
  // and empty texts.
  return calloc(1, size);
}

QZ_API void ctl_mem_free(void* p) { free(p); }

u8* ctl_aligned_alloc(u64 size) {
  void* p = nullptr;
  // Rounds up to whole 512-byte blocks: 513 becomes 1,024, and 0 still gets one block. Unlike
  // ctl_mem_alloc, this does not clear the memory.
  const u64 rounded = (size + 511u) & ~static_cast<u64>(511u);
  if (posix_memalign(&p, 512, rounded == 0 ? 512 : rounded) != 0) return nullptr;
  return static_cast<u8*>(p);
}

void ctl_aligned_free(u8* p) { free(p); }

ctl_ts* ctl_ts_new(void) { return static_cast<ctl_ts*>(ctl_mem_alloc(sizeof(ctl_ts))); }
ctl_fil* ctl_fil_new(void) { return static_cast<ctl_fil*>(ctl_mem_alloc(sizeof(ctl_fil))); }
ctl_huge_path* ctl_hp_new(void) { return static_cast<ctl_huge_path*>(ctl_mem_alloc(sizeof(ctl_huge_path))); }

ctl_hts* ctl_hts_new(u32 n_slot) {
  auto* h = static_cast<ctl_hts*>(ctl_mem_alloc(sizeof(ctl_hts)));
  if (h == nullptr || n_slot == 0) return h;
  // One block holds n_slot pointers, then n_slot slots of 257 bytes (256 for a path, one for its
  // terminator). With two slots and 8-byte pointers the paths start at bytes 16 and 273.
  auto* block = static_cast<u8*>(ctl_mem_alloc(static_cast<u64>(n_slot) * (sizeof(char*) + 257u)));
  if (block == nullptr) {
    ctl_mem_free(h);
    return nullptr;
  }
  h->paths = reinterpret_cast<char**>(block);
  char* slots = reinterpret_cast<char*>(block + static_cast<u64>(n_slot) * sizeof(char*));
  for (u32 i = 0; i < n_slot; ++i) h->paths[i] = slots + static_cast<u64>(i) * 257u;
  h->n_slot = n_slot;
  return h;
}

void ctl_hts_free(ctl_hts* h) {
  if (h == nullptr) return;
  // Releases the pointers and the path texts together, as both lie in this block; a single
  // paths[i] must not be freed. With no slots the pointer is null, which free accepts.
  ctl_mem_free(h->paths);
  ctl_mem_free(h);
}

bool ctl_num_word(const char* word, i64 lo, i64 hi, i64* out) {
  // strtoll leaves errno alone on success, so an earlier ERANGE has to be cleared first. Trailing
  // text is ignored: "12x" gives 12, and a word without digits gives 0, which passes if 0 is in
  // range.
  errno = 0;
  const long long v = std::strtoll(word, nullptr, 10);
  if (errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

void ctl_copy_text(char* dst, const char* src, u32 cap) {
  if (src == nullptr) {
    dst[0] = '\0';
    return;
  }
  // cap must be at least 1, or cap - 1 wraps. Longer text is cut without notice, so callers that
  // must not lose bytes check the length beforehand.
  const size_t n = strnlen(src, cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

qztime ctl_time_or_now(qzenv* ctx, const qztime* t) { return t != nullptr ? *t : qztime_now(ctx, 0); }

QZ_API ctl_info* ctl_info_create(void) {
  auto* info = static_cast<ctl_info*>(ctl_mem_alloc(sizeof(ctl_info)));
  if (info == nullptr) qz_sys_halt("out of memory", -503);
  info->n_copy = 1;
  return info;
}

QZ_API void ctl_fil_destory(ctl_fil* fil, i32 del) {
  if (fil == nullptr) return;
  // Any value other than 1 leaves the disk alone. The record is freed even if a deletion fails,
  // and it is not unlinked here, so a caller that removes a single file has to repair the list
  // first.
  if (del == 1) {
    (void)os_file_delete(fil->path);
    if (fil->mirror_path[0] != '\0') (void)os_file_delete(fil->mirror_path);
  }
  ctl_mem_free(fil);
}

QZ_API void ctl_huge_path_destory(ctl_huge_path* hp, i32 del) {
  if (hp == nullptr) return;
  if (del == 1) (void)os_dir_delete_ex(hp->path);
  ctl_mem_free(hp);
}

QZ_API void ctl_ts_destory(ctl_ts* ts, i32 del_files, i32 del_dirs) {
  if (ts == nullptr) return;
  for (ctl_fil* f = ts->file_first; f != nullptr;) {
    ctl_fil* next = f->next;
    ctl_fil_destory(f, del_files);
    f = next;
  }
  for (ctl_huge_path* h = ts->hp_first; h != nullptr;) {
    ctl_huge_path* next = h->next;
    ctl_huge_path_destory(h, del_dirs);
    h = next;
  }
  ctl_mem_free(ts);
}

QZ_API void ctl_info_destory_low(ctl_info* info) {
  if (info == nullptr) return;
  for (ctl_ts* t = info->ts_first; t != nullptr;) {
    ctl_ts* next = t->next;
    // The zeros keep the data files and directories on disk; this releases memory alone.
    ctl_ts_destory(t, 0, 0);
    t = next;
  }
  for (ctl_hts* h = info->hts_first; h != nullptr;) {
    ctl_hts* next = h->next;
    ctl_hts_free(h);
    h = next;
  }
  ctl_mem_free(info);
}

// ---- Size and checksum ------------------------------------------------------

QZ_API u8 ctl_calc_chksum(u8 seed, const u8* data, u32 len) {
  // Gives the XOR of all bytes and the seed, computed 32 bytes at a time. Since XOR can be taken
  // in any order, passing one call's result as the next call's seed checksums data held in pieces.
  u64 a = 0;
  u64 b = 0;
  u64 c = 0;
  u64 d = 0;
  u32 i = 0;
  for (; i + 32 <= len; i += 32) {
    u64 w[4];
    std::memcpy(w, data + i, 32);
    a ^= w[0];
    b ^= w[1];
    c ^= w[2];
    d ^= w[3];
  }
  u64 acc = a ^ b ^ c ^ d;
  // Folds eight bytes into one: 0x0102030405060708 becomes 0x0404040C in its low half, then
  // 0x0008, then 0x08, which is the XOR of the bytes 1 to 8.
  acc ^= acc >> 32;
  acc ^= acc >> 16;
  acc ^= acc >> 8;
  u8 x = static_cast<u8>(seed ^ static_cast<u8>(acc));
  for (; i < len; ++i) x = static_cast<u8>(x ^ data[i]);
  return x;
}

QZ_API u32 ctl_info_len_calc(const ctl_info* info) {
  u64 n = CTL_HEADER_LEN;
  if (info != nullptr) {
    for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next) {
      const u32 ext = ext_len_of(t);
      // 312 is the 288-byte record plus 24 bytes of times; an extension adds 128 bytes of text and
      // its data. Likewise a file takes 284 + 24 = 308, or 564 with a 256-byte mirror path, and a
      // huge path 268 + 24 = 292.
      n += t->ext_text[0] != '\0' ? 440u + ext : 312u;
      for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next) n += f->mirror_path[0] != '\0' ? 564u : 308u;
      for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next) n += 292u;
    }
    for (const ctl_hts* h = info->hts_first; h != nullptr; h = h->next) {
      // 39 is 6 for the id and two lengths, 1 for the attribute, 6 for the DFS fields, 24 for the
      // times and 2 for the count in the path part. The DFS bytes are counted even for other
      // paths, so the result may exceed what the builder fills.
      n += 39u + strnlen(h->name, 128);
      for (u32 i = 0; i < h->n_path; ++i) n += (i == 0 ? 0u : 2u) + hts_path_len(h, i);
    }
  }
  n = (n + 511u) & ~static_cast<u64>(511u);
  // Rounding makes 2,360 into 2,560. The sum is kept in 64 bits so that a huge record saturates at
  // the largest multiple of 512 instead of wrapping to a small buffer size.
  return n > UINT32_MAX ? UINT32_MAX & ~511u : static_cast<u32>(n);
}

// ---- Builder ----------------------------------------------------------------

QZ_API u32 ctl_write_crt_modify_time_info(u8* buf, u32 pos, const ctl_info* info) {
  // Order is the only link between a time pair and its item: a tablespace, its files, its huge
  // paths, then the next tablespace, and the hts entries at the end. Any change here has to be
  // made in the parser too.
  for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next) {
    put_time(buf + pos, &t->crt_time);
    put_time(buf + pos + 12, &t->modify_time);
    pos += 24;
    for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next, pos += 24) {
      put_time(buf + pos, &f->crt_time);
      put_time(buf + pos + 12, &f->modify_time);
    }
    for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next, pos += 24) {
      put_time(buf + pos, &h->crt_time);
      put_time(buf + pos + 12, &h->modify_time);
    }
  }
  for (const ctl_hts* h = info->hts_first; h != nullptr; h = h->next, pos += 24) {
    put_time(buf + pos, &h->crt_time);
    put_time(buf + pos + 12, &h->modify_time);
  }
  return pos;
}

QZ_API u32 ctl_write_mdir_info(u8* buf, u32 pos, const ctl_info* info) {
  for (const ctl_hts* h = info->hts_first; h != nullptr; h = h->next) {
    // The first path is stored in the entry itself, so three paths give a count of 2. Zero paths
    // and one path both give 0; the parser tells them apart by the empty first path. A count is
    // written even when it is 0, since the parser reads one per entry.
    st16(buf + pos, h->n_path == 0 ? 0u : h->n_path - 1u);
    pos += 2;
    for (u32 i = 1; i < h->n_path; ++i) {
      const u32 n = hts_path_len(h, i);
      st16(buf + pos, n);
      std::memcpy(buf + pos + 2, h->paths[i], n);
      pos += 2 + n;
    }
  }
  return pos;
}

u32 ctl_image_build(ctl_info* info, u8* buf) {
  // Positions and stored offsets count from the body, not from the start of the image. The body
  // holds tablespace records, hts entries, mirror paths, times and further paths, in that order,
  // then zero padding.
  u8* body = buf + CTL_HEADER_LEN;
  u32 pos = 0;
  u32 n_ts = 0;
  for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next, ++n_ts) {
    u8* p = body + pos;
    u32 n_file = 0;
    u32 n_hp = 0;
    for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next) ++n_file;
    for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next) ++n_hp;
    const u32 ext = ext_len_of(t);
    st32(p, t->id);
    st16(p + 4, t->state);
    put_text(p + 6, t->name, 128);
    put_text(p + 134, t->text2, 128);
    st16(p + 262, n_file);
    st16(p + 264, t->node_key);
    p[266] = ext != 0 ? 1 : 0;
    p[267] = static_cast<u8>(ext);
    st16(p + 268, t->attr1);
    p[270] = static_cast<u8>(t->attr2);
    p[271] = static_cast<u8>(t->huge_size_flag);
    st16(p + 274, t->attr3);
    p[276] = static_cast<u8>(n_hp);
    p[277] = static_cast<u8>(t->attr4);
    pos += CTL_TS_FIXED;
    if (ext != 0) {
      put_text(body + pos, t->ext_text, 128);
      std::memcpy(body + pos + 128, t->ext_data, ext);
      pos += 128 + ext;
    }
    for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next, pos += CTL_FIL_REC) {
      u8* r = body + pos;
      st32(r, f->id);
      put_text(r + 4, f->path, 256);
      r[260] = static_cast<u8>(f->attr1);
      st32(r + 261, f->attr2);
      st32(r + 265, f->attr3);
      // The mirror offset at 269 to 272 is skipped here, because the mirror paths come after all
      // the records and their place is not known yet.
      r[273] = static_cast<u8>(f->flag & 1u);
      st32(r + 274, f->attr4);
    }
    for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next, pos += CTL_HP_REC)
      put_text(body + pos, h->path, 256);
  }
  const u32 hts_off = pos;
  u32 n_hts = 0;
  for (const ctl_hts* h = info->hts_first; h != nullptr; h = h->next, ++n_hts) {
    u8* p = body + pos;
    const u32 nl = static_cast<u32>(strnlen(h->name, 128));
    const u32 pl = h->n_path == 0 ? 0 : hts_path_len(h, 0);
    st16(p, h->id);
    st16(p + 2, nl);
    std::memcpy(p + 4, h->name, nl);
    st16(p + 4 + nl, pl);
    if (pl != 0) std::memcpy(p + 6 + nl, h->paths[0], pl);
    pos += 6 + nl + pl;
    body[pos++] = static_cast<u8>(h->attr);
    if (h->n_path != 0 && is_dfs_path(h->paths[0])) {
      st16(body + pos, h->dfs_attr1);
      st32(body + pos + 2, h->dfs_attr2);
      pos += 6;
    }
  }
  // Mirror paths: walk the records again to patch each file's offset.
  u32 rec = 0;
  for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next) {
    const u32 ext = ext_len_of(t);
    // This stride has to equal what the first pass wrote. A new field in a record must be counted
    // in both, or the offset below lands inside another field.
    rec += CTL_TS_FIXED + (ext != 0 ? 128 + ext : 0);
    for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next, rec += CTL_FIL_REC) {
      if (f->mirror_path[0] == '\0') continue;
      // An offset of 0 means no mirror. A real one cannot be 0, because at least one tablespace
      // record precedes the mirror paths.
      st32(body + rec + 269, pos);
      put_text(body + pos, f->mirror_path, 256);
      pos += 256;
    }
    for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next) rec += CTL_HP_REC;
  }
  info->crt_modify_time_flag = CTL_TIME_MARK;
  const u32 time_off = pos;
  pos = ctl_write_crt_modify_time_info(body, pos, info);
  info->mdir_flag = CTL_PATH_MARK;
  const u32 path_off = pos;
  pos = ctl_write_mdir_info(body, pos, info);
  const u32 len = (CTL_HEADER_LEN + pos + 511u) & ~511u;
  // The stored body length includes the zero padding, and the checksum covers that padding as
  // well, just as the parser recomputes it.
  const u32 body_len = len - CTL_HEADER_LEN;

  st32(buf + CTL_H_BODY_LEN, body_len);
  put_text(buf + CTL_H_TEXT, info->text, 128);
  st16(buf + CTL_H_N_TS, n_ts);
  buf[CTL_H_CHKSUM] = ctl_calc_chksum(0, body, body_len);
  st32(buf + CTL_H_SVR_MODE, info->svr_mode);
  st32(buf + CTL_H_OGUID, info->oguid);
  st32(buf + CTL_H_GLOBAL_VER, info->global_version);
  st32(buf + CTL_H_DB_VER, info->db_version);
  st32(buf + CTL_H_SGUID, info->sguid);
  st16(buf + CTL_H_NEXT_TS_ID, info->next_ts_id);
  st32(buf + CTL_H_N_NODE, info->n_node);
  buf[CTL_H_TIME_MARK] = CTL_TIME_MARK;
  st32(buf + CTL_H_TIME_OFF, time_off);
  st32(buf + CTL_H_PSEG_VER, info->pseg_version);
  st64(buf + CTL_H_STARTUP_CNT, info->startup_cnt);
  put_time(buf + CTL_H_STARTUP_TIME, &info->last_startup_time);
  st32(buf + CTL_H_HOST_VAL1, info->host_val1);
  st32(buf + CTL_H_HOST_VAL2, info->host_val2);
  buf[CTL_H_DB_ROLE] = info->db_role;
  st16(buf + CTL_H_N_HTS, n_hts);
  st32(buf + CTL_H_HTS_OFF, hts_off);
  st16(buf + CTL_H_NEXT_HTS_ID, info->next_hts_id);
  // Tells the parser that the entries carry the attribute byte, which the loop above writes for
  // each of them.
  buf[CTL_H_HTS_ATTR] = 1;
  buf[CTL_H_PATH_MARK] = CTL_PATH_MARK;
  st32(buf + CTL_H_PATH_OFF, path_off);
  buf[CTL_H_CRC_MARK] = 1;
  // Has to come last: the CRC covers the header, including the XOR sum, so a header field stored
  // after this would make the parse fail.
  st32(buf + CTL_H_CRC, utl_calc_crc32c_fast_ex(buf, len, CTL_H_CRC, 0));
  return len;
}

// ---- Parser -----------------------------------------------------------------

bool ctl_header_valid(u32 n_ts, u32 global_version, u32 db_version, u32 svr_mode) {
  return n_ts != 0 && global_version != 0 && db_version != 0 && svr_mode <= 2;
}

// 0 passes because the parser replaces it with the highest id + 1. With a highest id of 7, 8 is
// accepted and 7 is refused.
bool ctl_next_id_valid(u32 next_ts_id, u32 max_ts_id) { return next_ts_id == 0 || next_ts_id > max_ts_id; }

i32 ctl_image_check_record(const ctl_info* info, u32 len, u32* next_pair) {
  u32 n_ts = 0;
  u32 max_id = 0;
  for (const ctl_ts* t = info->ts_first; t != nullptr; t = t->next, ++n_ts) {
    // Fields stored in one byte (the extension length in at most 148).
    if (t->attr2 > 0xFFu || t->huge_size_flag > 0xFFu || t->attr4 > 0xFFu || t->ext_len > CTL_EXT_MAX)
      return CTL_PARSE_BAD;
    u32 n_file = 0;
    u32 n_hp = 0;
    for (const ctl_fil* f = t->file_first; f != nullptr; f = f->next, ++n_file)
      if (f->attr1 > 0xFFu || f->flag > 1u) return CTL_PARSE_BAD;  // one byte; bit 0 alone
    for (const ctl_huge_path* h = t->hp_first; h != nullptr; h = h->next) ++n_hp;
    if (n_file > 0xFFFFu || n_hp > 0xFFu) return CTL_PARSE_BAD;
    // Ids above the counted limit do not raise the maximum, so they place no demand on the next
    // id. The parser applies the same limit.
    if (t->id <= CTL_TS_ID_COUNTED_MAX && t->id > max_id) max_id = t->id;
  }
  u32 n_hts = 0;
  for (const ctl_hts* h = info->hts_first; h != nullptr; h = h->next, ++n_hts)
    if (h->attr > 0xFFu) return CTL_PARSE_BAD;
  if (n_ts > 0xFFFFu || n_hts > 0xFFFFu) return CTL_PARSE_BAD;
  if (!ctl_header_valid(n_ts, info->global_version, info->db_version, info->svr_mode)) return CTL_PARSE_HEADER;
  // The first test keeps the subtraction from wrapping when len is shorter than a header.
  if (len < CTL_HEADER_LEN || len - CTL_HEADER_LEN > CTL_BODY_MAX) return CTL_PARSE_LENGTH;
  if (!ctl_next_id_valid(info->next_ts_id, max_id)) {
    if (next_pair != nullptr) {
      next_pair[0] = info->next_ts_id;
      next_pair[1] = max_id;
    }
    return CTL_PARSE_NEXT_ID;
  }
  return CTL_PARSE_OK;
}

i32 ctl_image_check_header(const u8* hdr, u32* body_len) {
  *body_len = ld32(hdr + CTL_H_BODY_LEN);
  if (*body_len == 0 || *body_len > CTL_BODY_MAX) return CTL_PARSE_LENGTH;
  return CTL_PARSE_OK;
}

namespace {

// State shared by the helpers during one parse. The time cursor moves on with each item, while
// `body` and `body_len` serve the mirror offsets, which may point anywhere in the body.
struct parse_state {
  const u8* body;
  u32 body_len;
  qz_rd tr;        // time part cursor
  bool has_times;
  const qztime* now;
  ctl_info* info;
};

i32 parse_ts(parse_state* s, qz_rd* r) {
  const u8* p = nullptr;
  if (!qz_rd_view(r, CTL_TS_FIXED, &p)) return CTL_PARSE_BAD;
  ctl_ts* t = ctl_ts_new();
  if (t == nullptr) return CTL_PARSE_NOMEM;
  // Linked before it is filled: on a later failure the helpers just return, and ctl_image_parse
  // frees the partial record through info. The same holds for files, huge paths and hts entries.
  append(&s->info->ts_first, &s->info->ts_last, t);
  ++s->info->n_ts;
  t->id = static_cast<u16>(ld32(p));
  t->state = ld16(p + 4);
  take_text(t->name, p + 6, 128);
  take_text(t->text2, p + 134, 128);
  const u32 n_file = ld16(p + 262);
  t->node_key = ld16(p + 264);
  const bool has_ext = p[266] == 1;
  u32 ext = p[267];
  t->attr1 = ld16(p + 268);
  t->attr2 = p[270];
  t->huge_size_flag = p[271];
  t->attr3 = ld16(p + 274);
  const u32 n_hp = p[276];
  t->attr4 = p[277];
  elog_st_report(637, 3, "ctl_read_from_file", t->name, static_cast<i32>(t->id));
  if (has_ext) {
    if (ext == 0) ext = CTL_EXT_MAX;
    if (ext > CTL_EXT_MAX) return CTL_PARSE_BAD;
    const u8* e = nullptr;
    if (!qz_rd_view(r, 128 + ext, &e)) return CTL_PARSE_BAD;
    take_text(t->ext_text, e, 128);
    std::memcpy(t->ext_data, e + 128, ext);
    t->ext_len = ext;
    // A stored extension whose text is empty still carries its bytes.
    if (t->ext_text[0] == '\0') t->ext_len = 0;
  }
  // The tablespace's own times must be taken before those of its files, as the time part stores
  // them that way.
  if (!item_times(&s->tr, s->has_times, s->now, &t->crt_time, &t->modify_time)) return CTL_PARSE_BAD;
  for (u32 i = 0; i < n_file; ++i) {
    const u8* f = nullptr;
    if (!qz_rd_view(r, CTL_FIL_REC, &f)) return CTL_PARSE_BAD;
    ctl_fil* fil = ctl_fil_new();
    if (fil == nullptr) return CTL_PARSE_NOMEM;
    append(&t->file_first, &t->file_last, fil);
    ++t->n_file;
    fil->id = ld32(f);
    take_text(fil->path, f + 4, 256);
    fil->attr1 = f[260];
    fil->attr2 = ld32(f + 261);
    fil->attr3 = ld32(f + 265);
    const u32 moff = ld32(f + 269);
    fil->flag = f[273] & 1u;
    fil->attr4 = ld32(f + 274);
    if (moff != 0) {
      // Comparing moff first keeps the subtraction from wrapping. With a body of 1,536 bytes, an
      // offset of 1,280 leaves exactly 256 and passes, while 1,281 is refused.
      if (moff > s->body_len || s->body_len - moff < 256) return CTL_PARSE_BAD;
      take_text(fil->mirror_path, s->body + moff, 256);
    }
    if (!item_times(&s->tr, s->has_times, s->now, &fil->crt_time, &fil->modify_time)) return CTL_PARSE_BAD;
  }
  for (u32 i = 0; i < n_hp; ++i) {
    const u8* h = nullptr;
    if (!qz_rd_view(r, CTL_HP_REC, &h)) return CTL_PARSE_BAD;
    ctl_huge_path* hp = ctl_hp_new();
    if (hp == nullptr) return CTL_PARSE_NOMEM;
    append(&t->hp_first, &t->hp_last, hp);
    ++t->n_huge_path;
    take_text(hp->path, h, 256);
    if (!item_times(&s->tr, s->has_times, s->now, &hp->crt_time, &hp->modify_time)) return CTL_PARSE_BAD;
  }
  if (t->id <= CTL_TS_ID_COUNTED_MAX && t->id > s->info->max_ts_id) s->info->max_ts_id = t->id;
  if (t->n_file > s->info->max_n_file) s->info->max_n_file = static_cast<u16>(t->n_file);
  return CTL_PARSE_OK;
}

bool read_path(qz_rd* r, char* dst, u32* n) {
  u16 len = 0;
  const u8* p = nullptr;
  // dst must hold 257 bytes. The limit is checked before the copy, so a stored length of 257 fails
  // instead of overrunning the slot.
  if (!qz_rd_u16(r, &len) || len > 256 || !qz_rd_view(r, len, &p)) return false;
  std::memcpy(dst, p, len);
  dst[len] = '\0';
  *n = len;
  return true;
}

i32 parse_hts(parse_state* s, qz_rd* r, qz_rd* pr, bool has_paths, bool has_attr) {
  u16 id = 0;
  u16 nl = 0;
  const u8* name = nullptr;
  if (!qz_rd_u16(r, &id) || !qz_rd_u16(r, &nl) || nl > 128 || !qz_rd_view(r, nl, &name)) return CTL_PARSE_BAD;
  // Held on the stack because the number of slots depends on `more`, which is read from the path
  // part further down.
  char first[257];
  u32 pl = 0;
  if (!read_path(r, first, &pl)) return CTL_PARSE_BAD;
  u8 attr = 0;
  if (has_attr && !qz_rd_u8(r, &attr)) return CTL_PARSE_BAD;
  u16 dfs1 = 0;
  u32 dfs2 = 0;
  if (is_dfs_path(first) && (!qz_rd_u16(r, &dfs1) || !qz_rd_u32(r, &dfs2))) return CTL_PARSE_BAD;
  u16 more = 0;
  if (has_paths && !qz_rd_u16(pr, &more)) return CTL_PARSE_BAD;
  // An entry written without any path has an empty first path and no more.
  const u32 n_path = (pl == 0 && more == 0) ? 0u : static_cast<u32>(more) + 1u;
  // A count of 65,535 further paths would make 65,536 in all, which does not fit the 16-bit
  // n_path.
  if (n_path > 0xFFFFu) return CTL_PARSE_BAD;
  // Every further path takes at least two bytes of the path part.
  if (more != 0 && qz_rd_left(pr) / 2 < more) return CTL_PARSE_BAD;
  ctl_hts* h = ctl_hts_new(n_path);
  if (h == nullptr) return CTL_PARSE_NOMEM;
  append(&s->info->hts_first, &s->info->hts_last, h);
  ++s->info->n_hts;
  h->id = id;
  std::memcpy(h->name, name, nl);
  h->name[nl] = '\0';
  h->attr = attr;
  h->dfs_attr1 = dfs1;
  h->dfs_attr2 = dfs2;
  if (n_path != 0) std::memcpy(h->paths[0], first, pl + 1);
  for (u32 i = 1; i < n_path; ++i) {
    u32 n = 0;
    if (!read_path(pr, h->paths[i], &n)) return CTL_PARSE_BAD;
  }
  // Set once all slots are filled. Release does not depend on it, since ctl_hts_free frees the
  // block as a whole.
  h->n_path = static_cast<u16>(n_path);
  if (!item_times(&s->tr, s->has_times, s->now, &h->crt_time, &h->modify_time)) return CTL_PARSE_BAD;
  return CTL_PARSE_OK;
}

bool sub_reader(const u8* body, u32 body_len, u32 off, qz_rd* out) {
  // An offset equal to body_len is allowed and gives an empty reader, on which the first real read
  // then fails.
  if (off > body_len) return false;
  *out = qz_rd_make(body + off, body_len - off);
  return true;
}

}  // namespace

i32 ctl_image_parse(const u8* img, u64 len, const qztime* now, ctl_info** out, u8* calc, u8* stored,
                    u32* next_pair) {
  *out = nullptr;
  if (len < CTL_HEADER_LEN) return CTL_PARSE_LENGTH;
  u32 body_len = 0;
  i32 rc = ctl_image_check_header(img, &body_len);
  // The length test above keeps this subtraction from wrapping. The body must lie wholly inside
  // the buffer before any byte of it is summed.
  if (rc != CTL_PARSE_OK || len - CTL_HEADER_LEN < body_len) return CTL_PARSE_LENGTH;
  const u32 n_ts = ld16(img + CTL_H_N_TS);
  if (!ctl_header_valid(n_ts, ld32(img + CTL_H_GLOBAL_VER), ld32(img + CTL_H_DB_VER), ld32(img + CTL_H_SVR_MODE)))
    return CTL_PARSE_HEADER;
  const u8* body = img + CTL_HEADER_LEN;
  *calc = ctl_calc_chksum(0, body, body_len);
  *stored = img[CTL_H_CHKSUM];
  // The two sums are set just before this, so after an earlier return the caller's variables are
  // untouched.
  if (*calc != *stored) return CTL_PARSE_CHKSUM;
  // An image without the mark is accepted on its XOR sum alone.
  if (img[CTL_H_CRC_MARK] == 1 &&
      utl_calc_crc32c_fast_ex(img, CTL_HEADER_LEN + body_len, CTL_H_CRC, 0) != ld32(img + CTL_H_CRC))
    return CTL_PARSE_CHKSUM;

  ctl_info* info = static_cast<ctl_info*>(ctl_mem_alloc(sizeof(ctl_info)));
  // Allocated directly rather than through ctl_info_create, which halts when memory runs out; here
  // that becomes a return code.
  if (info == nullptr) return CTL_PARSE_NOMEM;
  info->svr_mode = ld32(img + CTL_H_SVR_MODE);
  info->oguid = ld32(img + CTL_H_OGUID);
  info->global_version = ld32(img + CTL_H_GLOBAL_VER);
  info->db_version = ld32(img + CTL_H_DB_VER);
  info->sguid = ld32(img + CTL_H_SGUID);
  info->next_ts_id = ld16(img + CTL_H_NEXT_TS_ID);
  info->n_node = ld32(img + CTL_H_N_NODE);
  info->pseg_version = ld32(img + CTL_H_PSEG_VER);
  info->startup_cnt = ld64(img + CTL_H_STARTUP_CNT);
  (void)qztime_from_org_fmt(img + CTL_H_STARTUP_TIME, &info->last_startup_time);
  info->host_val1 = ld32(img + CTL_H_HOST_VAL1);
  info->host_val2 = ld32(img + CTL_H_HOST_VAL2);
  info->db_role = img[CTL_H_DB_ROLE];
  info->next_hts_id = ld16(img + CTL_H_NEXT_HTS_ID);
  info->crt_modify_time_flag = img[CTL_H_TIME_MARK];
  info->mdir_flag = img[CTL_H_PATH_MARK];
  info->n_copy = 1;
  take_text(info->text, img + CTL_H_TEXT, 128);

  parse_state s{body, body_len, qz_rd_make(body, 0), img[CTL_H_TIME_MARK] == CTL_TIME_MARK, now, info};
  rc = CTL_PARSE_OK;
  if (s.has_times && !sub_reader(body, body_len, ld32(img + CTL_H_TIME_OFF), &s.tr)) rc = CTL_PARSE_BAD;
  qz_rd r = qz_rd_make(body, body_len);
  for (u32 i = 0; rc == CTL_PARSE_OK && i < n_ts; ++i) rc = parse_ts(&s, &r);
  if (rc == CTL_PARSE_OK) {
    // Done before the check below, so a stored 0 passes: with a highest id of 7 the next id
    // becomes 8.
    if (info->next_ts_id == 0) info->next_ts_id = static_cast<u16>(info->max_ts_id + 1u);
    if (!ctl_next_id_valid(info->next_ts_id, info->max_ts_id)) {
      if (next_pair != nullptr) {
        next_pair[0] = info->next_ts_id;
        next_pair[1] = info->max_ts_id;
      }
      rc = CTL_PARSE_NEXT_ID;
    }
  }
  if (rc == CTL_PARSE_OK) {
    const bool has_paths = img[CTL_H_PATH_MARK] == CTL_PATH_MARK;
    qz_rd hr;
    qz_rd pr = qz_rd_make(body, 0);
    const u32 n_hts = ld16(img + CTL_H_N_HTS);
    // With no entries to read, a bad offset is forgiven, since neither cursor is then used.
    if (!sub_reader(body, body_len, ld32(img + CTL_H_HTS_OFF), &hr) ||
        (has_paths && !sub_reader(body, body_len, ld32(img + CTL_H_PATH_OFF), &pr)))
      rc = n_hts == 0 ? CTL_PARSE_OK : CTL_PARSE_BAD;
    for (u32 i = 0; rc == CTL_PARSE_OK && i < n_hts; ++i)
      rc = parse_hts(&s, &hr, &pr, has_paths, img[CTL_H_HTS_ATTR] != 0);
  }
  if (rc != CTL_PARSE_OK) {
    // Frees whatever was linked so far; *out is still null at this point.
    ctl_info_destory_low(info);
    return rc;
  }
  *out = info;
  return CTL_PARSE_OK;
}

