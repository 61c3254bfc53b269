// This host's interfaces: their names (the zone ids to try), hardware
// addresses, IPv4 addresses, and the MAC address of the interface that
// reaches a peer (own address, ARP entry, or the kernel's ARP table).
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "comm/comm_internal.h"
#include "os/os_fd.h"
#include "os/os_open.h"
#include "qz/util.h"

namespace {

constexpr i32 IF_MAX = 16;  // interfaces of the MAC and address lists (640 bytes)

void console_perror(const char* what) { COMM_CONSOLE("%s: %s\n", what, std::strerror(errno)); }

// The six bytes of a hardware address as "%.2X:...".
void format_mac(const unsigned char* b, char* out, size_t size) {
  // The bytes must be unsigned: a plain char of 0x80 or more would be sign-extended and print as
  // eight digits. The text is 17 characters, so out needs 18 bytes with the terminator.
  std::snprintf(out, size, "%.2X:%.2X:%.2X:%.2X:%.2X:%.2X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

// The IPv4 address text of an interface record, or empty.
void if_addr_text(const struct ifreq* r, char* out, size_t size) {
  // Emptied first, so a record that is not IPv4 leaves "", which the callers test to pass over the
  // interface.
  out[0] = '\0';
  if (r->ifr_addr.sa_family != AF_INET) return;
  inet_ntop(AF_INET, &reinterpret_cast<const struct sockaddr_in*>(&r->ifr_addr)->sin_addr, out,
            static_cast<socklen_t>(size));
}

// The MAC of the peer from the kernel's ARP table: the first line after the
// heading that starts with the peer's address and a space gives the 17
// characters that begin two before its first ':'.
bool mac_from_arp_table(const char* peer, char* out) {
  FILE* f = os_fopen_gate(g_comm_sysfn.arp_path, "r");
  if (f == nullptr) return false;
  char line[512];
  bool found = false;
  size_t plen = std::strlen(peer);
  // This read only consumes the heading; the entries start with the next one.
  if (std::fgets(line, sizeof line, f) != nullptr) {
    while (!found && std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, peer, plen) != 0 || line[plen] != ' ') continue;
      const char* colon = std::strchr(line, ':');
      // Stepping back two from the colon needs two characters in front of it, and the copy needs
      // 17 from there. A line that falls short is passed over and the search goes on.
      if (colon == nullptr || colon - line < 2 || std::strlen(colon - 2) < 17) continue;
      std::memcpy(out, colon - 2, 17);
      out[17] = '\0';
      found = true;
    }
  }
  std::fclose(f);
  return found;
}

// The MAC of an IPv4 peer on interface dev through SIOCGARP.
bool mac_from_arp_request(const char* peer, const char* dev, char* out) {
  // The socket carries no traffic; it is only the handle the ioctl needs.
  int fd = g_comm_sysfn.socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    console_perror("qz_vio_get_mac socket");
    return false;
  }
  struct arpreq req;
  // The zeroing also terminates arp_dev, as at most 15 characters of the name are copied into it
  // below.
  std::memset(&req, 0, sizeof req);
  auto* pa = reinterpret_cast<struct sockaddr_in*>(&req.arp_pa);
  pa->sin_family = AF_INET;
  // A peer that does not parse is remembered in ok instead of returning here, so that the socket
  // is closed on every path.
  bool ok = inet_pton(AF_INET, peer, &pa->sin_addr) == 1;
  std::memcpy(req.arp_dev, dev, strnlen(dev, 15));  // the name cut to 15 characters
  ok = ok && g_comm_sysfn.ioctl(fd, SIOCGARP, &req) == 0;
  g_comm_sysfn.close(fd);
  // Written only on success: after a failure out is as the caller left it, ready for the ARP table
  // to be tried.
  if (ok) format_mac(reinterpret_cast<const unsigned char*>(req.arp_ha.sa_data), out, COMM_MAC_SIZE);
  return ok;
}

void first_mac(char* out) {
  // Zeroed because comm_get_mac also counts an interface whose address query failed; out then
  // receives an empty string.
  char slot[1][COMM_MAC_SIZE] = {{0}};
  if (comm_get_mac(1, slot) > 0) std::memcpy(out, slot[0], COMM_MAC_SIZE);
}

}  // namespace

// Fills out with at most max interface records and returns their number, or -1. A null what keeps
// failures off the console.
i32 comm_if_list(struct ifreq* out, i32 max, const char* what) {
  int fd = g_comm_sysfn.socket(AF_INET, SOCK_DGRAM, 0);
  char text[64];
  if (fd < 0) {
    if (what != nullptr) std::snprintf(text, sizeof text, "%s socket", what), console_perror(text);
    return -1;
  }
  struct ifconf ifc;
  // ifc_len goes in as the room in bytes and comes back as the bytes filled, so the count below is
  // a division by the record size.
  ifc.ifc_len = static_cast<int>(sizeof(struct ifreq)) * max;
  ifc.ifc_req = out;
  int r = g_comm_sysfn.ioctl(fd, SIOCGIFCONF, &ifc);
  g_comm_sysfn.close(fd);
  if (r != 0) {
    if (what != nullptr) std::snprintf(text, sizeof text, "%s ioctl SIOCGIFCONF", what), console_perror(text);
    return -1;
  }
  i32 n = ifc.ifc_len / static_cast<int>(sizeof(struct ifreq));
  return n > max ? max : n;
}

// The caller must supply COMM_ZID_MAX slots, since no count is passed in. Failure and an empty
// list both give 0.
i32 qz_vio_get_zid(char slots[][COMM_NAME_SIZE]) {
  struct ifreq list[COMM_ZID_MAX];
  i32 n = comm_if_list(list, COMM_ZID_MAX, nullptr);
  if (n <= 0) return 0;
  for (i32 i = 0; i < n; i++) {
    std::memcpy(slots[i], list[i].ifr_name, IFNAMSIZ);
    slots[i][IFNAMSIZ] = '\0';
  }
  return n;
}

// Returns the number of interfaces tried, not of addresses read: a slot whose query fails keeps
// its former content.
i32 comm_get_mac(i32 count, char slots[][COMM_MAC_SIZE]) {
  struct ifreq list[IF_MAX];
  i32 n = comm_if_list(list, IF_MAX, "comm_get_mac");
  if (n < 0) return 0;
  int fd = g_comm_sysfn.socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    console_perror("comm_get_mac socket");
    return 0;
  }
  auto hw = [&](i32 i, char* out) {
    // A copy, because the ioctl writes its answer into the record that also names the interface.
    struct ifreq r = list[i];
    if (g_comm_sysfn.ioctl(fd, SIOCGIFHWADDR, &r) != 0) return false;
    format_mac(reinterpret_cast<const unsigned char*>(r.ifr_hwaddr.sa_data), out, COMM_MAC_SIZE);
    return true;
  };
  i32 m = count < n ? count : n;
  for (i32 i = 0; i < m; i++) hw(i, slots[i]);
  // A single slot that got the loopback's zeros takes the next interface.
  if (count == 1 && m == 1 && std::strcmp(slots[0], "00:00:00:00:00:00") == 0 && n > 1) hw(1, slots[0]);
  g_comm_sysfn.close(fd);
  return m;
}

i32 comm_get_mac_ex(i32 count, char slots[][18], i32 how) {
  const char* cmd = how == 1   ? "ifconfig -a | grep ether|awk '{print $2}'"
                    : how == 2 ? "ifconfig -a | grep HWaddr|awk '{print $5}'"
                               : "ip link show | grep ether | awk '{print $2}'";
  FILE* p = os_fd_popen(cmd, "r");
  if (p == nullptr) return 0;
  i32 n = 0;
  char line[65];
  // The count is tested first, so no slot past the last is written. Blank lines use up no slot.
  while (n < count && std::fgets(line, sizeof line, p) != nullptr) {
    size_t len = std::strcspn(line, "\r\n");
    if (len == 0) continue;
    // The zero fill terminates the text, of which at most 17 characters are copied.
    std::memset(slots[n], 0, 18);
    std::memcpy(slots[n], line, len < 17 ? len : 17);
    n++;
  }
  pclose(p);
  return n;
}

// Returns -1 only if the interfaces cannot be listed. Finding no match is 0 with an empty name, so
// callers must test the name as well.
i32 qz_vio_get_eth_name_by_ip(const char* ip, char* name, i32* exact) {
  name[0] = '\0';
  *exact = 0;
  struct ifreq list[IF_MAX];
  i32 n = comm_if_list(list, IF_MAX, nullptr);
  if (n < 0) return -1;
  const char* dot = std::strrchr(ip, '.');
  size_t plen = dot == nullptr ? std::strlen(ip) : static_cast<size_t>(dot - ip);
  char prefix[COMM_NAME_SIZE];
  if (plen >= sizeof prefix) return 0;
  std::memcpy(prefix, ip, plen);
  prefix[plen] = '\0';
  char text[COMM_IP_TEXT_SIZE];
  for (i32 i = 0; i < n; i++) {
    if_addr_text(&list[i], text, sizeof text);
    if (std::strcmp(text, ip) == 0) {
      std::memcpy(name, list[i].ifr_name, IFNAMSIZ);
      name[IFNAMSIZ - 1] = '\0';
      *exact = 1;
      return 0;
    }
  }
  // A separate pass, so that an exact match late in the list wins over a mere prefix match in
  // front of it.
  for (i32 i = 0; i < n; i++) {
    if_addr_text(&list[i], text, sizeof text);
    if (text[0] != '\0' && std::strstr(text, prefix) != nullptr) {
      std::memcpy(name, list[i].ifr_name, IFNAMSIZ);
      name[IFNAMSIZ - 1] = '\0';
      return 0;
    }
  }
  return 0;
}

void qz_vio_get_mac(vio_obj* vio) {
  // Every path that finds nothing returns with this empty text.
  std::memset(vio->mac, 0, sizeof vio->mac);
  const char* peer = vio->peer_ip;
  // A loopback peer is this host itself, so its own first address is the answer.
  if (std::strcmp(peer, "::1") == 0 || std::strcmp(peer, "127.0.0.1") == 0 ||
      strcasestr(peer, "::ffff:127.0.0.1") != nullptr) {
    first_mac(vio->mac);
    return;
  }
  const char* v4 = nullptr;
  auto* sa = reinterpret_cast<const struct sockaddr*>(vio->peer_sa.bytes);
  if (sa->sa_family == AF_INET) v4 = peer;
  else if (const char* m = strcasestr(peer, "::ffff:")) v4 = m + 7;
  if (v4 == nullptr || v4[0] == '\0') return;
  char dev[IFNAMSIZ + 1];
  i32 exact = 0;
  if (qz_vio_get_eth_name_by_ip(v4, dev, &exact) != 0 || dev[0] == '\0') return;
  // The peer has one of this host's own addresses, so no ARP lookup is made.
  if (exact != 0) {
    first_mac(vio->mac);
    return;
  }
  if (!mac_from_arp_request(v4, dev, vio->mac)) mac_from_arp_table(v4, vio->mac);
}

i32 comm_get_nic_ip(i32 collect, void*, void*, i32 count, const char* const* subnet_texts, i32 subnet_count,
                    char slots[][COMM_IP_TEXT_SIZE], i32* got) {
  *got = 0;
  if (collect == 0) return 0;
  struct ifreq list[IF_MAX];
  i32 n = comm_if_list(list, IF_MAX, nullptr);
  if (n <= 0) return 0;
  char texts[IF_MAX][COMM_IP_TEXT_SIZE];
  bool usable[IF_MAX];
  bool near[IF_MAX];
  for (i32 i = 0; i < n; i++) {
    char dev[IFNAMSIZ + 1];
    std::memcpy(dev, list[i].ifr_name, IFNAMSIZ);
    dev[IFNAMSIZ] = '\0';
    if_addr_text(&list[i], texts[i], sizeof texts[i]);
    // Left out are interfaces without an IPv4 address, those with "lo" or "vir" anywhere in the
    // name in either case, and alias names such as "eth0:1".
    usable[i] = texts[i][0] != '\0' && strcasestr(dev, "lo") == nullptr && strcasestr(dev, "vir") == nullptr &&
                std::strchr(dev, ':') == nullptr;
    near[i] = false;
    for (i32 s = 0; usable[i] && subnet_texts != nullptr && s < subnet_count; s++)
      if (subnet_texts[s] != nullptr && utl_is_same_subnet(subnet_texts[s], texts[i]) != 0) near[i] = true;
  }
  // Interfaces on a given subnet first, the others after them.
  for (int pass = 0; pass < 2; pass++)
    for (i32 i = 0; i < n && *got < count; i++)
      if (usable[i] && near[i] == (pass == 0)) std::memcpy(slots[(*got)++], texts[i], COMM_IP_TEXT_SIZE);
  return 0;
}
