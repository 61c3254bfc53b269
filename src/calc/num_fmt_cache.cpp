// A per-thread cache of compiled number formats.  The writers and the
// reader compile their format text on every call, and callers use a handful
// of formats over and over: a format compiled without an NLS string is kept,
// keyed by everything its compilation reads (the text, the numeric
// characters, the direction, the module's local currency), as a deep copy
// of the compiled record and its groups.  Callers only read an entry, and
// only until their call returns.  Thread-local: no locking, no sharing.
#include <cstring>

#include "calc/num_fmt.h"

namespace {

constexpr i32 ENTRIES = 4;
constexpr i32 GROUPS = 10;  // formats with more groups are not kept

struct entry {
  u32 stamp;  // 0: empty
  i32 len;
  i32 for_output;
  char num_chars[2];
  char currency[sizeof(local_currency)];
  char text[NUM_FMT_TEXT_MAX];
  char group_before;
  num_fmt fmt;
  num_fmt_grp groups[GROUPS];
};

struct cache {
  u32 clock;
  entry e[ENTRIES];
};

thread_local cache tl_cache;

void key_chars(const char* num_chars, char out[2]) {
  if (num_chars != nullptr && num_chars[0] != 0) {
    out[0] = num_chars[0];
    out[1] = num_chars[1];
  } else {
    out[0] = out[1] = 0;
  }
}

bool same_key(const entry& e, const char* text, i32 len, const char nc[2], i32 for_output) {
  return e.stamp != 0 && e.len == len && e.for_output == for_output && e.num_chars[0] == nc[0] &&
         e.num_chars[1] == nc[1] && std::memcmp(e.currency, local_currency, sizeof(local_currency)) == 0 &&
         std::memcmp(e.text, text, static_cast<size_t>(len)) == 0;
}

i32 index_of(const num_fmt_grp* const* seen, i32 n, const num_fmt_grp* g) {
  for (i32 i = 0; i < n; ++i)
    if (seen[i] == g) return i;
  return -1;
}

}  // namespace

const num_fmt* num_fmt_cache_get(const char* text, i32 len, const char* num_chars, i32 for_output,
                                 char* group_before) {
  char nc[2];
  key_chars(num_chars, nc);
  cache& c = tl_cache;
  for (entry& e : c.e)
    if (same_key(e, text, len, nc, for_output)) {
      e.stamp = ++c.clock == 0 ? ++c.clock : c.clock;
      if (group_before != nullptr) *group_before = e.group_before;
      return &e.fmt;
    }
  return nullptr;
}

void num_fmt_cache_put(const char* text, i32 len, const char* num_chars, i32 for_output, const num_fmt* fmt,
                       char group_before) {
  // Every group reachable from the record, each once.
  const num_fmt_grp* seen[GROUPS];
  i32 n = 0;
  const num_fmt_grp* roots[3] = {fmt->int_first, fmt->int_last, fmt->frac};
  for (const num_fmt_grp* r : roots)
    for (const num_fmt_grp* g = r; g != nullptr; g = g->next) {
      if (index_of(seen, n, g) >= 0) break;
      if (n == GROUPS) return;
      seen[n++] = g;
    }
  for (i32 i = 0; i < n; ++i)
    for (const num_fmt_grp* g = seen[i]->prev; g != nullptr && index_of(seen, n, g) < 0; g = g->prev) {
      if (n == GROUPS) return;
      seen[n++] = g;
    }
  cache& c = tl_cache;
  entry* victim = &c.e[0];
  for (entry& e : c.e)
    if (e.stamp < victim->stamp) victim = &e;
  entry& e = *victim;
  e.len = len;
  e.for_output = for_output;
  key_chars(num_chars, e.num_chars);
  std::memcpy(e.currency, local_currency, sizeof(local_currency));
  std::memcpy(e.text, text, static_cast<size_t>(len));
  e.group_before = group_before;
  e.fmt = *fmt;
  auto map = [&](const num_fmt_grp* g) -> num_fmt_grp* { return g == nullptr ? nullptr : &e.groups[index_of(seen, n, g)]; };
  for (i32 i = 0; i < n; ++i) {
    e.groups[i] = *seen[i];
    e.groups[i].prev = map(seen[i]->prev);
    e.groups[i].next = map(seen[i]->next);
  }
  e.fmt.int_first = map(fmt->int_first);
  e.fmt.int_last = map(fmt->int_last);
  e.fmt.frac = map(fmt->frac);
  e.stamp = ++c.clock == 0 ? ++c.clock : c.clock;
}
