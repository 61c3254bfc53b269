// The process-wide list of this host's own addresses, and the tests that
// tell whether an address (or a network) is local.
//
// Invariant: readers walk only the active array, under the list's mutex;
// a refresh fills the building array without the lock (it is private to
// the refresh) and publishes it with one swap under the mutex.  Lock order:
// the list's mutex is a leaf.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include "comm/comm_internal.h"
#include "comm/comm_proxy.h"
#include "comm/comm_zid.h"
#include "os/os_fork.h"
#include "os/os_mem.h"
#include "os/os_mutex.h"

namespace {

// One growth step is 1024 entries of sizeof(ip_entry) bytes each. Both arrays start at this
// capacity, and extend adds the same amount again, so a third allocation size never arises before
// 2048 entries are full.
constexpr i32 STEP = 1024;  // entries an array starts with and grows by

// The text keeps its terminating zero inside the 68 bytes, so an address of at most 67 characters
// fits; comm_localhost_add_ip refuses longer ones before it copies.
struct ip_entry {
  i32 kind;       // 1 IPv4, 0 IPv6
  char text[68];
};

// Owns items. Entries from 0 to count - 1 are valid, and count never exceeds cap. Setting count to
// 0 empties the array but keeps its storage for the next refresh.
struct ip_array {
  ip_entry* items;
  i32 count;
  i32 cap;
};

// refs counts the comm_localhost_init calls not yet matched by comm_localhost_destroy. It is
// changed without the mutex, so starts and stops must be serialized by their callers.
struct localhost_list {
  ip_array active;
  ip_array building;
  i32 refs;
  os_mutex2 mutex;
};

localhost_list* g_localhost = nullptr;

// The list's mutex across a fork (the list, when there is one, lives from
// the transports' start to their stop, both under the client's start
// interlock, which the fork takes first), with the trusted proxies' and
// the process-wide zone-id record's (which lives as long); all leaves.
localhost_list* g_fork_list = nullptr;
comm_zid_adapt* g_fork_zid = nullptr;

// Both pointers are saved before locking, so that fork_give unlocks exactly the mutexes taken here
// and skips a record that did not exist at this moment.
void fork_take() {
  g_fork_list = g_localhost;
  g_fork_zid = comm_get_zid_adapt();
  if (g_fork_list != nullptr) os_mutex2_enter(&g_fork_list->mutex);
  comm_proxy_fork_take();
  if (g_fork_zid != nullptr) os_mutex2_enter(&g_fork_zid->mutex);
}

// Releases in the reverse order of fork_take and reads only the saved pointers, not the current
// globals.
void fork_give() {
  if (g_fork_zid != nullptr) os_mutex2_exit(&g_fork_zid->mutex);
  comm_proxy_fork_give();
  if (g_fork_list != nullptr) os_mutex2_exit(&g_fork_list->mutex);
}

// The enrolment runs as the initializer of this constant, during static initialization. The
// variable exists only to make that call happen, hence maybe_unused.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_COMM, fork_take, fork_give, fork_give);

// On failure items is NULL and cap is 0, so the caller can still pass items to os_free.
bool array_init(ip_array* a) {
  a->items = static_cast<ip_entry*>(os_malloc(sizeof(ip_entry) * STEP));
  a->count = 0;
  a->cap = a->items == nullptr ? 0 : STEP;
  return a->items != nullptr;
}

// Grows an array by STEP entries; false when memory is short (the array
// as it was).
bool extend(ip_array* a) {
  // The new block is filled before the old one is freed, which is what leaves the array intact
  // when the allocation fails.
  auto* more = static_cast<ip_entry*>(os_malloc(sizeof(ip_entry) * static_cast<u64>(a->cap + STEP)));
  if (more == nullptr) return false;
  if (a->count > 0) std::memcpy(more, a->items, sizeof(ip_entry) * static_cast<size_t>(a->count));
  os_free(a->items);
  a->items = more;
  a->cap += STEP;
  return true;
}

bool is_loopback_text(const char* t) {
  return std::strcmp(t, "127.0.0.1") == 0 || std::strcmp(t, "0.0.0.0") == 0 || std::strcmp(t, "::1") == 0 ||
         std::strcmp(t, "::") == 0;
}

// Drops a leading "::FFFF:" (any case); NULL when nothing follows it.
const char* strip_mapped(const char* t) {
  if (strncasecmp(t, "::ffff:", 7) != 0) return t;
  return t[7] == '\0' ? nullptr : t + 7;
}

}  // namespace

i32 comm_check_local_ipv4(const char* text) {
  if (text == nullptr) return 0;
  const char* last = std::strrchr(text, '.');
  if (last == nullptr) return 0;
  long tail = std::strtol(last + 1, nullptr, 10);
  long head = std::strtol(text, nullptr, 10);
  return tail >= 1 && tail <= 254 && head != 127 ? 1 : 0;
}

i32 comm_localhost_extend_buf(void) {
  localhost_list* l = g_localhost;
  if (l == nullptr) return 0;
  return extend(&l->building) ? 0 : EC_OUT_OF_MEMORY;
}

// Adds to the building array only, so readers see nothing until comm_set_localhost publishes it. A
// missing list, an empty or overlong text, a filtered IPv4 address and a duplicate are all skipped
// with 0; the only error is EC_OUT_OF_MEMORY. Duplicates are compared without regard to case,
// since IPv6 digits may be written in either.
i32 comm_localhost_add_ip(i32 kind, const char* text) {
  localhost_list* l = g_localhost;
  if (l == nullptr || text == nullptr || text[0] == '\0') return 0;
  if (std::strlen(text) >= sizeof(ip_entry{}.text)) return 0;
  if (kind == 1 && comm_check_local_ipv4(text) == 0) return 0;
  ip_array* b = &l->building;
  for (i32 i = 0; i < b->count; i++)
    if (strcasecmp(b->items[i].text, text) == 0) return 0;
  // Growing replaces the items pointer inside the array, so the entries are reached through b
  // afterwards and no entry pointer may be held across this call.
  if (b->count == b->cap && comm_localhost_extend_buf() != 0) return EC_OUT_OF_MEMORY;
  b->items[b->count].kind = kind;
  std::strcpy(b->items[b->count].text, text);
  b->count++;
  return 0;
}

void comm_set_localhost(void) {
  localhost_list* l = g_localhost;
  // An empty building array is not published: a refresh that found nothing leaves the previous
  // addresses in force.
  if (l == nullptr || l->building.count == 0) return;
  os_mutex2_enter(&l->mutex);
  // The swap exchanges storage rather than copying entries, which keeps the time under the mutex
  // short. The old active array becomes the next building array, with its capacity kept and its
  // count reset.
  ip_array old = l->active;
  l->active = l->building;
  l->building = old;
  l->building.count = 0;
  os_mutex2_exit(&l->mutex);
}

// A failed query is logged and returns 0, so a nonzero result means only that the building array
// could not grow. The walk stops at that first failure, and the system's list is freed either way.
i32 comm_get_local_ip_by_getifaddrs(void) {
  struct ifaddrs* list = nullptr;
  if (g_comm_sysfn.getifaddrs(&list) != 0) {
    COMM_CONSOLE("Failed to get the address information\n");
    elog_report_ex(EL_WARNING, "Failed to get the address information");
    return 0;
  }
  i32 r = 0;
  for (struct ifaddrs* a = list; a != nullptr && r == 0; a = a->ifa_next) {
    // An interface may be listed without an address, and its family must not be read then.
    if (a->ifa_addr == nullptr) continue;
    char text[65];
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      r = comm_localhost_add_ip(1, text);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
      r = comm_localhost_add_ip(0, text);
    }
  }
  g_comm_sysfn.freeifaddrs(list);
  return r;
}

// Collects the addresses this host's own name resolves to. Like the interface scan it only fills
// the building array; a separate comm_set_localhost call makes the result visible.
i32 comm_get_local_ip_by_getaddrinfo(void) {
  char host[129];
  if (gethostname(host, sizeof host - 1) != 0) return 0;
  // gethostname need not terminate a name it had to cut, so the last byte is set by hand.
  host[sizeof host - 1] = '\0';
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type and protocol keeps the resolver from returning the same address once
  // for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* res = nullptr;
  if (g_comm_sysfn.getaddrinfo(host, nullptr, &hints, &res) != 0) {
    COMM_CONSOLE("Failed to get the address information\n");
    elog_report_ex(EL_WARNING, "Failed to get the address information");
    return 0;
  }
  i32 r = 0;
  for (struct addrinfo* a = res; a != nullptr && r == 0; a = a->ai_next) {
    char text[65];
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
      r = comm_localhost_add_ip(1, text);
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
      r = comm_localhost_add_ip(0, text);
    }
  }
  freeaddrinfo(res);
  return r;
}

// Publishes whatever was gathered even when the scan ran out of memory, and returns the scan's
// result so that the caller can tell.
i32 comm_get_local_ip_list(void) {
  i32 r = comm_get_local_ip_by_getifaddrs();
  comm_set_localhost();
  return r;
}

i32 comm_localhost_init(void) {
  if (g_localhost != nullptr) {
    g_localhost->refs++;
    return 0;
  }
  auto* l = static_cast<localhost_list*>(os_malloc(sizeof(localhost_list)));
  if (l == nullptr) return EC_OUT_OF_MEMORY;
  // Zeroing first makes both items pointers NULL, so the failure path below may free both
  // whichever array_init failed.
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  if (!array_init(&l->active) || !array_init(&l->building)) {
    os_free(l->active.items);
    os_free(l->building.items);
    os_free(l);
    return EC_OUT_OF_MEMORY;
  }
  os_mutex2_create(&l->mutex);
  l->refs = 1;
  // The pointer is set only once the arrays and mutex are ready. The first scan follows because
  // comm_localhost_add_ip reaches the list through this global.
  g_localhost = l;
  // The result is ignored: with no addresses found the list still starts, with an empty active
  // array.
  comm_get_local_ip_list();
  return 0;
}

void comm_localhost_destroy(void) {
  localhost_list* l = g_localhost;
  // Only the last matching call frees the list. No other thread may still be using it then, since
  // its mutex goes too.
  if (l == nullptr || --l->refs > 0) return;
  g_localhost = nullptr;
  os_free(l->active.items);
  os_free(l->building.items);
  os_mutex2_free(&l->mutex);
  os_free(l);
}

// The return value is 0 in every case; an empty text is how a caller learns that nothing was
// found. text must hold COMM_IP_TEXT_SIZE bytes. Only the first address the resolver returns is
// used, and the call may block on name lookup.
i32 comm_get_ip_addr_by_hostname(const char* host, char* text) {
  text[0] = '\0';
  if (host == nullptr || host[0] == '\0') return 0;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  struct addrinfo* res = nullptr;
  if (g_comm_sysfn.getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return 0;
  if (res->ai_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr, text, COMM_IP_TEXT_SIZE);
  else if (res->ai_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(res->ai_addr)->sin6_addr, text, COMM_IP_TEXT_SIZE);
  freeaddrinfo(res);
  return 0;
}

i32 comm_is_local_ip(const char* host) {
  char resolved[COMM_IP_TEXT_SIZE];
  // Resolving happens before the mutex is taken, so a slow lookup does not hold up a refresh or
  // other readers.
  comm_get_ip_addr_by_hostname(host, resolved);
  const char* t = strip_mapped(resolved);
  if (t == nullptr || t[0] == '\0') return 0;
  if (is_loopback_text(t) || (ip_validate(t) != 0 && std::strncmp(t, "127", 3) == 0)) return 1;
  localhost_list* l = g_localhost;
  if (l == nullptr) return 0;
  i32 found = 0;
  os_mutex2_enter(&l->mutex);
  for (i32 i = 0; i < l->active.count && found == 0; i++)
    if (ip_is_included(t, l->active.items[i].text) != 0) found = 1;
  os_mutex2_exit(&l->mutex);
  return found;
}

i32 comm_is_special_local_ip(const char* host) {
  if (host == nullptr || host[0] == '\0') return 0;
  // These spellings are answered without calling the resolver. The list of local addresses is not
  // consulted in this function at all.
  if (std::strcmp(host, "localhost") == 0 || std::strncmp(host, "127", 3) == 0 || std::strcmp(host, "0.0.0.0") == 0)
    return 1;
  char resolved[COMM_IP_TEXT_SIZE];
  comm_get_ip_addr_by_hostname(host, resolved);
  const char* t = strip_mapped(resolved);
  return t != nullptr && (std::strcmp(t, "::1") == 0 || std::strcmp(t, "::") == 0) ? 1 : 0;
}

namespace {

// Answers only for a network that is a single host, /32 for IPv4 or /128 for IPv6. With a shorter
// prefix it returns false, and local_ip_is_in_comm goes on to its list.
bool host_is_loopback(const u8* address, i32 family, u32 prefix) {
  char text[COMM_IP_TEXT_SIZE];
  if (family == AF_INET && prefix == 32) {
    if (ip_addr2str(address, text, AF_INET) == 0) return false;
    return is_loopback_text(text) || std::strncmp(text, "127", 3) == 0;
  }
  if (family == AF_INET6 && prefix == 128) {
    if (ip_addr2str(address, text, AF_INET6) == 0) return false;
    return is_loopback_text(text);
  }
  return false;
}

// One local entry against address/prefix, across the IPv4-mapped forms.
bool entry_in_network(const ip_entry* e, const u8* address, i32 family, u32 prefix) {
  u8 entry[16];
  i32 efam = 0;
  if (ip_str2addr(e->text, entry, &efam) == 0) return false;
  if (efam == family) return ip_is_in_cidr_with_zero(entry, address, prefix) != 0;
  if (family == AF_INET6 && efam == AF_INET && is_ipv4_mapped_ipv6(address) != 0) {
    // A mapped address keeps its IPv4 part in the last 4 of 16 bytes, behind 96 fixed bits. An
    // IPv6 prefix of 120 therefore becomes an IPv4 prefix of 24, and one of 96 or less becomes 0.
    u32 p4 = prefix > 96 ? prefix - 96 : 0;
    return ip_is_in_cidr_with_zero(entry, address + 12, p4) != 0;
  }
  // Here the entry is the mapped one, so its last four bytes are compared and the prefix is
  // already an IPv4 prefix.
  if (family == AF_INET && efam == AF_INET6 && is_ipv4_mapped_ipv6(entry) != 0)
    return ip_is_in_cidr_with_zero(entry + 12, address, prefix) != 0;
  return false;
}

}  // namespace

// A single loopback host is answered before the list is needed, so that test works even when
// comm_localhost_init has not run. Otherwise the first matching entry ends the walk.
i32 local_ip_is_in_comm(const u8* address, i32 family, u32 prefix) {
  if (address == nullptr) return 0;
  if (host_is_loopback(address, family, prefix)) return 1;
  localhost_list* l = g_localhost;
  if (l == nullptr) return 0;
  i32 found = 0;
  os_mutex2_enter(&l->mutex);
  for (i32 i = 0; i < l->active.count && found == 0; i++)
    if (entry_in_network(&l->active.items[i], address, family, prefix)) found = 1;
  os_mutex2_exit(&l->mutex);
  return found;
}
