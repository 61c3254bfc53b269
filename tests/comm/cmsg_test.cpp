// Pipe messages over pipe pairs: the header's layout, the error reply, and
// the receive that grows the caller's buffer (which block is freed when is
// seen in the OS allocator's byte count), with headers from a hostile
// peer.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/os_var.h"
#include "qz/comm.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "support/os_mem_refused.h"
#include "support/qzenv.h"

namespace {

using bytes = std::vector<u8>;

// One side of the exchange: the library reads from `to_lib` and writes to
// `from_lib`; the test holds the other ends.
struct PipePair {
  int to_lib[2] = {-1, -1};
  int from_lib[2] = {-1, -1};
  os_pipe p{};
  PipePair() {
    EXPECT_EQ(pipe(to_lib), 0);
    EXPECT_EQ(pipe(from_lib), 0);
    fcntl(to_lib[1], F_SETPIPE_SZ, 1 << 20);
    p.rd = to_lib[0];
    p.wr = from_lib[1];
  }
  ~PipePair() {
    for (int fd : {to_lib[0], to_lib[1], from_lib[0], from_lib[1]})
      if (fd >= 0) close(fd);
  }
  void put(const bytes& b) const { ASSERT_EQ(write(to_lib[1], b.data(), b.size()), static_cast<ssize_t>(b.size())); }
  void close_writer() {
    close(to_lib[1]);
    to_lib[1] = -1;
  }
};

// A whole message of `total` bytes whose header says `data_len` (the
// total's by default) and whose data counts up.
bytes message(u32 total, i64 data_len = -1) {
  bytes m(total);
  u32 dl = data_len < 0 ? total - CMSG_HDR_SIZE : static_cast<u32>(data_len);
  cmsg_set_data_len(m.data(), dl);
  cmsg_set_retcode(m.data(), -7);
  for (u32 i = CMSG_HDR_SIZE; i < total; i++) m[i] = static_cast<u8>(i * 7);
  return m;
}

// Blocks of the memory facade are counted by the OS allocator only under
// its check mode.
struct MemCount {
  i32 saved = global_os_var.mem_check;
  MemCount() { global_os_var.mem_check = 1; }
  ~MemCount() { global_os_var.mem_check = saved; }
  static u64 now() { return os_mem_alloced(); }
};

TEST(CmsgTest, HeaderFieldsAtTheirOffsetsUnaligned) {
  u8 raw[CMSG_HDR_SIZE + 1];
  std::memset(raw, 0xEE, sizeof raw);
  u8* h = raw + 1;  // odd address: every field unaligned
  cmsg_set_retcode(h, -123456);
  cmsg_set_param_num(h, 0x1122);
  cmsg_set_ret_type(h, 0x3344);
  cmsg_set_ret_len(h, 0x5566);
  cmsg_set_ret_prec(h, 0x7788);
  cmsg_set_data_len(h, 0x99AABBCC);
  struct {
    u32 off;
    u64 want;
    u32 size;
  } cases[] = {{2, static_cast<u32>(-123456), 4}, {6, 0x1122, 2}, {8, 0x3344, 2},
               {10, 0x5566, 2},                    {12, 0x7788, 2}, {14, 0x99AABBCC, 4}};
  for (const auto& c : cases) {
    u64 v = 0;
    std::memcpy(&v, h + c.off, c.size);  // native order
    EXPECT_EQ(v, c.want) << "offset " << c.off;
  }
  EXPECT_EQ(raw[1], 0xEE);  // the users' field at 0 is left alone
  EXPECT_EQ(raw[2], 0xEE);
  EXPECT_EQ(cmsg_get_retcode(h), -123456);
  EXPECT_EQ(cmsg_get_param_num(h), 0x1122);
  EXPECT_EQ(cmsg_get_ret_type(h), 0x3344);
  EXPECT_EQ(cmsg_get_ret_len(h), 0x5566);
  EXPECT_EQ(cmsg_get_ret_prec(h), 0x7788);
  EXPECT_EQ(cmsg_get_data_len(h), 0x99AABBCCu);
}

TEST(CmsgTest, ErrorReplyIsAHeaderWithTheCodeAndNoData) {
  PipePair pp;
  u8 hdr[CMSG_HDR_SIZE];
  std::memset(hdr, 0x5A, sizeof hdr);
  ASSERT_EQ(cmsg_send_err_msg(&pp.p, hdr, -6007), 1);
  u8 got[64];
  ASSERT_EQ(read(pp.from_lib[0], got, sizeof got), CMSG_HDR_SIZE);
  EXPECT_EQ(cmsg_get_retcode(got), -6007);
  EXPECT_EQ(cmsg_get_data_len(got), 0u);
  EXPECT_EQ(got[0], 0x5A);
  EXPECT_EQ(cmsg_get_param_num(got), 0x5A5A);

  close(pp.from_lib[0]);  // no reader: the write fails
  pp.from_lib[0] = -1;
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(cmsg_send_err_msg(&pp.p, hdr, 1), 0);
}

// The three cases of the grown buffer: a header-only message, a long one
// into a new block (the first buffer kept), a longer one replacing that
// block (freed), then one that fits the grown block.
TEST(CmsgTest, ReceiveGrowsTheBufferAndFreesOnlyItsOwnBlocks) {
  MemCount mc;
  qzenv env = qz_test::make_env();
  PipePair pp;
  u8* first = static_cast<u8*>(mem_malloc_ex(&env, CMSG_FIRST_READ, __FILE__, __LINE__));
  ASSERT_NE(first, nullptr);
  u8* buf = first;
  u32 len = CMSG_FIRST_READ;

  bytes m0 = message(CMSG_HDR_SIZE);
  pp.put(m0);
  ASSERT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 5000), 1);
  EXPECT_EQ(buf, first);
  EXPECT_EQ(len, CMSG_FIRST_READ);
  EXPECT_EQ(cmsg_get_retcode(buf), -7);

  u64 base = MemCount::now();
  bytes m1 = message(10000);
  pp.put(m1);
  ASSERT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 5000), 1);
  EXPECT_NE(buf, first);
  EXPECT_EQ(len, 10000u);
  EXPECT_EQ(bytes(buf, buf + len), m1);
  u64 with_one = MemCount::now();
  EXPECT_GE(with_one, base + 10000);
  first[0] = 1;  // still ours (ASan sees a freed first buffer)

  bytes m2 = message(20000);
  pp.put(m2);
  ASSERT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 5000), 1);
  EXPECT_EQ(len, 20000u);
  EXPECT_EQ(bytes(buf, buf + len), m2);
  u64 with_two = MemCount::now();
  EXPECT_GE(with_two, base + 20000);
  EXPECT_LT(with_two, with_one + 20000);  // the 10,000-byte block went back

  u8* grown = buf;
  bytes m3 = message(15000);
  pp.put(m3);
  ASSERT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 5000), 1);
  EXPECT_EQ(buf, grown);
  EXPECT_EQ(len, 20000u);
  EXPECT_TRUE(std::equal(m3.begin(), m3.end(), buf));
  EXPECT_EQ(MemCount::now(), with_two);

  mem_free(&env, buf);
  mem_free(&env, first);
}

// Bad or missing input: 0, and the caller's cells untouched unless the
// longer block was already taken.
TEST(CmsgTest, ReceiveRefusesShortHeadersHugeLengthsAndSilence) {
  qzenv env = qz_test::make_env();
  struct Case {
    const char* name;
    bytes input;
    bool close_after;
    bool grows;  // the new block is in the cells already, for the caller to free
  } cases[] = {
      {"first read under 18 bytes", bytes(17, 0), true, false},
      {"data length above 0x20000000", message(CMSG_HDR_SIZE, 0x20000001), false, false},
      {"data length 0xFFFFFFFF (total would wrap)", message(CMSG_HDR_SIZE, 0xFFFFFFFF), false, false},
      {"rest of a long message never comes", message(CMSG_HDR_SIZE + 10, 5000), true, true},
      {"rest short of a fitting message", message(100, 500), true, false},
      {"nothing at all", bytes(), false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipePair pp;
    if (!c.input.empty()) pp.put(c.input);
    if (c.close_after) pp.close_writer();
    u8 own[CMSG_FIRST_READ];
    u8* buf = own;
    u32 len = sizeof own;
    EXPECT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 200), 0);
    if (c.grows) {
      EXPECT_NE(buf, own);
      EXPECT_EQ(len, 5018u);
      mem_free(&env, buf);
    } else {
      EXPECT_EQ(buf, own);
      EXPECT_EQ(len, CMSG_FIRST_READ);
    }
  }
  // A buffer smaller than a first read is never read past.
  PipePair pp;
  pp.put(message(CMSG_HDR_SIZE + 40));
  u8 small[CMSG_HDR_SIZE + 40];
  u8* buf = small;
  u32 len = sizeof small;
  EXPECT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 1000), 1);
  EXPECT_EQ(buf, small);
}

TEST(CmsgTest, NoMemoryForTheLongerBlockGivesZero) {
  qzenv env = qz_test::make_env();
  PipePair pp;
  pp.put(message(CMSG_HDR_SIZE + 100));
  u8 own[64];
  u8* buf = own;
  u32 len = sizeof own;
  {
    mem_test::OsMemRefused refused;
    EXPECT_EQ(cmsg_recv_buf(&env, &pp.p, &buf, &len, 1000), 0);
  }
  EXPECT_EQ(buf, own);
  EXPECT_EQ(len, 64u);
}

}  // namespace
