// Voting areas from bytes through the accessors: the single-copy disk
// (opened once; its descriptor is a valid one, the area from the input)
// and a three-copy set whose engine runs for the whole process (each
// copy's area from its own part of the input, so copies disagree).  The
// disks stand in memory: reads are served from the input, one of eight
// 512-byte chunks per block, and the set's transfers run in the calling
// thread (no I/O-thread hand-off per read).  The set reads once and never
// halts (allow-minority); repairs and writes go nowhere.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_work_files.h"
#include "os/os_file_internal.h"
#include "qz/vtd.h"
#include "support/dcr_fixture.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

constexpr size_t BLK = 512;
constexpr size_t CHUNKS = 8;
constexpr int N_COPY = 3;
constexpr uint64_t SINGLE_AREA = 8u << 20;

// The input, copied: the areas are read from here.
uint8_t g_buf[N_COPY * CHUNKS * BLK];
const uint8_t* g_data = g_buf;
size_t g_each = 0;
std::string g_single;
int g_copy_fd[N_COPY] = {-1, -1, -1};

void serve(const uint8_t* part, size_t n_part, uint64_t off, uint8_t* out, size_t n) {
  for (size_t done = 0; done < n;) {
    const uint64_t pos = off + done;
    const size_t chunk = static_cast<size_t>((pos / BLK) % CHUNKS);
    const size_t in = static_cast<size_t>(pos % BLK);
    const size_t len = BLK - in < n - done ? BLK - in : n - done;
    const size_t at = chunk * BLK + in;
    const size_t have = at < n_part ? (n_part - at < len ? n_part - at : len) : 0;
    if (have > 0) std::memcpy(out + done, part + at, have);
    if (have < len) std::memset(out + done + have, 0, len - have);
    done += len;
  }
}

ssize_t fake_pread(int fd, void* buf, size_t n, off_t off) {
  auto* out = static_cast<uint8_t*>(buf);
  const uint64_t o = static_cast<uint64_t>(off);
  bool is_copy = false;
  for (int c = 0; c < N_COPY; ++c) is_copy = is_copy || fd == g_copy_fd[c];
  if (!is_copy && o >= SINGLE_AREA) {
    serve(g_data, g_each * N_COPY, o - SINGLE_AREA, out, n);
    return static_cast<ssize_t>(n);
  }
  for (int c = 0; c < N_COPY; ++c)
    if (fd == g_copy_fd[c]) {
      serve(g_data + static_cast<size_t>(c) * g_each, g_each, o, out, n);
      return static_cast<ssize_t>(n);
    }
  return ::pread(fd, buf, n, off);
}
ssize_t null_pwrite(int, const void*, size_t n, off_t) { return static_cast<ssize_t>(n); }
int null_sync(int) { return 0; }
void no_sleep(u32) {}

// Which group and endpoint an input reads: one of each per input (the
// accessors of the others are the same code at other offsets).
struct pick {
  u16 g;
  u8 e;
  explicit pick(uint8_t sel) : g(static_cast<u16>((sel & 3) % 3)), e(static_cast<u8>((sel >> 4) % 3)) {}
};

// Where the reads of one input put what they found; both disks' readers
// fill the same fields.
struct outputs {
  u16 type = 0, code = 0, v0 = 0, v1 = 0;
  u8 n_ep = 0, s0 = 0, s1 = 0, b0 = 0, b1 = 0, b2 = 0, m = 0;
  u8 bytes[16] = {};
  u64 v = 0, seq = 0, arg = 0, ts = 0;
  i32 v2 = 0;
  vtd_blk_info bi = {};
  char text[512] = {};
};

void single_copy(uint8_t sel) {
  const pick p(sel);
  (void)vtd_hdr_check_checksum();
  u16 n = 0;
  (void)vtd_n_group_get(&n);
  static vtd_group_info info;
  (void)vtd_group_info_get(p.g, &info);
  outputs o;
  (void)vtd_group_binfo_read(p.g, &o.type, &o.n_ep);
  (void)vtd_group_stas_read(p.g, &o.s0, &o.s1);
  (void)vtd_group_eps_read(p.g, &o.b0, &o.b1, o.bytes, &o.b2, &o.v);
  (void)vtd_blk_info_get(p.g, p.e, &o.bi);
  (void)vtd_blk_timestamp_read(p.g, p.e, &o.ts);
  (void)vtd_blk_req_cmd_read(p.g, p.e, &o.seq, &o.code, &o.arg, &o.b0, &o.b1, o.bytes);
  (void)vtd_blk_res_cmd_read(p.g, p.e, &o.v0, &o.v1, &o.v2, &o.v);
  (void)vtd_blk_master_ep_read(p.g, p.e, &o.m);
  (void)vtd_blk_crash_over_read(p.g, p.e, &o.m);
}

void multi_copy(uint8_t sel) {
  const pick p(sel);
  // The set's group read takes its endpoint count from the caller: from
  // the input, not from what the last input left.
  static vtd_group_info info;
  std::memset(&info, 0, sizeof info);
  info.n_ep = static_cast<u8>((sel >> 2) & 3);
  (void)vtd3_group_info_get(p.g, &info);
  outputs o;
  // Only the lenient form: the strict one is the start-up check, which
  // stops the process by design when the copies disagree or the record is
  // bad, as hostile bytes make them.
  (void)vtd3_group_binfo_read(p.g, &o.type, &o.n_ep, 0);
  (void)vtd3_group_stas_read(p.g, &o.s0, &o.s1);
  (void)vtd3_group_eps_read(p.g, &o.b0, &o.b1, o.bytes, &o.b2, &o.v);
  (void)vtd3_blk_info_get(p.g, p.e, &o.bi);
  (void)vtd3_blk_timestamp_read(p.g, p.e, &o.ts, sel & 0x40);
  (void)vtd3_blk_req_cmd_read(p.g, p.e, &o.seq, &o.code, &o.arg, &o.b0, &o.b1, o.bytes, o.text);
  (void)vtd3_blk_res_cmd_read(p.g, p.e, &o.v0, &o.v1, &o.v2, &o.v);
  (void)vtd3_blk_master_ep_read(p.g, p.e, &o.m);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzz_make_tmpdir("fuzz_vtd");
  g_os_fio.sleep_ms = no_sleep;
  // The single-copy disk, alone in its directory.
  const std::string sdir = dir + "/single";
  if (::mkdir(sdir.c_str(), 0755) != 0) std::abort();
  g_single = sdir + "/vtd.asm";
  const auto d = dcrfx::desc(4099, 125);
  if (!dcrfx::pwrite_at(g_single, 0, d.data(), d.size(), 32u << 20)) std::abort();
  // The three copies of the set and their engine.
  vtd3_io_obj slots[N_COPY];
  for (int i = 0; i < N_COPY; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/c%d.asm", i);
    const std::string p = dir + name;
    if (!dcrfx::pwrite_at(p, 0, nullptr, 0, 1u << 20)) std::abort();
    const os_handle h = os_file_open_real(p.c_str(), 4, 0, 0);
    if (h < 0) std::abort();
    g_copy_fd[i] = h;
    vtd3_io_obj_init(&slots[i]);
    vtd3_io_obj_info_set(&slots[i], 0, static_cast<u16>(i), h, -1, VTD3_DCRV_OK, p.c_str(), 0);
  }
  if (vtd3_sys_engine_start(slots, N_COPY, 1u << 20, 8, 0) != 0) std::abort();
  g_vtd_sys.allow_minority = 1;
  g_vtd3_io_inline = true;
  if (vtd_sys_open(g_single.c_str(), 0) != 0) std::abort();
  g_os_fio.pread = fake_pread;
  g_os_fio.pwrite = null_pwrite;
  g_os_fio.fdatasync = null_sync;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 + N_COPY * CHUNKS * BLK) return 0;
  std::memcpy(g_buf, data + 1, size - 1);
  g_each = (size - 1) / N_COPY;
  if ((data[0] & 0x80) != 0) {
    single_copy(data[0]);
  } else {
    multi_copy(data[0]);
    // Every transfer ran in this thread: nothing is left pending.
    for (int i = 0; i < N_COPY; ++i)
      if (g_vtd_sys.copies[i].pending != 0) std::abort();
  }
  return 0;
}
