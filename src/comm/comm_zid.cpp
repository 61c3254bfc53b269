// IPv6 zone ids: the splitting of configured lists, the choice of the
// zone ids to try for link-local server addresses, and the adaptation
// records that remember which zone id worked for which address.
//
// Lock order: a record's mutex is a leaf (only the memory facade is
// called under it).
#include <strings.h>

#include "comm/comm_zid.h"
#include "knl/mem2.h"
#include "qz/mem.h"

namespace {

// Null as long as no zone ids were found. A later configuration change rewrites the record in
// place, so a pointer handed out by comm_get_zid_adapt stays good until
// comm_global_zid_adapt_free.
comm_zid_adapt* g_comm_zid_adapt = nullptr;

inline bool blank(char c) { return c == ' ' || c == '\t'; }

// Stores text[0..n) trimmed into slot when it is 1..128 raw characters and
// not blank; 1 when stored.
i32 take_piece(const char* text, size_t n, char* slot) {
  // The length is checked before trimming, so a piece that is too long only because of its blanks
  // is refused too. The bound leaves room for the terminator.
  if (n < 1 || n > COMM_NAME_SIZE - 1) return 0;
  size_t b = 0, e = n;
  while (b < e && blank(text[b])) b++;
  while (e > b && blank(text[e - 1])) e--;
  if (b == e) return 0;
  std::memcpy(slot, text + b, e - b);
  slot[e - b] = '\0';
  return 1;
}

void free_pairs(qzenv* env, comm_zid_pair* p) {
  while (p != nullptr) {
    // The link is read first because the pair is gone after mem_free.
    comm_zid_pair* next = p->next;
    mem_free(env, p);
    p = next;
  }
}

}  // namespace

i32 comm_decode_str_by_seperator(const char* text, char slots[][COMM_NAME_SIZE], char separator) {
  if (text == nullptr || text[0] == '\0') return 0;
  i32 n = 0;
  const char* start = text;
  for (const char* p = text;; p++) {
    if (*p != separator && *p != '\0') continue;
    // The terminator ends a piece just as a separator does, so the last one is taken too. An empty
    // or blank piece adds 0 and its slot is reused: " eth0 ,,eth1" gives "eth0" and "eth1", count
    // 2.
    if (n < COMM_ZID_MAX) n += take_piece(start, static_cast<size_t>(p - start), slots[n]);
    if (*p == '\0' || n >= COMM_ZID_MAX) break;
    start = p + 1;
  }
  return n;
}

i32 qz_vio_is_ipv6_link_local(const char* text) {
  if (text == nullptr || std::strchr(text, ':') == nullptr) return 0;
  return strncasecmp(text, "fe80:", 5) == 0 ? 1 : 0;
}

i32 comm_zid_in_arr(char names[][COMM_NAME_SIZE], i32 count, const char* zone) {
  for (i32 i = 0; i < count; i++)
    if (strcasecmp(names[i], zone) == 0) return 1;
  return 0;
}

i32 comm_zid_adapt_get_arr(i32 adapt_on, const char* list_text, char slots[][COMM_NAME_SIZE]) {
  // With adaptation off the configured list is taken as it stands, unchecked against the host's
  // zone ids.
  if (adapt_on == 0) return comm_decode_str_by_seperator(list_text, slots, ',');
  char host[COMM_ZID_MAX][COMM_NAME_SIZE];
  i32 n_host = qz_vio_get_zid(host);
  bool configured = list_text != nullptr && list_text[0] != '\0';
  if (!configured) {
    // With nothing configured, a single host zone id leaves no choice to make and counts as none.
    if (n_host < 2) return 0;
    std::memcpy(slots, host, sizeof host[0] * static_cast<size_t>(n_host));
    return n_host;
  }
  char cfg[COMM_ZID_MAX][COMM_NAME_SIZE];
  i32 n_cfg = comm_decode_str_by_seperator(list_text, cfg, ',');
  if (n_host == 0) {
    std::memcpy(slots, cfg, sizeof cfg[0] * static_cast<size_t>(n_cfg));
    return n_cfg;
  }
  // Keeps the configured names that the host has, in configured order: "eth1,eth9,eth0" on a host
  // with eth0 and eth1 gives eth1, eth0. If none is left, all the host's zone ids are used, even a
  // single one.
  i32 kept = 0;
  for (i32 i = 0; i < n_cfg; i++)
    if (comm_zid_in_arr(host, n_host, cfg[i]) != 0) std::memcpy(slots[kept++], cfg[i], COMM_NAME_SIZE);
  if (kept > 0) return kept;
  std::memcpy(slots, host, sizeof host[0] * static_cast<size_t>(n_host));
  return n_host;
}

comm_zid_adapt* comm_zid_adapt_create(qzenv* env, i32 adapt_on, const char* list_text) {
  char names[COMM_ZID_MAX][COMM_NAME_SIZE];
  i32 n = comm_zid_adapt_get_arr(adapt_on, list_text, names);
  if (n == 0) return nullptr;
  auto* r = static_cast<comm_zid_adapt*>(MEM_MALLOC(env, sizeof(comm_zid_adapt)));
  if (r == nullptr) return nullptr;
  // Zeroing makes the list of remembered pairs empty and clears the name slots past count.
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->count = n;
  std::memcpy(r->names, names, sizeof names[0] * static_cast<size_t>(n));
  os_mutex2_create(&r->mutex);
  return r;
}

void comm_zid_adapt_free(qzenv* env, comm_zid_adapt* record) {
  if (record == nullptr) return;
  free_pairs(env, record->remembered.first);
  os_mutex2_free(&record->mutex);
  mem_free(env, record);
}

// Builds a fresh record before taking the mutex, then moves its contents into the old one, whose
// address stays the same. A null fresh record, for no zone ids or no memory, sets the count to 0.
// When record is null the fresh one is returned, so the caller must store the result.
comm_zid_adapt* comm_zid_adapt_para_change(qzenv* env, i32 adapt_on, const char* list_text, comm_zid_adapt* record) {
  comm_zid_adapt* fresh = comm_zid_adapt_create(env, adapt_on, list_text);
  if (record == nullptr) return fresh;
  os_mutex2_enter(&record->mutex);
  // The old pairs are unhooked under the mutex and freed after it, since they may name zone ids
  // that the new list lacks.
  comm_zid_pair* detached = record->remembered.first;
  record->remembered = comm_zid_list{0, nullptr, nullptr};
  record->count = fresh == nullptr ? 0 : fresh->count;
  if (fresh != nullptr) std::memcpy(record->names, fresh->names, sizeof record->names);
  os_mutex2_exit(&record->mutex);
  comm_zid_adapt_free(env, fresh);
  free_pairs(env, detached);
  return record;
}

void comm_global_zid_adapt_init(qzenv* env, i32 adapt_on, const char* list_text) {
  if (g_comm_zid_adapt == nullptr) g_comm_zid_adapt = comm_zid_adapt_create(env, adapt_on, list_text);
}

void comm_global_zid_adapt_para_change(qzenv* env, i32 adapt_on, const char* list_text) {
  g_comm_zid_adapt = comm_zid_adapt_para_change(env, adapt_on, list_text, g_comm_zid_adapt);
}

void comm_global_zid_adapt_free(qzenv* env) {
  comm_zid_adapt_free(env, g_comm_zid_adapt);
  g_comm_zid_adapt = nullptr;
}

comm_zid_adapt* comm_get_zid_adapt(void) { return g_comm_zid_adapt; }

// Returns the count even when i is out of range or out is null, so a caller can ask for the count
// alone; out is then left empty.
i32 comm_zid_adapt_get_names(comm_zid_adapt* record, i32 i, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (record == nullptr) return 0;
  os_mutex2_enter(&record->mutex);
  i32 n = record->count;
  if (out != nullptr && i >= 0 && i < n) std::memcpy(out, record->names[i], COMM_NAME_SIZE);
  os_mutex2_exit(&record->mutex);
  return n;
}

// The record must not be null, and names needs room for COMM_ZID_MAX entries.
i32 comm_zid_adapt_snapshot(comm_zid_adapt* record, char names[][COMM_NAME_SIZE]) {
  os_mutex2_enter(&record->mutex);
  i32 n = record->count;
  std::memcpy(names, record->names, sizeof record->names[0] * static_cast<size_t>(n));
  os_mutex2_exit(&record->mutex);
  return n;
}

// The caller holds the record's mutex, and the pair found may be used only under it, as a change
// frees the pairs.
i32 comm_search_zid_from_lst_low(const comm_zid_list* list, const char* address, comm_zid_pair** out) {
  for (comm_zid_pair* p = list->first; p != nullptr; p = p->next)
    if (strcasecmp(p->addr, address) == 0) {
      *out = p;
      return 1;
    }
  return 0;
}

// text is both the key and the result and must hold COMM_NAME_SIZE bytes. With "fe80::1"
// remembered for eth0 and the same host, it becomes "fe80::1%eth0"; on 0 it is unchanged.
i32 comm_search_zid_from_lst(comm_zid_adapt* record, char* text, const char* host) {
  if (record == nullptr) return 0;
  i32 found = 0;
  os_mutex2_enter(&record->mutex);
  comm_zid_pair* p = nullptr;
  if (comm_search_zid_from_lst_low(&record->remembered, text, &p) != 0) {
    char cand[COMM_NAME_SIZE];
    // A candidate that does not fit is not used (never cut).
    int n = std::snprintf(cand, sizeof cand, "%s%%%s", host, p->zid);
    // snprintf returns the length the whole text needs, so a value of COMM_NAME_SIZE or more means
    // it was cut.
    if (n > 0 && n < COMM_NAME_SIZE) {
      std::memcpy(text, cand, static_cast<size_t>(n) + 1);
      found = 1;
    }
  }
  os_mutex2_exit(&record->mutex);
  return found;
}

void comm_add_ipv6_zid_lst(qzenv* env, const char* address, const char* zone, comm_zid_adapt* record) {
  if (record == nullptr || address == nullptr || zone == nullptr) return;
  // These length checks are what let the strcpy calls below fit.
  if (std::strlen(address) >= COMM_NAME_SIZE || std::strlen(zone) >= COMM_NAME_SIZE) return;
  os_mutex2_enter(&record->mutex);
  comm_zid_pair* p = nullptr;
  // The first zone id remembered for an address stays. The zone must still be among the names,
  // because a change may have dropped it since the caller took its copy.
  if (comm_search_zid_from_lst_low(&record->remembered, address, &p) == 0 &&
      comm_zid_in_arr(record->names, record->count, zone) != 0) {
    p = static_cast<comm_zid_pair*>(MEM_MALLOC(env, sizeof(comm_zid_pair)));
    if (p != nullptr) {
      std::memset(static_cast<void*>(p), 0, sizeof *p);
      std::strcpy(p->addr, address);
      std::strcpy(p->zid, zone);
      p->prev = record->remembered.last;
      if (record->remembered.last != nullptr) record->remembered.last->next = p;
      else record->remembered.first = p;
      record->remembered.last = p;
      record->remembered.count++;
    }
  }
  os_mutex2_exit(&record->mutex);
}
