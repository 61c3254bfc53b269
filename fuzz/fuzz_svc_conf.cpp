// Feeds arbitrary bytes to the service-file scanner (the first two bytes
// pick the reader flags) and checks the record it builds: the service
// list is consistent, holds no name twice, and the reconnect-error list
// holds no code twice.  The value parsers get the same bytes directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "util/conf_svc.h"
#include "util/conf_svc_internal.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_settings(const conf_svc_conf* s) {
  if (s == nullptr) return;
  check(s->n_reconnect_errors == 0 || s->reconnect_errors != nullptr);
  for (u32 i = 0; i < s->n_reconnect_errors; i++)
    for (u32 j = i + 1; j < s->n_reconnect_errors; j++) check(s->reconnect_errors[i] != s->reconnect_errors[j]);
  check(strlen(s->ipv6_zid) <= CONF_NAME_MAX);
  check(strlen(s->login_certificate) <= CONF_PATH_MAX);
  check(s->time_zone == CONF_UNSET_I16 || (s->time_zone >= -779 && s->time_zone <= 840));
}

void check_record(const conf_global& g) {
  check_settings(&g.svc);
  u32 n = 0;
  const conf_svc_node* prev = nullptr;
  for (const conf_svc_node* a = g.svcs.first; a != nullptr; a = a->next, n++) {
    check(a->prev == prev);
    prev = a;
    check_settings(a->conf);
    for (const conf_svc_node* b = a->next; b != nullptr; b = b->next) check(strcasecmp(a->name, b->name) != 0);
  }
  check(g.svcs.last == prev);
  check(n == g.svcs.count);
  for (const conf_remap_list* l : {g.address_remap, g.user_remap}) {
    if (l == nullptr) continue;
    u32 m = 0;
    for (const conf_remap_obj* o = l->first; o != nullptr; o = o->next, m++) {
      check(strlen(o->from) <= CONF_NAME_MAX && strlen(o->to) <= CONF_NAME_MAX);
      for (const conf_remap_obj* p = o->next; p != nullptr; p = p->next) check(strcasecmp(o->from, p->from) != 0);
    }
    check(m == l->count);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  u32 flags = data[0] | static_cast<u32>(data[1] & 1) << 8;
  const char* text = reinterpret_cast<const char*>(data + 2);
  u32 len = static_cast<u32>(size - 2);

  conf_global g;
  conf_init_global_conf(&g);
  conf_read_buffer(flags, &g, text, len);
  check_record(g);
  // The same text once more over the filled record: later lines replace.
  conf_read_buffer(flags | CONF_FLAG_DPI, &g, text, len);
  check_record(g);
  conf_destroy_global_conf(&g);

  i64 v;
  conf_str2int64(text, static_cast<i32>(len > 100 ? 100 : len), &v);
  char from[CONF_NAME_MAX + 1], to[CONF_NAME_MAX + 1];
  if (conf_resolve_remap_obj(text, static_cast<i32>(len), from, CONF_NAME_MAX, to, CONF_NAME_MAX) == 1)
    check(from[0] != '\0' && to[0] != '\0');
  return 0;
}
