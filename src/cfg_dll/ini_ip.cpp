// Address allow and deny lists (INVITED_IP, EXCLUDED_IP): the text form
// (comma-separated addresses and CIDR networks) parsed into a linked list
// of binary entries, and the list's copy and release.
//
// Invariant: a list's count equals its entries; an entry marked IPv6 owns
// its 16-byte address block.  A failed parse leaves the caller's slot and
// list as they were.
#include <arpa/inet.h>

#include <cstring>

#include "os/os_mem.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

constexpr u32 ENTRY_MAX = 128;  // bytes of one entry and of the accepted text
// Kept in `prefix_kind` above the prefix length: an IPv6 /64 is stored as 0x1000040. With the
// mark, `address` holds a pointer to the 16-byte block; without it, the IPv4 address in network
// byte order.
constexpr u64 IPV6_MARK = 1ull << 24;

i32 fail(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

void entry_free(ini_ip_entry* e) {
  if ((e->prefix_kind & IPV6_MARK) != 0) os_free(reinterpret_cast<void*>(static_cast<uintptr_t>(e->address)));
  os_free(e);
}

// Overwrites both links, so an entry copied from another list may be passed in with its old ones.
void lst_append(ini_ip_lst* l, ini_ip_entry* e) {
  e->prev = l->tail;
  e->next = nullptr;
  if (l->tail != nullptr)
    l->tail->next = e;
  else
    l->head = e;
  l->tail = e;
  l->count++;
}

// A decimal prefix of one to three digits; -1 otherwise.
i32 parse_prefix(const char* p) {
  // Three digits cap the value at 999, so the sum cannot overflow.
  const size_t n = std::strlen(p);
  if (n == 0 || n > 3) return -1;
  i32 v = 0;
  for (size_t i = 0; i < n; i++) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

}  // namespace

// Frees the entries but not the list header, which is left empty and ready for reuse.
QZ_API void ini_ip_lst_destroy(ini_ip_lst* list) {
  if (list == nullptr) return;
  ini_ip_entry* e = list->head;
  while (e != nullptr) {
    ini_ip_entry* next = e->next;
    entry_free(e);
    e = next;
  }
  list->head = list->tail = nullptr;
  list->count = 0;
}

// Splits one entry of `len` bytes, not terminated, at its first slash. Both output buffers need
// len + 1 bytes. Only an empty address is refused here; ini_ip_tobytes judges the rest.
QZ_API i32 ini_ip_cidr_split(qzenv* env, const char* entry, u32 len, char* address, char* prefix) {
  address[0] = '\0';
  prefix[0] = '\0';
  u32 b = 0, e = len;
  while (b < e && entry[b] == ' ') b++;
  while (e > b && entry[e - 1] == ' ') e--;
  u32 slash = b;
  while (slash < e && entry[slash] != '/') slash++;
  const bool dotted = std::memchr(entry + b, '.', e - b) != nullptr;
  u32 n = 0;
  for (u32 i = b; i < slash; i++) {
    const char c = entry[i];
    // A zone suffix is dropped, so fe80::1%eth0 becomes fe80::1; a prefix after the slash is still
    // read.
    if (c == '%') break;
    if (dotted && c == '0' && i + 1 < slash && entry[i + 1] != '.') {
      const char before = n == 0 ? '.' : address[n - 1];
      if (before == '.' || before == ':') continue;
    }
    address[n++] = c;
  }
  address[n] = '\0';
  if (slash < e) {
    std::memcpy(prefix, entry + slash + 1, e - slash - 1);
    prefix[e - slash - 1] = '\0';
  }
  if (n == 0) return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_cidr_split");
  return 0;
}

// A null `entry` means check only. The entry is written only after every check has passed, so a
// failed call leaves it untouched.
QZ_API i32 ini_ip_tobytes(qzenv* env, const char* address, const char* prefix, ini_ip_entry* entry) {
  u8 v6[16];
  u32 v4 = 0;
  bool is_v6 = false;
  if (inet_pton(AF_INET, address, &v4) != 1) {
    if (inet_pton(AF_INET6, address, v6) != 1) return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_tobytes");
    is_v6 = true;
  }
  u32 bits = 0;
  if (prefix != nullptr && prefix[0] != '\0') {
    const i32 p = parse_prefix(prefix);
    // A single address is written without a prefix and gets length 0; /0, /31 and /32, or /128 for
    // IPv6, are refused. The range also keeps the shift and the byte index below in bounds.
    if (p < 1 || p > (is_v6 ? 127 : 30)) return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_tobytes");
    bits = static_cast<u32>(p);
    if (!is_v6) {
      if ((ntohl(v4) & ((1u << (32 - bits)) - 1)) != 0)
        return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_tobytes");
    } else {
      const u32 byte = bits / 8;
      // For /20 this tests byte 2 with mask 0x0F, then the loop requires bytes 3 to 15 to be zero.
      if ((v6[byte] & (0xFFu >> (bits % 8))) != 0) return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_tobytes");
      for (u32 i = byte + 1; i < 16; i++)
        if (v6[i] != 0) return fail(env, EC_CAN_T_USE_SPECIAL_IP_ADDRESS, "ini_ip_tobytes");
    }
  }
  if (entry == nullptr) return 0;
  if (is_v6) {
    u8* block = static_cast<u8*>(os_malloc(16));
    if (block == nullptr) return fail(env, EC_OUT_OF_MEMORY, "ini_ip_tobytes");
    std::memcpy(block, v6, 16);
    entry->address = static_cast<u64>(reinterpret_cast<uintptr_t>(block));
    entry->prefix_kind = bits | IPV6_MARK;
  } else {
    entry->address = v4;
    entry->prefix_kind = bits;
  }
  return 0;
}

// Builds the whole copy before releasing the target, so running out of memory leaves the target
// intact and copying a list onto itself works. The target must be a valid list, since its old
// entries are freed.
QZ_API i32 ini_ip_lst_copy(qzenv* env, const ini_ip_lst* source, ini_ip_lst* target) {
  ini_ip_lst copy = {0, nullptr, nullptr};
  for (const ini_ip_entry* s = source->head; s != nullptr; s = s->next) {
    ini_ip_entry* e = static_cast<ini_ip_entry*>(os_malloc(sizeof(ini_ip_entry)));
    if (e == nullptr) {
      ini_ip_lst_destroy(&copy);
      return fail(env, EC_OUT_OF_MEMORY, "ini_ip_lst_copy");
    }
    *e = *s;
    if ((s->prefix_kind & IPV6_MARK) != 0) {
      u8* block = static_cast<u8*>(os_malloc(16));
      if (block == nullptr) {
        // `e` still holds the source's block address; clearing the mark stops entry_free from
        // releasing a block the source owns.
        e->prefix_kind = 0;
        entry_free(e);
        ini_ip_lst_destroy(&copy);
        return fail(env, EC_OUT_OF_MEMORY, "ini_ip_lst_copy");
      }
      std::memcpy(block, reinterpret_cast<const void*>(static_cast<uintptr_t>(s->address)), 16);
      e->address = static_cast<u64>(reinterpret_cast<uintptr_t>(block));
    }
    lst_append(&copy, e);
  }
  ini_ip_lst_destroy(target);
  *target = copy;
  return 0;
}

// Either `slot` or `list` may be null. Empty text is valid and clears both.
QZ_API i32 ini_invited_excluded_ip_validate(qzenv* env, const char* text, char* slot, ini_ip_lst* list) {
  if (text == nullptr || text[0] == '\0') {
    if (slot != nullptr) slot[0] = '\0';
    ini_ip_lst_destroy(list);
    return 0;
  }
  ini_ip_lst local = {0, nullptr, nullptr};
  char accepted[ENTRY_MAX + 1];
  u32 acc_len = 0;
  char addr[ENTRY_MAX + 1], prefix[ENTRY_MAX + 1];
  i32 rc = 0;
  const char* p = text;
  while (*p != '\0') {
    const char* comma = std::strchr(p, ',');
    const u32 len = static_cast<u32>(comma != nullptr ? comma - p : std::strlen(p));
    const u32 with_comma = len + (comma != nullptr ? 1 : 0);
    // An empty part fails, as in "a,,b", but one trailing comma passes because the loop then meets
    // the terminator. Commas count towards the 128-byte total.
    if (len == 0 || len > ENTRY_MAX || acc_len + with_comma > ENTRY_MAX) {
      rc = EC_CAN_T_USE_SPECIAL_IP_ADDRESS;
      break;
    }
    rc = ini_ip_cidr_split(env, p, len, addr, prefix);
    if (rc != 0) break;
    ini_ip_entry* e = nullptr;
    if (list != nullptr) {
      e = static_cast<ini_ip_entry*>(os_malloc(sizeof(ini_ip_entry)));
      if (e == nullptr) {
        rc = EC_OUT_OF_MEMORY;
        break;
      }
      std::memset(e, 0, sizeof *e);
    }
    rc = ini_ip_tobytes(env, addr, prefix, e);
    if (rc != 0) {
      // A plain os_free is enough, since a failed ini_ip_tobytes has attached no address block.
      if (e != nullptr) os_free(e);
      break;
    }
    if (e != nullptr) lst_append(&local, e);
    std::memcpy(accepted + acc_len, p, with_comma);
    acc_len += with_comma;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  if (rc != 0) {
    ini_ip_lst_destroy(&local);
    return fail(env, rc, "ini_invited_excluded_ip_validate");
  }
  accepted[acc_len] = '\0';
  // Nothing can fail from here on. The entries now belong to the caller's list, so `local` must
  // not be destroyed.
  if (list != nullptr) {
    ini_ip_lst_destroy(list);
    *list = local;
  }
  // `slot` needs up to 129 bytes. Copying from `accepted` lets `text` be the slot itself.
  if (slot != nullptr) std::memcpy(slot, accepted, acc_len + 1);
  return 0;
}
