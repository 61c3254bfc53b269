// The parameter listing a node sends to show its parameters on another
// node, and the parameter sync message a standby or peer takes over.
// Little-endian, unaligned; texts carry a u32 length and no terminator.
// Every builder sizes the body with the same routines the writers follow,
// allocates it once and never writes past the size.
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "elog/elog.h"
#include "qz/err.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

// Serialises parameters by name in two layouts: the listing carries current, session and file
// values, the sync message current and file values. Both size the body first, allocate it, and
// fill it through a bounded writer whose ok flag turns a failed write into an error for the whole
// message. Sizing and writing run between ini_enter and ini_leave in ini_msg_build and
// ini_sync_msg_build. Only the listing calls ini_read_tmp_ini_info beforehand; the sync path uses
// the file slots as it finds them.
constexpr u32 HA_ENTRIES = 5;
constexpr u32 HA_ENTRY_WIDTH = 65;
constexpr u32 CTL_COPIES_MAX = 64;
constexpr u32 CHECK_ROWS = 64;
// Tells the caller of ini_sync_msg_build that no message was produced, as opposed to 0 for one
// that was.
constexpr i32 STATUS_NOTHING = 100;

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

void put_u16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
void put_u32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

const char* or_empty(const char* t) { return t == nullptr ? "" : t; }

// Rows the listing carries: visible, neither obsolete nor hidden (the
// flags compared whole: a row marked local as well is listed), and no
// CTL_PATH without a control-file list.
bool listed(u32 index) {
  if (ini_is_visible(index) == 0) return false;
  const u8 f = row(index).item_flags;
  // Hidden rows do appear while the test mode is on; obsolete ones stay out regardless.
  if (f == INI_ITEM_OBSOLETE || (f == INI_ITEM_HIDDEN && ini_get_test_mode() == 0)) return false;
  // CTL_PATH is left out where is_dpc_sp holds.
  return index != INI_CTL_PATH || is_dpc_sp() == 0;
}

// The session value of an integer row comes from the host's session
// through the session seam; the host keeps no session copy of doubles and
// texts there, so those rows carry the current value again.
i32 session_int(qzenv* env, u32 index, i32 cur) {
  // Without a session, or for a row that is not of session kind, the current value is repeated.
  if (env == nullptr || env->session == nullptr || row(index).kind != INI_KIND_SESSION) return cur;
  return ini_get_value(env, env->session, index);
}

// Host hook 28: the host's cluster parameter list and its count.
using qzx_sync_list_fn = const u32* (*)(u32* count);

i32 file_int(qzenv* env, u32 index) {
  const u32 v = static_cast<u32>(ini_slot_get_int(row(index).file_slot));
  // A file value outside the row's range is replaced by the current one: 500 for a row limited to
  // 0..100 is not sent.
  if (v >= static_cast<u32>(row(index).min) && v <= row(index).max) return static_cast<i32>(v);
  return ini_get_value2(env, index);
}

double file_double(qzenv* env, u32 index) {
  const double v = ini_slot_get_double(row(index).file_slot);
  // A NaN fails both comparisons and so falls back to the current value as well.
  if (v >= static_cast<double>(row(index).min) && v <= static_cast<double>(row(index).max)) return v;
  return ini_get_double_value(env, index);
}

// The current text; the standby addresses are kept as five entries and
// travel as one text joined with '/'.
struct cur_text {
  // An exact fit: five entries of at most 64 characters, four separators and the NUL make 320 + 4
  // + 1 = 325 bytes.
  char joined[HA_ENTRIES * HA_ENTRY_WIDTH];
  // May point at joined in the same object, so a copied cur_text would still refer to the
  // original.
  const char* text;
};

void current_text(qzenv* env, u32 index, cur_text* out) {
  if (index != INI_HA_OTHER_INST_IP && index != INI_HA_INST_CHECK_IP) {
    out->text = or_empty(ini_get_str_value(env, index));
    return;
  }
  size_t n = 0;
  for (u32 k = 0; k < HA_ENTRIES; k++) {
    const char* e = global_ini_info.ha_other_inst_ip + static_cast<size_t>(k) * HA_ENTRY_WIDTH;
    // The limit leaves out the last byte of an entry, which keeps the sum within joined even if an
    // entry has no NUL.
    const size_t len = strnlen(e, HA_ENTRY_WIDTH - 1);
    // Empty entries are dropped together with their separator, so "a", "" and "b" become "a/b".
    if (len == 0) continue;
    if (n != 0) out->joined[n++] = '/';
    std::memcpy(out->joined + n, e, len);
    n += len;
  }
  out->joined[n] = '\0';
  out->text = out->joined;
}

// Gives the text held for the file side, with null turned into an empty text so that it can be
// measured.
const char* file_text(u32 index) { return or_empty(ini_get_tmp_ini_str_value(nullptr, index)); }

u32 text_len(const char* t) { return static_cast<u32>(std::strlen(t)); }

// Bounded writer over the caller's buffer.
struct writer {
  u8* buf;
  u32 pos;
  u32 cap;
  bool ok;

  // Compares with the room left instead of adding to pos, which could wrap; this requires pos
  // never to exceed cap.
  void bytes(const void* p, u32 n) {
    if (!ok || n > cap - pos) {
      // The failure sticks and later writes do nothing, so a caller may check ok once at the end.
      ok = false;
      return;
    }
    if (n != 0) std::memcpy(buf + pos, p, n);
    pos += n;
  }
  void u16v(u16 v) {
    u8 b[2];
    put_u16(b, v);
    bytes(b, 2);
  }
  void u32v(u32 v) {
    u8 b[4];
    put_u32(b, v);
    bytes(b, 4);
  }
  void i32v(i32 v) { bytes(&v, 4); }
  void f64v(double v) { bytes(&v, 8); }
  void text(const char* t) {
    const u32 n = text_len(t);
    u32v(n);
    bytes(t, n);
  }
};

u32 ctl_copies(const char** paths) {
  // The service entry is optional; without it there are no copies to list.
  if (g_ini_svc.ctl_paths == nullptr) return 0;
  const u32 n = g_ini_svc.ctl_paths(paths, CTL_COPIES_MAX);
  // The callers' arrays hold 64 pointers, so a larger count must not drive their loops.
  return n > CTL_COPIES_MAX ? CTL_COPIES_MAX : n;
}

// One listing item's value bytes.
u32 list_value_len(qzenv* env, u32 index) {
  if (index == INI_CTL_PATH) {
    const char* paths[CTL_COPIES_MAX];
    const u32 n = ctl_copies(paths);
    const u32 file_len = text_len(file_text(index));
    u32 len = 4;
    // Each copy holds three texts with 4-byte lengths, the path twice and the file text once. Two
    // paths of 20 characters and a file text of 10 give 4 + 2 * (12 + 40 + 10) = 128.
    for (u32 k = 0; k < n; k++) len += 12 + 2 * text_len(or_empty(paths[k])) + file_len;
    return len;
  }
  // Three values of 8 bytes for a double and, on the next line, three of 4 for an integer.
  if (ini_para_is_double(index)) return 24;
  if (!ini_para_is_string(index)) return 12;
  cur_text cur;
  current_text(env, index, &cur);
  return 12 + 2 * text_len(cur.text) + text_len(file_text(index));
}

void write_list_item(qzenv* env, u32 index, writer* w) {
  const char* name = row(index).name;
  w->u16v(static_cast<u16>(text_len(name)));
  w->bytes(name, text_len(name));
  // With the value length in front, a reader can step over an item without knowing its type.
  w->u32v(list_value_len(env, index));
  if (index == INI_CTL_PATH) {
    const char* paths[CTL_COPIES_MAX];
    const u32 n = ctl_copies(paths);
    w->u32v(n);
    for (u32 k = 0; k < n; k++) {
      // The path is written twice because the listing has separate places for the current and the
      // session value.
      w->text(or_empty(paths[k]));
      w->text(or_empty(paths[k]));
      w->text(file_text(index));
    }
    return;
  }
  if (ini_para_is_string(index)) {
    // The called function works on the raw buffer, so the writer's position is taken from its
    // result. Success writes at least three lengths, which leaves 0 free to mean failure.
    w->pos = ini_msg_build_string(env, index, w->pos, w->cap, nullptr, w->buf);
    if (w->pos == 0) w->ok = false;
    return;
  }
  if (ini_para_is_double(index)) {
    const double cur = ini_get_double_value(env, index);
    w->f64v(cur);
    w->f64v(cur);
    w->f64v(file_double(env, index));
    return;
  }
  const i32 cur = ini_get_value2(env, index);
  w->i32v(cur);
  w->i32v(session_int(env, index, cur));
  w->i32v(file_int(env, index));
}

u32 list_body_len(qzenv* env) {
  // Applies the same listed() test as the loop in ini_msg_build; the two have to select the same
  // rows.
  u32 n = 0;
  for (u32 i = 0; i < INI_N_PARAS; i++)
    if (listed(i)) n += 2 + text_len(row(i).name) + 4 + list_value_len(env, i);
  return n;
}

// ---- sync message ----

u32 sync_item_len(qzenv* env, u32 index) { return 2 + text_len(row(index).name) + 4 + ini_calc_msg_len_by_index(env, index); }

void write_sync_item(qzenv* env, u32 index, writer* w) {
  const char* name = row(index).name;
  w->u16v(static_cast<u16>(text_len(name)));
  w->bytes(name, text_len(name));
  // The announced length comes from the routine that sized the item, so the branches below must
  // write exactly that many bytes.
  w->u32v(ini_calc_msg_len_by_index(env, index));
  if (ini_para_is_double(index)) {
    w->f64v(ini_get_double_value(env, index));
    w->f64v(file_double(env, index));
  } else if (ini_para_is_string(index)) {
    cur_text cur;
    current_text(env, index, &cur);
    w->text(cur.text);
    w->text(file_text(index));
  } else {
    w->i32v(ini_get_value2(env, index));
    w->i32v(file_int(env, index));
  }
}

i32 push(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

}  // namespace

// ---- parameter listing ---------------------------------------------------------------

QZ_API u32 ini_msg_len_calc(qzenv* env) { return list_body_len(env); }

QZ_API u32 ini_msg_len_calc_by_index(qzenv* env, u32 index) {
  if (index >= INI_N_PARAS) return 0;
  return list_value_len(env, index);
}

// Appends three texts at pos: the current and session places both get the given text, or the
// current one when text is null, and the third is the file text. Returns the new position, or 0 if
// they do not fit or the row is not a text.
QZ_API u32 ini_msg_build_string(qzenv* env, u32 index, u32 pos, u32 capacity, const char* text, u8* buf) {
  if (index >= INI_N_PARAS || !ini_para_is_string(index) || pos > capacity) return 0;
  cur_text cur;
  if (text == nullptr) {
    current_text(env, index, &cur);
    text = cur.text;
  }
  writer w{buf, pos, capacity, true};
  w.text(text);
  w.text(text);
  w.text(file_text(index));
  return w.ok ? w.pos : 0;
}

QZ_API i32 ini_msg_build(qzenv* env, u32 header_len, u8** out, u32* out_len) {
  static const char* const FUNC = "ini_msg_build";
  *out = nullptr;
  *out_len = 0;
  ini_enter();
  // The file values have to be loaded before anything is sized, since both sizing and writing read
  // them.
  const i32 rc = ini_read_tmp_ini_info(env);
  if (rc < 0) {
    ini_leave();
    return rc;
  }
  const char* inst = or_empty(ini_get_instance_name());
  const u32 inst_len = text_len(inst);
  // The first header_len bytes are reserved for the caller and not filled here. The sum is 64 bits
  // wide, so a size beyond 32 bits is caught below and handled as a failed allocation.
  const u64 size = static_cast<u64>(header_len) + 2 + inst_len + list_body_len(env);
  u8* buf = size > 0xFFFFFFFFu ? nullptr : static_cast<u8*>(mem_malloc_ex(env, static_cast<u32>(size), __FILE__, __LINE__));
  if (buf == nullptr) {
    ini_leave();
    elog_report_ex(EL_ERROR, "%s", "ini_msg_build, alloc msg failed!");
    return push(env, EC_OUT_OF_MEMORY, FUNC);
  }
  writer w{buf, header_len, static_cast<u32>(size), true};
  w.u16v(static_cast<u16>(inst_len));
  w.bytes(inst, inst_len);
  for (u32 i = 0; i < INI_N_PARAS && w.ok; i++)
    if (listed(i)) write_list_item(env, i, &w);
  ini_leave();
  if (!w.ok) {  // the sizes and the writers disagree: never hand out a short body
    mem_free(env, buf);
    return push(env, EC_OUT_OF_MEMORY, FUNC);
  }
  *out = buf;
  *out_len = w.pos;
  // Passes on the non-negative result of the file read. The caller now owns the buffer, and the
  // length includes the reserved header.
  return rc;
}

// ---- sync message ------------------------------------------------------------------------

QZ_API i32 ini_check_para_need_sync_for_dpc(u32 index) {
  for (u32 k = 0; k < CHECK_ROWS; k++)
    if (mpp_qzini_check_arr[k].index == index) return 1;
  return 0;
}

QZ_API i32 ini_is_necessary_for_qzx(qzenv*, u32 index) {
  if (global_cfg_hook.qzx_sync_list == nullptr) return 0;
  u32 count = 0;
  // The hook is stored under a general type and cast back, so the host must register a function
  // with exactly this signature.
  const u32* list = reinterpret_cast<qzx_sync_list_fn>(global_cfg_hook.qzx_sync_list)(&count);
  if (list == nullptr) return 0;
  for (u32 k = 0; k < count; k++)
    if (list[k] == index) return 1;
  return 0;
}

QZ_API i32 ini_need_sync(qzenv* env, u32 index, i32 shared_storage, i32 second_cluster) {
  // Fixed rows and indexes past the catalogue never take part, whichever pair of arguments is
  // given.
  if (index >= INI_N_PARAS || row(index).kind == INI_KIND_FIXED) return 0;
  // For a second cluster the row's own sync flags decide, bit 0 without and bit 1 with shared
  // storage. Otherwise a list decides: the check table on a DPC node, or the host's list with
  // shared storage. Arguments other than 0 and 1 select nothing.
  if (second_cluster == 1 && shared_storage == 0) return (row(index).sync_flags & 1u) != 0 ? 1 : 0;
  if (second_cluster == 0 && shared_storage == 0) return is_dpc_sys() != 0 ? ini_check_para_need_sync_for_dpc(index) : 0;
  if (second_cluster == 1 && shared_storage == 1) return (row(index).sync_flags & 2u) != 0 ? 1 : 0;
  if (second_cluster == 0 && shared_storage == 1) return ini_is_necessary_for_qzx(env, index);
  return 0;
}

QZ_API u32 ini_calc_msg_len_by_index(qzenv* env, u32 index) {
  if (index >= INI_N_PARAS) return 0;
  if (ini_para_is_double(index)) return 16;
  if (!ini_para_is_string(index)) return 8;
  cur_text cur;
  current_text(env, index, &cur);
  // Two length fields plus the texts: a current "ab" and a file "abc" give 8 + 2 + 3 = 13.
  return 8 + text_len(cur.text) + text_len(file_text(index));
}

QZ_API u32 ini_sync_msg_len_calc(qzenv* env, i32 shared_storage, i32 second_cluster) {
  u32 n = 0;
  for (u32 i = 0; i < INI_N_PARAS; i++)
    if (ini_need_sync(env, i, shared_storage, second_cluster)) n += sync_item_len(env, i);
  return n;
}

QZ_API i32 ini_sync_msg_encode(qzenv* env, u32 size, i32 shared_storage, i32 second_cluster, u8* buf, u32* out_len) {
  writer w{buf, 0, size, true};
  for (u32 i = 0; i < INI_N_PARAS && w.ok; i++)
    if (ini_need_sync(env, i, shared_storage, second_cluster)) write_sync_item(env, i, &w);
  *out_len = w.ok ? w.pos : 0;
  // If a write does not fit, the caller gets length 0 and an error, though part of buf may have
  // been filled.
  return w.ok ? 0 : push(env, EC_OUT_OF_MEMORY, "ini_sync_msg_encode");
}

QZ_API i32 ini_sync_msg_build_low(qzenv* env, i32 shared_storage, i32 second_cluster, u32* out_len, u8** out) {
  *out = nullptr;
  *out_len = 0;
  const u32 size = ini_sync_msg_len_calc(env, shared_storage, second_cluster);
  // No row needing sync is a success without a message, which callers recognise by the null *out.
  if (size == 0) return 0;
  u8* buf = static_cast<u8*>(mem_malloc_ex(env, size, __FILE__, __LINE__));
  if (buf == nullptr) {
    elog_report_ex(EL_ERROR, "%s", "ini_sync_msg_build_for_all, alloc msg failed!");
    return push(env, EC_OUT_OF_MEMORY, "ini_sync_msg_build_low");
  }
  const i32 rc = ini_sync_msg_encode(env, size, shared_storage, second_cluster, buf, out_len);
  if (rc < 0) {
    mem_free(env, buf);
    *out_len = 0;
    return rc;
  }
  *out = buf;
  return 0;
}

// Takes second_cluster before shared_storage, the reverse of the other sync functions, and all are
// plain i32, so the compiler does not notice swapped arguments.
QZ_API i32 ini_sync_msg_build(qzenv* env, i32 second_cluster, i32 shared_storage, u8** out, u32* out_len, i32* status) {
  *out = nullptr;
  *out_len = 0;
  *status = STATUS_NOTHING;
  const i32 arch = ini_slot_get_int(row(INI_ARCH_INI).file_slot);
  const i32 mal = ini_slot_get_int(row(INI_MAL_INI).file_slot);
  const bool raft = g_ini_svc.arch_raft_cnt != nullptr && g_ini_svc.arch_raft_cnt() != 0;
  // Syncing needs ARCH_INI set in the file values, plus one of MAL_INI, a raft archive count or a
  // shared-memory key. With arch 1 and the other three at 0 it is cancelled, which returns 0 and
  // leaves the status at 100.
  if (arch == 0 || (mal == 0 && !raft && ini_cur_int(INI_NETSVR_SHM_KEY) == 0)) {
    elog_report_ex(EL_INFO, "ini_sync_msg_build, file_value arch_flag = %d, mal_flag = %d, cancel sync ini!", arch,
                   mal);
    return 0;
  }
  ini_enter();
  const i32 rc = ini_sync_msg_build_low(env, shared_storage, second_cluster, out_len, out);
  ini_leave();
  // A build that found no rows also returns 0, so only the status tells the caller whether there
  // is something to send.
  if (rc == 0 && *out != nullptr) *status = 0;
  return rc;
}
