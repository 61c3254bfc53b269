// The UTF-16 ("W") calls: each converts its text arguments from UTF-16 to
// the code page the narrow call expects, calls the narrow public function
// and converts text results back into the caller's buffer.  Lengths are in
// bytes; output ends with one zero code unit.  Texts up to 1,024 bytes
// (512 for each login text) use stack buffers; longer ones one heap
// buffer each, freed before the call returns.
#include "dpi/api/dpi_wide.h"

#include <cstring>

#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_hhead.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_cnvt.h"
#include "dpi/core/dpi_text_zero.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "dpi/result/dpi_desc.h"
#include "dpi/result/dpi_lob.h"
#include "dpi/stmt/dpi_stmt.h"
#include "dpi/wire/dpi_codes.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qz/charset.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/util.h"

namespace {

// The length that marks a text as ended by a zero unit; such texts are measured with qz_mb_len.
// Other negative lengths count as 0 in dpi_wide_from_utf16 but are refused for SQL text.
constexpr i64 NTS = -3;
// Room for 1,024 bytes of narrow text and its NUL. The getters hand this size to the narrow call,
// so a longer text reaches the conversion already shortened to what the narrow call put here.
constexpr u32 RESULT_BUF = 1025;

// The writes go through a volatile pointer so that the compiler can't drop them as stores to
// memory that is about to die.
void wipe_mem(void* p, u64 n) {
  volatile u8* b = static_cast<volatile u8*>(p);
  for (u64 i = 0; i < n; ++i) b[i] = 0;
}

// The gate for handles that arrive as a bare pointer and a kind. The range and magic tests come
// before the casts, because a wrong kind would read the diagnostics at another structure's offset.
// A null result means the handle can't be used as that kind; the LOB locator is what the default
// case is left with.
dpi_diag* diag_of(i32 kind, void* h) {
  if (h == nullptr || kind < 1 || kind > 5 || hhead_magic_valid(h, kind) == 0) return nullptr;
  switch (kind) {
    case DPI_HNDL_ENV: return &static_cast<dpi_env*>(h)->diag;
    case DPI_HNDL_CON: return &static_cast<dpi_con*>(h)->diag;
    case DPI_HNDL_STMT: return &static_cast<dpi_stmt*>(h)->diag;
    case DPI_HNDL_DESC: return &static_cast<dpi_desc*>(h)->diag;
    default: return &static_cast<dpi_lob_locator*>(h)->diag;
  }
}

// The kind decides what the owner pointer points to: the connection for a user descriptor, a
// statement for the others. A descriptor without an owner gives null, which callers have to
// handle.
const dpi_con* desc_con(const dpi_desc* d) {
  if (d->owner == nullptr) return nullptr;
  return d->kind == DPI_DESC_USER ? static_cast<const dpi_con*>(d->owner)
                                  : static_cast<const dpi_stmt*>(d->owner)->con;
}

// The sign of the code decides the result: negative codes are errors, the others warnings. The
// truncation warning 70004, for example, comes back as DSQL_SUCCESS_WITH_INFO, so callers can
// record and return in one expression.
DPIRETURN add(i32 kind, void* h, i32 code) {
  dpi_add_diag_info(static_cast<sdint2>(kind), h, code);
  return code < 0 ? DSQL_ERROR : DSQL_SUCCESS_WITH_INFO;
}

// The result rule of the getters that warn: 1 with 70004 when cut.
DPIRETURN warned(i32 kind, void* h, DPIRETURN narrow, i32 cut) {
  if (cut == 0) return narrow;
  add(kind, h, DPI_WARN_STR_TRUNCATE);
  return DSQL_SUCCESS_WITH_INFO;
}

// The search stops at cap, so a buffer without a NUL counts as full: 1,025 bytes with none give
// 1,025.
u64 local_len(const char* buf, u64 cap) {
  const void* z = std::memchr(buf, 0, cap);
  return z == nullptr ? cap : static_cast<u64>(static_cast<const char*>(z) - buf);
}

// A text input converted for the narrow call: DSQL_SUCCESS, or the code
// recorded on the handle.
DPIRETURN convert_in(i32 kind, void* h, const void* src, i64 len, i32 cp, dpi_wide_in* w, i32 sizing_code) {
  // Turns the converter's small results into diagnostics: 1 is text that can't be converted, 2 a
  // failed allocation, 3 a zero unit inside the given length. The code for 1 comes from the
  // caller, since the descriptor setter reports a bad field where the others report a bad
  // parameter.
  const i32 rc = dpi_wide_from_utf16(src, len, cp, w);
  if (rc == 1) return add(kind, h, sizing_code);
  if (rc == 2) return add(kind, h, DPI_ERR_OUT_OF_MEMORY);
  if (rc == 3) return add(kind, h, DPI_ERR_INVALID_STR_LEN);
  return DSQL_SUCCESS;
}

// Lists the attributes whose value is converted on the way in. The others go to the narrow call as
// given, so a new text attribute has to be added here or its UTF-16 bytes would be taken for
// narrow text.
bool con_text_in(sdint4 attr) {
  switch (attr) {
    case DSQL_ATTR_CURRENT_SCHEMA:
    case DSQL_ATTR_APP_NAME:
    case DSQL_ATTR_SSL_PATH:
    case DSQL_ATTR_SSL_PWD:
    case DSQL_ATTR_UKEY_NAME:
    case DSQL_ATTR_UKEY_PIN:
    case DSQL_ATTR_LOGIN_CERTIFICATE:
    case DSQL_ATTR_PROXY_CLIENT:
      return true;
    default:
      return false;
  }
}

// The list for reading is not the one for setting: the password, PIN, certificate and proxy
// attributes are absent, while values such as the server version and last login appear here alone.
bool con_text_out(sdint4 attr) {
  switch (attr) {
    case DSQL_ATTR_CURRENT_CATALOG:
    case DSQL_ATTR_LOGIN_USER:
    case DSQL_ATTR_CURRENT_SCHEMA:
    case DSQL_ATTR_INSTANCE_NAME:
    case DSQL_ATTR_LOGIN_SERVER:
    case DSQL_ATTR_APP_NAME:
    case DSQL_ATTR_SERVER_VERSION:
    case DSQL_ATTR_SSL_PATH:
    case DSQL_ATTR_UKEY_NAME:
    case DSQL_ATTR_LAST_LOGIN_IP:
    case DSQL_ATTR_LAST_LOGIN_DT:
    case DSQL_ATTR_NLS_NUMERIC_CHARACTERS:
      return true;
    default:
      return false;
  }
}

// Text fields of the descriptor and column-attribute calls.
bool desc_text(i32 id, bool with_format) {
  switch (id) {
    case 14: case 15: case 16: case 17: case 18: case 22: case 23: case 27: case 28: case 29: case 1011:
      return true;
    // Text for dpi_get_desc_fieldW, which passes true, but not for dpi_col_attrW, which passes
    // false and so sends this id straight to the narrow call.
    case 1000:
      return with_format;
    default:
      return false;
  }
}

// Skips a null pointer and casts to the caller's length type. The cast doesn't limit the value, so
// dpi_get_diag_recW and dpi_get_desc_recW cap it at INT16_MAX before they call.
template <typename T>
void put_len(T* out, u64 n) {
  if (out != nullptr) *out = static_cast<T>(n);
}

// A getter's answer: the narrow call's text (in the handle's code page,
// ending at its NUL or at cap) put into buf as UTF-16, its UTF-16 byte
// length into *out_len, and the narrow result rc, or 1 with 70004 when cut.
template <typename T>
DPIRETURN give_wide(i32 kind, void* h, DPIRETURN rc, const char* text, u64 cap, void* buf, i64 buf_len, T* out_len) {
  // wlen becomes the length of the whole converted text without its zero unit, even when less was
  // written, so the caller can size a second call from *out_len.
  u64 wlen = 0;
  const i32 cut = dpi_wide_to_utf16(text, local_len(text, cap), dpi_get_local_coding(static_cast<sdint2>(kind), h), buf,
                                    buf_len, &wlen);
  put_len(out_len, wlen);
  return warned(kind, h, rc, cut);
}

// execute-direct and prepare: the text as UTF-8 under the statement's SQL
// code page set to UTF-8 for the narrow call.  The text the statement
// caches keeps UTF-8 as its own code page, so what sends it after the call
// (a deferred prepare, a re-prepare, a replay) still converts it from
// UTF-8.  The UTF-16 text follows the text rule (dpi_text_verdict) as
// narrow text does: a half unit or a high surrogate that its end cuts off
// is refused, or under CHAR_CHECK 0 left out with warning 70012 on the
// call that completes; an unpaired surrogate inside it is refused (it has
// no UTF-8 form).
template <typename Narrow>
DPIRETURN sql_call(dhstmt h, sdbyte* sql, sdint4 len, Narrow narrow) {
  // A null text is left for the narrow call to judge; nothing has been read from the statement
  // yet.
  if (sql == nullptr) return narrow(h, sql);
  auto* stmt = static_cast<dpi_stmt*>(h);
  // This also serves as the handle check. It has to come before the first use of stmt below,
  // because a bad handle must not be read for its connection.
  if (dpi_clear_diag_info(DSQL_HANDLE_STMT, h) != 0) return DSQL_INVALID_HANDLE;
  // An explicit length of 0 is refused here, unlike in dpi_set_cursor_nameW, where it stands for
  // no name.
  if (len < 1 && len != NTS) return add(DPI_HNDL_STMT, h, DPI_ERR_INVALID_STR_LEN);
  const u64 n = len == NTS ? qz_mb_len(sql, 1) : static_cast<u64>(len);
  u64 send = 0;
  // send receives the number of bytes to convert, which can be less than n when a damaged end is
  // left out. A positive verdict is kept until the narrow call has finished and becomes a warning
  // then.
  const i32 v = dpi_text_verdict(stmt->con->cnvt_cfg.char_check, DPI_CNVT_NONE, PG_UTF16, PG_UTF8, sql, n, &send);
  if (v < 0) return add(DPI_HNDL_STMT, h, DPI_ERR_INVALID_PARAM_VALUE);
  dpi_wide_in w;
  if (const DPIRETURN rc =
          convert_in(DPI_HNDL_STMT, h, sql, static_cast<i64>(send), PG_UTF8, &w, DPI_ERR_INVALID_PARAM_VALUE);
      rc != DSQL_SUCCESS)
    return rc;
  // The setting is changed for this one call and put back whatever the result, so that later
  // narrow calls on the statement read their text in their own code page. A return placed between
  // these lines would leave it at UTF-8.
  const i32 saved = stmt->sql_charset;
  stmt->sql_charset = PG_UTF8;
  DPIRETURN rc = narrow(h, reinterpret_cast<sdbyte*>(w.p));
  stmt->sql_charset = saved;
  // Errors and a call still executing get no warning. Plain success is raised to the warning's
  // result, while other non-negative results are kept, because the caller has to act on them.
  if (v > 0 && rc >= 0 && rc != DSQL_STILL_EXECUTING) {
    const DPIRETURN warned = add(DPI_HNDL_STMT, h, DPI_WARN_CHAR_NOT_INTEGRATED);
    if (rc == DSQL_SUCCESS) rc = warned;
  }
  return rc;
}

}  // namespace

// ---- the shared parts --------------------------------------------------------

dpi_wide_in::~dpi_wide_in() {
  // Converted secrets do not outlive the call.
  if (wipe) wipe_mem(p != nullptr ? p : stack, p != nullptr ? len : sizeof stack);
  // Freeing follows the wipe because p can point into this block. heap is null when the text
  // fitted the stack buffer.
  if (heap != nullptr) di_free(&dpi_mem_mgmt, heap);
}

// Returns 0 when converted, 1 when the text has no form in the code page, 2 when memory runs out
// and 3 for a zero unit inside an explicit length. An empty or null text converts to an empty
// string, so p is then a valid pointer and not null.
i32 dpi_wide_from_utf16(const void* src, i64 len, i32 cp, dpi_wide_in* out) {
  u64 n = len == NTS ? qz_mb_len(src, 1) : static_cast<u64>(len < 0 ? 0 : len);
  // Drops an odd last byte, which can't be a whole code unit: a length of 7 converts 6 bytes.
  n &= ~static_cast<u64>(1);
  // The narrow calls end their texts at a NUL: a zero unit inside the
  // given length would cut the text there.
  if (src != nullptr && len != NTS && dpi_text_has_zero(src, n, 2) != 0) return 3;
  u64 size = 0;
  // An unpaired surrogate or a character the code page lacks would be
  // replaced or sent as an invalid sequence: the text does not convert.
  if (src != nullptr && n != 0 && dpi_utf16_converts(src, n, cp) == 0) return 1;
  if (src != nullptr && n != 0 && qz_get_utf16_to_local_byte_num(src, n, cp, &size) != 0) return 1;
  char* dst = out->stack;
  // size doesn't count the NUL. The heap block therefore takes one byte more, and the stack path
  // relies on the array being longer than stack_cap by at least one, since the NUL can land at
  // index stack_cap.
  if (size > out->stack_cap) {
    out->heap = static_cast<char*>(di_malloc(&dpi_mem_mgmt, size + 1, __FILE__, __LINE__));
    if (out->heap == nullptr) return 2;
    dst = out->heap;
  }
  u64 chars = 0, used = 0, written = 0;
  if (size != 0 && qz_Utf16ToLocal(src, n, cp, dst, size, &chars, &used, &written) != 0) return 1;
  dst[written] = '\0';
  // p and len are set on success alone. p may point into the object's own stack array, so the
  // object must stay where it is and outlive the narrow call that reads the text.
  out->p = dst;
  out->len = written;
  return 0;
}

i32 dpi_wide_to_utf16(const char* local, u64 n, i32 cp, void* buf, i64 buf_len, u64* wlen) {
  u64 total = 0;
  (void)qz_get_local_to_utf16_byte_num(local, n, cp, &total);
  *wlen = total;
  // Fewer than two bytes can't even hold the zero unit, so nothing is written and the text counts
  // as cut. *wlen is already set, which lets a caller ask for the length this way.
  if (buf == nullptr || buf_len < 2) return 1;
  auto* out = static_cast<u8*>(buf);
  u64 written = 0;
  if (buf_len > 2 && n != 0) {
    // Two bytes are kept for the zero unit and the rest is rounded down to whole units. With
    // buf_len 7, room is 5 rounded to 4: "abc" is stored as "ab", the zero unit fills bytes 4 and
    // 5, *wlen is 6 and the result is 1.
    const u64 room = static_cast<u64>(buf_len - 2) & ~static_cast<u64>(1);
    u64 chars = 0, used = 0;
    (void)qz_LocalToUtf16(local, n, cp, out, room, &chars, &used, &written);
  }
  out[written] = 0;
  out[written + 1] = 0;
  // A two-byte buffer receives just the zero unit and counts as cut, even for an empty text.
  return buf_len <= 2 || written < total ? 1 : 0;
}

// ---- handles, diagnostics and code pages ----------------------------------------

// An environment's diagnostics are shared by the threads allocating
// connections on it: they change under its mutex.
sdint4 dpi_clear_diag_info(sdint2 kind, dhandle handle) {
  const dpi_use use(handle, kind);
  dpi_diag* d = diag_of(kind, handle);
  // The W calls use a nonzero result as their handle test: they start with this function and stop
  // here before reading anything from the handle.
  if (d == nullptr) return use.done(DSQL_INVALID_HANDLE);
  if (kind == DSQL_HANDLE_ENV) dpi_env_diag_clear(static_cast<dpi_env*>(handle));
  else dpi_diag_clear(d);
  return use.done(0);
}

void dpi_add_diag_info(sdint2 kind, dhandle handle, sdint4 code) {
  const dpi_use use(handle, kind);
  dpi_diag* d = diag_of(kind, handle);
  // There is nowhere to record on a handle that fails the check, so the code is dropped silently.
  if (d == nullptr) return use.done();
  if (kind == DSQL_HANDLE_ENV) {
    dpi_env_diag_add(static_cast<dpi_env*>(handle), code);
    return use.done();
  }
  // Environments have returned above, so the last branch is left with LOB locators. The connection
  // is needed for the language and code page given to the record.
  const dpi_con* con = kind == DSQL_HANDLE_DBC    ? static_cast<const dpi_con*>(handle)
                       : kind == DSQL_HANDLE_STMT ? static_cast<const dpi_stmt*>(handle)->con
                       : kind == DSQL_HANDLE_DESC ? desc_con(static_cast<const dpi_desc*>(handle))
                                                  : static_cast<const dpi_lob_locator*>(handle)->con;
  i32 lang = 0, cp = 0;
  // A descriptor without an owner has no connection; its record is then added with language 0 and
  // code page 0.
  if (con != nullptr) {
    lang = con->cnvt.lang;
    cp = con->cnvt.local_code;
  }
  dpi_diag_add_rec(d, code, -1, -1, nullptr, lang, cp);
  use.done();
}

sdint4 dpi_get_local_coding(sdint2 kind, dhandle handle) {
  const dpi_use use(handle, kind);
  // 0 stands for no known code page: the answer for an invalid handle and, further down, for a
  // descriptor without an owner.
  if (diag_of(kind, handle) == nullptr) return use.done(0);
  switch (kind) {
    case DSQL_HANDLE_ENV: return use.done(dpi_env_local_code(static_cast<const dpi_env*>(handle)));
    case DSQL_HANDLE_DBC: return use.done(static_cast<const dpi_con*>(handle)->cnvt.local_code);
    case DSQL_HANDLE_STMT: return use.done(static_cast<const dpi_stmt*>(handle)->con->cnvt.local_code);
    case DSQL_HANDLE_DESC: {
      const dpi_con* con = desc_con(static_cast<const dpi_desc*>(handle));
      return use.done(con != nullptr ? con->cnvt.local_code : 0);
    }
    default: return use.done(static_cast<const dpi_lob_locator*>(handle)->con->cnvt.local_code);
  }
}

// ---- connections -------------------------------------------------------------

DPIRETURN dpi_set_con_attrW(dhcon con, sdint4 attr, dpointer value, sdint4 len) {
  const dpi_use use(con, DPI_HNDL_CON);
  if (dpi_clear_diag_info(DSQL_HANDLE_DBC, con) != 0) return use.done(DSQL_INVALID_HANDLE);
  // Attributes outside the list may carry something other than text in value, so they pass through
  // with the caller's pointer and length untouched.
  if (!con_text_in(attr) || value == nullptr) return use.done(dpi_set_con_attr(con, attr, value, len));
  dpi_wide_in w;
  // Set before the conversion, so the destructor clears the converted secret on every way out,
  // once the narrow call has returned.
  w.wipe = attr == DSQL_ATTR_SSL_PWD || attr == DSQL_ATTR_UKEY_PIN;
  const i32 cp = dpi_get_local_coding(DSQL_HANDLE_DBC, con);
  if (const DPIRETURN rc = convert_in(DPI_HNDL_CON, con, value, len, cp, &w, DPI_ERR_INVALID_PARAM_VALUE);
      rc != DSQL_SUCCESS)
    return use.done(rc);
  // The length passed on counts bytes of the converted text, not the caller's UTF-16 bytes, and
  // leaves out the NUL.
  return use.done(dpi_set_con_attr(con, attr, w.p, static_cast<sdint4>(w.len)));
}

DPIRETURN dpi_get_con_attrW(dhcon con, sdint4 attr, dpointer buf, sdint4 buf_len, sdint4* out_len) {
  const dpi_use use(con, DPI_HNDL_CON);
  if (dpi_clear_diag_info(DSQL_HANDLE_DBC, con) != 0) return use.done(DSQL_INVALID_HANDLE);
  if (!con_text_out(attr) || buf == nullptr) return use.done(dpi_get_con_attr(con, attr, buf, buf_len, out_len));
  // Six bytes hold two code units and the zero unit. A smaller buffer is refused before the value
  // is read, where other attributes would be cut with a warning.
  if (attr == DSQL_ATTR_NLS_NUMERIC_CHARACTERS && buf_len < 6) return use.done(add(DPI_HNDL_CON, con, DPI_ERR_BUF_NOT_ENOUGH));
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint4 n = 0;
  const DPIRETURN rc = dpi_get_con_attr(con, attr, text, sizeof text, &n);
  // Any other result is passed back with the caller's buffer and length left as they were.
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  return use.done(give_wide(DPI_HNDL_CON, con, rc, text, sizeof text, buf, buf_len, out_len));
}

DPIRETURN dpi_loginW(dhcon con, sdbyte* server, sdbyte* user, sdbyte* pwd) {
  const dpi_use use(con, DPI_HNDL_CON);
  if (dpi_clear_diag_info(DSQL_HANDLE_DBC, con) != 0) return use.done(DSQL_INVALID_HANDLE);
  const i32 cp = dpi_get_local_coding(DSQL_HANDLE_DBC, con);
  dpi_wide_in s(512), u(512), p(512);
  // Only the password is wiped. The flag is set before the loop, so it also holds when the
  // function returns from inside it.
  p.wipe = true;
  sdbyte* texts[3] = {server, user, pwd};
  dpi_wide_in* outs[3] = {&s, &u, &p};
  sdbyte* args[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; ++i) {
    // A NULL text stays NULL for the narrow call, which reports it.
    if (texts[i] == nullptr) continue;
    // The first text that fails ends the call before any login is tried, and the three destructors
    // release what was already converted.
    if (const DPIRETURN rc = convert_in(DPI_HNDL_CON, con, texts[i], NTS, cp, outs[i], DPI_ERR_INVALID_PARAM_VALUE);
        rc != DSQL_SUCCESS)
      return use.done(rc);
    args[i] = reinterpret_cast<sdbyte*>(outs[i]->p);
  }
  return use.done(dpi_login(con, args[0], args[1], args[2]));
}

// ---- statements --------------------------------------------------------------

DPIRETURN dpi_exec_directW(dhstmt stmt, sdbyte* sql, sdint4 len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // The public narrow function is called, not its worker, so that call's own handling and trace
  // apply to the converted text too.
  return use.done(sql_call(stmt, sql, len, [](dhstmt h, sdbyte* t) { return dpi_exec_direct(h, t); }));
}

DPIRETURN dpi_prepareW(dhstmt stmt, sdbyte* sql, sdint4 len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  return use.done(sql_call(stmt, sql, len, [](dhstmt h, sdbyte* t) { return dpi_prepare(h, t); }));
}

DPIRETURN dpi_set_cursor_nameW(dhstmt stmt, sdbyte* name, sdint2 len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  if (dpi_clear_diag_info(DSQL_HANDLE_STMT, stmt) != 0) return use.done(DSQL_INVALID_HANDLE);
  // The length is settled here, in bytes, so that an empty name can be told apart before
  // converting; convert_in then gets an explicit count instead of the marker.
  const u64 n = name == nullptr ? 0 : (len == NTS ? qz_mb_len(name, 1) : static_cast<u64>(len < 0 ? 0 : len));
  if (name == nullptr || n == 0) return use.done(dpi_set_cursor_name(stmt, nullptr, 0));
  dpi_wide_in w;
  if (const DPIRETURN rc = convert_in(DPI_HNDL_STMT, stmt, name, static_cast<i64>(n),
                                      dpi_get_local_coding(DSQL_HANDLE_STMT, stmt), &w, DPI_ERR_INVALID_PARAM_VALUE);
      rc != DSQL_SUCCESS)
    return use.done(rc);
  // The narrow call takes a 16-bit length, and text can grow when converted: 16,000 Chinese
  // characters take 32,000 bytes in UTF-16 but 48,000 in UTF-8, which the cast below would turn
  // negative.
  if (w.len > INT16_MAX) return use.done(add(DPI_HNDL_STMT, stmt, DPI_ERR_INVALID_PARAM_VALUE));
  return use.done(dpi_set_cursor_name(stmt, reinterpret_cast<sdbyte*>(w.p), static_cast<sdint2>(w.len)));
}

DPIRETURN dpi_get_cursor_nameW(dhstmt stmt, sdbyte* buf, sdint2 buf_len, sdint2* name_len) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  if (buf == nullptr) return use.done(dpi_get_cursor_name(stmt, buf, buf_len, name_len));
  if (dpi_clear_diag_info(DSQL_HANDLE_STMT, stmt) != 0) return use.done(DSQL_INVALID_HANDLE);
  char text[RESULT_BUF];
  sdint2 n = 0;
  const DPIRETURN rc = dpi_get_cursor_name(stmt, reinterpret_cast<sdbyte*>(text), sizeof text, &n);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  // With no room at all the narrow result is returned as it is, and neither the buffer nor
  // name_len is written.
  if (buf_len < 1) return use.done(rc);
  return use.done(give_wide(DPI_HNDL_STMT, stmt, rc, text, sizeof text, buf, buf_len, name_len));
}

DPIRETURN dpi_desc_columnW(dhstmt stmt, sdint2 n, sdbyte* name, sdint2 buf_len, sdint2* name_len, sdint2* sqltype,
                           ulength* size, sdint2* digits, sdint2* nullable) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint2 len = 0;
  // The type, size, digits and nullability go straight into the caller's variables; the name alone
  // takes the detour through the local buffer.
  const DPIRETURN rc =
      dpi_desc_column(stmt, n, reinterpret_cast<sdbyte*>(text), sizeof text, &len, sqltype, size, digits, nullable);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  u64 wlen = 0;
  const i32 cp = dpi_get_local_coding(DSQL_HANDLE_STMT, stmt);
  const u64 tl = local_len(text, sizeof text);
  if (name != nullptr) {
    (void)dpi_wide_to_utf16(text, tl, cp, name, buf_len, &wlen);
  } else {
    (void)qz_get_local_to_utf16_byte_num(text, tl, cp, &wlen);
  }
  put_len(name_len, wlen);
  // Only a name that does not fit warns.
  return use.done(warned(DPI_HNDL_STMT, stmt, rc, static_cast<i64>(wlen) > buf_len - 2 ? 1 : 0));
}

DPIRETURN dpi_col_attrW(dhstmt stmt, udint2 n, udint2 id, dpointer buf, sdint2 buf_len, sdint2* text_len,
                        slength* num) {
  const dpi_use use(stmt, DPI_HNDL_STMT);
  // Numeric attributes and calls without a buffer go to the narrow function directly, with its own
  // meaning of buf_len.
  if (!desc_text(id, false) || buf == nullptr) return use.done(dpi_col_attr(stmt, n, id, buf, buf_len, text_len, num));
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint2 len = 0;
  const DPIRETURN rc = dpi_col_attr(stmt, n, id, text, sizeof text, &len, num);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  return use.done(give_wide(DPI_HNDL_STMT, stmt, rc, text, sizeof text, buf, buf_len, text_len));
}

// ---- diagnostics -------------------------------------------------------------

DPIRETURN dpi_get_diag_recW(sdint2 kind, dhandle handle, sdint2 n, sdint4* code, sdbyte* buf, sdint2 len,
                            sdint2* text_len) {
  const dpi_use use(handle, kind, DPI_USE_READ);
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint2 tl = 0;
  const DPIRETURN rc = dpi_get_diag_rec(kind, handle, n, code, reinterpret_cast<sdbyte*>(text), sizeof text, &tl);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  u64 wlen = 0;
  const i32 cp = dpi_get_local_coding(kind, handle);
  // A cut message is not recorded, since a new record would change the list being read. The caller
  // sees the cut by comparing text_len with its buffer.
  if (buf != nullptr) (void)dpi_wide_to_utf16(text, local_len(text, sizeof text), cp, buf, len, &wlen);
  else (void)qz_get_local_to_utf16_byte_num(text, local_len(text, sizeof text), cp, &wlen);
  put_len(text_len, wlen > INT16_MAX ? INT16_MAX : wlen);
  return use.done(rc);
}

DPIRETURN dpi_get_diag_fieldW(sdint2 kind, dhandle handle, sdint2 n, sdint2 field, dpointer value, slength len,
                              slength* out_len) {
  const dpi_use use(handle, kind, DPI_USE_READ);
  // Checks the handle without clearing it, because the diagnostics are what the call has to read.
  if (diag_of(kind, handle) == nullptr) return use.done(DSQL_INVALID_HANDLE);
  const bool long_text = field == DSQL_DIAG_PRINT_INFO || field == DSQL_DIAG_EXPLAIN;
  if (!long_text && field != DSQL_DIAG_SERVER_STAT && field != DSQL_DIAG_MESSAGE_TEXT)
    return use.done(dpi_get_diag_field(kind, handle, n, field, value, len, out_len));
  char stack[RESULT_BUF - 1];
  char* text = stack;
  u64 cap = sizeof stack;
  char* heap = nullptr;
  if (long_text) {
    slength need = 0;
    // Asks for the length alone, with no buffer, to choose between the stack and the heap.
    const DPIRETURN r0 = dpi_get_diag_field(kind, handle, n, field, nullptr, 0, &need);
    if (r0 != DSQL_SUCCESS && r0 != DSQL_SUCCESS_WITH_INFO) return use.done(r0);
    // The stack buffer serves a text that fits it; a longer one its own
    // heap buffer.
    if (need >= static_cast<slength>(sizeof stack)) {
      // The NUL needs its own byte: a text of 1,023 bytes still fits the 1,024-byte stack buffer,
      // while one of 1,024 gets a heap block of 1,025.
      heap = static_cast<char*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(need) + 1, __FILE__, __LINE__));
      if (heap == nullptr) return use.done(add(kind, handle, DPI_ERR_OUT_OF_MEMORY));
      text = heap;
      cap = static_cast<u64>(need) + 1;
    }
  }
  text[0] = '\0';
  slength tl = 0;
  const DPIRETURN rc = dpi_get_diag_field(kind, handle, n, field, text, static_cast<slength>(cap), &tl);
  DPIRETURN out = rc;
  if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) {
    // text may be the heap block, so the conversion has to finish before it is freed. The result
    // is held in out to keep a single way out past the free.
    out = give_wide(kind, handle, rc, text, cap, value, len, out_len);
  }
  if (heap != nullptr) di_free(&dpi_mem_mgmt, heap);
  return use.done(out);
}

// ---- descriptors -------------------------------------------------------------

DPIRETURN dpi_set_desc_fieldW(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 len) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  if (dpi_clear_diag_info(DSQL_HANDLE_DESC, desc) != 0) return use.done(DSQL_INVALID_HANDLE);
  // Two field ids are treated as text when setting, fewer than when reading; other fields pass
  // through unchanged.
  if ((id != 1000 && id != 1011) || value == nullptr) return use.done(dpi_set_desc_field(desc, rec, id, value, len));
  dpi_wide_in w;
  if (const DPIRETURN rc = convert_in(DPI_HNDL_DESC, desc, value, len, dpi_get_local_coding(DSQL_HANDLE_DESC, desc),
                                      &w, DPI_ERR_INVALID_DESCRIPTOR_FIELD);
      rc != DSQL_SUCCESS)
    return use.done(rc);
  return use.done(dpi_set_desc_field(desc, rec, id, w.p, static_cast<sdint4>(w.len)));
}

DPIRETURN dpi_get_desc_fieldW(dhdesc desc, udint2 rec, sdint2 id, dpointer value, sdint4 buf_len, sdint4* str_len) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  if (!desc_text(id, true) || value == nullptr) return use.done(dpi_get_desc_field(desc, rec, id, value, buf_len, str_len));
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint4 tl = 0;
  const DPIRETURN rc = dpi_get_desc_field(desc, rec, id, text, sizeof text, &tl);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  return use.done(give_wide(DPI_HNDL_DESC, desc, rc, text, sizeof text, value, buf_len, str_len));
}

DPIRETURN dpi_get_desc_recW(dhdesc desc, udint2 rec, sdbyte* name, sdint2 buf_len, sdint2* name_len, sdint2* type,
                            sdint2* sub_type, slength* length, sdint2* prec, sdint2* scale, sdint2* nullable) {
  const dpi_use use(desc, DPI_HNDL_DESC);
  char text[RESULT_BUF];
  text[0] = '\0';
  sdint2 tl = 0;
  const DPIRETURN rc = dpi_get_desc_rec(desc, rec, reinterpret_cast<sdbyte*>(text), sizeof text, &tl, type, sub_type,
                                        length, prec, scale, nullable);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  u64 wlen = 0;
  const i32 cp = dpi_get_local_coding(DSQL_HANDLE_DESC, desc);
  if (name != nullptr) (void)dpi_wide_to_utf16(text, local_len(text, sizeof text), cp, name, buf_len, &wlen);
  else (void)qz_get_local_to_utf16_byte_num(text, local_len(text, sizeof text), cp, &wlen);
  // The length is capped to fit the 16-bit output, and rc stays the narrow call's result, so a
  // shortened name shows in name_len against the buffer size.
  put_len(name_len, wlen > INT16_MAX ? INT16_MAX : wlen);
  return use.done(rc);
}

// ---- object descriptors -----------------------------------------------------------

DPIRETURN dpi_get_obj_desc_attrW(dhobjdesc desc, udint4 n, udint2 id, dpointer buf, udint4 buf_len, slength* len) {
  const dpi_use use(desc, DPI_HNDL_OBJDESC);
  const bool text = id == DSQL_ATTR_OBJ_NAME || id == DSQL_ATTR_OBJ_SCHAME;
  // The descriptor is checked here because its connection is read from it below. An invalid one
  // goes to the narrow call, which gives the answer.
  if (!text || buf == nullptr || buf_len == 0 || dpi_obj_desc_is_valid(desc) == 0)
    return use.done(dpi_get_obj_desc_attr(desc, n, id, buf, buf_len, len));
  char local[RESULT_BUF];
  slength got = 0;
  const DPIRETURN rc = dpi_get_obj_desc_attr(desc, n, id, local, sizeof local, &got);
  if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return use.done(rc);
  const dpi_con* con = dpi_obj_desc_con(static_cast<const dpi_obj_desc*>(desc));
  u64 wlen = 0;
  // The code page comes from the descriptor's connection, or is 0 when it has none.
  const i32 cut = dpi_wide_to_utf16(local, local_len(local, sizeof local), con != nullptr ? con->cnvt.local_code : 0,
                                    buf, static_cast<i64>(buf_len), &wlen);
  put_len(len, wlen);
  // Cut without a record: the narrow call's own warning rule is not the
  // UTF-16 text's.
  return use.done(cut != 0 ? DSQL_SUCCESS_WITH_INFO : rc);
}
