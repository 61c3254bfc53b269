// Feeds arbitrary bytes over a socketpair to the message receive.  The
// first seven bytes set the receiving port: integrity mode, compression
// mode and algorithm, message cipher, digest, heartbeat skipping and the
// receive buffer's size; the rest arrives as the peer's bytes, after which
// the peer closes.  Every reply the receive accepts must be a whole
// message whose header length matches what it delivered.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_msg_claims.h"
#include "fuzz_work_files.h"
#include "qz/comm.h"
#include "qz/crypto.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "support/qzenv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const u32 CIPHERS[] = {0xFFFFFFFFu, CYT_AES256_CBC, CYT_AES128_ECB, CYT_SM4_CBC};
const u32 DIGESTS[] = {0xFFFFFFFFu, CYT_SHA256, CYT_MD5};
const u32 DIGEST_LEN[] = {0, 32, 16};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
  cyt_sys_init(nullptr);
  // A working directory without "../log": damaged frames are not dumped.
  std::string work = fuzz_make_tmpdir("qzfuzz_comm") + "/work";
  mkdir(work.c_str(), 0700);
  if (chdir(work.c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  qzenv env = qz_test::make_env();
  comm_port p;
  comm_port_init(&p);
  qz_vio_setsocket(&p.vio, fds[0]);
  p.integrity_mode = static_cast<u8>(data[0] % 3);
  p.cpr_mode = static_cast<u16>(data[1] % 3);
  p.cpr_alg = static_cast<u8>(data[2] % 3);
  u32 c = data[3] % 4;
  p.cipher_id = c == 0 ? -1 : static_cast<i32>(CIPHERS[c]);
  u32 d = data[4] % 3;
  p.digest_id = d == 0 ? -1 : static_cast<i32>(DIGESTS[d]);
  p.digest_len = DIGEST_LEN[d];
  for (int i = 0; i < 64; i++) p.session_key[i] = static_cast<u8>(i * 7 + 1);
  p.server_timeout_s = data[5] & 1;
  u32 cap = data[6] & 0x80 ? COMM_MSG_RECV_CAP : 65u + (data[6] & 0x7F) * 64u;
  // The peer's bytes as they come: a header may claim far more than
  // follows, and the receive holds only about what arrived.
  const u8* bytes = data + 7;
  size_t n = size - 7;
  // The peer's bytes, then its close (inputs fit the socket buffer).
  while (n > 0) {
    ssize_t w = write(fds[1], bytes, n);
    if (w <= 0) break;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  close(fds[1]);
  u8* area = static_cast<u8*>(std::malloc(cap));
  for (int round = 0; round < 8; round++) {
    u8* buf = area;
    u32 len = 0;
    i32 r = comm_msg_recv_low(&env, &p, &len, &buf, cap, 1);
    if (r == 0) {
      check(len >= COMM_MSG_HDR_SIZE);
      check(fuzz_body_len(buf) == len - COMM_MSG_HDR_SIZE);
      volatile u8 last = buf[len - 1];  // every delivered byte is readable
      (void)last;
    }
    if (buf != area) mem_free(&env, buf);
    if (r != 0) break;
  }
  std::free(area);
  comm_server_disconnect_port(&p);
  comm_port_deinit(&env, &p);
  return 0;
}
