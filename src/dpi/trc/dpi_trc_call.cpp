// The entry formatter and the rows of the traced functions.
#include "dpi/trc/dpi_trc_call.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dpi/core/dpi_hhead.h"
#include "dpi/trc/dpi_trc_names.h"

namespace {

// Turns one API call into the text of an ENTER or EXIT entry and hands it to dpi_trace. Each
// traced function has a constant row giving its printed name, its argument count, a type text and
// a print form for each argument, and what extra lines follow. dpi_trc_format walks the row beside
// the caller's array of values, so both must have the same order and length. Output arguments are
// followed only on EXIT, when the call has had its chance to fill them. The one piece of
// changeable state is the execution id reader, which is set and read atomically.
constexpr char LEAD[] = "                   \t\t\t";  // 19 blanks, three tabs
// At most 4095 bytes of text, 2047 of prefix and a newline make 6143, so entries built here always
// fit the stack buffer of dpi_trace and never need its malloc.
constexpr u32 ENTRY_CAP = 4096;

// While this is NULL, the exec_id lines print -1.
dpi_trc_exec_id_fn g_exec_id = nullptr;

// A bounded text under construction. len counts the bytes before the NUL and stays below cap, so
// out is a valid C string after every add.
struct sink {
  char* out;
  u32 cap;
  u32 len;
};

// Appends formatted text, cutting it when the buffer is full. Later calls then do nothing, so
// callers need not check for room.
__attribute__((format(printf, 2, 3))) void add(sink* s, const char* fmt, ...) {
  // One byte is kept for the NUL; with only that byte left there is nothing to add.
  if (s->len + 1 >= s->cap) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(s->out + s->len, s->cap - s->len, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the text would have had, not what it stored. With cap 4096 and
  // len 4090, a text of 10 stores 5 characters and makes len 4100; the next line brings it back to
  // 4095.
  s->len += static_cast<u32>(n);
  if (s->len >= s->cap) s->len = s->cap - 1;
}

// The value of a counted text: at most len bytes of it, stopping at a NUL;
// the whole text for len -3 (NUL-terminated); nothing of it for another
// negative length (the call refuses that, and the buffer may not end).
void counted_text(sink* s, const void* p, i64 len) {
  if (p == nullptr) {
    add(s, "%p(NULL)", p);
    return;
  }
  if (len == -3) {
    add(s, "%p(%s)", p, static_cast<const char*>(p));
    return;
  }
  // The precision of %.*s is an int, so a longer length is limited to 0x7FFFFFFF before the cast.
  // A negative one becomes 0, because printf takes a negative precision as no limit at all and
  // would read on to a NUL.
  const int n = len < 0 ? 0 : (len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len));
  add(s, "%p(%.*s)", p, n, static_cast<const char*>(p));
}

// Reads a 32-bit output through memcpy, which needs no alignment of the caller's pointer; a NULL
// pointer reads as 0.
u32 read_u32(const void* p) {
  u32 x = 0;
  if (p != nullptr) std::memcpy(&x, p, sizeof x);
  return x;
}

// next: the value of the following argument (the length of a counted text).
void value(sink* s, const dpi_trc_arg& a, const dpi_trc_val& v, const dpi_trc_val& next, i32 is_exit) {
  switch (a.form) {
    case TRC_TEXT_LEN:
      counted_text(s, v.p, next.i);
      break;
    case TRC_PTR:
      // Only the address is printed. That makes this form fit for handles a call has just released
      // and for buffers with no terminating NUL.
      add(s, "%p", v.p);
      break;
    case TRC_INT:
      add(s, "%d", static_cast<int>(v.i));
      break;
    case TRC_UINT:
      // The cast keeps the low 32 bits without a sign, so -1 prints as 4294967295.
      add(s, "%u", static_cast<unsigned>(v.i));
      break;
    case TRC_I64:
      add(s, "%lld", static_cast<long long>(v.i));
      break;
    case TRC_U64:
      add(s, "%llu", static_cast<unsigned long long>(v.i));
      break;
    case TRC_TEXT:
      // The text is followed on ENTER and on EXIT alike, so it must be NUL-terminated and still
      // readable after the call.
      add(s, "%p(%s)", v.p, v.p != nullptr ? static_cast<const char*>(v.p) : "NULL");
      break;
    case TRC_NAMED:
      // The number is printed beside its name, so a value the name function does not know can
      // still be read from the entry.
      add(s, "%d(%s)", static_cast<int>(v.i), a.names != nullptr ? a.names(static_cast<i32>(v.i)) : "");
      break;
    case TRC_HIDDEN:
      // Neither the value nor its address is used, so nothing of a hidden argument gets into the
      // entry.
      add(s, "****");
      break;
    case TRC_STR:
      // Unlike TRC_TEXT, this prints the string without its address.
      add(s, "%s", v.p != nullptr ? static_cast<const char*>(v.p) : "NULL");
      break;
    case TRC_OUT16:
    case TRC_OUTU16:
    case TRC_OUT32:
    case TRC_OUT64:
    case TRC_OUTPTR:
      // Before the call the target may not be set yet, so ENTER shows just its address. EXIT adds
      // the value found there, copied with the exact width of the form; a NULL pointer shows as 0,
      // or as a null pointer for TRC_OUTPTR.
      if (is_exit == 0) {
        add(s, "%p", v.p);
      } else if (a.form == TRC_OUT16) {
        i16 x = 0;
        if (v.p != nullptr) std::memcpy(&x, v.p, sizeof x);
        add(s, "%p(%d)", v.p, static_cast<int>(x));
      } else if (a.form == TRC_OUTU16) {
        // The unsigned copy matters above 32767: the bytes of 40000 print as 40000 here, but would
        // print as -25536 through TRC_OUT16.
        u16 x = 0;
        if (v.p != nullptr) std::memcpy(&x, v.p, sizeof x);
        add(s, "%p(%d)", v.p, static_cast<int>(x));
      } else if (a.form == TRC_OUT32) {
        i32 x = 0;
        if (v.p != nullptr) std::memcpy(&x, v.p, sizeof x);
        add(s, "%p(%d)", v.p, static_cast<int>(x));
      } else if (a.form == TRC_OUT64) {
        i64 x = 0;
        if (v.p != nullptr) std::memcpy(&x, v.p, sizeof x);
        add(s, "%p(%lld)", v.p, static_cast<long long>(x));
      } else {
        const void* x = nullptr;
        if (v.p != nullptr) std::memcpy(static_cast<void*>(&x), v.p, sizeof x);
        add(s, "%p(%p)", v.p, x);
      }
      break;
  }
}

// The lead of argument line i of a function.
const char* lead_of(dpi_trc_lead lead, u32 i) {
  static constexpr char L19_2[] = "                   \t\t";  // 19 blanks, two tabs
  static constexpr char L18_2[] = "                  \t\t";   // 18 blanks, two tabs
  static constexpr char L18_3[] = "                  \t\t\t";
  switch (lead) {
    case TRC_LEAD_19_3:
      // Leaves the switch for the shared LEAD, which also serves a value outside the enumerators.
      break;
    case TRC_LEAD_19_2:
      return L19_2;
    case TRC_LEAD_18_2:
      return L18_2;
    case TRC_LEAD_19_2_18_2:
      // Only the first argument line has 19 blanks; the lines after it have 18.
      return i == 0 ? L19_2 : L18_2;
    case TRC_LEAD_18_3:
      return L18_3;
  }
  return LEAD;
}

}  // namespace

// Builds the whole entry in out and returns its length without the NUL. cap must be at least 1,
// since the first byte is written at once, and vals must hold n_args values. A text too long for
// cap is cut at the end, so the extra lines of an EXIT are the first to go.
u32 dpi_trc_format(const dpi_trc_fn* fn, i32 is_exit, i32 exit_rc, const dpi_trc_val* vals, char* out, u32 cap) {
  sink s{out, cap, 0};
  out[0] = '\0';
  if (is_exit == 0)
    add(&s, "ENTER %s\n", fn->name);
  else
    add(&s, "EXIT %s with return code (%d)\n", fn->name, static_cast<int>(exit_rc));
  for (u32 i = 0; i < fn->n_args; ++i) {
    add(&s, "%s%s\t", lead_of(fn->lead, i), fn->args[i].type);
    // The next value goes along because a counted text finds its length there. The last argument
    // has no successor and gets -1, which prints none of the text rather than reading past vals.
    value(&s, fn->args[i], vals[i], i + 1 < fn->n_args ? vals[i + 1] : dpi_trc_val{-1, nullptr}, is_exit);
    add(&s, "\n");
  }
  // These lines follow vals[1] to vals[3], so a row with this extra needs at least four arguments,
  // the last three of them pointers to 32-bit counts or NULL.
  if (is_exit != 0 && fn->extra == TRC_EXTRA_PARAM_NUMS) {
    add(&s, "%stotal_param\t%u\n", LEAD, read_u32(vals[1].p));
    add(&s, "%sinput_param\t%u\n", LEAD, read_u32(vals[2].p));
    add(&s, "%soutput_param\t%u\n", LEAD, read_u32(vals[3].p));
  }
  if (is_exit != 0 && (fn->extra == TRC_EXTRA_EXEC_ID || fn->extra == TRC_EXTRA_EXEC_ID_BARE)) {
    // The statement's execution id; -1 for a handle that is not a statement.
    const void* h = vals[0].p;
    long long id = -1;
    // The acquire load pairs with the release store of the setter, so a thread that sees the
    // function also sees what was written before it was installed. The pointer is loaded once, so
    // the test and the call use the same function.
    const dpi_trc_exec_id_fn reader = __atomic_load_n(&g_exec_id, __ATOMIC_ACQUIRE);
    // The header is checked before the reader runs, because an EXIT is also traced for a call that
    // was given a wrong handle. The reader may therefore count on a statement handle.
    if (reader != nullptr && h != nullptr && hhead_magic_valid(h, DPI_HNDL_STMT) != 0) id = reader(h);
    // dpi_exec's line has the blanks without the tabs.
    add(&s, "%sexec_id\t%lld\n", fn->extra == TRC_EXTRA_EXEC_ID_BARE ? "                   " : LEAD, id);
  }
  return s.len;
}

// Installs the function that fetches a statement's execution id, so this formatter need not know
// the statement's layout. NULL takes it out again, and it may be replaced while other threads
// trace.
void dpi_trc_set_exec_id_reader(dpi_trc_exec_id_fn fn) { __atomic_store_n(&g_exec_id, fn, __ATOMIC_RELEASE); }

// Formats the arguments as they stand before the call. The formatting happens even when tracing is
// off and dpi_trace then drops the result, so a caller saves that work by asking dpi_trc_on first.
void dpi_trc_enter(const dpi_trc_fn* fn, const dpi_trc_val* vals) {
  char text[ENTRY_CAP];
  dpi_trc_format(fn, 0, 0, vals, text, sizeof text);
  // The text goes through "%s" because it can hold SQL: a statement with LIKE 'a%s' would
  // otherwise be taken as a format. It normally ends in a newline already, so the one dpi_trace
  // adds leaves an empty line between entries.
  dpi_trace("%s", text);
}

// Formats the same arguments after the call, with its return code. The output pointers in vals
// must still be valid here, since their targets are read now.
void dpi_trc_exit(const dpi_trc_fn* fn, i32 rc, const dpi_trc_val* vals) {
  char text[ENTRY_CAP];
  dpi_trc_format(fn, 1, rc, vals, text, sizeof text);
  dpi_trace("%s", text);
}

// ---- the rows ------------------------------------------------------------------

namespace {

// The helpers below pair a type text, printed as given, with a form. They are constexpr so that
// the rows can be constant data, ready before any code runs. Nothing checks the type text against
// the form, so the two must be kept in step by hand.
constexpr dpi_trc_arg t_ptr(const char* type) {
  return dpi_trc_arg{type, TRC_PTR, nullptr};
}
constexpr dpi_trc_arg t_int(const char* type) {
  return dpi_trc_arg{type, TRC_INT, nullptr};
}
constexpr dpi_trc_arg t_i64(const char* type) {
  return dpi_trc_arg{type, TRC_I64, nullptr};
}
constexpr dpi_trc_arg t_text(const char* type) {
  return dpi_trc_arg{type, TRC_TEXT, nullptr};
}
// The only helper that sets a name function; the others leave it NULL because their forms do not
// look at it.
constexpr dpi_trc_arg t_named(const char* type, dpi_trc_names_fn f) {
  return dpi_trc_arg{type, TRC_NAMED, f};
}
// The width in the helper's name must match the caller's variable: EXIT copies that many bytes,
// and a wider form would read past a two-byte target.
constexpr dpi_trc_arg t_out16(const char* type) {
  return dpi_trc_arg{type, TRC_OUT16, nullptr};
}
constexpr dpi_trc_arg t_outu16(const char* type) {
  return dpi_trc_arg{type, TRC_OUTU16, nullptr};
}
constexpr dpi_trc_arg t_out32(const char* type) {
  return dpi_trc_arg{type, TRC_OUT32, nullptr};
}
// Copies eight bytes, so the rows that use it for slength* and ulength* rely on those types being
// 64 bits wide. The value prints signed even for unsigned types.
constexpr dpi_trc_arg t_out64(const char* type) {
  return dpi_trc_arg{type, TRC_OUT64, nullptr};
}
constexpr dpi_trc_arg t_outptr(const char* type) {
  return dpi_trc_arg{type, TRC_OUTPTR, nullptr};
}
// For arguments that must stay out of the trace file.
constexpr dpi_trc_arg t_hidden(const char* type) {
  return dpi_trc_arg{type, TRC_HIDDEN, nullptr};
}
constexpr dpi_trc_arg t_uint(const char* type) {
  return dpi_trc_arg{type, TRC_UINT, nullptr};
}
// For 64-bit arguments that print without a sign: all bits set gives 18446744073709551615, where
// t_i64 gives -1.
constexpr dpi_trc_arg t_u64(const char* type) {
  return dpi_trc_arg{type, TRC_U64, nullptr};
}
constexpr dpi_trc_arg t_str(const char* type) {
  return dpi_trc_arg{type, TRC_STR, nullptr};
}

}  // namespace

// The new handle shows only on EXIT, in parentheses after the address of the caller's variable.
const dpi_trc_fn DPI_TRC_ALLOC_HANDLE = {
    "dpi_alloc_handle",
    3,
    {t_named("sdint2", dpi_trc_get_hndl_type), t_ptr("dhandle"), t_outptr("dhandle*")},
    TRC_EXTRA_NONE};
// The handle may be gone by the time EXIT is formatted, so it is printed as an address and never
// followed. The other free rows do the same.
const dpi_trc_fn DPI_TRC_FREE_HANDLE = {
    "dpi_free_handle", 2, {t_named("sdint2", dpi_trc_get_hndl_type), t_ptr("dhandle")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ALLOC_ENV = {"dpi_alloc_env", 1, {t_outptr("dhenv*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_ENV = {"dpi_free_env", 1, {t_ptr("dhenv")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ALLOC_CON = {"dpi_alloc_con", 2, {t_ptr("dhenv"), t_outptr("dhcon*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_CON = {"dpi_free_con", 1, {t_ptr("dhcon")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ALLOC_STMT = {"dpi_alloc_stmt", 2, {t_ptr("dhcon"), t_outptr("dhstmt*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_STMT = {"dpi_free_stmt", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
// Both the handle kind and the way the transaction ends are printed by number and name.
const dpi_trc_fn DPI_TRC_END_TRAN = {
    "dpi_end_tran",
    3,
    {t_named("sdint2", dpi_trc_get_hndl_type), t_ptr("dhandle"), t_named("sdint2", dpi_trc_get_type)},
    TRC_EXTRA_NONE};
// The last two arguments print as ****; only the first text of a login can be read in the trace.
const dpi_trc_fn DPI_TRC_LOGIN = {
    "dpi_login", 4, {t_ptr("dhcon"), t_text("sdbyte*"), t_hidden("sdbyte*"), t_hidden("sdbyte*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOGOUT = {"dpi_logout", 1, {t_ptr("dhcon")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_COMMIT = {"dpi_commit", 1, {t_ptr("dhcon")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ROLLBACK = {"dpi_rollback", 1, {t_ptr("dhcon")}, TRC_EXTRA_NONE};
// The value argument prints as a bare pointer because its meaning depends on the attribute: it may
// be no address at all, and following it would not be sound. The other attribute rows treat it the
// same way.
const dpi_trc_fn DPI_TRC_SET_ENV_ATTR = {
    "dpi_set_env_attr",
    4,
    {t_ptr("dhenv"), t_named("sdint4", dpi_trc_get_env_attr), t_ptr("dpointer"), t_int("sdint4")},
    TRC_EXTRA_NONE};
// The last argument is a 32-bit length, so its form must read four bytes and no more.
const dpi_trc_fn DPI_TRC_GET_ENV_ATTR = {
    "dpi_get_env_attr",
    5,
    {t_ptr("dhenv"), t_named("sdint4", dpi_trc_get_env_attr), t_ptr("dpointer"), t_int("sdint4"), t_out32("sdint4*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_CON_ATTR = {
    "dpi_set_con_attr",
    4,
    {t_ptr("dhcon"), t_named("sdint4", dpi_trc_get_con_attr), t_ptr("dpointer"), t_int("sdint4")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_CON_ATTR = {
    "dpi_get_con_attr",
    5,
    {t_ptr("dhcon"), t_named("sdint4", dpi_trc_get_con_attr), t_ptr("dpointer"), t_int("sdint4"), t_out32("sdint4*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_STMT_ATTR = {
    "dpi_set_stmt_attr",
    4,
    {t_ptr("dhstmt"), t_named("sdint4", dpi_trc_get_stmt_attr), t_ptr("dpointer"), t_int("sdint4")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_STMT_ATTR = {
    "dpi_get_stmt_attr",
    5,
    {t_ptr("dhstmt"), t_named("sdint4", dpi_trc_get_stmt_attr), t_ptr("dpointer"), t_int("sdint4"), t_out32("sdint4*")},
    TRC_EXTRA_NONE};
// The statement text is printed up to its NUL, within the entry's 4095 bytes; a longer statement
// loses its tail, and its ENTER then has no closing newline of its own.
const dpi_trc_fn DPI_TRC_PREPARE = {"dpi_prepare", 2, {t_ptr("dhstmt"), t_text("sdbyte*")}, TRC_EXTRA_NONE};
// The execution id is read on EXIT, after the call has run; this row uses the variant whose line
// starts with blanks alone.
const dpi_trc_fn DPI_TRC_EXEC = {"dpi_exec", 1, {t_ptr("dhstmt")}, TRC_EXTRA_EXEC_ID_BARE};
// Here the exec_id line has the full lead with its three tabs. A long statement text can fill the
// entry before this line is reached.
const dpi_trc_fn DPI_TRC_EXEC_DIRECT = {"dpi_exec_direct", 2, {t_ptr("dhstmt"), t_text("sdbyte*")}, TRC_EXTRA_EXEC_ID};
const dpi_trc_fn DPI_TRC_FETCH = {"dpi_fetch", 2, {t_ptr("dhstmt"), t_out64("ulength*")}, TRC_EXTRA_NONE};
// The offset prints signed, so a step back of five rows shows as -5.
const dpi_trc_fn DPI_TRC_FETCH_SCROLL = {
    "dpi_fetch_scroll",
    4,
    {t_ptr("dhstmt"), t_named("sdint2", dpi_trc_get_fetch_type), t_i64("slength"), t_out64("ulength*")},
    TRC_EXTRA_NONE};

const dpi_trc_fn DPI_TRC_ALLOC_DESC = {"dpi_alloc_desc", 2, {t_ptr("dhcon"), t_outptr("dhdesc*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_DESC = {"dpi_free_desc", 1, {t_ptr("dhdesc")}, TRC_EXTRA_NONE};
// The type text of the first argument is what tells this call from its second variant in the
// trace, since both print the same name.
const dpi_trc_fn DPI_TRC_ALLOC_LOB_LOCATOR = {
    "dpi_alloc_lob_locator", 2, {t_ptr("dhstmt"), t_outptr("dhloblctr*")}, TRC_EXTRA_NONE};
// dpi_alloc_lob_locator2 takes the connection; it prints the base name.
const dpi_trc_fn DPI_TRC_ALLOC_LOB_LOCATOR2 = {
    "dpi_alloc_lob_locator", 2, {t_ptr("dhcon"), t_outptr("dhloblctr*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_LOB_LOCATOR = {"dpi_free_lob_locator", 1, {t_ptr("dhloblctr")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ALLOC_BFILE = {"dpi_alloc_bfile", 2, {t_ptr("dhcon"), t_outptr("dhbfile*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_BFILE = {"dpi_free_bfile", 1, {t_ptr("dhbfile")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_EXPLAIN = {"dpi_get_explain", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_PREPARE2 = {"dpi_prepare2", 2, {t_ptr("dhstmt"), t_text("sdbyte*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_EXEC_DIRECT_CATALOG2 = {
    "dpi_exec_direct_catalog2", 2, {t_ptr("dhstmt"), t_text("sdbyte*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_CANCEL = {"dpi_cancel", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
// With ten arguments, the count matters: dpi_trc_format prints exactly n_args lines, so an
// argument added to the list without raising the count would be left out.
const dpi_trc_fn DPI_TRC_BIND_PARAM = {
    "dpi_bind_param",
    10,
    {t_ptr("dhstmt"), t_int("udint2"), t_named("sdint2", dpi_trc_get_param_type), t_named("sdint2", dpi_trc_get_c_type),
     t_named("sdint2", dpi_trc_get_d_type), t_i64("ulength"), t_int("sdint2"), t_ptr("dpointer"), t_i64("slength"),
     t_out64("slength*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_UNBIND_PARAMS = {"dpi_unbind_params", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
// The count is unsigned here, while dpi_number_columns returns a signed one; each row uses the
// 16-bit form of its own type.
const dpi_trc_fn DPI_TRC_NUMBER_PARAMS = {
    "dpi_number_params", 2, {t_ptr("dhstmt"), t_outu16("udint2*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_DESC_PARAM = {
    "dpi_desc_param",
    6,
    {t_ptr("dhstmt"), t_int("udint2"), t_out16("sdint2*"), t_out64("ulength*"), t_out16("sdint2*"), t_out16("sdint2*")},
    TRC_EXTRA_NONE};
// EXIT shows the pointer that the call stored, not what that pointer leads to.
const dpi_trc_fn DPI_TRC_PARAM_DATA = {"dpi_param_data", 2, {t_ptr("dhstmt"), t_outptr("dpointer*")}, TRC_EXTRA_NONE};
// The data may be binary and has a separate length, so only its address is printed.
const dpi_trc_fn DPI_TRC_PUT_DATA = {
    "dpi_put_data", 3, {t_ptr("dhstmt"), t_ptr("dpointer"), t_i64("slength")}, TRC_EXTRA_NONE};
// The name buffer is filled by the call and could hold anything on ENTER, so it stays a bare
// address; only the returned length is followed.
const dpi_trc_fn DPI_TRC_GET_CURSOR_NAME = {
    "dpi_get_cursor_name", 4, {t_ptr("dhstmt"), t_ptr("sdbyte*"), t_int("sdint2"), t_out16("sdint2*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_CURSOR_NAME = {
    "dpi_set_cursor_name", 3, {t_ptr("dhstmt"), t_ptr("sdbyte*"), t_int("sdint2")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_BIND_COL = {"dpi_bind_col",
                                     6,
                                     {t_ptr("dhstmt"), t_int("udint2"), t_named("sdint2", dpi_trc_get_c_type),
                                      t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
                                     TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_UNBIND_COLUMNS = {"dpi_unbind_columns", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_NUMBER_COLUMNS = {
    "dpi_number_columns", 2, {t_ptr("dhstmt"), t_out16("sdint2*")}, TRC_EXTRA_NONE};
// The nine arguments mix two-byte and eight-byte outputs. Swapping the form of the ulength*
// argument with a neighbour would cut the size or read past a short.
const dpi_trc_fn DPI_TRC_DESC_COLUMN = {
    "dpi_desc_column",
    9,
    {t_ptr("dhstmt"), t_int("sdint2"), t_ptr("sdbyte*"), t_int("sdint2"), t_out16("sdint2*"), t_out16("sdint2*"),
     t_out64("ulength*"), t_out16("sdint2*"), t_out16("sdint2*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_DATA = {"dpi_get_data",
                                     6,
                                     {t_ptr("dhstmt"), t_int("udint2"), t_named("sdint2", dpi_trc_get_c_type),
                                      t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
                                     TRC_EXTRA_NONE};
// An attribute comes back either through the buffer or through the last number; the buffer prints
// as an address because the row cannot tell which one applies.
const dpi_trc_fn DPI_TRC_COL_ATTR = {"dpi_col_attr",
                                     7,
                                     {t_ptr("dhstmt"), t_int("udint2"), t_named("udint2", dpi_trc_get_col_attr_id),
                                      t_ptr("dpointer"), t_int("sdint2"), t_out16("sdint2*"), t_out64("slength*")},
                                     TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_MORE_RESULTS = {"dpi_more_results", 1, {t_ptr("dhstmt")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ROW_COUNT = {"dpi_row_count", 2, {t_ptr("dhstmt"), t_out64("slength*")}, TRC_EXTRA_NONE};

// ---- LOB, BFILE, object, descriptor and diagnostic calls -----------------------

const dpi_trc_fn DPI_TRC_LOB_GET_LENGTH = {
    "dpi_lob_get_length", 2, {t_ptr("dhloblctr"), t_out64("slength*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOB_GET_LENGTH2 = {
    "dpi_lob_get_length2", 2, {t_ptr("dhloblctr"), t_out64("sdint8*")}, TRC_EXTRA_NONE};
// The offset is a ulength and prints signed, while dpi_lob_read2 takes a udint8 and prints it
// unsigned. The same large value therefore looks different in the two entries.
const dpi_trc_fn DPI_TRC_LOB_READ = {"dpi_lob_read",
                                     7,
                                     {t_ptr("dhloblctr"), t_i64("ulength"), t_named("sdint2", dpi_trc_get_c_type),
                                      t_i64("slength"), t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
                                     TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOB_READ2 = {"dpi_lob_read2",
                                      7,
                                      {t_ptr("dhloblctr"), t_u64("udint8"), t_named("sdint2", dpi_trc_get_c_type),
                                       t_i64("slength"), t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
                                      TRC_EXTRA_NONE};
// Both trailing lengths are outputs and each is read on EXIT as eight bytes.
const dpi_trc_fn DPI_TRC_LOB_READ3 = {
    "dpi_lob_read3",
    8,
    {t_ptr("dhloblctr"), t_u64("udint8"), t_named("sdint2", dpi_trc_get_c_type), t_i64("slength"), t_ptr("dpointer"),
     t_i64("slength"), t_out64("slength*"), t_out64("slength*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOB_WRITE = {"dpi_lob_write",
                                      6,
                                      {t_ptr("dhloblctr"), t_i64("ulength"), t_named("sdint2", dpi_trc_get_c_type),
                                       t_ptr("dpointer"), t_i64("ulength"), t_out64("ulength*")},
                                      TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOB_WRITE2 = {"dpi_lob_write2",
                                       6,
                                       {t_ptr("dhloblctr"), t_u64("udint8"), t_named("sdint2", dpi_trc_get_c_type),
                                        t_ptr("dpointer"), t_i64("ulength"), t_out64("ulength*")},
                                       TRC_EXTRA_NONE};
// The new length is passed in by value and the resulting one comes back through the pointer, so
// ENTER already shows what was asked for and EXIT what came of it.
const dpi_trc_fn DPI_TRC_LOB_TRUNCATE = {
    "dpi_lob_truncate", 3, {t_ptr("dhloblctr"), t_i64("ulength"), t_out64("ulength*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_LOB_TRUNCATE2 = {
    "dpi_lob_truncate2", 3, {t_ptr("dhloblctr"), t_u64("udint8"), t_out64("udint8*")}, TRC_EXTRA_NONE};
// Both locators are plain addresses, and every argument line of this row starts with 19 blanks and
// two tabs.
const dpi_trc_fn DPI_TRC_LOB_ASSIGN = {
    "dpi_lob_assign", 2, {t_ptr("dhloblctr"), t_ptr("dhloblctr")}, TRC_EXTRA_NONE, TRC_LEAD_19_2};
// The first locator's line has 19 blanks, the second locator's and the result's have 18, each with
// two tabs.
const dpi_trc_fn DPI_TRC_LOB_IS_EQUAL = {"dpi_lob_is_equal",
                                         3,
                                         {t_ptr("dhloblctr"), t_ptr("dhloblctr"), t_out32("sdint4*")},
                                         TRC_EXTRA_NONE,
                                         TRC_LEAD_19_2_18_2};
// The two texts print without addresses and are read up to their NUL; a NULL one shows as the word
// NULL.
const dpi_trc_fn DPI_TRC_BFILE_CONSTRUCT = {"dpi_bfile_construct",
                                            3,
                                            {t_ptr("dhbfile"), t_str("udbyte*"), t_str("udbyte*")},
                                            TRC_EXTRA_NONE,
                                            TRC_LEAD_19_2_18_2};
// The two name buffers are only addresses, and each is followed by its size and by a 32-bit
// returned length that EXIT reads. All seven lines start with 18 blanks and two tabs.
const dpi_trc_fn DPI_TRC_BFILE_GET_NAME = {"dpi_bfile_get_name",
                                           7,
                                           {t_ptr("dhbfile"), t_ptr("udbyte*"), t_uint("udint4"), t_out32("udint4*"),
                                            t_ptr("udbyte*"), t_uint("udint4"), t_out32("udint4*")},
                                           TRC_EXTRA_NONE,
                                           TRC_LEAD_18_2};
const dpi_trc_fn DPI_TRC_BFILE_READ = {"dpi_bfile_read",
                                       7,
                                       {t_ptr("dhbfile"), t_u64("udint8"), t_named("sdint2", dpi_trc_get_c_type),
                                        t_i64("slength"), t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
                                       TRC_EXTRA_NONE};

// Both names must be NUL-terminated, as the form has no length to stop at. The descriptor the call
// makes shows on EXIT.
const dpi_trc_fn DPI_TRC_DESC_OBJ = {
    "dpi_desc_obj", 4, {t_ptr("dhcon"), t_text("sdbyte*"), t_text("sdbyte*"), t_outptr("dhobjdesc*")}, TRC_EXTRA_NONE};
// dpi_desc_obj2 adds the package name; it prints the base name.
const dpi_trc_fn DPI_TRC_DESC_OBJ2 = {"dpi_desc_obj",
                                      5,
                                      {t_ptr("dhcon"), t_text("sdbyte*"), t_text("sdbyte*"), t_text("sdbyte*"),
                                       t_outptr("dhobjdesc*")},
                                      TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_OBJ_DESC = {"dpi_free_obj_desc", 1, {t_ptr("dhobjdesc")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_ALLOC_OBJ = {"dpi_alloc_obj", 2, {t_ptr("dhcon"), t_outptr("dhobj*")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_FREE_OBJ = {"dpi_free_obj", 1, {t_ptr("dhobj")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_BIND_OBJ_DESC = {"dpi_bind_obj_desc", 2, {t_ptr("dhobj"), t_ptr("dhobjdesc")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_UNBIND_OBJ_DESC = {"dpi_unbind_obj_desc", 1, {t_ptr("dhobj")}, TRC_EXTRA_NONE};
// The number before the attribute name prints unsigned. The value buffer is not followed, since
// its type depends on the attribute.
const dpi_trc_fn DPI_TRC_GET_OBJ_DESC_ATTR = {
    "dpi_get_obj_desc_attr",
    6,
    {t_ptr("dhobjdesc"), t_uint("udint4"), t_named("udint2", dpi_trc_get_obj_desc_attr_id), t_ptr("dpointer"),
     t_uint("udint4"), t_out64("slength*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_OBJ_ATTR = {"dpi_get_obj_attr",
                                         6,
                                         {t_ptr("dhobj"), t_uint("udint4"), t_named("udint2", dpi_trc_get_obj_attr_id),
                                          t_ptr("dpointer"), t_uint("udint4"), t_out64("slength*")},
                                         TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_INDTAB_NODE = {
    "dpi_set_indtab_node",
    7,
    {t_ptr("dhobj"), t_named("udint2", dpi_trc_get_c_type), t_ptr("dpointer"), t_i64("slength"),
     t_named("udint2", dpi_trc_get_c_type), t_ptr("dpointer"), t_i64("slength")},
    TRC_EXTRA_NONE};
// The C type says how the value is laid out, but the trace does not decode it and prints its
// address and length alone.
const dpi_trc_fn DPI_TRC_SET_OBJ_VAL = {
    "dpi_set_obj_val",
    5,
    {t_ptr("dhobj"), t_uint("udint4"), t_named("udint2", dpi_trc_get_c_type), t_ptr("dpointer"), t_i64("slength")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_OBJ_VAL = {"dpi_get_obj_val",
                                        6,
                                        {t_ptr("dhobj"), t_uint("udint4"), t_named("udint2", dpi_trc_get_c_type),
                                         t_ptr("dpointer"), t_uint("udint4"), t_out64("slength*")},
                                        TRC_EXTRA_NONE};

// The buffers a record or field setter takes (data, lengths, indicators)
// are kept for later calls, not written by this one: pointers only.
const dpi_trc_fn DPI_TRC_COPY_DESC = {"dpi_copy_desc", 2, {t_ptr("dhdesc"), t_ptr("dhdesc")}, TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_DESC_REC = {
    "dpi_set_desc_rec",
    10,
    {t_ptr("dhdesc"), t_int("udint2"), t_int("sdint2"), t_int("sdint2"), t_i64("slength"), t_int("sdint2"),
     t_int("sdint2"), t_ptr("dpointer"), t_ptr("slength*"), t_ptr("slength*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_SET_DESC_FIELD = {
    "dpi_set_desc_field",
    5,
    {t_ptr("dhdesc"), t_int("udint2"), t_named("sdint2", dpi_trc_get_desc_field_id), t_ptr("dpointer"),
     t_int("sdint4")},
    TRC_EXTRA_NONE};
// Seven of the eleven arguments are outputs. Six are two bytes wide and one, the slength*, is
// eight, so the order of the forms must follow the order of the call's parameters exactly.
const dpi_trc_fn DPI_TRC_GET_DESC_REC = {
    "dpi_get_desc_rec",
    11,
    {t_ptr("dhdesc"), t_int("udint2"), t_ptr("sdbyte*"), t_int("sdint2"), t_out16("sdint2*"), t_out16("sdint2*"),
     t_out16("sdint2*"), t_out64("slength*"), t_out16("sdint2*"), t_out16("sdint2*"), t_out16("sdint2*")},
    TRC_EXTRA_NONE};
const dpi_trc_fn DPI_TRC_GET_DESC_FIELD = {
    "dpi_get_desc_field",
    6,
    {t_ptr("dhdesc"), t_int("udint2"), t_named("sdint2", dpi_trc_get_desc_field_id), t_ptr("dpointer"), t_int("sdint4"),
     t_out32("sdint4*")},
    TRC_EXTRA_NONE};

// The message buffer stays an address while the error code and the message length are read on
// EXIT.
const dpi_trc_fn DPI_TRC_GET_DIAG_REC = {"dpi_get_diag_rec",
                                         7,
                                         {t_named("sdint2", dpi_trc_get_hndl_type), t_ptr("dhandle"), t_int("sdint2"),
                                          t_out32("sdint4*"), t_ptr("sdbyte*"), t_int("sdint2"), t_out16("sdint2*")},
                                         TRC_EXTRA_NONE};
// The field id is printed with its name, but the field's value is not decoded, because its type
// changes with the id; the returned length is read as eight bytes here and as two in
// dpi_get_diag_rec.
const dpi_trc_fn DPI_TRC_GET_DIAG_FIELD = {
    "dpi_get_diag_field",
    7,
    {t_named("sdint2", dpi_trc_get_hndl_type), t_ptr("dhandle"), t_int("sdint2"),
     t_named("sdint2", dpi_trc_get_diag_id), t_ptr("dpointer"), t_i64("slength"), t_out64("slength*")},
    TRC_EXTRA_NONE};
