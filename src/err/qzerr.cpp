// The error-message catalogue and the map to another database's numbers.
#include "err/qzerr.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "charset/code_page.h"
#include "elog/halt.h"
#include "err/qzerr_internal.h"
#include "os/os_mem.h"
#include "pub/hash_table.h"
#include "qz/errcodes.h"

// Keeps a table of message rows in three languages and a table that maps codes to another
// database's numbers, both static arrays chained into hash tables. Loading walks the arrays,
// converts the Chinese texts into one shared buffer and points the rows at the results; unloading
// undoes this before the buffer is freed. Code lookups depend on that loaded state: before it they
// find no row, and the number map hands the code back. Descriptions use the text found as a printf
// format. The exception test, the retry mapping and the number formatters work without loading.
#define QZERR_ROW(c, n, cn, tw, en) {c, n, 0, cn, tw, en, nullptr, nullptr, nullptr, nullptr},
// One text stands in for all three languages, so a Chinese session reads English here.
#define QZERR_EN(c, n, en) QZERR_ROW(c, n, en, en, en)
// Empty texts make row_has_text() false, so a description of such a code falls back to the
// undefined-exception row.
#define QZERR_NONE(c) QZERR_ROW(c, 0, "", "", "")

// The row list is included once per array; the macro defined around the include tells it which
// array is being filled, and is undefined again before the second pass.
qzerr_inf qzerr_inf_array_0[] = {
#define QZERR_ARRAY_0
#include "err/qzerr_rows.inc"
#undef QZERR_ARRAY_0
};
// The loops in init and deinit run to the COUNT constants, not to the array's real size, so a
// mismatch would read past the end or skip rows.
static_assert(std::size(qzerr_inf_array_0) == QZERR_ARRAY_0_COUNT, "rows of the first array");

qzerr_inf qzerr_inf_array_1[] = {
#define QZERR_ARRAY_1
#include "err/qzerr_rows.inc"
#undef QZERR_ARRAY_1
};
static_assert(std::size(qzerr_inf_array_1) == QZERR_ARRAY_1_COUNT, "rows of the second array");

// Codes listed twice, such as -6612, carry the same number both times, so it does not matter which
// entry a lookup meets first. Keep that true when adding rows, because the later duplicate would
// win.
qzerr_cvt qzerr_cvt_array[] = {
    {-503, -6500, nullptr},   {-5311, -1930, nullptr},  {-523, -64, nullptr},     {-6001, -18, nullptr},
    {-6002, -19, nullptr},    {-6102, -25137, nullptr}, {-6103, -1476, nullptr},  {-6104, -1859, nullptr},
    {-6106, -1425, nullptr},  {-6107, -1424, nullptr},  {-6109, -30001, nullptr}, {-6115, -1867, nullptr},
    {-6116, -932, nullptr},   {-6118, -1839, nullptr},  {-6119, -902, nullptr},   {-6120, -932, nullptr},
    {-6121, -910, nullptr},   {-6122, -1727, nullptr},  {-6124, -12899, nullptr}, {-6125, -1873, nullptr},
    {-6126, -1873, nullptr},  {-6127, -1821, nullptr},  {-6128, -1722, nullptr},  {-6129, -1481, nullptr},
    {-6130, -1861, nullptr},  {-6132, -1841, nullptr},  {-6133, -1843, nullptr},  {-6134, -1847, nullptr},
    {-6135, -1849, nullptr},  {-6136, -1851, nullptr},  {-6137, -1852, nullptr},  {-6143, -1723, nullptr},
    {-6145, -1846, nullptr},  {-6146, -1874, nullptr},  {-6155, -1839, nullptr},  {-6156, -1873, nullptr},
    {-6157, -30088, nullptr}, {-6612, -1, nullptr},     {-7001, -4043, nullptr},  {-7006, -1023, nullptr},
    {-7012, -1503, nullptr},  {-7014, -1521, nullptr},  {-7020, -942, nullptr},   {-7027, -955, nullptr},
    {-7040, -2277, nullptr},  {-7065, -1403, nullptr},  {-7069, -4003, nullptr},  {-6402, -69, nullptr},
    {-6403, -60, nullptr},    {-6409, -56, nullptr},    {-6501, -1086, nullptr},  {-6506, -1456, nullptr},
    {-6507, -6519, nullptr},  {-6510, -1453, nullptr},  {-6511, -1574, nullptr},  {-6601, -1400, nullptr},
    {-6602, -1, nullptr},     {-6603, -2290, nullptr},  {-6604, -2290, nullptr},  {-6605, -1400, nullptr},
    {-6606, -2291, nullptr},  {-6607, -2291, nullptr},  {-6609, -1, nullptr},     {-6610, -1, nullptr},
    {-6611, -1, nullptr},     {-6612, -1, nullptr},     {-6804, -1008, nullptr},  {-6820, -1428, nullptr},
    {-6821, -20000, nullptr}, {-6822, -20000, nullptr}, {-6823, -20000, nullptr}, {-6824, -20001, nullptr},
    {-7044, -6576, nullptr},  {-7046, -1422, nullptr},  {-2101, -1937, nullptr},  {-2106, -942, nullptr},
    {-2109, -2250, nullptr},  {-2115, -904, nullptr},   {-2116, -1430, nullptr},  {-2128, -42, nullptr},
    {-2155, -28054, nullptr}, {-200, -1017, nullptr},   {-2503, -28001, nullptr}, {-2521, -12014, nullptr},
    {-2529, -23435, nullptr}, {-2532, -12002, nullptr}, {-2544, -12054, nullptr}, {-2546, -12005, nullptr},
    {-2552, -12004, nullptr}, {-2555, -12019, nullptr}, {-2563, -23415, nullptr}, {-2564, -23414, nullptr},
    {-2622, -14012, nullptr}, {-2623, -14046, nullptr}, {-2624, -14080, nullptr}, {-2625, -14210, nullptr},
    {-2626, -14209, nullptr}, {-2628, -14083, nullptr}, {-5301, -1718, nullptr},  {-5305, -9817, nullptr},
    {-5311, -1930, nullptr},  {-4504, -1001, nullptr},  {-4520, -6530, nullptr},  {-2639, -2449, nullptr},
    {-7189, -6502, nullptr},  {-7198, -6533, nullptr},  {-7199, -6532, nullptr},  {-4078, -935, nullptr},
    {-2111, -904, nullptr},   {-2123, -1001, nullptr},  {-4504, -1001, nullptr},  {-6108, -6502, nullptr},
    {-2655, -12983, nullptr}, {-2661, -12992, nullptr}, {-6149, -6502, nullptr},  {-7087, -6530, nullptr},
    {-4577, -6592, nullptr},  {-7197, -6531, nullptr},  {-4576, -6511, nullptr},  {-4535, -1001, nullptr},
    {-4579, -1017, nullptr},  {-4580, -1012, nullptr},  {-4581, -6501, nullptr},  {-4533, -6504, nullptr},
    {-7141, -30625, nullptr}, {-4582, -1410, nullptr},  {-6407, -51, nullptr},    {-3034, -1422, nullptr},
    {-6801, -6502, nullptr},
};
static_assert(std::size(qzerr_cvt_array) == QZERR_CVT_COUNT, "rows of the map");

namespace {

constexpr u32 ROWS = QZERR_ARRAY_0_COUNT + QZERR_ARRAY_1_COUNT;
// Bytes of text space per row, two halves of HALF bytes: row 2 starts at 2080 and its second half
// at 2600.
constexpr u32 SLOT = 1040;
// The converter needs room for the NUL, so a result of up to 519 bytes fits; a longer one fails
// and the row keeps its stored text.
constexpr u32 HALF = 520;
constexpr u32 HALF_CAP = 512;  // BIG5 text within the second half

// Process-wide state. The rows point into texts, so that block must outlive every use of a
// converted text.
struct catalogue {
  hash_table* rows = nullptr;
  hash_table* map = nullptr;
  char* texts = nullptr;
  i32 loaded = 0;
  i32 unicode = 0;
  i32 lang = QZ_LANG_EN;
};
catalogue g_cat;

[[noreturn]] void load_failed() { qz_sys_halt("qzerr_sys_init failed", EC_OUT_OF_MEMORY); }

// Links the row itself in at the head of its cell, with no allocation. A row has a single next
// pointer and so can be in one table only. The negative code is cast to u32, and lookups must use
// the same cast to reach the same cell.
template <typename Row>
void insert(hash_table* t, Row* row) {
  hash_cell* cell = hash_cell_of(t, static_cast<u32>(row->code));
  row->next = static_cast<Row*>(cell->head);
  cell->head = row;
}

// Shows the Chinese texts of a row in the encoding the catalogue was loaded
// for; a text that cannot be converted is shown as stored.
void prepare(qzerr_inf* row, char* slot, bool unicode) {
  // The originals are saved first, since deinit restores them and the error stack formats from
  // them.
  row->cn_stored = row->cn;
  row->tw_stored = row->tw;
  u32 len = 0;
  if (unicode) {
    // In Unicode mode the first half holds the simplified text and the second half the traditional
    // one.
    if (other_to_ucvt(row->cn_stored, PG_GB18030, slot, HALF, &len) == 0) row->cn = slot;
    if (other_to_ucvt(row->tw_stored, PG_GB18030, slot + HALF, HALF, &len) == 0) {
      row->tw_utf8 = slot + HALF;
      row->tw = slot + HALF;
    }
  } else if (other_to_ucvt(row->tw_stored, PG_GB18030, slot, HALF, &len) == 0) {
    row->tw_utf8 = slot;
    if (ucvt_to_other(slot, PG_BIG5, slot + HALF, HALF_CAP, &len) == 0) row->tw = slot + HALF;
  }
}

qzerr_inf* find_row(i32 code) {
  for (auto* r = static_cast<qzerr_inf*>(hash_cell_of(g_cat.rows, static_cast<u32>(code))->head); r; r = r->next) {
    if (r->code == code) return r;
  }
  return nullptr;
}

// A language other than the two Chinese ones reads English.
const char* text_of(const qzerr_inf* row, i32 lang) {
  if (lang == QZ_LANG_CN) return row->cn;
  if (lang == QZ_LANG_CNT_HK) return row->tw;
  return row->en;
}

}  // namespace

i32 qz_err::process_lang() { return g_cat.lang; }

bool qz_err::row_has_text(const qzerr_inf* row) { return row != nullptr && row->en != nullptr && row->en[0] != '\0'; }

qzerr_inf* qz_err::own_row(i32 code) { return g_cat.loaded ? find_row(code) : nullptr; }

// ---- loading -------------------------------------------------------------------------

i32 qzerr_sys_init(i32 mode, i32 unicode) {
  // A repeated call succeeds without reloading, and its arguments are ignored.
  if (g_cat.loaded) return 0;
  i32 code = 0, lang = QZ_LANG_EN;
  mout_get_local_code(&code, &lang);
  g_cat.lang = lang;
  g_cat.rows = hash_create_from_os(1000);
  if (g_cat.rows == nullptr) load_failed();
  // With mode 1 the caller decides on Unicode; otherwise it follows from the local code page being
  // UTF-8.
  g_cat.unicode = mode == 1 ? unicode : (code == PG_UTF8 ? 1 : 0);
  g_cat.texts = static_cast<char*>(os_malloc(static_cast<u64>(ROWS) * SLOT));
  if (g_cat.texts == nullptr) load_failed();
  u32 slot = 0;
  for (qzerr_inf* arr : {qzerr_inf_array_0, qzerr_inf_array_1}) {
    const u32 n = arr == qzerr_inf_array_0 ? QZERR_ARRAY_0_COUNT : QZERR_ARRAY_1_COUNT;
    // slot runs on across both arrays, so the second array's first row takes slot
    // QZERR_ARRAY_0_COUNT and no two rows share space.
    for (u32 i = 0; i < n; ++i, ++slot) {
      prepare(&arr[i], g_cat.texts + static_cast<u64>(slot) * SLOT, g_cat.unicode != 0);
      insert(g_cat.rows, &arr[i]);
    }
  }
  g_cat.map = hash_create_from_os(200);
  if (g_cat.map == nullptr) load_failed();
  for (qzerr_cvt& c : qzerr_cvt_array) insert(g_cat.map, &c);
  // Set last, so lookups find nothing until both tables are complete.
  g_cat.loaded = 1;
  return 0;
}

void qzerr_sys_deinit(void) {
  if (!g_cat.loaded) return;
  // Cleared first, so lookups stop before the rows and tables are taken apart.
  g_cat.loaded = 0;
  for (qzerr_inf* arr : {qzerr_inf_array_0, qzerr_inf_array_1}) {
    const u32 n = arr == qzerr_inf_array_0 ? QZERR_ARRAY_0_COUNT : QZERR_ARRAY_1_COUNT;
    for (u32 i = 0; i < n; ++i) {
      qzerr_inf& r = arr[i];
      // cn and tw may point into the texts block, so they go back to the stored texts before it is
      // freed. This also lets a later init start from the originals.
      if (r.cn_stored) r.cn = r.cn_stored;
      if (r.tw_stored) r.tw = r.tw_stored;
      r.cn_stored = r.tw_stored = r.tw_utf8 = nullptr;
      r.next = nullptr;
    }
  }
  // The old links must not survive the table they belonged to.
  for (qzerr_cvt& c : qzerr_cvt_array) c.next = nullptr;
  hash_table_free_from_os(g_cat.rows);
  hash_table_free_from_os(g_cat.map);
  os_free(g_cat.texts);
  g_cat.rows = g_cat.map = nullptr;
  g_cat.texts = nullptr;
}

i32 qzerr_sys_is_inited(void) { return g_cat.loaded; }

i32 qzerr_get_unicode_flag(void) { return g_cat.unicode; }

// ---- lookups ---------------------------------------------------------------------------

qzerr_inf* qzerr_lookup(i32 code) {
  if (!g_cat.loaded) return nullptr;
  if (qzerr_inf* r = find_row(code)) return r;
  // The undefined-exception row stands in for an unknown code; when that is the code asked for, a
  // second search would be pointless.
  return code == EC_UNDEFINED_EXCEPTION ? nullptr : find_row(EC_UNDEFINED_EXCEPTION);
}

// Returns the code unchanged whatever happens, so an empty buf is the sign that no text was found.
// buf must hold QZERR_DESC_SIZE bytes, and args must match the conversions in the row's text.
i32 qzerr_get_err_desc_with_langage_v(i32 code, i32 lang, u32* len, char* buf, va_list args) {
  if (buf == nullptr) return code;
  buf[0] = '\0';
  if (len) *len = 0;
  const qzerr_inf* row = qzerr_lookup(code);
  // A reserved code whose texts are still to come reads as an unknown one.
  if (row != nullptr && !qz_err::row_has_text(row)) row = qzerr_lookup(EC_UNDEFINED_EXCEPTION);
  if (row == nullptr) return code;
  std::vsnprintf(buf, QZERR_DESC_SIZE, text_of(row, lang), args);
  // Measured after formatting, so it is the length of the text as cut to the buffer.
  if (len) *len = static_cast<u32>(std::strlen(buf));
  return code;
}

// The argument count is not used: the arguments follow the text's "%s".
i32 qzerr_get_err_desc_with_langage(i32 code, i32 lang, u32* len, char* buf, i32 argc, ...) {
  va_list ap;
  va_start(ap, argc);
  qzerr_get_err_desc_with_langage_v(code, lang, len, buf, ap);
  va_end(ap);
  return code;
}

i32 qzerr_get_err_desc(i32 code, u32* len, char* buf, i32 argc, ...) {
  va_list ap;
  va_start(ap, argc);
  // Uses the language found at load time, or English before loading.
  qzerr_get_err_desc_with_langage_v(code, g_cat.lang, len, buf, ap);
  va_end(ap);
  return code;
}

// A code without an entry, or any code before loading, comes back unchanged, so the caller cannot
// tell it from a mapped one by a special value.
i32 qzerr_cvt_lookup(i32 code) {
  if (!g_cat.loaded) return code;
  for (auto* c = static_cast<qzerr_cvt*>(hash_cell_of(g_cat.map, static_cast<u32>(code))->head); c; c = c->next) {
    if (c->code == code) return c->ora_code;
  }
  return code;
}

u32 qzerr_get_code_count(void) {
  return ROWS;
}

// Hands out the live arrays, not copies: their cn and tw pointers change on load and unload.
void qzerr_get_code_array_info(qzerr_inf** arr0, u32* n0, qzerr_inf** arr1, u32* n1) {
  *arr0 = qzerr_inf_array_0;
  *n0 = QZERR_ARRAY_0_COUNT;
  *arr1 = qzerr_inf_array_1;
  *n1 = QZERR_ARRAY_1_COUNT;
}

i32 qzerr_is_dft_ecpt(i32 code) {
  // Two closed ranges, then single codes: -4580 matches the second range, -4577 is found in the
  // list, and -4578 is in neither and gives 0.
  if ((code >= -7199 && code <= -7197) || (code >= -4582 && code <= -4579)) return 1;
  static constexpr i32 DFT_ECPT_CODES[] = {-7160, -7141, -7087, -7065, -7046, -6801, -6602, -6407,
                                           -6128, -6103, -4806, -4577, -4576, -4535, -4533, -503};
  for (i32 c : DFT_ECPT_CODES) {
    if (c == code) return 1;
  }
  return 0;
}

i32 qzerr_adjsut_retry_errcode(i32 code) {
  return code == EC_AN_ERROR_OCCURS_DURING_TABLESPACE_MOVING_3887 ? EC_AN_ERROR_OCCURS_DURING_TABLESPACE_MOVING_3969
                                                                  : code;
}

// buf must hold QZERR_INT_SLOT bytes. It is returned so that the call can serve directly as a "%s"
// argument; the other setters follow the same rule.
char* qzerr_set_int(char* buf, i32 value) {
  std::snprintf(buf, QZERR_INT_SLOT, "%d", value);
  return buf;
}

char* qzerr_set_ulint(char* buf, u32 value) {
  std::snprintf(buf, QZERR_INT_SLOT, "%u", value);
  return buf;
}

char* qzerr_set_ulint64(char* buf, u64 value) {
  // The cast matches the argument to "%llu" whatever type u64 is built on.
  std::snprintf(buf, QZERR_INT_SLOT, "%llu", static_cast<unsigned long long>(value));
  return buf;
}

// Lowercase hexadecimal without a prefix: 255 gives "ff".
char* qzerr_set_x(char* buf, u32 value) {
  std::snprintf(buf, QZERR_INT_SLOT, "%x", value);
  return buf;
}
