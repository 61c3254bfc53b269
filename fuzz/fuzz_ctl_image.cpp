// Feeds arbitrary bytes to the control-file image parser.  An image that
// loads is written, loaded and written again: both images must be equal,
// and a refused image must leave no record behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_dll/ctl/ctl_image.h"

namespace {

std::vector<u8> build(ctl_info* info) {
  const u32 cap = ctl_info_len_calc(info) + 1024u;
  std::vector<u8> img(cap, 0);
  const u32 len = ctl_image_build(info, img.data());
  if (len > cap - 1024u) std::abort();
  img.resize(len);
  return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const qztime now = qztime_now(nullptr, 0);
  std::vector<u8> in(data, data + size);
  ctl_info* info = nullptr;
  u8 calc = 0;
  u8 stored = 0;
  u32 pair[2];
  // Most inputs fail the checksum: also try the input with its XOR and
  // CRC mark repaired so the body parser is reached.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (in.size() < CTL_HEADER_LEN) return 0;
      u32 body = 0;
      std::memcpy(&body, in.data(), 4);
      if (body == 0 || body > in.size() - CTL_HEADER_LEN) return 0;
      in[CTL_H_CRC_MARK] = 0;
      in[CTL_H_CHKSUM] = ctl_calc_chksum(0, in.data() + CTL_HEADER_LEN, body);
    }
    const i32 rc = ctl_image_parse(in.data(), in.size(), &now, &info, &calc, &stored, pair);
    if (rc != CTL_PARSE_OK) {
      if (info != nullptr) std::abort();
      continue;
    }
    break;
  }
  if (info == nullptr) return 0;
  const std::vector<u8> first = build(info);
  ctl_info_destory_low(info);
  ctl_info* again = nullptr;
  if (ctl_image_parse(first.data(), first.size(), &now, &again, &calc, &stored, pair) != CTL_PARSE_OK) std::abort();
  const std::vector<u8> second = build(again);
  ctl_info_destory_low(again);
  if (first != second) std::abort();
  return 0;
}
