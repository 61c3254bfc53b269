// Time zones: offsets written and read as text, the table of named regions
// and the optional hashed lookup set over it.
//
// The lookup set is process-wide and unlocked: a host builds it before
// lookups start and releases it after they end.  Its state word is set to
// 1 (release order) only once every node is linked, and lookups read it
// with acquire order, so a lookup never walks a half-built chain.
#include <cstring>

#include "calc/qztime_zone.h"
#include "qz/calc.h"
#include "qz/container.h"
#include "qz/elog.h"
#include "qz/errcodes.h"
#include "qz/mem.h"

// Region names are resolved to offset text, and minute offsets are converted to and from text.
// Lookup has two paths: with the state word at 1 it hashes the upper-cased name into the set's
// chains, otherwise it scans this table row by row. Set nodes point back into the table instead of
// copying rows. Build and teardown both go through the state word, and a build that fails part way
// is torn down, which leaves the scan in use.
const qztime_zone_row global_time_zone[QZ_TZ_REGION_COUNT] = {
#include "calc/qztime_zone_tab.inc"
};

qztime_tz_set global_time_zone_info;

namespace {

void* default_alloc(qzenv* env, u32 n) { return mem2_talloc_with_flinfo(env, n, nullptr, __FILE__, __LINE__); }
void default_release(qzenv* env, void* p) { mem2_tfree(env, p); }

constexpr u32 NAME_MAX_LEN = 128;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++)
    if (upper(*a) != upper(*b)) return false;
  // Both must end together, so a name that is only a prefix of the other does not match.
  return *a == *b;
}

// Upper-cased copy of name into buf (NAME_MAX_LEN + 1 bytes) and its fold.
u32 fold_of(const char* name, u32 len, char* buf) {
  for (u32 i = 0; i < len; i++) buf[i] = upper(name[i]);
  buf[len] = '\0';
  return utl_hash_get_bkdr_fold(buf, len);
}

// Build and lookup must pick the same cell for a fold, so both go through here; n_cells must not
// be zero.
u32 cell_of(const hash_table* t, u32 fold) { return (fold ^ HASH_CELL_XOR) % t->n_cells; }

void copy_offset(const qztime_zone_row* row, char* out) {
  std::memcpy(out, row->offset, std::strlen(row->offset) + 1);
}

}  // namespace

qztime_zone_alloc_seam qztime_zone_alloc = {default_alloc, default_release};

// Writes up to 7 bytes with the NUL. For -330 the magnitude is 330, h is 5 and m is 30, giving
// "-05:30".
i32 qztime_tz_to_str(i16 tz, char* out) {
  const i32 rc = qztime_tz_validate(tz);
  if (rc != 0) return rc;
  if (tz == QZ_TZ_NONE) {
    out[0] = '\0';
    return 0;
  }
  const i32 mag = tz < 0 ? -tz : tz;
  const i32 h = mag / 60, m = mag % 60;
  out[0] = tz < 0 ? '-' : '+';
  out[1] = static_cast<char>('0' + h / 10);
  out[2] = static_cast<char>('0' + h % 10);
  out[3] = ':';
  out[4] = static_cast<char>('0' + m / 10);
  out[5] = static_cast<char>('0' + m % 10);
  out[6] = '\0';
  return 0;
}

i32 qztime_check_time_zone(const char* text, i16* out) {
  if (text == nullptr) return EC_TIME_ZONE_OUT_OF_RANGE;
  u32 type = QZ_IV_TYPE(QZ_IV_HOUR_TO_MINUTE, 9, 9);
  interval_dt iv;
  i32 sign = 1;
  if (qz_get_dt_from_str(text, &type, &iv, &sign) != 0) return EC_TIME_ZONE_OUT_OF_RANGE;
  const i64 total = static_cast<i64>(iv.hour) * 60 + iv.minute;
  // The range is tested on the 64-bit total before narrowing to i16, and out stays untouched on
  // failure.
  if (total < QZTIME_TZ_MIN || total > QZTIME_TZ_MAX) return EC_TIME_ZONE_OUT_OF_RANGE;
  *out = static_cast<i16>(total);
  return 0;
}

i32 qztime_time_zone_is_valid(const char* name, char* offset_out) {
  if (name == nullptr) return 0;
  const size_t len = std::strlen(name);
  // Keeps the upper-cased copy and its NUL within buf.
  if (len > NAME_MAX_LEN) return 0;
  if (__atomic_load_n(&global_time_zone_info.state, __ATOMIC_ACQUIRE) == 1) {
    char buf[NAME_MAX_LEN + 1];
    const u32 fold = fold_of(name, static_cast<u32>(len), buf);
    const hash_table* t = global_time_zone_info.table;
    for (auto* n = static_cast<const qztime_tz_node*>(t->cells[cell_of(t, fold)].head); n != nullptr;
         n = n->chain) {
      // Different names can share a cell or even a fold, so the cheap fold test only filters and
      // the name decides.
      if (n->fold == fold && same_name(n->row->name, name)) {
        copy_offset(n->row, offset_out);
        return 1;
      }
    }
    // The finished set holds every row, so a miss here is final and needs no scan.
    return 0;
  }
  for (const qztime_zone_row& row : global_time_zone) {
    if (same_name(row.name, name)) {
      copy_offset(&row, offset_out);
      return 1;
    }
  }
  return 0;
}

void qztime_time_zone_deinit_low(qzenv* session) {
  qztime_tz_set& set = global_time_zone_info;
  // Cleared before any node is freed, so that later lookups take the table scan. This also runs on
  // a half-built set when init runs out of memory.
  __atomic_store_n(&set.state, 0, __ATOMIC_RELEASE);
  while (qztime_tz_node* n = set.first) {
    set.first = n->next;
    if (set.first != nullptr) set.first->prev = nullptr;
    qztime_zone_alloc.release(session, n);
  }
  set.last = nullptr;
  set.count = 0;
  if (set.table != nullptr && global_calc_hook.free != nullptr) global_calc_hook.free(session, set.table, 0);
  set.table = nullptr;
}

void qztime_time_zone_deinit(qzenv* session) {
  // With state 0 there is nothing to release, so a repeated call does nothing.
  if (global_time_zone_info.state != 0) qztime_time_zone_deinit_low(session);
}

void qztime_time_zone_init(qzenv* session) {
  qztime_tz_set& set = global_time_zone_info;
  set.state = 0;
  if (global_calc_hook.alloc == nullptr) return;
  auto* t = static_cast<hash_table*>(global_calc_hook.alloc(session, 1000, __FILE__, __LINE__));
  if (t == nullptr) return;
  // Without cells, cell_of would divide by zero, so the table is handed back and the scan stays in
  // use.
  if (t->n_cells == 0 || t->cells == nullptr) {
    if (global_calc_hook.free != nullptr) global_calc_hook.free(session, t, 0);
    return;
  }
  // Stored before the loop so that the failure path below can free the table too.
  set.table = t;
  set.first = set.last = nullptr;
  set.count = 0;
  for (const qztime_zone_row& row : global_time_zone) {
    char buf[NAME_MAX_LEN + 1];
    // Row names must fit NAME_MAX_LEN, as their length is not tested here.
    const u32 fold = fold_of(row.name, static_cast<u32>(std::strlen(row.name)), buf);
    auto* n = static_cast<qztime_tz_node*>(qztime_zone_alloc.alloc(session, sizeof(qztime_tz_node)));
    if (n == nullptr) {
      qztime_time_zone_deinit_low(session);
      return;
    }
    n->row = &row;
    n->fold = fold;
    n->prev = set.last;
    n->next = nullptr;
    if (set.last != nullptr) set.last->next = n;
    else set.first = n;
    set.last = n;
    set.count++;
    hash_cell& cell = t->cells[cell_of(t, fold)];
    // Pushes the node at the front of its chain; the cell heads must start out null for the chain
    // to end.
    n->chain = static_cast<qztime_tz_node*>(cell.head);
    cell.head = n;
  }
  __atomic_store_n(&set.state, 1, __ATOMIC_RELEASE);
}
