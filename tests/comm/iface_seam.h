// A host of the tests' own making behind the system-call table: its
// interface list (SIOCGIFCONF), hardware addresses, an ARP request that
// fails, its address list (getifaddrs) and a resolver of fixed names.
#pragma once

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

#include <map>

#include "comm_test_util.h"

struct FakeIface {
  std::string name;
  std::string ipv4;
  u8 mac[6];
};

struct IfaceSeam {
  static std::vector<FakeIface>& ifaces() {
    static std::vector<FakeIface> v;
    return v;
  }
  static bool& list_fails() {
    static bool b = false;
    return b;
  }
  // Host name -> address text the resolver gives.
  static std::map<std::string, std::string>& names() {
    static std::map<std::string, std::string> m;
    return m;
  }
  static int ioctl(int fd, unsigned long req, void* arg) {
    if (req == SIOCGIFCONF) {
      if (list_fails()) return errno = EINVAL, -1;
      auto* ifc = static_cast<ifconf*>(arg);
      int max = ifc->ifc_len / static_cast<int>(sizeof(ifreq));
      int n = 0;
      for (const FakeIface& f : ifaces()) {
        if (n == max) break;
        ifreq* r = &ifc->ifc_req[n++];
        std::memset(r, 0, sizeof *r);
        std::snprintf(r->ifr_name, IFNAMSIZ, "%s", f.name.c_str());
        auto* in = reinterpret_cast<sockaddr_in*>(&r->ifr_addr);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, f.ipv4.c_str(), &in->sin_addr);
      }
      ifc->ifc_len = n * static_cast<int>(sizeof(ifreq));
      return 0;
    }
    if (req == SIOCGIFHWADDR) {
      auto* r = static_cast<ifreq*>(arg);
      for (const FakeIface& f : ifaces())
        if (f.name == r->ifr_name) {
          std::memcpy(r->ifr_hwaddr.sa_data, f.mac, 6);
          return 0;
        }
      return errno = ENODEV, -1;
    }
    if (req == SIOCGARP) return errno = ENXIO, -1;
    return ::ioctl(fd, req, arg);
  }
  static int resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    auto it = names().find(node == nullptr ? "" : node);
    return getaddrinfo(it == names().end() ? node : it->second.c_str(), service, hints, res);
  }
  // Installs the seam (the guard puts the table back).
  static void install() {
    g_comm_sysfn.ioctl = ioctl;
    g_comm_sysfn.getaddrinfo = resolve;
  }
  static void standard_host() {
    ifaces() = {{"lo", "127.0.0.1", {0, 0, 0, 0, 0, 0}},
                {"eth0", "10.1.1.7", {2, 0, 0, 0, 0, 1}},
                {"eth1", "10.2.0.3", {2, 0, 0, 0, 0, 2}}};
    list_fails() = false;
  }
};
