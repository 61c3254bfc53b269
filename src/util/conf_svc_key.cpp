// Service-file record: presets, key classification, value rules, service
// nodes and remap pairs.
#include <cstdlib>
#include <cstring>
#include <bit>
#include <initializer_list>
#include <type_traits>
#include <strings.h>

#include "util/conf_svc.h"
#include "util/conf_svc_internal.h"
#include "util/conf_svc_keys.h"

namespace {

// Matches only when the length and the letters, in either case, both agree. v need not be
// terminated, and a prefix such as "C" does not match "CN". A negative length becomes a huge
// size_t and matches nothing.
bool word_is(const char* v, i32 len, const char* word) {
  return static_cast<size_t>(len) == std::strlen(word) && strncasecmp(v, word, static_cast<size_t>(len)) == 0;
}

// A null value reads as the empty text, unless a length comes with it:
// then there is nothing to apply.
bool value_given(const char*& v, i32 len) {
  // v is taken by reference, so after a true result the caller can read it without a null check of
  // its own. Null with length 0 becomes the empty text. Null with length 5 returns false, because
  // there are no five bytes to read.
  if (v != nullptr) return true;
  v = "";
  return len <= 0;
}

// "0" or "1".
bool as_switch(const char* v, i32 len, i32* out) {
  // Padding is not trimmed here: " 1" has length 2 and is refused, while the numeric settings do
  // accept surrounding blanks.
  if (len != 1 || (v[0] != '0' && v[0] != '1')) return false;
  *out = v[0] - '0';
  return true;
}

// One character among `allowed`.
bool as_choice(const char* v, i32 len, const char* allowed, i32* out) {
  // The test for NUL is needed because strchr also finds the terminator of `allowed`, so a NUL
  // byte would otherwise pass as a choice. The result is the digit's value, which means `allowed`
  // may hold digits only: '4' gives 4.
  if (len != 1 || v[0] == '\0' || std::strchr(allowed, v[0]) == nullptr) return false;
  *out = v[0] - '0';
  return true;
}

// Parses the whole value and accepts it only within [lo, hi], both ends included. On failure *out
// is left alone, and this is how a bad value keeps the earlier setting.
bool as_int(const char* v, i32 len, i64 lo, i64 hi, i64* out) {
  i64 x;
  // A negative length is refused first, since conf_str2int64 would take it as a request to measure
  // the text with strlen.
  if (len < 0 || !conf_str2int64(v, len, &x) || x < lo || x > hi) return false;
  *out = x;
  return true;
}

// Copies into a fixed array inside the record. cap does not count the terminator, so dst must have
// room for cap + 1 bytes. A value that is too long is dropped whole rather than cut, and the
// earlier text stays.
void set_inline(char* dst, u32 cap, const char* v, i32 len) {
  if (len < 0 || static_cast<u32>(len) > cap) return;
  std::memcpy(dst, v, static_cast<size_t>(len));
  dst[len] = '\0';
}

// Heap text of at most `cap` bytes: a longer value leaves the earlier text.
void set_heap_capped(char** slot, const char* v, i32 len, i32 cap) {
  if (len > cap) return;
  conf_reg_key_words(slot, v, len);
}

// The field is written only after the value has been accepted, so a malformed value leaves an
// earlier setting or the preset in place. set_int and set_choice work the same way.
template <typename T>
void set_switch(T* field, const char* v, i32 len) {
  i32 x;
  if (as_switch(v, len, &x)) *field = static_cast<T>(x);
}

// A number in [lo, hi] into a field of any integer type.
template <typename T>
void set_int(T* field, const char* v, i32 len, i64 lo, i64 hi) {
  i64 x;
  if (as_int(v, len, lo, hi, &x)) *field = static_cast<T>(x);
}

// Stores the digit's number, not its character code. Fields of different integer types share this
// one rule through the template.
template <typename T>
void set_choice(T* field, const char* v, i32 len, const char* allowed) {
  i32 c;
  if (as_choice(v, len, allowed, &c)) *field = static_cast<T>(c);
}

// RECONNECTERRORS: comma-separated codes appended without duplicates.
void add_reconnect_errors(conf_svc_conf* s, const char* v, i32 len) {
  if (len < 0) return;
  const char* p = v;
  const char* end = v + len;
  // After a trailing comma p equals end. That last pass sees an empty item, which does not parse,
  // and the loop stops.
  while (p <= end) {
    const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    const char* item_end = comma != nullptr ? comma : end;
    i64 code;
    bool ok = conf_str2int64(p, static_cast<i32>(item_end - p), &code);
    // A bad item before a comma is skipped and the scan goes on, so "1,x,2" adds 1 and 2.
    if (!ok && comma == nullptr) break;  // the last item ends the list
    // Codes are parsed as 64-bit numbers but stored as i32. One outside that range is skipped, as
    // the cast below would turn it into a different code.
    if (ok && code >= INT32_MIN && code <= INT32_MAX) {
      bool dup = false;
      for (u32 i = 0; i < s->n_reconnect_errors && !dup; i++) dup = s->reconnect_errors[i] == code;
      if (!dup) {
        // The capacity is not stored; it follows from the count, which is full at each multiple of
        // ten. With 10 codes held, the next one grows the array to 20 entries. Any other code that
        // changes the count must keep this relation.
        if (s->n_reconnect_errors % 10 == 0) {
          void* grown = std::realloc(s->reconnect_errors, (s->n_reconnect_errors + 10) * sizeof(i32));
          // When realloc fails the old array stays valid, so the codes gathered so far are kept
          // and the rest of the value is dropped.
          if (grown == nullptr) return;
          s->reconnect_errors = static_cast<i32*>(grown);
        }
        s->reconnect_errors[s->n_reconnect_errors++] = static_cast<i32>(code);
      }
    }
    if (comma == nullptr) break;
    p = comma + 1;
  }
}

// Takes a pair out of its list and frees it. Freeing the object also releases both names, which
// lie in the same block. o must belong to this list, because the ends and the count are adjusted
// on that assumption.
void remap_unlink(conf_remap_list* list, conf_remap_obj* o) {
  if (o->prev != nullptr) o->prev->next = o->next;
  else list->first = o->next;
  if (o->next != nullptr) o->next->prev = o->prev;
  else list->last = o->prev;
  list->count--;
  std::free(o);
}

// Adds one "from,to" pair, creating the list on first use. Repeated lines gather pairs, while a
// second pair with the same source name in any case replaces the first and moves to the end of the
// list.
void add_remap(conf_remap_list** slot, const char* v, i32 len) {
  // One byte more than the limit passed on, because conf_trim_str does not count the terminator in
  // its cap.
  char from[CONF_NAME_MAX + 1], to[CONF_NAME_MAX + 1];
  if (len < 0 || !conf_resolve_remap_obj(v, len, from, CONF_NAME_MAX, to, CONF_NAME_MAX)) return;
  if (*slot == nullptr) {
    *slot = static_cast<conf_remap_list*>(std::calloc(1, sizeof(conf_remap_list)));
    if (*slot == nullptr) return;
  }
  conf_remap_list* list = *slot;
  // Removing the earlier pair first keeps source names unique, so a lookup from the front of the
  // list has a single possible answer.
  if (conf_remap_obj* old = conf_rempa_obj_exist(list, from)) remap_unlink(list, old);
  size_t fl = std::strlen(from), tl = std::strlen(to);
  // One allocation holds the object and both texts, with 2 bytes for the terminators. For "A,BC"
  // that is 1 + 2 + 2 = 5 bytes after the struct, and `to` starts 2 bytes after `from`.
  auto* o = static_cast<conf_remap_obj*>(std::malloc(sizeof(conf_remap_obj) + fl + tl + 2));
  if (o == nullptr) return;
  o->from = reinterpret_cast<char*>(o + 1);
  o->to = o->from + fl + 1;
  std::memcpy(o->from, from, fl + 1);
  std::memcpy(o->to, to, tl + 1);
  o->next = nullptr;
  o->prev = list->last;
  if (list->last != nullptr) list->last->next = o;
  else list->first = o;
  list->last = o;
  list->count++;
}

// Frees the pairs and then the list itself, which add_remap allocated. Null, meaning that no pair
// was ever added, is accepted.
void free_remap_list(conf_remap_list* list) {
  if (list == nullptr) return;
  for (conf_remap_obj* o = list->first; o != nullptr;) {
    conf_remap_obj* next = o->next;
    std::free(o);
    o = next;
  }
  std::free(list);
}

}  // namespace

// Run-time entry to the hash. It must give the same value as the compile-time evaluation that
// built the key table, so any change to the algorithm belongs in conf_name_hash_ce, where both
// share it.
u32 conf_name_hash(const char* s, u32 len) { return conf_name_hash_ce(s, len); }

// Looks the key up by its hash, ignoring case. Empty and overlong keys are turned away before
// hashing, so the work is bounded by the longest known key.
const conf_key_def* conf_key_find(const char* key, u32 len) {
  if (key == nullptr) return nullptr;
  // Callers with a terminated key pass LONGEST_KEY + 1 as the bound. A longer key then measures
  // exactly that, fails the length test below, and is not mistaken for a known key that it merely
  // starts with.
  len = static_cast<u32>(strnlen(key, len));  // a key is a C string
  if (len == 0 || len > conf_keys::LONGEST_KEY) return nullptr;
  return conf_key_find_hashed(key, len, conf_name_hash(key, len));
}

// ---- classification -------------------------------------------------------------

i32 conf_is_preset_item_name(const char* key) {
  if (key == nullptr) return 2;
  const conf_key_def* d = conf_key_find(key, conf_keys::LONGEST_KEY + 1);
  // A key that can be set only through conf_set_svc_value counts as unknown here, because in a
  // file such a line names a service. The results are 2 for a possible service name, 1 for a
  // setting of this record and 0 for an ignored one.
  if (d == nullptr || d->klass == CONF_KEY_SVC_ONLY) return 2;
  return d->klass == CONF_KEY_RECOGNISED ? 1 : 0;
}

// Only the result 0 counts, so a null or unknown key (2) is not reported as unsupported.
i32 conf_is_unsupport_preset_item_name(const char* key) { return conf_is_preset_item_name(key) == 0; }

// Any of the four lowest flag bits asks for service nodes. conf_set_global_value uses this test to
// decide whether a service line is stored.
i32 conf_read_contains_svc_node(u32 flags) { return (flags & 0xF) != 0; }

// ---- setters --------------------------------------------------------------------

i32 conf_apply_svc(const conf_key_def* d, u32 flags, conf_svc_conf* s, const char* v, i32 len) {
  // Keys of class CONF_KEY_SVC_ONLY pass this test, unlike in conf_apply_global. A reader that
  // must treat them as service names has to sort them out before calling.
  if (d == nullptr || d->klass == CONF_KEY_IGNORED || d->field > 40) return 0;
  if (d->mask != 0 && (flags & d->mask) == 0) return 0;
  // The result tells whether the key was taken, not whether the value was good. A null record or a
  // rejected value still gives 1, so the caller does not go on to try the key elsewhere.
  if (s == nullptr || !value_given(v, len)) return 1;
  switch (d->field) {
    case 1: set_int(&s->time_zone, v, len, -779, 840); break;
    case 2:
      if (word_is(v, len, "CN")) s->language = 0;
      else if (word_is(v, len, "EN")) s->language = 1;
      else if (word_is(v, len, "CNT_HK")) s->language = 2;
      break;
    case 3: {
      static const struct {
        const char* word;
        i32 id;
      } CODE_PAGE_WORDS[] = {{"PG_UTF8", 1},       {"PG_GBK", 2},        {"PG_BIG5", 3},    {"PG_ISO_8859_9", 4},
                   {"PG_EUC_JP", 5},     {"PG_EUC_KR", 6},     {"PG_KOI8R", 7},   {"PG_ISO_8859_1", 8},
                   {"PG_GB18030", 10},   {"PG_ISO_8859_11", 11}};
      for (auto& p : CODE_PAGE_WORDS)
        if (word_is(v, len, p.word)) s->char_code = p.id;
      break;
    }
    case 4: set_switch(&s->compress_msg, v, len); break;
    case 5: set_switch(&s->login_encrypt, v, len); break;
    case 6: set_switch(&s->user_encrypt, v, len); break;
    case 7: set_switch(&s->enable_rs_cache, v, len); break;
    case 8: set_int(&s->rs_cache_size, v, len, 1, 65535); break;
    case 9: set_int(&s->rs_refresh_freq, v, len, 0, 10000); break;
    case 10: set_choice(&s->login_mode, v, len, "01234"); break;
    case 11: set_int(&s->ep_selection, v, len, 0, 4294967295LL); break;
    case 12: set_switch(&s->auto_reconnect, v, len); break;
    case 13: set_int(&s->switch_times, v, len, 1, INT64_MAX); break;
    case 14: set_int(&s->switch_interval, v, len, 1, INT64_MAX); break;
    case 15: set_switch(&s->dec2doub, v, len); break;
    case 16: set_switch(&s->char_chk, v, len); break;
    // The accepted values are 0, 1 and 4. The preset 2 is not among them, so it can stand for "not
    // set".
    case 17: set_choice(&s->rw_separate, v, len, "014"); break;
    case 18: set_int(&s->rw_percent, v, len, 0, 100); break;
    case 19:
      if (word_is(v, len, "TCP")) s->protocol_type = QZ_PROTO_TCP;
      else if (word_is(v, len, "UDP")) s->protocol_type = QZ_PROTO_UDP;
      else if (word_is(v, len, "IPC")) s->protocol_type = QZ_PROTO_IPC;
      else if (word_is(v, len, "RDMA")) s->protocol_type = QZ_PROTO_RDMA;
      break;
    case 20: set_choice(&s->udp_mode, v, len, "12"); break;
    case 21: set_switch(&s->udp_trace_mode, v, len); break;
    case 22: set_switch(&s->ipv6_zid_flag, v, len); break;
    case 23: set_inline(s->ipv6_zid, CONF_NAME_MAX, v, len); break;
    case 24: set_int(&s->connect_timeout, v, len, 0, 4294967295LL); break;
    // The length is not limited here, and each new value replaces the earlier text. An empty value
    // stores an allocated empty string rather than null.
    case 25: conf_reg_key_words(&s->keywords, v, len); break;
    case 26: set_inline(s->login_certificate, CONF_PATH_MAX, v, len); break;
    case 27: set_inline(s->shake_crypto, CONF_NAME_MAX, v, len); break;
    case 28:
      if (word_is(v, len, "1") || word_is(v, len, "TRUE")) s->login_qzx_ctrl = 1;
      else if (word_is(v, len, "0") || word_is(v, len, "FALSE")) s->login_qzx_ctrl = 0;
      break;
    case 29: set_int(&s->tcp_ack_timeout, v, len, 0, 100); break;
    case 30: set_switch(&s->prepare_optimize, v, len); break;
    // Unlike the other settings, this one adds to what is there: codes from a repeated key join
    // the existing array.
    case 31: add_reconnect_errors(s, v, len); break;
    case 33: set_int(&s->varchar_maxsz_desc, v, len, 1, 32767); break;
    case 34: set_switch(&s->c2p_rebuild_mode, v, len); break;
    case 35: set_switch(&s->msg_validate, v, len); break;
    case 36: set_switch(&s->ukey_login, v, len); break;
    case 37: set_switch(&s->tls, v, len); break;
    case 38: conf_reg_key_words(&s->server_option, v, len); break;
    case 39: set_choice(&s->oci_mode, v, len, "0123"); break;
    case 40: set_switch(&s->batch_errors_adaptive, v, len); break;
    default: break;
  }
  return 1;
}

// Counterpart of conf_apply_svc for fields above 40. The two accept separate field ranges, so no
// definition is applied by both. Here too 1 means that the key was taken, even if its value was
// refused.
i32 conf_apply_global(const conf_key_def* d, u32 flags, conf_global* g, const char* v, i32 len) {
  if (d == nullptr || d->klass != CONF_KEY_RECOGNISED || d->field <= 40) return 0;
  if (d->mask != 0 && (flags & d->mask) == 0) return 0;
  if (g == nullptr || !value_given(v, len)) return 1;
  switch (d->field) {
    // An overlong path leaves the earlier one in place, unlike case 67, which clears the text
    // first.
    case 41: set_heap_capped(&g->dpi_trace, v, len, CONF_PATH_MAX); break;
    case 42: set_switch(&g->use_con_pool, v, len); break;
    case 43: set_int(&g->con_cache_size, v, len, 1, 4294967295LL); break;
    case 44: set_int(&g->udp_max_idle, v, len, 5, 60); break;
    case 45: set_int(&g->udp_btu_count, v, len, 4, 32); break;
    case 46: conf_reg_key_words(&g->ssl_config, v, len); break;
    case 47: set_inline(g->wallet_location, CONF_PATH_MAX, v, len); break;
    case 48: add_remap(&g->address_remap, v, len); break;
    case 49: add_remap(&g->user_remap, v, len); break;
    case 50: set_switch(&g->dpi_tcp_detect, v, len); break;
    case 51: set_choice(&g->fnum2char_mode, v, len, "012"); break;
    case 52: set_int(&g->detect_timeout, v, len, 0, 4294967295LL); break;
    case 53: set_inline(g->libssl_load_path, CONF_PATH_MAX, v, len); break;
    case 54: set_heap_capped(&g->oci_trace, v, len, CONF_PATH_MAX); break;
    case 55: conf_reg_key_words(&g->oci_err_map, v, len); break;
    case 56: set_switch(&g->oci_errcode_mode, v, len); break;
    case 57: set_switch(&g->oci_errmsg_mode, v, len); break;
    case 58: set_switch(&g->oci_version, v, len); break;
    case 59:
    case 60: {
      // Both settings take the same words, so only the target differs. Any text other than Y or N,
      // in either case, leaves the field unchanged.
      i32* f = d->field == 59 ? &g->dummy : &g->direct;
      if (word_is(v, len, "Y")) *f = 1;
      else if (word_is(v, len, "N")) *f = 0;
      break;
    }
    case 61: conf_reg_key_words(&g->dump_conn_str, v, len); break;
    case 62: conf_reg_key_words(&g->dump_password, v, len); break;
    case 63: conf_reg_key_words(&g->dpc_trace, v, len); break;
    case 64: conf_reg_key_words(&g->cipher_path, v, len); break;
    case 65: conf_reg_key_words(&g->auto_login, v, len); break;
    case 66: set_switch(&g->xa_trace, v, len); break;
    case 67:
      // The earlier text is dropped before the length is checked, so an overlong value leaves null
      // here instead of the previous path.
      conf_reg_key_words(&g->logmnr_trace, nullptr, -1);
      if (len <= CONF_PATH_MAX) conf_reg_key_words(&g->logmnr_trace, v, len);
      break;
    case 68: set_switch(&g->ssl_verify, v, len); break;
    default: break;
  }
  return 1;
}

// Sets one key of a service's own record. It gives 0 for a null or unknown key, a global-only key,
// or one whose mask the flags do not meet.
i32 conf_set_svc_value(u32 flags, conf_svc_conf* svc_conf, const char* key, const char* value, i32 len) {
  if (key == nullptr) return 0;
  return conf_apply_svc(conf_key_find(key, conf_keys::LONGEST_KEY + 1), flags, svc_conf, value, len);
}

// Routes one name and value pair. With kind 2 the key is a service name and the value its address
// text; otherwise the key is a setting. The result is 1 on each path, so it says nothing about
// whether anything was stored.
i32 conf_set_global_value(i32 kind, u32 flags, conf_global* conf, const char* key, const char* value, i32 len) {
  if (conf == nullptr || key == nullptr) return 1;
  if (kind == 2) {
    if (conf_read_contains_svc_node(flags)) conf_add_svc_node(&conf->svcs, key, value, len);
    return 1;
  }
  const conf_key_def* d = conf_key_find(key, conf_keys::LONGEST_KEY + 1);
  // Settings with fields 1 to 40 go into the record embedded in conf, and the global fields are
  // tried only if that call declines. A key refused by its mask is declined by both and has no
  // effect.
  if (!conf_apply_svc(d, flags, &conf->svc, value, len)) conf_apply_global(d, flags, conf, value, len);
  return 1;
}

// Replaces a heap text that the slot owns. The slot must hold null or a malloc'ed pointer. A
// negative length or null text just clears it, as case 67 of conf_apply_global does on purpose.
void conf_reg_key_words(char** slot, const char* text, i32 len) {
  if (slot == nullptr) return;
  // The old text goes before the new one is copied, so `text` must not point into it. If the
  // allocation fails the slot stays null.
  std::free(*slot);
  *slot = nullptr;
  if (len < 0 || text == nullptr) return;
  char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text, static_cast<size_t>(len));
  copy[len] = '\0';
  *slot = copy;
}

// ---- small parsers ---------------------------------------------------------------

i32 conf_str2int64(const char* text, i32 len, i64* value) {
  if (text == nullptr) return 0;
  // Only a negative length means "measure it"; a length of 0 is an empty text and fails below.
  if (len < 0) len = static_cast<i32>(std::strlen(text));
  const char* p = text;
  const char* e = text + len;
  while (p < e && conf_blank(*p)) p++;
  while (e > p && conf_blank(e[-1])) e--;
  // The limit of 64 applies after the blanks are trimmed and includes the sign and any leading
  // zeros.
  if (e - p > 64 || p == e) return 0;
  bool neg = false;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    p++;
  }
  // A sign alone is no number. Blanks between sign and digits also fail, in the digit check that
  // follows.
  if (p == e) return 0;
  for (const char* q = p; q < e; q++)
    if (*q < '0' || *q > '9') return 0;
  while (p < e - 1 && *p == '0') p++;
  // Leading zeros are gone by now, apart from a last digit kept so that "000" still reads as 0.
  // The count therefore covers significant digits, and 20 of them could overflow the u64 sum.
  if (e - p > 19) return 0;
  u64 mag = 0;
  for (; p < e; p++) mag = mag * 10 + static_cast<u64>(*p - '0');  // 19 digits fit in u64
  constexpr u64 I64_MAX_U = static_cast<u64>(INT64_MAX);
  // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
  // digits without the minus are refused.
  if (mag > I64_MAX_U + (neg ? 1 : 0)) return 0;
  // The magnitude of INT64_MIN does not fit in i64, so it is handled apart instead of being cast
  // and negated.
  i64 v = neg ? (mag == I64_MAX_U + 1 ? INT64_MIN : -static_cast<i64>(mag)) : static_cast<i64>(mag);
  if (value != nullptr) *value = v;
  return 1;
}

// Copies the text from first to last, last included, without the blanks at either end. It returns
// 1 when copied, 2 when nothing is left and 0 when it does not fit or dst is null. cap leaves out
// the terminator, so dst needs cap + 1 bytes.
i32 conf_trim_str(const char* first, const char* last, u32 cap, char* dst) {
  if (dst == nullptr) return 0;
  dst[0] = '\0';
  if (first == nullptr || last == nullptr || last < first) return 2;
  while (first <= last && conf_blank(*first)) first++;
  while (last >= first && conf_blank(*last)) last--;
  if (last < first) return 2;
  size_t n = static_cast<size_t>(last - first) + 1;
  if (n > cap) return 0;
  std::memcpy(dst, first, n);
  dst[n] = '\0';
  return 1;
}

// Splits at the first comma and trims both sides: " a , b,c" gives "a" and "b,c". Both outputs are
// empty whenever the result is 0, so a caller never sees half a pair.
i32 conf_resolve_remap_obj(const char* text, i32 len, char* from, u32 from_cap, char* to, u32 to_cap) {
  if (from != nullptr) from[0] = '\0';
  if (to != nullptr) to[0] = '\0';
  if (text == nullptr || len <= 0 || from == nullptr || to == nullptr) return 0;
  const char* comma = static_cast<const char*>(std::memchr(text, ',', static_cast<size_t>(len)));
  if (comma == nullptr) return 0;
  // Larger buffers do not allow longer names: each side is held to CONF_NAME_MAX whatever capacity
  // the caller gives.
  u32 fc = from_cap < CONF_NAME_MAX ? from_cap : CONF_NAME_MAX;
  u32 tc = to_cap < CONF_NAME_MAX ? to_cap : CONF_NAME_MAX;
  if (conf_trim_str(text, comma - 1, fc, from) != 1) return 0;
  // Both sides must be non-empty texts (a NUL byte from the file ends one).
  if (conf_trim_str(comma + 1, text + len - 1, tc, to) != 1 || from[0] == '\0' || to[0] == '\0') {
    from[0] = '\0';
    to[0] = '\0';
    return 0;
  }
  return 1;
}

// Walks the list from the front and ignores case, which is what makes "Host" and "HOST" the same
// source name in add_remap. The object returned still belongs to the list.
conf_remap_obj* conf_rempa_obj_exist(conf_remap_list* list, const char* from) {
  if (list == nullptr || from == nullptr) return nullptr;
  for (conf_remap_obj* o = list->first; o != nullptr; o = o->next)
    if (strcasecmp(o->from, from) == 0) return o;
  return nullptr;
}

// ---- services -----------------------------------------------------------------------

conf_svc_node* conf_svc_node_create(const char* name, const char* text, i32 len) {
  if (name == nullptr) name = "";
  return conf_svc_node_make(name, static_cast<u32>(std::strlen(name)), text, len);
}

// Builds a node as one block: struct, name, NUL, address, NUL. For the name "ab" the address
// starts 3 bytes after the name. Freeing the node frees both texts, so neither pointer may be
// freed or reallocated by itself.
conf_svc_node* conf_svc_node_make(const char* name, u32 nl, const char* text, i32 len) {
  if (text == nullptr || len < 0) len = 0;
  auto* n = static_cast<conf_svc_node*>(std::malloc(sizeof(conf_svc_node) + nl + 1 + static_cast<size_t>(len) + 1));
  if (n == nullptr) return nullptr;
  n->name = reinterpret_cast<char*>(n + 1);
  n->addr = n->name + nl + 1;
  std::memcpy(n->name, name, nl);
  n->name[nl] = '\0';
  if (len > 0) std::memcpy(n->addr, text, static_cast<size_t>(len));
  n->addr[len] = '\0';
  // A new node has no settings record and is in no list. A record attached later must come from
  // malloc, because conf_svc_node_free releases it with free.
  n->conf = nullptr;
  n->prev = nullptr;
  n->next = nullptr;
  return n;
}

// Searches in list order, ignoring case, and returns a node that the list still owns.
conf_svc_node* conf_get_svc_node(conf_svc_list* list, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  for (conf_svc_node* n = list->first; n != nullptr; n = n->next)
    if (strcasecmp(n->name, name) == 0) return n;
  return nullptr;
}

// Adds a service at the end of the list. An existing one of the same name in any case is removed
// first along with its settings record, so pointers to the old node end here. A null name counts
// as the empty name.
conf_svc_node* conf_add_svc_node(conf_svc_list* list, const char* name, const char* text, i32 len) {
  if (list == nullptr) return nullptr;
  if (conf_svc_node* old = conf_get_svc_node(list, name != nullptr ? name : "")) {
    conf_svc_list_unlink(list, old);
    conf_svc_node_free(old);
  }
  conf_svc_node* n = conf_svc_node_create(name, text, len);
  if (n != nullptr) conf_svc_list_append(list, n);
  return n;
}

// Does not touch the neighbours' links, so a node in a live list must be unlinked first, as
// conf_add_svc_node does.
void conf_svc_node_free(conf_svc_node* node) {
  if (node == nullptr) return;
  conf_destory_svc_conf(node->conf, 1);
  std::free(node);
}

// Releases what a record owns. free_self is 1 for a record on the heap and 0 for one embedded in
// conf_global. The owned pointers are cleared, but the other settings keep their values rather
// than going back to the presets.
void conf_destory_svc_conf(conf_svc_conf* s, i32 free_self) {
  if (s == nullptr) return;
  std::free(s->keywords);
  s->keywords = nullptr;
  // The count also tells whether an array exists, since add_reconnect_errors stores a code right
  // after its first allocation.
  if (s->n_reconnect_errors != 0) std::free(s->reconnect_errors);
  s->reconnect_errors = nullptr;
  s->n_reconnect_errors = 0;
  std::free(s->server_option);
  s->server_option = nullptr;
  if (free_self != 0) std::free(s);
}

// Frees everything the global record owns but not the record itself, which stays with the caller.
// Most of its pointers keep their old values, so it has to go through conf_init_global_conf before
// it is used again.
void conf_destroy_global_conf(conf_global* g) {
  if (g == nullptr) return;
  conf_destory_svc_conf(&g->svc, 0);
  free_remap_list(g->address_remap);
  free_remap_list(g->user_remap);
  for (char* t : {g->dpi_trace, g->ssl_config, g->oci_trace, g->oci_err_map, g->dump_conn_str, g->dump_password,
                  g->dpc_trace, g->cipher_path, g->auto_login, g->logmnr_trace})
    std::free(t);
  for (conf_svc_node* n = g->svcs.first; n != nullptr;) {
    // The link is read before the node is freed. There is no need to unlink each node, as the
    // whole list goes.
    conf_svc_node* next = n->next;
    conf_svc_node_free(n);
    n = next;
  }
}

// Overwrites without freeing, so a record that already owns texts or codes must go through
// conf_destory_svc_conf first.
void conf_init_svc_conf(conf_svc_conf* s) {
  // Zero is the right start for the owned pointers, the code count and the inline texts. The
  // fields set below need a mark of their own, since 0 is often a real value for them.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  s->time_zone = CONF_UNSET_I16;
  s->language = CONF_UNSET_I32;
  s->char_code = CONF_UNSET_I32;
  s->compress_msg = CONF_SWITCH_UNSET;
  s->login_encrypt = CONF_SWITCH_UNSET;
  s->user_encrypt = CONF_SWITCH_UNSET;
  s->enable_rs_cache = CONF_SWITCH_UNSET;
  s->rs_cache_size = -1;
  // 0 is an accepted frequency (the range is 0 to 10000), so the mark for "not set" lies below it.
  s->rs_refresh_freq = -1;
  s->login_mode = -1;
  s->ep_selection = CONF_UNSET_U32;
  s->auto_reconnect = -1;
  s->switch_times = -1;
  s->switch_interval = -1;
  s->dec2doub = CONF_SWITCH_UNSET;
  s->char_chk = CONF_SWITCH_UNSET;
  s->rw_separate = 2;
  s->rw_percent = -1;
  s->protocol_type = -1;
  s->udp_mode = -1;
  s->udp_trace_mode = -1;
  s->ipv6_zid_flag = CONF_SWITCH_UNSET;
  s->connect_timeout = CONF_UNSET_U32;
  s->login_qzx_ctrl = CONF_SWITCH_UNSET;
  s->tcp_ack_timeout = -1;
  s->prepare_optimize = CONF_SWITCH_UNSET;
  s->varchar_maxsz_desc = -1;
  s->c2p_rebuild_mode = -1;
  s->msg_validate = CONF_SWITCH_UNSET;
  s->ukey_login = CONF_SWITCH_UNSET;
  s->tls = CONF_SWITCH_UNSET;
  s->oci_mode = -1;
  s->batch_errors_adaptive = -1;
}

// Must run before any setter, as those free or extend whatever the pointers hold. The zero fill
// leaves the texts, the remap lists and the service list empty. It returns its argument, or null
// for null.
conf_global* conf_init_global_conf(conf_global* g) {
  if (g == nullptr) return nullptr;
  std::memset(static_cast<void*>(g), 0, sizeof *g);
  // Comes after the zero fill, which covers the embedded record too and would wipe its presets.
  conf_init_svc_conf(&g->svc);
  g->use_con_pool = CONF_SWITCH_UNSET;
  g->con_cache_size = CONF_UNSET_U32;
  g->udp_max_idle = -1;
  g->udp_btu_count = -1;
  g->dpi_tcp_detect = CONF_SWITCH_UNSET;
  g->fnum2char_mode = -1;
  g->detect_timeout = CONF_UNSET_U32;
  g->oci_errcode_mode = -1;
  g->oci_errmsg_mode = -1;
  g->oci_version = -1;
  g->dummy = CONF_SWITCH_UNSET;
  g->direct = CONF_SWITCH_UNSET;
  g->xa_trace = CONF_SWITCH_UNSET;
  g->ssl_verify = CONF_SWITCH_UNSET;
  return g;
}
