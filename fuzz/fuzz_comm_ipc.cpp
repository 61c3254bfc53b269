// Receives one message from an IPC port whose private segment (64 KiB
// here) is filled from the input: bytes 0..1 give the receive buffer's
// capacity, the rest is the segment's start (the remainder stays zero).
// A private semaphore is given before each receive, so the real wait runs.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/comm_ipc.h"
#include "qz/comm.h"
#include "qz/ipc.h"
#include "qz/mem.h"
#include "support/qzenv.h"

namespace {

constexpr u32 SEG = 65536;

u8* g_seg = nullptr;
// A port's IPC record, as a connect makes it: the link's objects and its
// shut mark.
comm_ipc_rec g_rec{};
ipc_info& g_info = g_rec.info;
qzenv g_env{};

void check(bool ok) {
  if (!ok) std::abort();
}

void remove_sema() {
  if (g_info.rd.id != -1) semctl(g_info.rd.id, 0, IPC_RMID);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_env = qz_test::make_env();
  g_seg = static_cast<u8*>(std::calloc(SEG, 1));
  ipc_info_init(&g_info);
  g_info.role = IPC_ROLE_CLIENT;
  g_info.size = static_cast<i32>(SEG);
  g_info.addr = g_seg;
  g_info.rd.id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  check(g_seg != nullptr && g_info.rd.id != -1);
  std::atexit(remove_sema);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const u32 cap = static_cast<u32>(data[0] | (data[1] << 8));
  const size_t n = size - 2 < SEG ? size - 2 : SEG;
  std::memset(g_seg, 0, 64);
  std::memcpy(g_seg, data + 2, n);

  comm_port port;
  comm_port_init_low(&port, VIO_KIND_TCP);
  port.ipc = &g_rec;
  port.vio.kind = VIO_KIND_IPC;
  check(ipc_sema_v(&g_info.rd) == 1);

  u8* own = static_cast<u8*>(std::malloc(cap == 0 ? 1 : cap));
  check(own != nullptr);
  u8* buf = own;
  u32 len = 0;
  const i32 r = comm_ipc_msg_recv(&g_env, nullptr, &port, &len, &buf, cap);
  if (r == 1) {
    check(len >= 64 && len <= SEG);
    check(std::memcmp(buf, g_seg, len) == 0);
    check((buf != own) == (len > cap));
  }
  if (buf != own) mem_free(&g_env, buf);
  std::free(own);
  port.ipc = nullptr;
  comm_port_deinit(&g_env, &port);
  return 0;
}
