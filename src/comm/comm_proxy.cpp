// PROXY headers (versions 1 and 2) at the front of an accepted port's first
// bytes: the real client address is taken from them and the header removed.
//
// A header rewrites the client address that address rules and logs rely
// on, so it is taken only from peers the host listed as trusted
// (comm_proxy_set_trusted; none by default).  Every length is bounded: a
// version-1 line must end within 107 bytes, and a version-2 header must fit
// the receive area and be long enough for its addresses; anything else is
// invalid rather than read past or waited for.  A version-1 line is read
// word by word as the protocol writes it (addresses of its family, ports
// 0..65535, single blanks), so nothing but a parsed address is stored.
#include <arpa/inet.h>
#include <pthread.h>

#include "comm/comm_proxy.h"
#include "qz/mem.h"

namespace {

constexpr u8 V2_SIGNATURE[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr u32 V1_LINE_MAX = 107;  // the longest version-1 line, CR LF included
constexpr u32 V1_ADDR_MAX = 45;   // the longest IPv6 text (INET6_ADDRSTRLEN - 1)
constexpr u32 V2_HDR = 16;
constexpr u32 TRUSTED_MAX = 64;

struct trusted_net {
  u8 addr[16];
  i32 family;
  u32 prefix;
};

pthread_mutex_t g_trusted_mutex = PTHREAD_MUTEX_INITIALIZER;
trusted_net g_trusted[TRUSTED_MAX];
u32 g_trusted_count = 0;

// Clears the bits of addr after prefix.
void mask_bits(u8* addr, u32 prefix) {
  for (u32 i = 0; i < 16; i++) {
    const u32 lo = i * 8;
    if (prefix >= lo + 8) continue;
    addr[i] = prefix <= lo ? 0 : static_cast<u8>(addr[i] & (0xFF00u >> (prefix - lo)));
  }
}

// One list item ("addr" or "addr/prefix") into net; false when invalid.
bool parse_item(const char* item, trusted_net* net) {
  char text[COMM_IP6_FMT_SIZE];
  u32 prefix = 0xFFFFFFFFu;
  if (ip_cidr_split(item, text, &prefix) != 1) return false;
  std::memset(net->addr, 0, sizeof net->addr);
  if (ip_str2addr(text, net->addr, &net->family) != 1) return false;
  const u32 bits = net->family == AF_INET ? 32u : 128u;
  if (prefix == 0xFFFFFFFFu) prefix = bits;
  if (prefix > bits) return false;
  mask_bits(net->addr, prefix);
  net->prefix = prefix;
  return true;
}

// The TCP peer's address of the port is listed.
bool peer_trusted(const comm_port* port) {
  const char* ip = port->vio.peer_ip;
  if (ip[0] == '\0') return false;
  u8 addr[16] = {};
  i32 family = 0;
  if (ip_str2addr(ip, addr, &family) != 1) return false;
  if (family == AF_INET6 && is_ipv4_mapped_ipv6(addr) == 1) {  // an IPv4 client on an IPv6 listener
    std::memmove(addr, addr + 12, 4);
    std::memset(addr + 4, 0, 12);
    family = AF_INET;
  }
  pthread_mutex_lock(&g_trusted_mutex);
  bool ok = false;
  for (u32 i = 0; i < g_trusted_count && !ok; i++)
    ok = g_trusted[i].family == family && ip_is_in_cidr_with_zero(addr, g_trusted[i].addr, g_trusted[i].prefix) == 1;
  pthread_mutex_unlock(&g_trusted_mutex);
  return ok;
}

// The port's address text buffer (193 bytes from env; kept when it exists,
// since comm_port_deinit frees it to env).
char* proxy_text(qzenv* env, comm_port* port) {
  if (port->vio.proxy_ip == nullptr)
    port->vio.proxy_ip = static_cast<char*>(mem_malloc_ex(env, COMM_PEER_IP_SIZE, __FILE__, __LINE__));
  if (port->vio.proxy_ip != nullptr) port->vio.proxy_ip[0] = '\0';
  return port->vio.proxy_ip;
}

void cut_front(u8* data, u32* n, u32 len) {
  std::memmove(data, data + len, *n - len);
  *n -= len;
}

// The next word of a version-1 line: the bytes up to the next blank or
// the end of the line; false when it is empty or longer than max.
bool v1_word(qz_rd* line, u32 max, const u8** word, u32* len) {
  const size_t left = qz_rd_left(line);
  const u8* p = nullptr;
  if (left == 0 || !qz_rd_view(line, 0, &p)) return false;
  const u8* sp = static_cast<const u8*>(std::memchr(p, ' ', left));
  const u32 k = static_cast<u32>(sp != nullptr ? static_cast<size_t>(sp - p) : left);
  if (k == 0 || k > max) return false;
  *len = k;
  return qz_rd_view(line, k, word);
}

bool v1_blank(qz_rd* line) {
  u8 c = 0;
  return qz_rd_u8(line, &c) && c == ' ';
}

// An address of the family in its text form (IPv4 dotted quad, IPv6 text).
bool v1_address(qz_rd* line, i32 family, u8* out) {
  const u8* w = nullptr;
  u32 k = 0;
  char text[V1_ADDR_MAX + 1];
  if (!v1_word(line, V1_ADDR_MAX, &w, &k)) return false;
  std::memcpy(text, w, k);
  text[k] = '\0';
  return inet_pton(family, text, out) == 1;
}

// A port: decimal 0..65535 without sign or leading zeros.
bool v1_port(qz_rd* line, u32* port) {
  const u8* w = nullptr;
  u32 k = 0;
  if (!v1_word(line, 5, &w, &k) || (k > 1 && w[0] == '0')) return false;
  u32 v = 0;
  for (u32 i = 0; i < k; i++) {
    if (w[i] < '0' || w[i] > '9') return false;
    v = v * 10 + static_cast<u32>(w[i] - '0');
  }
  *port = v;
  return v <= 65535;
}

}  // namespace

i32 comm_proxy_set_trusted(const char* list) {
  trusted_net parsed[TRUSTED_MAX];
  u32 count = 0;
  const char* p = list == nullptr ? "" : list;
  while (*p != '\0') {
    while (*p == ',' || *p == ' ' || *p == '\t') p++;
    if (*p == '\0') break;
    const char* end = p;
    while (*end != '\0' && *end != ',' && *end != ' ' && *end != '\t') end++;
    char item[COMM_IP6_FMT_SIZE];
    const size_t len = static_cast<size_t>(end - p);
    if (len >= sizeof item || count == TRUSTED_MAX) return 0;
    std::memcpy(item, p, len);
    item[len] = '\0';
    if (!parse_item(item, &parsed[count])) return 0;
    count++;
    p = end;
  }
  pthread_mutex_lock(&g_trusted_mutex);
  std::memcpy(g_trusted, parsed, sizeof(trusted_net) * count);
  g_trusted_count = count;
  pthread_mutex_unlock(&g_trusted_mutex);
  return 1;
}

i32 comm_proxy_get_version(const u8* data, u32 n) {
  if (n < 15) return 1;
  if (std::memcmp(data, "PROXY", 5) == 0) return 2;
  if (std::memcmp(data, V2_SIGNATURE, sizeof V2_SIGNATURE) == 0 && (data[12] >> 4) == 2) return 3;
  return 0;
}

i32 comm_proxy_version1_low(qzenv* env, comm_port* port, u8* data, u32* n, u32) {
  const u32 held = *n;
  qz_rd r = qz_rd_make(data, held);
  const u8* head = nullptr;
  const u32 window = held < V1_LINE_MAX ? held : V1_LINE_MAX;
  if (window < 2 || !qz_rd_view(&r, window, &head)) return 1;
  // CR at most at window - 2, so that its LF lies in the window too.
  const u8* cr = static_cast<const u8*>(std::memchr(head, '\r', window - 1));
  if (cr == nullptr && held < V1_LINE_MAX) return 1;
  // Decided from here on, whatever the outcome.
  port->vio.proxy_state = 2;
  if (cr == nullptr || cr[1] != '\n') return -1;
  const u32 line_end = static_cast<u32>(cr - head);  // offset of CR
  qz_rd line = qz_rd_make(head, line_end);
  const u8* word = nullptr;
  if (!qz_rd_view(&line, 6, &word) || std::memcmp(word, "PROXY ", 6) != 0) return -1;
  qz_rd unknown = line;
  if (qz_rd_view(&unknown, 7, &word) && std::memcmp(word, "UNKNOWN", 7) == 0) {
    // The rest of an UNKNOWN line says nothing; no address is taken, so
    // the port's own peer address stands.
    const u8* next = nullptr;
    if (qz_rd_left(&unknown) != 0 && (!qz_rd_view(&unknown, 1, &next) || *next != ' ')) return -1;
    if (port->vio.proxy_ip != nullptr) {
      mem_free(env, port->vio.proxy_ip);
      port->vio.proxy_ip = nullptr;
    }
    cut_front(data, n, line_end + 2);
    return 0;
  }
  // "TCP4 " or "TCP6 ", then source and destination address and port,
  // each after exactly one blank, and nothing more.
  if (!qz_rd_view(&line, 5, &word) || std::memcmp(word, "TCP", 3) != 0 || (word[3] != '4' && word[3] != '6') ||
      word[4] != ' ')
    return -1;
  const i32 family = word[3] == '4' ? AF_INET : AF_INET6;
  u8 src[16];
  u8 dst[16];
  u32 ports[2];
  if (!v1_address(&line, family, src) || !v1_blank(&line) || !v1_address(&line, family, dst) || !v1_blank(&line) ||
      !v1_port(&line, &ports[0]) || !v1_blank(&line) || !v1_port(&line, &ports[1]) || qz_rd_left(&line) != 0)
    return -1;
  char* text = proxy_text(env, port);
  if (text == nullptr) return -1;
  if (inet_ntop(family, src, text, COMM_PEER_IP_SIZE) == nullptr) return -1;
  cut_front(data, n, line_end + 2);
  return 0;
}

i32 comm_proxy_version2_low(qzenv* env, comm_port* port, u8* data, u32* n, u32 area) {
  qz_rd r = qz_rd_make(data, *n);
  u8 ver_cmd = 0, fam = 0;
  u16 len = 0;
  if (!qz_rd_skip(&r, sizeof V2_SIGNATURE) || !qz_rd_u8(&r, &ver_cmd) || !qz_rd_u8(&r, &fam) ||
      !qz_rd_u16_be(&r, &len))
    return 1;
  if (static_cast<u64>(V2_HDR) + len > area) {
    port->vio.proxy_state = 2;
    return -1;
  }
  qz_rd block = r;
  if (!qz_rd_skip(&block, len)) return 1;
  port->vio.proxy_state = 2;
  if ((ver_cmd & 0x0F) != 1) return -1;
  if ((fam != 0x11 || len < 12) && (fam != 0x21 || len < 36)) return -1;
  const u8* src = nullptr;
  if (!qz_rd_view(&r, fam == 0x11 ? 4 : 16, &src)) return -1;
  char* text = proxy_text(env, port);
  if (text == nullptr) return -1;
  if (inet_ntop(fam == 0x11 ? AF_INET : AF_INET6, src, text, COMM_PEER_IP_SIZE) == nullptr) return -1;
  cut_front(data, n, V2_HDR + len);
  return 0;
}

i32 comm_proxy_protocol_low(qzenv* env, comm_port* port, u8* data, u32* n, u32 area) {
  if (!peer_trusted(port)) {
    port->vio.proxy_state = 2;
    return -1;
  }
  switch (comm_proxy_get_version(data, *n)) {
    case 0: port->vio.proxy_state = 2; return 0;
    case 1: return 1;
    case 2: return comm_proxy_version1_low(env, port, data, n, area);
    default: return comm_proxy_version2_low(env, port, data, n, area);
  }
}

i32 comm_proxy_version1(qzenv* env, rt_memobj*, comm_port* port, u8* data, u32* n) {
  return comm_proxy_version1_low(env, port, data, n, 0xFFFFFFFFu);
}

i32 comm_proxy_version2(qzenv* env, rt_memobj*, comm_port* port, u8* data, u32* n) {
  return comm_proxy_version2_low(env, port, data, n, 0xFFFFFFFFu);
}

i32 comm_proxy_protocol(qzenv* env, rt_memobj*, comm_port* port, u8* data, u32* n) {
  return comm_proxy_protocol_low(env, port, data, n, 0xFFFFFFFFu);
}

void comm_proxy_fork_take(void) { pthread_mutex_lock(&g_trusted_mutex); }
void comm_proxy_fork_give(void) { pthread_mutex_unlock(&g_trusted_mutex); }
