// Layout of the legacy 64-bit ROWID.
#include "util/utl_rowid.h"

u32 utl_rowid_get_n_bits_for_epno_org(u32 sites, i32 mpp, i32 dpc) {
  if (mpp == 0 && dpc == 0) return 0;
  u32 e = 0;
  while (e < 32 && (1ull << e) < sites) ++e;
  return e;
}

u32 utl_rowid_get_max_epno_org(u16 e, i32 mpp, i32 dpc) {
  if (mpp == 0 && dpc == 0) return 0;
  if (e >= 32) return 0xFFFFFFFFu;
  return static_cast<u32>((1ull << e) - 1);
}

u32 utl_rowid_get_max_hpno_org(u32 sites, i32 mpp, i32 dpc) {
  if (mpp == 0 && dpc == 0) return 0xFFFE;
  const u32 e = utl_rowid_get_n_bits_for_epno_org(sites, mpp, dpc);
  const u32 width = dpc != 0 ? 20 : 16;
  // More node bits than the field holds leave no partition bits.
  if (e >= width) return 0;
  return (1u << (width - e)) - 1;
}

u32 utl_rowid_get_n_bits_for_real_org(u32, i32, i32 dpc) { return dpc != 0 ? 44 : 48; }
