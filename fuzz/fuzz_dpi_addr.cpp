// Client text parsers on arbitrary bytes: the address grammar (with and
// without Unix-socket paths), a service's comma-separated address list,
// SSL_CONFIG and keyword lists.  Input: u8 selector, text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dpi/con/dpi_addr.h"
#include "dpi/core/dpi_mdl.h"
#include "qz/container.h"

// The low two bits of the first byte choose the parser and bit 2 is the flag for the two address
// parsers, so 1 and 5 both reach the address list, with the flag clear and set. A result outside
// its bounds aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      // Room for 64 and 16 characters plus the terminator; both start uninitialized, so they are
      // read only when rc is 70000.
      char host[65], suffix[17];
      i32 port = 0;
      const i32 rc = dpi_resolve_ip_port(text.data(), static_cast<u32>(text.size()), host, &port, suffix, data[0] & 4);
      if (rc == 70000 && (std::strlen(host) > 64 || std::strlen(suffix) > 16 || port > 65535)) abort();
      break;
    }
    case 1: {
      dpi_svr_lst lst;
      dpi_init_con_svc(&lst);
      dpi_deal_conf_ip_strs(&lst, text.c_str(), 5236, data[0] & 4);
      for (u32 i = 0; i < lst.count; ++i)
        if (std::strlen(lst.addrs[i].host) > 64 || lst.stat[i] != 0) abort();
      dpi_reset_con_svc(&lst);
      break;
    }
    case 2: {
      dpi_mdl_set_ssl(text.c_str());
      // The count lives in the state behind dpi_mdl_get(), not in a local, so its bound is checked
      // there before the lookup.
      if (dpi_mdl_get()->ssl_count > DPI_SSL_USERS) abort();
      char pwd[129], path[257];
      dpi_mdl_get_ssl_user("u", pwd, path);
      break;
    }
    default: {
      hash_table* h = hash_create_from_os(500);
      if (h == nullptr) break;
      dpi_mdl_set_key_words_low(h, text.c_str());
      // A 40-byte text is looked up by its first 32 bytes.
      dpi_mdl_key_word_exists(h, text.data(), static_cast<u32>(text.size() > 32 ? 32 : text.size()));
      dpi_mdl_free_key_words_hash_low(h);
      break;
    }
  }
  return 0;
}
