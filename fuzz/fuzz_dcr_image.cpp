// Registry images from bytes through the readers into a model: the
// multi-copy reader (registry file found in the first AU) and the process
// model's reader (image offset from the host hooks), the validation that
// follows, the writer of a model read, and the block accessors.  Disk
// reads are served from the input: block 0 from its first 512 bytes, every
// other block from one of seven further 512-byte chunks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_work_files.h"
#include "os/os_file_internal.h"
#include "qz/dcr.h"
#include "qz/dcrcfg.h"
#include "qz/ini.h"

namespace {

constexpr size_t BLK = 512;
constexpr size_t CHUNKS = 8;

const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::string g_path;
os_handle g_handle = -1;

ssize_t mem_pread(int, void* buf, size_t n, off_t off) {
  auto* out = static_cast<uint8_t*>(buf);
  for (size_t done = 0; done < n;) {
    const uint64_t pos = static_cast<uint64_t>(off) + done;
    const uint64_t b = pos / BLK;
    const size_t chunk = b == 0 ? 0 : 1 + static_cast<size_t>(b % (CHUNKS - 1));
    const size_t in = static_cast<size_t>(pos % BLK);
    const size_t len = BLK - in < n - done ? BLK - in : n - done;
    const size_t at = chunk * BLK + in;
    for (size_t i = 0; i < len; ++i) out[done + i] = at + i < g_size ? g_data[at + i] : 0;
    done += len;
  }
  return static_cast<ssize_t>(n);
}
ssize_t null_pwrite(int, const void*, size_t n, off_t) { return static_cast<ssize_t>(n); }
int null_sync(int) { return 0; }

i32 accept_path(const char*) { return 1; }
u32 g_version = 4099;
i32 hook_offsets(u32 n, const i32*, i64* offs, void*, void*, u32* version, void*, i32, i32) {
  for (u32 i = 0; i < n; ++i) offs[i] = 0;
  *version = g_version;
  return 0;
}
i64 hook_second(u32) { return 4096 * 3; }

void accessors(const uint8_t* data, size_t size) {
  static uint8_t blk[DCR_EP_SIZE];
  std::memset(blk, 0, sizeof blk);
  std::memcpy(blk, data, size < sizeof blk ? size : sizeof blk);
  char text[257];
  u8 slots[16];
  (void)dcr_ctl_hdr_get_sig(blk);
  (void)dcr_ctl_hdr_get_checksum(blk);
  (void)dcr3_ctl_hdr_get_oguid(blk);
  dcr_hdr_get_vtd_path(blk, text);
  dcr3_grp_get_grp_name(blk, text);
  dcr_grp_get_err_ep_arr(blk, slots);
  dcr_ep_get_asm_load_path(blk, text);
  dcr3_ep_get_dcr_bak_path(blk, text);
  dcr_ep_get_ep_vip_netmask(blk, text);
  (void)dcr_ep_get_ep_checksum(blk);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_make_tmpdir("fuzz_dcr_image");
  g_path = dir + "/disk.asm";
  fuzz_put_file(g_path, reinterpret_cast<const uint8_t*>(""), 0);
  g_handle = os_file_open_real(g_path.c_str(), 4, 0, 0);
  if (g_handle < 0) std::abort();
  g_os_fio.pread = mem_pread;
  g_os_fio.pwrite = null_pwrite;
  g_os_fio.fdatasync = null_sync;
  global_cfg_hook.dcr_path_check = accept_path;
  global_cfg_hook.dcr_disk_read = hook_offsets;
  global_cfg_hook.dcr_disk_version = hook_second;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > CHUNKS * BLK + 2) return 0;
  const uint8_t mode = data[0];
  g_data = data + 2;
  g_size = size - 2;
  accessors(g_data, g_size);
  if ((mode & 1) != 0) {
    const u32 au = static_cast<u32>(BLK) * (1u + data[1] % 4u);
    dcr_cfg m;
    u64 off = 0;
    if (dcr_cfg_init_from_dcrv(g_handle, au, &m, &off) == 0) {
      (void)dcr_ctl_write_to_file_low(g_handle, off, &m);
      dcr_cfg_sys_destroy_low(&m);
    }
  } else {
    g_version = (mode & 2) != 0 ? 0x3001 : 4099;
    if (dcr_cfg_sys_init_from_dcr(g_version, g_path.c_str()) == 0) {
      const dcr_cfg* m = dcr_cfg_sys_get();
      for (const dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next)
        (void)dcr_cfg_find_by_dcr_seqno(g, 0);
    }
    dcr_cfg_sys_destroy();
  }
  return 0;
}
