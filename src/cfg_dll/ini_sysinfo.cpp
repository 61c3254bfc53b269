// The system page of a database: the check code that protects its pages
// (single-block and per-block forms), the reader that finds the page size
// of the system file and its mirror, picks the copy that verifies,
// upgrades an old page-4 layout and decodes page 4 into ini_sysinfo, and
// the write-back of page 4.
//
// Start-up only: the reader runs before other threads use the parameter
// record and changes current values without the parameter mutex.  Nothing
// is written to the file or its mirror before every check has passed.
#include "cfg_dll/ini_sysinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "elog/elog.h"
#include "os/os_mem.h"
#include "os/os_open.h"
#include "os/qz_rd.h"
#include "qz/err.h"
#include "qz/os.h"

namespace {

// Finds a database's page size from page 0, then reads page 4 from the file or its mirror,
// verifies it, brings old layouts up to date in memory, decodes it and writes it back if it
// changed. ini_sysinfo_read drives this; read_open holds the order of the steps. The check-code
// methods share one piece of state, the current INI_PAGE_CHKSUM_POLICY value, which must match the
// page before a check or a new code. Checking a per-block page also restores its original bytes,
// so it needs new codes before it is written.
constexpr u32 BLOCK = 4096;
constexpr u32 PROBE_MAX = 32768;
constexpr u32 EVENT_KEY_FAILED = 327;
constexpr u32 EVENT_SERVER_EXIT = 401;
constexpr u32 EVENT_SYSINFO_BROKEN = 364;
constexpr u32 EVENT_SYSINFO_INVALID = 365;
constexpr u32 NAME_MAX_LEN = 131;
constexpr u32 OPAQUE_MAX_LEN = 128;
constexpr u32 RELOCATED_MAX_LEN = 148;

bool valid_page_size(u32 size) { return size == 4096 || size == 8192 || size == 16384 || size == 32768; }

// Page fields sit at odd offsets such as 3313 and 3319, so these helpers copy bytes instead of
// reading through a cast pointer, which could be misaligned.
u32 get_u32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void put_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
u16 get_u16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
void put_u16(u8* p, u16 v) { std::memcpy(p, &v, 2); }

// The answer follows the current policy value, so a page must be coded and checked under the same
// one. A 4096-byte page is never per-block: it has no earlier block whose words could be moved.
bool per_block(u32 page_size) { return page_size > BLOCK && ini_cur_int(INI_PAGE_CHKSUM_POLICY) == 1; }

i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

void say(const char* text, const char* arg) {
  aq_printf_inner(text, arg);
  elog_report_ex(EL_ERROR, text, arg);
}

// pread may return fewer bytes than asked, so the loop continues from done until len is reached.
// An interrupted call is repeated; end of file or an error gives false, with buf perhaps partly
// filled.
bool read_full(i32 fd, u8* buf, u32 len, u64 off) {
  u32 done = 0;
  while (done < len) {
    const ssize_t n = pread(fd, buf + done, len - done, static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<u32>(n);
  }
  return true;
}

bool write_full(i32 fd, const u8* buf, u32 len, u64 off) {
  u32 done = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd, buf + done, len - done, static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<u32>(n);
  }
  return fsync(fd) == 0;
}

void close_fd(i32* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Page buffers hold key material: wiped before they are given back.
struct page_buf {
  u8* p = nullptr;
  u32 len = 0;
  explicit page_buf(u32 n) : p(static_cast<u8*>(os_malloc(n))), len(n) {
    if (p != nullptr) std::memset(p, 0, n);
  }
  ~page_buf() {
    if (p != nullptr) {
      // explicit_bzero is not dropped by the optimiser, as a plain memset just before the free
      // could be.
      explicit_bzero(p, len);
      os_free(p);
    }
  }
  page_buf(const page_buf&) = delete;
  page_buf& operator=(const page_buf&) = delete;
};

}  // namespace

// ---- check codes ------------------------------------------------------------------

QZ_API i32 ini_check_code(u8* page, u32 page_size) {
  if (ini_cur_int(INI_DFS_INI) == 1) return 1;
  if (!per_block(page_size)) {
    // A stored 0 means the page carries no code, and it is accepted unchecked.
    const u32 stored = get_u32(page + 24);
    return stored == 0 || stored == os_file_gen_page_checksum(page, 1, page_size) ? 1 : 0;
  }
  // In a page of 16384 bytes n is 4. The last block starts at 12288 and holds the displaced last
  // words of blocks 0, 1 and 2 at 16360, 16364 and 16368, and its own code at 16372. It is
  // verified first because the repairs below take their words from it.
  const u32 n = page_size / BLOCK;
  u8* last = page + (n - 1) * BLOCK;
  if (get_u32(page + page_size - 12) != os_file_gen_page_checksum_new(last, 1, BLOCK - 12)) return 0;
  for (u32 i = n - 1; i-- > 0;) {
    u8* block = page + i * BLOCK;
    const u8* saved = page + page_size - 8 - 4 * (n - i);
    const u32 word = get_u32(block + BLOCK - 4);
    // A block whose last word is its code gets its displaced word back. A block whose last word
    // already equals the saved word was restored earlier and passes as it is, so a page can be
    // checked twice. Any other word fails the page, with the blocks handled so far left restored.
    if (word == os_file_gen_page_checksum_new(block, 1, BLOCK - 4))
      std::memcpy(block + BLOCK - 4, saved, 4);
    else if (word != get_u32(saved))
      return 0;
  }
  return 1;
}

QZ_API void ini_set_check_code(u8* page, u32 page_size) {
  if (!per_block(page_size)) {
    put_u32(page + 24, os_file_gen_page_checksum(page, 1, page_size));
    return;
  }
  // Reverse of the check: each earlier block's last word is moved to the last block before the
  // code overwrites it. The last block is coded last, since its code covers the 4084 bytes that
  // include those moved words.
  const u32 n = page_size / BLOCK;
  for (u32 i = 0; i + 1 < n; i++) {
    u8* block = page + i * BLOCK;
    std::memcpy(page + page_size - 8 - 4 * (n - i), block + BLOCK - 4, 4);
    put_u32(block + BLOCK - 4, os_file_gen_page_checksum_new(block, 1, BLOCK - 4));
  }
  put_u32(page + page_size - 12, os_file_gen_page_checksum_new(page + (n - 1) * BLOCK, 1, BLOCK - 12));
}

// ---- files and pages ---------------------------------------------------------------

QZ_API i32 ini_sysinfo_open_file(qzenv*, const char* path, const char* mirror, i32* fd, i32* mirror_fd) {
  *fd = -1;
  *mirror_fd = -1;
  if (access(path, F_OK) != 0) {
    aq_printf_inner("%s not exist\n", path);
    elog_report_ex(EL_ERROR, "%s not exist\n", path);
    return EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST;
  }
  *fd = os_open_gate(path, O_RDWR, 0, nullptr);
  if (*fd < 0) {
    say("Open file[%s] failed!\n", path);
    return EC_INVALID_DATA_FILE;
  }
  // A mirror that cannot be opened is no error: its handle stays negative and later steps go on
  // with the main file.
  if (mirror != nullptr && mirror[0] != '\0') *mirror_fd = os_open_gate(mirror, O_RDWR, 0, nullptr);
  return 0;
}

QZ_API i32 ini_get_sys_page_size(qzenv*, const char* path, u32* page_size) {
  if (access(path, F_OK) != 0) {
    aq_printf_inner("%s not exist!\n", path);
    elog_report_ex(EL_ERROR, "%s not exist!\n", path);
    return EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST;
  }
  const i32 fd = os_open_gate(path, O_RDONLY, 0, nullptr);
  if (fd < 0) {
    say("Open file[%s] failed!\n", path);
    return EC_INVALID_DATA_FILE;
  }
  page_buf buf(PROBE_MAX);
  ssize_t n = buf.p == nullptr ? -1 : pread(fd, buf.p, PROBE_MAX, 0);
  close(fd);
  // A null buffer arrives here as n = -1. One block is enough, since the size is at offset 132;
  // the page's check code is not tested here.
  if (n < static_cast<ssize_t>(BLOCK)) {
    say("Read file[%s] failed!\n", path);
    return EC_INVALID_DATA_FILE;
  }
  const u32 size = get_u32(buf.p + 132);
  if (!valid_page_size(size)) {
    aq_printf_inner("Invalid page_size[%d] in file[%s]!\n", static_cast<i32>(size), path);
    elog_report_ex(EL_ERROR, "Invalid page_size[%d] in file[%s]!\n", static_cast<i32>(size), path);
    return EC_INVALID_DATA_FILE;
  }
  *page_size = size;
  return 0;
}

QZ_API i32 ini_page_read(qzenv*, i32 fd, i32 mirror_fd, u32 len, u64 offset, u8* buf, u8* mirror_buf, i32* ok,
                         i32* mirror_ok) {
  *ok = fd >= 0 && read_full(fd, buf, len, offset) ? 1 : 0;
  *mirror_ok = mirror_fd >= 0 && read_full(mirror_fd, mirror_buf, len, offset) ? 1 : 0;
  return *ok == 1 || *mirror_ok == 1 ? 0 : EC_INVALID_DATA_FILE;
}

QZ_API i32 ini_sysinfo_page_read(qzenv* env, i32 fd, i32 mirror_fd, u32 page_size, i32* which, u8* buf,
                                 u8* mirror_buf) {
  i32 ok = 0;
  i32 mirror_ok = 0;
  // Page 4 starts at four times the page size, for example at 32768 for 8192-byte pages.
  const i32 rc = ini_page_read(env, fd, mirror_fd, page_size, static_cast<u64>(page_size) * 4, buf, mirror_buf, &ok,
                               &mirror_ok);
  if (rc != 0) return rc;
  u8* copies[2] = {ok == 1 ? buf : nullptr, mirror_ok == 1 ? mirror_buf : nullptr};
  for (i32 k = 0; k < 2; k++) {
    if (copies[k] == nullptr) continue;
    // The copies may record different policies, so each is checked under its own, which stays set
    // when that copy is chosen. The file is tried before the mirror.
    ini_set_value_low(INI_PAGE_CHKSUM_POLICY, get_u16(copies[k] + 3313), 0);
    if (ini_check_code(copies[k], page_size) == 1) {
      *which = k;
      return 0;
    }
  }
  return EC_FAILED_TO_VERIFY_CRC;
}

// ---- repairs and upgrade of page 4 --------------------------------------------------

QZ_API i32 ini_pre_check_db_first_startup(qzenv*, const u8* page, u32 version) {
  if (version <= 0x7000au && page[981] == 1) {
    aq_printf_inner("Current database has not been started normally after initialization, cannot upgrade!\n");
    elog_report_ex(EL_ERROR, "Current database has not been started normally after initialization, cannot upgrade!\n");
    return -1;
  }
  return 0;
}

QZ_API i32 ini_sysinfo_modify_if_neccessary(qzenv*, i32, i32, u8* page, u32) {
  // Clears bytes 51 to 371, which include the plain block key at 340 to 371 and the tail size at
  // 69; the decoder then reads the tail size as 0 and uses 8.
  if (page[51] == 0x22 || page[52] == 0x64) std::memset(page + 51, 0, 372 - 51);
  return 0;
}

QZ_API i32 ini_sysinfo_modify_for_rpkg_upgrade(qzenv* env, i32 fd, i32 mirror_fd, u8* page, u32 page_size, i32 stage,
                                               i32 which) {
  if (stage < 0 || stage > 3 || page[2373] == INI_SYSINFO_VERSION) return 0;
  if (ini_cur_int(INI_QZX_SEQNO) != 0) {
    // Node 0 upgrades the shared page; the others wait for it.
    const i32 src = which == 1 ? mirror_fd : fd;
    for (;;) {
      // Reads the page again every 100 milliseconds into the caller's buffer, so the upgraded page
      // replaces the old one there. The loop ends when the version byte reaches the current one or
      // when a read fails.
      if (src < 0 || !read_full(src, page, page_size, static_cast<u64>(page_size) * 4)) {
        return push(env, EC_INVALID_DATA_FILE, "ini_sysinfo_modify_for_rpkg_upgrade");
      }
      if (page[2373] == INI_SYSINFO_VERSION) break;
      usleep(100000);
    }
    elog_report_ex(EL_INFO, "Wait ep[seqno: 0] upgrade system page(0,0,4) success.");
    return 0;
  }
  const u16 old_len = get_u16(page + 2020);
  if (old_len > RELOCATED_MAX_LEN) return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, "ini_sysinfo_modify_for_rpkg_upgrade");
  u8 text[RELOCATED_MAX_LEN];
  if (old_len != 0) {
    // The text moves from 2022 to 1894, and the areas overlap once it is longer than 128 bytes:
    // 140 bytes come from 2022..2161 and go to 1894..2033. So it passes through a buffer, and the
    // old place and its length are cleared before the new copy is written.
    std::memcpy(text, page + 2022, old_len);
    std::memset(page + 2022, 0, old_len);
    put_u16(page + 2020, 0);
    put_u16(page + 1892, old_len);
    std::memcpy(page + 1894, text, old_len);
  } else {
    put_u16(page + 1892, 0);
    std::memset(page + 1894, 0, RELOCATED_MAX_LEN);
  }
  // Byte 2170 must be read before the clear from 2044 onwards wipes it; 2043 lies just below that
  // clear and survives.
  page[2043] = stage != 0 ? page[2170] : 0;
  page[982] = 0;
  std::memset(page + 983, 0, 1239 - 983);
  std::memset(page + 1376, 0, 1888 - 1376);
  page[2042] = 0;
  put_u32(page + 1888, 0);
  // The version byte is set after this clear, which covers it. The clear also zeroes byte 2379, so
  // ini_sysinfo_modify_for_secini fills the security bytes next.
  std::memset(page + 2044, 0, page_size - 2044);
  page[2373] = INI_SYSINFO_VERSION;
  elog_report_ex(EL_INFO, "Upgrade system page(0,0,4) success.");
  return 0;
}

QZ_API i32 ini_sysinfo_modify_for_secini(qzenv*, i32, i32, u8* page, u32) {
  // A nonzero minimum password length marks the security bytes as already present. Otherwise each
  // listed row's current value is stored, cut to one byte.
  if (page[2379] != 0) return 0;
  static const struct {
    u32 index;
    u32 offset;
  } rows[] = {{INI_PWD_POLICY, 2378},       {INI_PWD_MIN_LEN, 2379},         {INI_ENABLE_OBJ_REUSE, 2380},
              {INI_ENABLE_REMOTE_OSAUTH, 2381}, {INI_ENABLE_STRICT_CHECK, 2383}, {INI_MAC_LABEL_OPTION, 2384},
              {INI_AUTO_ENCRYPT, 2385},     {INI_ENABLE_EXTERNAL_CALL, 2386}, {INI_ENABLE_DDL_ANY_PRIV, 2387},
              {INI_SEC_PRIV_MODE, 2388},    {INI_ENABLE_SVI, 2418}};
  for (const auto& r : rows) page[r.offset] = static_cast<u8>(ini_get_value2(nullptr, r.index));
  return 0;
}

// ---- decoding page 4 ----------------------------------------------------------------

namespace {

struct key_step {
  cfg_key_step_fn fn;
  const char* name;
  const char* line;
};

// Fixed-offset reads through the bounded reader.
struct page_rd {
  const u8* page;
  size_t len;
  // Stays false once a read runs past the end. Decoding goes on after such a read, so a single
  // test at the end is enough.
  bool ok = true;
  template <typename T>
  T at(size_t off) {
    T v{};
    qz_rd r = qz_rd_make(page, len);
    if (!qz_rd_skip(&r, off) || !qz_rd_bytes(&r, &v, sizeof v)) ok = false;
    return v;
  }
  bool bytes(size_t off, void* dst, size_t n) {
    qz_rd r = qz_rd_make(page, len);
    if (!qz_rd_skip(&r, off) || !qz_rd_bytes(&r, dst, n)) ok = false;
    return ok;
  }
};

i32 key_failed(qzenv* env, const key_step& s) {
  elog_st_report_cn(EVENT_KEY_FAILED, 0, 1, s.name);
  elog_st_report_cn(EVENT_SERVER_EXIT, 0, 0);
  aq_printf_inner("%s", s.line);
  aq_printf_inner("Server exit!!\n");
  return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, "ini_fill_sysinfo2_low");
}

}  // namespace

i32 ini_fill_sysinfo_bounded(qzenv* env, ini_sysinfo* info, const u8* page, size_t len, u32 w1, u32 w2) {
  static const char* const func = "ini_fill_sysinfo2_low";
  page_rd rd{page, len};
  // The key steps receive the page without its length, so this floor is tested before them; the
  // highest offset read below, 3323, lies within it.
  if (len < BLOCK) return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, func);
  info->case_sensitive = rd.at<u8>(44);
  info->charset = rd.at<u8>(45);
  info->length_in_char = rd.at<u8>(51);
  info->use_new_hash = rd.at<u8>(52);
  info->page_enc_slice_size = rd.at<u32>(54);
  info->pers_magic = rd.at<u32>(977);
  info->db_magic = rd.at<u32>(47);
  info->ext_cipher_id = rd.at<u32>(1239);
  info->ext_hash_id = rd.at<u32>(1243);
  ini_set_value(INI_EXTERNAL_CIPHER_ID, static_cast<i32>(info->ext_cipher_id));
  ini_set_value(INI_EXTERNAL_HASH_ID, static_cast<i32>(info->ext_hash_id));
  const u8 name_len = rd.at<u8>(1247);
  if (name_len > NAME_MAX_LEN) return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, func);
  if (name_len != 0) {
    std::memset(info->ext_crypto_name, 0, sizeof info->ext_crypto_name);
    rd.bytes(1248, info->ext_crypto_name, name_len);
    ini_set_str_value(INI_EXTERNAL_CRYPTO_NAME, info->ext_crypto_name);
  }

  // A nonzero word at 671 means the page holds keys to be decrypted; zero means a plain block key
  // at 340.
  if (rd.at<i16>(671) != 0) {
    const key_step steps[] = {
        {global_cfg_hook.key_step1, "Server key", "Server key decrypt failed!!\n"},
        {global_cfg_hook.key_step2, "DB key", "DB key decrypt failed!!\n"},
        {global_cfg_hook.key_area1, "Global DB block key", "Global DB block key decrypt failed!!\n"},
        {global_cfg_hook.key_area2, "Global rlog key", "Global rlog key decrypt failed!!\n"},
        {global_cfg_hook.key_final, "Global hmac key", "Global hmac key decrypt failed!!\n"},
    };
    // Each key opens the next: the server key comes from the page, the DB key from the server key,
    // and the block, rlog and hmac keys from the DB key. The two tables must therefore match entry
    // by entry and keep this order.
    struct {
      u8* key;
      u32* key_len;
      const u8* from;
      const u32* from_len;
    } out[] = {
        {info->svr_key, &info->svr_key_len, nullptr, nullptr},
        {info->db_key, &info->db_key_len, info->svr_key, &info->svr_key_len},
        {info->block_key, &info->block_key_len, info->db_key, &info->db_key_len},
        {info->rlog_key, &info->rlog_key_len, info->db_key, &info->db_key_len},
        {info->hmac_key, &info->hmac_key_len, info->db_key, &info->db_key_len},
    };
    for (u32 i = 0; i < 5; i++) {
      if (steps[i].fn == nullptr) return key_failed(env, steps[i]);
      *out[i].key_len = 0;
      // A step answers 0 for failure, unlike this method, where 0 is success. w1 and w2 go to the
      // first step alone.
      if (steps[i].fn(env, page, out[i].from, out[i].from_len == nullptr ? 0 : *out[i].from_len, i == 0 ? w1 : 0,
                      i == 0 ? w2 : 0, out[i].key, out[i].key_len) == 0)
        return key_failed(env, steps[i]);
      // A reported length beyond the room is cut: 200 becomes 128 for the first four keys.
      const u32 room = i == 4 ? sizeof info->hmac_key : 128u;
      if (*out[i].key_len > room) *out[i].key_len = room;
    }
  } else {
    rd.bytes(340, info->block_key, 32);
    info->block_key_len = 32;  // the plain key is 32 bytes
  }

  info->opaque1 = rd.at<u32>(372);
  info->opaque2 = rd.at<u32>(376);
  const u8 opaque_len = rd.at<u8>(380);
  if (opaque_len > OPAQUE_MAX_LEN) return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, func);
  if (opaque_len != 0) {
    std::memset(info->opaque_text, 0, sizeof info->opaque_text);
    rd.bytes(381, info->opaque_text, opaque_len);
  }
  info->opaque3 = rd.at<u32>(509);
  info->time_zone = rd.at<i16>(513);
  info->restrict_dba = rd.at<u8>(515);
  info->page_check = rd.at<u8>(516);
  info->priv_flag = rd.at<u32>(517);
  info->block_enc_id = rd.at<u32>(972);  // 0 stands for 2049 where it is applied
  info->rlog_enc_id = rd.at<u32>(2419);
  info->usbkey_flag = rd.at<u8>(976);
  info->blank_pad_mode = rd.at<u8>(53);
  info->char_fix_storage = rd.at<u8>(58);
  info->sql_log_forbid = rd.at<u8>(59);
  info->secur_flag = rd.at<u8>(60);
  info->page_check_id = rd.at<i32>(61);
  // A nonzero page-check id is accepted only with page check mode 2; together with another mode
  // the page is taken as broken.
  if (info->page_check_id != 0 && info->page_check != 2) {
    elog_st_report_cn(EVENT_SYSINFO_BROKEN, 0, 0);
    aq_printf_inner("sysinfo is invalid, page(0, 0, 4) maybe broken\n");
    return push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, func);
  }
  info->db_enc_extend_size = rd.at<u16>(65);
  info->page_check_hash_size = rd.at<u16>(67);
  const i16 tail = rd.at<i16>(69);
  info->page_tail_size = tail == 0 ? 8 : static_cast<u16>(tail);
  info->env_label = rd.at<u8>(2423);
  info->enable_audit = rd.at<u8>(2043);
  info->huge_with_delta = rd.at<u8>(2374);
  info->rlog_gen_for_huge = rd.at<u8>(2375);
  info->pseg_version = rd.at<u8>(2377);
  info->page_check_with_enc = rd.at<u8>(2376);
  info->pwd_policy = rd.at<u8>(2378);
  info->pwd_min_len = rd.at<u8>(2379);
  info->enable_obj_reuse = rd.at<u8>(2380);
  info->enable_remote_osauth = rd.at<u8>(2381);
  info->enable_strict_check = rd.at<u8>(2383);
  info->mac_label_option = rd.at<u8>(2384);
  info->auto_encrypt = rd.at<u8>(2385);
  info->enable_external_call = rd.at<u8>(2386);
  info->enable_ddl_any_priv = rd.at<u8>(2387);
  info->sec_priv_mode = rd.at<u8>(2388);
  info->dpc_mode = rd.at<u8>(2389);
  info->cluster_magic = rd.at<u32>(2390);
  info->enable_svi = rd.at<u8>(2418);
  info->raft_shadow = rd.at<u8>(2427);
  info->password_verification = rd.at<u8>(2429);
  info->enable_mac = rd.at<u8>(2580);
  info->restrict_localhost = rd.at<u8>(2581);
  info->dpc_tenancy = rd.at<u8>(2712);
  info->chksum_policy = rd.at<u16>(3313);
  info->lockid_mode = rd.at<u8>(3315);
  info->opaque4 = rd.at<u16>(3317);
  info->opaque_byte = rd.at<u8>(3323);
  ini_set_value(INI_DPC_TENANCY, info->dpc_tenancy);
  ini_set_dpc_switch_flag(rd.at<u8>(3316));
  return rd.ok ? 0 : push(env, EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE, func);
}

QZ_API i32 ini_fill_sysinfo2_low(qzenv* env, ini_sysinfo* info, const u8* page, u32 w1, u32 w2) {
  return ini_fill_sysinfo_bounded(env, info, page, BLOCK, w1, w2);
}

QZ_API i32 ini_fill_sysinfo2(qzenv* env, ini_sysinfo* info, const u8* page) {
  return ini_fill_sysinfo2_low(env, info, page, 0, 0);
}

QZ_API void ini_set_sysinfo_load(u32, u32) {}

// ---- the whole read ----------------------------------------------------------------

namespace {

void notice(u32 size) {
  if (global_cfg_hook.page_size_notice != nullptr) global_cfg_hook.page_size_notice(size);
}

// The whole read with both handles open: the page size found by trying
// each length under both check-code policies, the system page read from
// the file or its mirror and checked, the record filled and, when asked,
// the page's start-up changes written back to both files.
i32 read_open(qzenv* env, const char* path, i32 fd, i32 mirror_fd, ini_sysinfo_sizes* sizes, ini_sysinfo* info,
              i32 write_back, i32 stage, u32 version) {
  page_buf buf(PROBE_MAX);
  page_buf mbuf(PROBE_MAX);
  if (buf.p == nullptr || mbuf.p == nullptr) return EC_OUT_OF_MEMORY;
  const u32 host_size = global_cfg_hook.page_size != nullptr ? global_cfg_hook.page_size() : 0;
  const i32 saved_check = ini_cur_int(INI_ENABLE_PAGE_CHECK);
  static const u32 lens[] = {32768, 16384, 8192, 4096};
  // li is kept between the two policy passes. The second pass reads the length that worked again,
  // since a check may have altered the buffer; when no length could be read li is 4 and that pass
  // ends at once.
  u32 li = 0;
  i32 policy = 1;
  u32 page_size = 0;
  for (;; policy = 0) {
    ini_set_value_low(INI_PAGE_CHKSUM_POLICY, policy, 0);
    if (policy == 1) ini_set_value_low(INI_ENABLE_PAGE_CHECK, 1, 0);
    i32 ok = 0;
    i32 mok = 0;
    bool got = false;
    for (; li < 4; li++) {
      notice(lens[li]);
      if (ini_page_read(env, fd, mirror_fd, lens[li], 0, buf.p, mbuf.p, &ok, &mok) == 0) {
        got = true;
        break;
      }
    }
    // The host's page size and the page-check switch are put back before any exit from this pass,
    // whether or not a read worked.
    notice(host_size);
    ini_set_value_low(INI_ENABLE_PAGE_CHECK, saved_check, 0);
    if (!got) {
      if (policy == 1) continue;
      return EC_INVALID_DATA_FILE;
    }
    bool accepted = false;
    u8* copies[2] = {ok == 1 ? buf.p : nullptr, mok == 1 ? mbuf.p : nullptr};
    for (u8* c : copies) {
      if (c == nullptr) continue;
      const u32 size = get_u32(c + 132);
      // A page larger than the length just read would be checked partly on bytes that this read
      // did not fill, so it is passed over.
      if (!valid_page_size(size) || size > lens[li]) continue;
      if (ini_check_code(c, size) == 1) {
        sizes->page_size = size;
        sizes->extent_size = get_u16(c + 136);
        sizes->log_page_size = get_u16(c + 138);
        page_size = size;
        accepted = true;
        break;
      }
    }
    if (accepted) break;
    if (policy == 0) {
      elog_st_report_cn(EVENT_SYSINFO_INVALID, 0, 2, path,
                        " or its mirror file, please check the version of qzserver which may be not compatible "
                        "with the previous version");
      aq_printf_inner("System information is invalid,please check %s or its mirror file, please check the version of "
                      "qzserver which may be not compatible with the previous version\n",
                      path);
      return EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE;
    }
  }
  notice(page_size);
  // With one block per page both policies give the same check, so policy 1 may have been accepted
  // above; 0 is the form in use.
  if (page_size == BLOCK) {
    policy = 0;
    ini_set_value_low(INI_PAGE_CHKSUM_POLICY, 0, 0);
  }

  i32 which = 0;
  i32 rc = ini_sysinfo_page_read(env, fd, mirror_fd, page_size, &which, buf.p, mbuf.p);
  if (rc != 0) return rc;
  u8* page = which == 0 ? buf.p : mbuf.p;
  // A 4096-byte page is always single-block, whatever policy it records.
  if (page_size > BLOCK && get_u16(page + 3313) != static_cast<u16>(policy)) return EC_FAILED_TO_VERIFY_CRC;
  // Without write-back the page is decoded as read: no first-start test, no upgrade and no new
  // count.
  if (write_back == 0) return ini_fill_sysinfo2(env, info, page);

  // The page as read (saved words back in place), to tell a change.
  page_buf before(page_size);
  if (before.p == nullptr) return EC_OUT_OF_MEMORY;
  std::memcpy(before.p, page, page_size);
  // Taken before the steps below, because the wait for another node's upgrade reads the whole page
  // again, the word at 24 included.
  const bool coded = per_block(page_size) || get_u32(page + 24) != 0;
  // The order matters: the refusal comes before any change, the layout upgrade clears the bytes
  // that the security step fills, and decoding follows the repairs.
  if ((rc = ini_pre_check_db_first_startup(env, page, version)) < 0) return rc;
  if ((rc = ini_sysinfo_modify_if_neccessary(env, fd, mirror_fd, page, page_size)) < 0) return rc;
  if ((rc = ini_sysinfo_modify_for_rpkg_upgrade(env, fd, mirror_fd, page, page_size, stage, which)) < 0) return rc;
  if ((rc = ini_sysinfo_modify_for_secini(env, fd, mirror_fd, page, page_size)) < 0) return rc;
  if ((rc = ini_fill_sysinfo2(env, info, page)) < 0) return rc;
  if (ini_cur_int(INI_QZX_NODE) < 2 || ini_cur_int(INI_QZX_MASTER_FLAG) == 1) {
    u32 count = get_u32(page + 3319);
    // The count goes up when the low four bits of INI_PSEG_RECV are 0: with 16 a count of 4
    // becomes 5, with 17 it stays 4. A raised count also makes the page differ from before, so it
    // is written.
    if ((ini_cur_int(INI_PSEG_RECV) & 0xF) == 0) count++;
    put_u32(page + 3319, count);
    sys_set_global_pseg_recv_times(count);
  }
  if (std::memcmp(before.p, page, page_size) == 0) return 0;  // nothing to write
  // A changed page that carried a check code gets a new one, or the next
  // start would refuse it.
  if (page[516] != 0 || coded) ini_set_check_code(page, page_size);
  const u64 off = static_cast<u64>(page_size) * 4;
  // The file is written and flushed before the mirror is touched, so a failure here leaves the
  // mirror as it was.
  if (!write_full(fd, page, page_size, off)) return EC_WRITE_FILE_ERROR;
  if (mirror_fd >= 0 && !write_full(mirror_fd, page, page_size, off)) return EC_WRITE_FILE_ERROR;
  return 0;
}

}  // namespace

QZ_API i32 ini_sysinfo_read(qzenv* env, const char* path, const char* mirror, ini_sysinfo_sizes* sizes,
                            ini_sysinfo* info, i32 write_back, i32 stage, u32 version) {
  i32 fd = -1;
  i32 mirror_fd = -1;
  i32 rc = ini_sysinfo_open_file(env, path, mirror, &fd, &mirror_fd);
  if (rc != 0) return push(env, rc, "ini_sysinfo_read");
  const bool dfs = ini_cur_int(INI_DFS_INI) == 1;
  // The flag is cleared for the read and set again on success and failure alike; nothing between
  // the two returns early.
  if (dfs) os_dfs_set_dfi_read_extra_check_flag(0);
  rc = read_open(env, path, fd, mirror_fd, sizes, info, write_back, stage, version);
  close_fd(&fd);
  close_fd(&mirror_fd);
  if (dfs) os_dfs_set_dfi_read_extra_check_flag(1);
  return rc == 0 ? 0 : push(env, rc, "ini_sysinfo_read");
}
