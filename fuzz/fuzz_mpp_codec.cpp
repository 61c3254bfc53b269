// MPP site-set forms (exact size): the full form with and without the MAL
// part and the simple form, each decoded into a private record; what
// decodes is encoded again as the simple form, which gives back the same
// map in the size it states or is refused.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "qz/mal.h"
#include "qz/mpp.h"

namespace {

void reset(mpp_cfg_sys_t* r) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  for (mpp_cfg& s : r->sites) s.seqno = MPP_SEQNO_FREE;
  for (u16& e : r->order) e = MPP_SEQNO_FREE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mpp_cfg_sys_t* rec = [] {
    std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, INI_INSTANCE_NAME)), "I1");
    mal_cfg_sys_pre_init();
    mpp_cfg_sys_mutex_create();
    return new mpp_cfg_sys_t;
  }();
  if (size < 1 || size > MPP_FULL_FORM_MAX) return 0;
  const u8 mode = data[0] % 3;
  const u8* in = data + 1;
  const u32 n = static_cast<u32>(size - 1);
  reset(rec);
  if (mode == 2) {
    mpp_cfg_sys_decode_simple_safe(in, n, rec);
    return 0;
  }
  // The MAL part overwrites MAL rows: start from an empty table each time.
  mal_cfg_sys_clear();
  if (mpp_cfg_ep_info_decode_ex_safe(in, n, rec, mode) == 0 && mode == 0 && rec->n_site <= 100) {
    // Made once: a fresh 0.3 MB record and form buffer per input cost
    // more than the decoding.
    static std::vector<u8> out(MPP_SIMPLE_FORM_MAX);
    static const std::unique_ptr<mpp_cfg_sys_t> back = std::make_unique<mpp_cfg_sys_t>();
    u32 len = 0;
    // The simple form carries the map whole or is refused (without sites
    // it carries none: the receiver keeps its own).
    if (mpp_cfg_sys_encode_simple(rec, out.data(), &len) == 0) {
      reset(back.get());
      if (len != mpp_cfg_sys_calc_simple_len(rec) || mpp_cfg_sys_decode_simple_safe(out.data(), len, back.get()) != 0 ||
          (rec->n_site > 0 && std::memcmp(back->hashmap, rec->hashmap, sizeof rec->hashmap) != 0))
        __builtin_trap();
    }
  }
  return 0;
}
