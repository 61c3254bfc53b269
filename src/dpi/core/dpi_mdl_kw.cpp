// Per-service lists of the settings record: reserved-word lists, result-set
// cache settings and IPv6 zone-id adaptations.  The library-wide entry of a
// list has no service name and stands first; service names compare without
// regard to case.  A failed allocation drops that entry or word silently.
#include <strings.h>

#include <cstring>

#include "dpi/core/dpi_mdl.h"
#include "dpi/core/dpi_rooms.h"
#include "qz/comm.h"
#include "qz/mem.h"

namespace {

// The block is zeroed, so the pointers of a new entry start as NULL. The free helpers below depend
// on this when they get an entry that was only partly built.
template <typename T>
void* alloc(size_t n) {
  void* p = di_malloc(&dpi_mem_mgmt, n, __FILE__, __LINE__);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

// NULL comes back both for a NULL name and for a failed allocation; callers tell the two apart by
// checking whether they passed a name.
char* dup_name(const char* name) {
  if (name == nullptr) return nullptr;
  const size_t n = std::strlen(name);
  auto* p = static_cast<char*>(di_malloc(&dpi_mem_mgmt, n + 1, __FILE__, __LINE__));
  if (p != nullptr) std::memcpy(p, name, n + 1);
  return p;
}

// A NULL on either side never matches, not even another NULL. The library-wide entry is thus
// invisible to a search by name and has to be asked for separately.
bool same_name(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

// Doubly linked list helpers over an entry type with prev/next.
template <typename T>
void link_front(T** first, T** last, u32* count, T* e) {
  // Used for the library-wide entry alone. The lookups test only the first entry for a NULL name,
  // so that entry must stand at the head.
  e->prev = nullptr;
  e->next = *first;
  if (*first != nullptr) (*first)->prev = e;
  *first = e;
  if (*last == nullptr) *last = e;
  ++*count;
}

template <typename T>
void link_back(T** first, T** last, u32* count, T* e) {
  // Named entries go to the tail, which keeps a library-wide entry first whichever of them is made
  // earlier.
  e->next = nullptr;
  e->prev = *last;
  if (*last != nullptr) (*last)->next = e;
  *last = e;
  if (*first == nullptr) *first = e;
  ++*count;
}

template <typename T>
void unlink(T** first, T** last, u32* count, T* e) {
  // The links inside e are left as they were, and e is not freed. Callers free it straight
  // afterwards and must not step on through e->next from then on.
  if (e->prev != nullptr) e->prev->next = e->next;
  else *first = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  else *last = e->prev;
  --*count;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Adding and looking up must both come through here with upper-case text, or a word would be
// sought in a different cell from the one it was put in.
u32 cell_of(const hash_table* h, const char* text) { return (qz_hash_get_fold(text) ^ HASH_CELL_XOR) % h->n_cells; }

// The caller guarantees n is at most DPI_KW_MAX, as upper has room for 32 characters and the
// terminator. Only ASCII a to z are raised, so "select" is stored as "SELECT" and other bytes are
// kept. Duplicates are not checked: a repeated word just gets a second node in the chain.
void add_word(hash_table* hash, const char* p, u32 n) {
  auto* node = static_cast<dpi_kw_node*>(alloc<dpi_kw_node>(sizeof(dpi_kw_node)));
  if (node == nullptr) return;
  for (u32 i = 0; i < n; ++i) node->upper[i] = (p[i] >= 'a' && p[i] <= 'z') ? static_cast<char>(p[i] - 32) : p[i];
  node->upper[n] = '\0';
  // text points into its own node, so a node must not be copied or moved, and freeing it frees the
  // word too.
  node->text = node->upper;
  hash_cell* cell = &hash->cells[cell_of(hash, node->upper)];
  node->next = static_cast<dpi_kw_node*>(cell->head);
  cell->head = node;
}

// The entry must be off the list already, or never linked. It may be half built: a NULL hash is
// ignored by the call below.
void free_kw_ent(dpi_kw_ent* e) {
  dpi_mdl_free_key_words_hash_low(e->hash);
  di_free(&dpi_mem_mgmt, e->name);
  di_free(&dpi_mem_mgmt, e);
}

void free_rs_ent(dpi_rs_ent* e) {
  // The cache was made by the statement layer's step table, so it is given back through the same
  // table rather than with di_free.
  dpi_room_steps_get()->rs_cache_destroy(e->cache);
  di_free(&dpi_mem_mgmt, e->name);
  di_free(&dpi_mem_mgmt, e);
}

void free_zid_ent(dpi_zid_ent* e) {
  comm_zid_adapt_free(dpi_mdl_get_env(), e->adapt);
  di_free(&dpi_mem_mgmt, e->name);
  di_free(&dpi_mem_mgmt, e);
}

}  // namespace

// Splits at commas and trims blanks at both ends of each piece; blanks inside a word stay. "
// select , ,from" adds SELECT and FROM, the empty middle piece being skipped. A word over 32
// characters is dropped rather than cut, since a cut word would match something the file never
// named.
void dpi_mdl_set_key_words_low(hash_table* hash, const char* words) {
  if (hash == nullptr || words == nullptr) return;
  const char* p = words;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const char* stop = end != nullptr ? end : p + std::strlen(p);
    const char* a = p;
    const char* b = stop;
    while (a < b && is_blank(*a)) ++a;
    while (b > a && is_blank(b[-1])) --b;
    const u32 n = static_cast<u32>(b - a);
    if (n != 0 && n <= DPI_KW_MAX) add_word(hash, a, n);
    if (end == nullptr) break;
    p = end + 1;
  }
}

void dpi_mdl_free_key_words_hash_low(hash_table* hash) {
  if (hash == nullptr) return;
  // The nodes are reachable only through the cells, so the chains are freed before the table. next
  // is read before its node goes.
  for (u32 i = 0; i < hash->n_cells; ++i) {
    auto* node = static_cast<dpi_kw_node*>(hash->cells[i].head);
    while (node != nullptr) {
      dpi_kw_node* next = node->next;
      di_free(&dpi_mem_mgmt, node);
      node = next;
    }
  }
  hash_table_free_from_os(hash);
}

// word needs no terminator, as len bounds it. The length check comes first because up holds 33
// bytes; a longer word cannot be in the hash anyway, since loading drops those as well.
i32 dpi_mdl_key_word_exists(hash_table* hash, const char* word, u32 len) {
  if (hash == nullptr || len == 0 || len > DPI_KW_MAX) return 0;
  char up[DPI_KW_MAX + 1];
  for (u32 i = 0; i < len; ++i) up[i] = (word[i] >= 'a' && word[i] <= 'z') ? static_cast<char>(word[i] - 32) : word[i];
  up[len] = '\0';
  for (auto* n = static_cast<dpi_kw_node*>(hash->cells[cell_of(hash, up)].head); n != nullptr; n = n->next)
    if (std::strcmp(n->text, up) == 0) return 1;
  return 0;
}

// Answers whether a new entry may be made: 1 when there was none or it has been freed, 0 when one
// exists and replace is not 1. svc NULL selects the library-wide entry.
i32 dpi_mdl_free_key_words_hash(const char* svc, i32 replace) {
  dpi_module* m = dpi_mdl_get();
  for (dpi_kw_ent* e = m->kw_first; e != nullptr; e = e->next) {
    const bool match = svc == nullptr ? e->name == nullptr : same_name(e->name, svc);
    if (!match) continue;
    if (replace != 1) return 0;
    unlink(&m->kw_first, &m->kw_last, &m->kw_count, e);
    free_kw_ent(e);
    return 1;
  }
  return 1;
}

void dpi_mdl_set_key_words(const char* svc, const char* words, i32 replace) {
  if (dpi_mdl_free_key_words_hash(svc, replace) == 0) return;
  auto* e = static_cast<dpi_kw_ent*>(alloc<dpi_kw_ent>(sizeof(dpi_kw_ent)));
  if (e == nullptr) return;
  e->name = dup_name(svc);
  e->hash = hash_create_from_os(500);
  // A named service whose name could not be copied must not be linked: with a NULL name it would
  // pass for the library-wide entry.
  if ((svc != nullptr && e->name == nullptr) || e->hash == nullptr) {
    free_kw_ent(e);
    return;
  }
  dpi_module* m = dpi_mdl_get();
  if (svc == nullptr) link_front(&m->kw_first, &m->kw_last, &m->kw_count, e);
  else link_back(&m->kw_first, &m->kw_last, &m->kw_count, e);
  // The words are loaded after linking, so a failed word allocation leaves a shorter list in
  // place, not a missing one.
  dpi_mdl_set_key_words_low(e->hash, words);
}

void dpi_mdl_free_key_words_hash_all(void) {
  dpi_module* m = dpi_mdl_get();
  while (m->kw_first != nullptr) {
    dpi_kw_ent* e = m->kw_first;
    unlink(&m->kw_first, &m->kw_last, &m->kw_count, e);
    free_kw_ent(e);
  }
}

i32 dpi_mdl_keyword_replace_of(const dpi_con_svc* own, const char* svc_name, hash_table** out) {
  dpi_module* m = dpi_mdl_get();
  *out = nullptr;
  if (own != nullptr && own->kw != nullptr) {
    *out = own->kw;
    return 1;
  }
  // A connection with its own service file but no keyword list in it skips the named entries,
  // which come from the library's file, and goes straight to the library-wide list. The hash
  // returned stays owned by its entry, so the caller must not free it.
  if (own == nullptr)
    for (dpi_kw_ent* e = m->kw_first; e != nullptr; e = e->next)
      if (same_name(e->name, svc_name)) return *out = e->hash, 1;
  if (m->kw_first != nullptr && m->kw_first->name == nullptr) return *out = m->kw_first->hash, 1;
  return 0;
}

i32 dpi_free_cached_rs(const char* svc, i32 replace) {
  dpi_module* m = dpi_mdl_get();
  for (dpi_rs_ent* e = m->rs_first; e != nullptr; e = e->next) {
    const bool match = svc == nullptr ? e->name == nullptr : same_name(e->name, svc);
    if (!match) continue;
    if (replace != 1) return 0;
    unlink(&m->rs_first, &m->rs_last, &m->rs_count, e);
    free_rs_ent(e);
    return 1;
  }
  return 1;
}

void dpi_mdl_set_enable_rs_cache(const char* svc, i32 size_mb, i32 freq, i32 replace) {
  dpi_module* m = dpi_mdl_get();
  if (dpi_free_cached_rs(svc, replace) == 0) return;
  auto* e = static_cast<dpi_rs_ent*>(alloc<dpi_rs_ent>(sizeof(dpi_rs_ent)));
  if (e == nullptr) return;
  e->name = dup_name(svc);
  if (svc != nullptr && e->name == nullptr) {
    free_rs_ent(e);
    return;
  }
  // A size of 64 stays 64, 0 stays 0 and -1 becomes 20; for the refresh interval 0 is kept and -1
  // becomes 10.
  e->size_mb = size_mb > 0 ? size_mb : (size_mb == 0 ? 0 : 20);
  e->refresh_freq = freq >= 0 ? freq : 10;
  // With size 0 no cache is made, but the item is still linked, which records that this service
  // has caching off.
  if (e->size_mb != 0) {
    // A cache whose mutex or record cannot be made is not set up.
    e->cache = dpi_room_steps_get()->rs_cache_create(e->size_mb, e->refresh_freq);
    if (e->cache == nullptr) {
      free_rs_ent(e);
      return;
    }
  }
  if (svc == nullptr) link_front(&m->rs_first, &m->rs_last, &m->rs_count, e);
  else link_back(&m->rs_first, &m->rs_last, &m->rs_count, e);
}

i32 dpi_mdl_rs_cache_of(const dpi_con_svc* own, const char* svc_name, dpi_rs_ent** out) {
  dpi_module* m = dpi_mdl_get();
  *out = nullptr;
  if (own != nullptr && own->rs != nullptr) {
    *out = own->rs;
    return 1;
  }
  // The first item with the service's name settles the answer even when its size is 0: the search
  // ends with 0 and does not go on to the library-wide item.
  if (own == nullptr)
    for (dpi_rs_ent* e = m->rs_first; e != nullptr; e = e->next)
      if (same_name(e->name, svc_name)) return *out = e, e->size_mb != 0 ? 1 : 0;
  if (m->rs_first != nullptr && m->rs_first->name == nullptr)
    return *out = m->rs_first, m->rs_first->size_mb != 0 ? 1 : 0;
  return 0;
}

void dpi_free_cached_rs_all(void) {
  dpi_module* m = dpi_mdl_get();
  while (m->rs_first != nullptr) {
    dpi_rs_ent* e = m->rs_first;
    unlink(&m->rs_first, &m->rs_last, &m->rs_count, e);
    free_rs_ent(e);
  }
}

i32 dpi_free_zid_adapt(const char* svc, dpi_zid_ent** out, i32 replace) {
  dpi_module* m = dpi_mdl_get();
  *out = nullptr;
  for (dpi_zid_ent* e = m->zid_first; e != nullptr; e = e->next) {
    // Entries match by service name alone, so a NULL svc finds nothing: this list has no
    // library-wide entry.
    if (!same_name(e->name, svc)) continue;
    if (replace == 1) {
      unlink(&m->zid_first, &m->zid_last, &m->zid_count, e);
      free_zid_ent(e);
    } else {
      *out = e;
    }
    return 1;
  }
  return 0;
}

void dpi_mdl_set_zid_adapt(const char* svc, const char* text, i32 flag, i32 replace) {
  dpi_module* m = dpi_mdl_get();
  // 2 is the unset value, so the library-wide flag stands in for it. It is read at this moment,
  // and a later change of that flag does not reach adaptations already made.
  if (flag == 2) flag = m->ipv6_zid_flag;
  dpi_zid_ent* found = nullptr;
  (void)dpi_free_zid_adapt(svc, &found, replace);
  if (found != nullptr) {
    // The result has to be stored back, since the entry must hold whatever adaptation the call
    // returns.
    found->adapt = comm_zid_adapt_para_change(dpi_mdl_get_env(), flag, text, found->adapt);
    return;
  }
  auto* e = static_cast<dpi_zid_ent*>(alloc<dpi_zid_ent>(sizeof(dpi_zid_ent)));
  if (e == nullptr) return;
  e->name = dup_name(svc);
  // Creation is skipped when the name copy failed, so the one test of adapt below covers both
  // failures, and an entry is linked only with a name and an adaptation.
  e->adapt = e->name != nullptr ? comm_zid_adapt_create(dpi_mdl_get_env(), flag, text) : nullptr;
  if (e->adapt == nullptr) {
    free_zid_ent(e);
    return;
  }
  link_back(&m->zid_first, &m->zid_last, &m->zid_count, e);
}

void dpi_free_zid_adapt_all(void) {
  dpi_module* m = dpi_mdl_get();
  while (m->zid_first != nullptr) {
    dpi_zid_ent* e = m->zid_first;
    unlink(&m->zid_first, &m->zid_last, &m->zid_count, e);
    free_zid_ent(e);
  }
}

comm_zid_adapt* dpi_mdl_zid_adapt_of(const dpi_con_svc* own, const char* svc_name) {
  // Unlike the keyword and cache lookups, a connection with its own service file but no adaptation
  // in it still searches the named entries. The result is borrowed from its holder.
  if (own != nullptr && own->zid != nullptr) return own->zid;
  for (dpi_zid_ent* e = dpi_mdl_get()->zid_first; e != nullptr; e = e->next)
    if (same_name(e->name, svc_name)) return e->adapt;
  return nullptr;
}
