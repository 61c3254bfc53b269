// Feeds arbitrary bytes through a pipe to the pipe-message receive.  The
// first byte picks the caller's buffer (the usual first buffer of 4,096
// bytes, or a short one); the rest is what the peer wrote before closing
// its end.  A message the receive accepts must lie whole in the buffer it
// hands back, as long as its header says.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qz/comm.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "support/qzenv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t INPUT_LIMIT = 1 << 16;
const u32 BUF_LENS[] = {CMSG_FIRST_READ, 17, 18, 64, 1000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > INPUT_LIMIT) return 0;
  // Lengths the receive accepts but the input cannot fill only cost a large
  // allocation per run (the unit tests cover growing); those above the
  // limit stay, as they are refused before any allocation.
  if (size - 1 >= CMSG_HDR_SIZE) {
    u32 dl = cmsg_get_data_len(data + 1);
    if (dl > INPUT_LIMIT && dl <= CMSG_DATA_LEN_MAX) return 0;
  }
  int fds[2];
  if (pipe(fds) != 0) return 0;
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  const u8* body = data + 1;
  size_t n = size - 1;
  bool wrote = n == 0 || write(fds[1], body, n) == static_cast<ssize_t>(n);
  close(fds[1]);
  if (!wrote) {
    close(fds[0]);
    return 0;
  }
  qzenv env = qz_test::make_env();
  os_pipe p{};
  p.rd = fds[0];
  p.wr = -1;
  static u8 own[CMSG_FIRST_READ];
  u32 own_len = BUF_LENS[data[0] % (sizeof BUF_LENS / sizeof BUF_LENS[0])];
  u8* buf = own;
  u32 len = own_len;
  i32 r = cmsg_recv_buf(&env, &p, &buf, &len, 50);
  check(r == 0 || r == 1);
  if (r == 1) {
    u32 total = cmsg_get_data_len(buf) + CMSG_HDR_SIZE;
    check(total <= len && total <= n);
    check(std::memcmp(buf, body, total) == 0);
  }
  if (buf != own) {
    check(len > own_len);
    mem_free(&env, buf);
  } else {
    check(len == own_len);
  }
  close(fds[0]);
  return 0;
}
