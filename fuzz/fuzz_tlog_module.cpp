// Feeds arbitrary module-list texts (TRC_LOG_MODULE) and packed TRC_LOG
// values to the trace settings' decoders.  Checked against a model of the
// grammar: the masks are the decoded lists, a list holding ALL decodes to
// 0xFFFF, all_modules is set only when every class is 0xFFFF, and nothing
// past 256 characters is read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qz/tlog_cfg.h"

namespace {

uint64_t model_list(const std::string& s) {
  uint64_t bits = 0;
  size_t at = 0;
  for (;;) {
    size_t colon = s.find(':', at);
    std::string item = s.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    size_t b = item.find_first_not_of(' ');
    size_t e = item.find_last_not_of(' ');
    item = b == std::string::npos ? "" : item.substr(b, e - b + 1);
    if (!item.empty() && item.size() <= 9) {
      if (item.size() == 3 && (item[0] | 0x20) == 'a' && (item[1] | 0x20) == 'l' && (item[2] | 0x20) == 'l')
        return 0xFFFF;
      if (item.find_first_not_of("0123456789") == std::string::npos) bits |= 1ull << (std::stoul(item) % 64);
    }
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 600) return 0;
  uint32_t value;
  std::memcpy(&value, data, 4);
  // The text in a heap block of exactly its length + 1: an overread shows.
  std::string in(reinterpret_cast<const char*>(data) + 4, size - 4);
  in = in.substr(0, in.find('\0'));
  char* text = static_cast<char*>(std::malloc(in.size() + 1));
  std::memcpy(text, in.c_str(), in.size() + 1);

  // The defaults once (they read the program's path); a copy per input.
  static const tlog_cfg base = [] {
    tlog_cfg d;
    tlog_cfg_set_default(&d);
    return d;
  }();
  tlog_cfg c = base;
  tlog_cfg_decode_val(value, &c);
  if (value & 1) {
    if (c.enabled != 1 || c.switch_mode != static_cast<int32_t>((value >> 2) & 3) ||
        c.async != static_cast<int32_t>((value >> 1) & 1))
      std::abort();
  } else if (c.enabled != 0) {
    std::abort();
  }
  tlog_cfg_decode_module(&c, text);
  std::string seen = in.substr(0, 256);
  size_t comma = seen.find(',');
  uint64_t c0, c1;
  if (comma == std::string::npos) {
    c0 = c1 = model_list(seen);
  } else {
    c0 = model_list(seen.substr(0, comma));
    c1 = model_list(seen.substr(comma + 1));
  }
  if (c.mask_class0 != c0 || c.mask_class1 != c1 || c.mask_any != (c0 | c1)) std::abort();
  if (c.all_modules != (c0 == 0xFFFF && c1 == 0xFFFF ? 1 : 0)) std::abort();
  if (tlog_cfg_decode_sub_module(text) != model_list(in)) std::abort();
  std::free(text);
  return 0;
}
