// Feeds arbitrary text to the address allow/deny list parser; an accepted
// text read back from its slot must give the same list (same count,
// addresses, prefixes and IPv6 marks), and its copy must equal it too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/ini.h"
#include "support/qzenv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same_entry(const ini_ip_entry* a, const ini_ip_entry* b) {
  if (a->prefix_kind != b->prefix_kind) return false;
  if ((a->prefix_kind & INI_IP_ENTRY_IPV6) == 0) return a->address == b->address;
  return std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(a->address)),
                     reinterpret_cast<const void*>(static_cast<uintptr_t>(b->address)), 16) == 0;
}

void check_same(const ini_ip_lst& a, const ini_ip_lst& b) {
  check(a.count == b.count);
  const ini_ip_entry* x = a.head;
  const ini_ip_entry* y = b.head;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next) check(same_entry(x, y));
  check(x == nullptr && y == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  qzenv env = qz_test::make_env();
  char slot[257];
  std::memset(slot, 'x', sizeof slot);
  slot[256] = '\0';
  ini_ip_lst list = {0, nullptr, nullptr};
  if (ini_invited_excluded_ip_validate(&env, text.c_str(), slot, &list) == 0) {
    check(std::strlen(slot) <= 128);
    ini_ip_lst again = {0, nullptr, nullptr};
    check(ini_invited_excluded_ip_validate(&env, slot, nullptr, &again) == 0);
    check_same(list, again);
    ini_ip_lst copy = {0, nullptr, nullptr};
    check(ini_ip_lst_copy(&env, &list, &copy) == 0);
    check_same(list, copy);
    ini_ip_lst_destroy(&again);
    ini_ip_lst_destroy(&copy);
  } else {
    check(list.count == 0 && list.head == nullptr);
  }
  ini_ip_lst_destroy(&list);
  return 0;
}
