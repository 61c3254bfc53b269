// Message receiving: headers split across reads, several replies in one
// read, the length limit, large-message time-outs, heartbeats, damaged
// frames and their dump files, decompression rules, and the refusal of
// lengths that do not fit what arrived.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "frame_oracle.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/util.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

struct RecvLibs : ::testing::Environment {
  void SetUp() override {
    cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
  }
};
const auto* const g_libs = ::testing::AddGlobalTestEnvironment(new RecvLibs);

// A frame with a valid check byte (the header's XOR).
bytes checked(bytes m) {
  m.resize(64 + get_u32(m.data() + 6));
  m[19] = xor_check(m.data());
  return m;
}

struct RecvTest : ::testing::Test {
  PortPair pp;
  bytes area = bytes(COMM_MSG_RECV_CAP);
  u8* buf = area.data();
  u32 len = 0;
  i32 recv(i32 skip = 1) { return comm_msg_recv_low(&pp.env, &pp.b, &len, &buf, COMM_MSG_RECV_CAP, skip); }
  void TearDown() override {
    if (buf != area.data()) mem_free(&pp.env, buf);
  }
  int peer() { return port_fd(pp.a); }
};

TEST_F(RecvTest, HeaderInTwoReads) {
  bytes f = checked(make_msg(9, row_data(500, 2)));
  std::thread t([&] {
    write_raw(peer(), f.data(), 30);
    usleep(20000);
    write_raw(peer(), f.data() + 30, 34);
    usleep(20000);
    write_raw(peer(), f.data() + 64, 500);
  });
  EXPECT_EQ(recv(), 0);
  t.join();
  ASSERT_EQ(len, 564u);
  EXPECT_EQ(std::memcmp(buf, f.data(), 564), 0);
  EXPECT_EQ(pp.b.recv_count, 1);
  EXPECT_EQ(pp.b.recv_bytes, 564);
}

TEST_F(RecvTest, TwoRepliesInOneRead) {
  bytes one = checked(make_msg(9, bytes(10, 1)));
  bytes two = checked(make_msg(10, bytes(20, 2)));
  bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  write_raw(peer(), both.data(), both.size());
  EXPECT_EQ(recv(), EC_CONNECTION_EXCEPTION);
  write_raw(peer(), both.data(), both.size());
  EXPECT_EQ(comm_msg_mutil_recv(&pp.env, &pp.b, &len, &buf, COMM_MSG_RECV_CAP), 0);
  EXPECT_EQ(len, both.size());
  write_raw(peer(), both.data(), both.size());
  u32 count = 0;
  EXPECT_EQ(comm_msg_recv_with_memobj(&pp.env, nullptr, &pp.b, &len, &buf, COMM_MSG_RECV_CAP, &count), 0);
  EXPECT_EQ(count, 2u);
}

TEST_F(RecvTest, SecondMessageCompletedBehindTheFirst) {
  // The first read holds one whole message and half the next: the receive
  // completes the second (here into a heap buffer) and ends on its end.
  bytes one = checked(make_msg(9, bytes(10, 1)));
  bytes two = checked(make_msg(10, row_data(50000, 2)));
  bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  std::thread t([&] {
    write_raw(peer(), both.data(), 74 + 40);
    usleep(20000);
    write_raw(peer(), both.data() + 114, both.size() - 114);
  });
  EXPECT_EQ(comm_msg_mutil_recv(&pp.env, &pp.b, &len, &buf, COMM_MSG_RECV_CAP), 0);
  t.join();
  EXPECT_EQ(len, both.size());
  EXPECT_NE(buf, area.data());
  EXPECT_EQ(std::memcmp(buf, both.data(), both.size()), 0);
}

TEST_F(RecvTest, BodyLengthLimit) {
  // The largest body passes the check; the read then fails on the peer's
  // close.
  bytes h = make_msg(9, {});
  put_u32(h.data() + 6, COMM_MSG_MAX_BODY);
  write_raw(peer(), h.data(), 64);
  write_raw(peer(), h.data(), 10);
  shutdown(peer(), SHUT_WR);
  EXPECT_EQ(recv(), EC_CONNECTION_EXCEPTION);
  EXPECT_NE(pp.b.err_code, COMM_ERR_MSG_TOO_LONG);
  EXPECT_EQ(buf, area.data());  // the grown buffer was freed, the caller's put back

  PortPair p2;
  put_u32(h.data() + 6, COMM_MSG_MAX_BODY + 1);
  write_raw(port_fd(p2.a), h.data(), 64);
  u8* b2 = area.data();
  EXPECT_EQ(comm_msg_recv_low(&p2.env, &p2.b, &len, &b2, COMM_MSG_RECV_CAP, 1), EC_CONNECTION_EXCEPTION);
  EXPECT_EQ(p2.b.err_code, COMM_ERR_MSG_TOO_LONG);
  EXPECT_STREQ(p2.b.err_text, "msg too long to 536870849");
}

// A memory object that counts what the receive holds.
struct CountingMem {
  rt_memobj obj{};
  std::map<void*, u64> live;
  u64 held = 0, peak = 0, largest = 0, blocks = 0;
  int refuse_after = -1;  // blocks granted before every further one is refused (-1: none refused)
  CountingMem() {
    obj.alloc = [](qzenv*, void* ctx, uint64_t n, const char*, int32_t) -> void* {
      auto* m = static_cast<CountingMem*>(ctx);
      if (m->refuse_after >= 0 && m->blocks >= static_cast<u64>(m->refuse_after)) return nullptr;
      void* p = std::malloc(n);
      if (p == nullptr) return nullptr;
      m->live[p] = n;
      m->blocks += 1;
      m->held += n;
      m->peak = std::max(m->peak, m->held);
      m->largest = std::max(m->largest, static_cast<u64>(n));
      return p;
    };
    obj.free = [](qzenv*, void* ctx, void* p) -> int32_t {
      auto* m = static_cast<CountingMem*>(ctx);
      m->held -= m->live[p];
      m->live.erase(p);
      std::free(p);
      return 0;
    };
    obj.ctx = this;
  }
};

// A header's claim is not reserved before its bytes arrive: the buffer
// grows with them and takes the whole claim only once what arrived is a
// 32nd of it, so a peer that stalls after 100,000 bytes holds a few
// hundred KB, not what it claimed (half a gigabyte, 8 MiB), unless the
// claim was small enough (1 MB: 32 times the client's 32 KiB area) to be
// taken at once.
TEST_F(RecvTest, ClaimedBodyGrowsWithWhatArrives) {
  const bytes part = row_data(100000, 3);
  const u64 sent = 64 + part.size();
  struct {
    u32 claim;  // the header's body length
    u64 peak;   // the most the receive may hold at once
  } cases[] = {{0x1FFFFFC0u, 4 * sent}, {8u << 20, 4 * sent}, {1000000u, 64 + 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claim);
    PortPair pair;
    CountingMem mem;
    bytes h = make_msg(9, {});
    put_u32(h.data() + 6, c.claim);
    std::thread w([&] {
      write_raw(port_fd(pair.a), h.data(), 64);
      write_raw(port_fd(pair.a), part.data(), part.size());
    });
    pair.b.recv_deadline_usec = qz_get_usec_tick_count() + 200000;  // then the peer has stalled
    u8* b = area.data();
    EXPECT_EQ(comm_inet_msg_recv(&pair.env, &mem.obj, &pair.b, &len, &b, COMM_MSG_RECV_CAP, 6, 64), 0);
    w.join();
    EXPECT_EQ(b, area.data());
    EXPECT_LE(mem.peak, c.peak) << mem.largest;
    EXPECT_EQ(mem.held, 0u);
  }
}

// A message that arrives whole is read whole, into as few blocks as the
// growth allows: one of its size up to 32 times the area (the bytes in
// the area move once), else a doubling to a 32nd of it first.
TEST_F(RecvTest, WholeMessageMovesOutOfTheAreaOnce) {
  struct {
    u32 body;
    u64 blocks;  // blocks taken from the memory object
  } cases[] = {{1000000, 1}, {3000000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    PortPair pair;
    CountingMem mem;
    const bytes whole = checked(make_msg(9, row_data(c.body, 5)));
    std::thread t([&] { write_raw(port_fd(pair.a), whole.data(), whole.size()); });
    u8* b = area.data();
    ASSERT_EQ(comm_inet_msg_recv(&pair.env, &mem.obj, &pair.b, &len, &b, COMM_MSG_RECV_CAP, 6, 64), 1);
    t.join();
    ASSERT_EQ(len, whole.size());
    EXPECT_EQ(std::memcmp(b, whole.data(), whole.size()), 0);
    EXPECT_EQ(mem.held, whole.size());  // the last buffer only, of the message's size
    EXPECT_EQ(mem.blocks, c.blocks);
    mem.obj.free(nullptr, &mem, b);
  }
}

// A message whose buffer cannot grow is read to its end and dropped: the
// receive answers EC_OUT_OF_MEMORY (err_code COMM_ERR_MSG_DROPPED), holds
// nothing, gives the caller's buffer back untouched, and the next message
// on the link is read whole.  The growth is refused at its first step and
// after two that were granted (3 MB: doubling from 64 KiB).  A peer that
// goes before the rest arrives leaves the link out of step:
// EC_CONNECTION_EXCEPTION with err_code COMM_ERR_OUT_OF_MEMORY.  Before,
// both were a lost link (err_code 2008, the rest unread).
TEST_F(RecvTest, AMessageWithoutMemoryIsDroppedWhole) {
  struct {
    int granted;  // growth steps the memory object grants
    bool whole;   // the peer sends the whole message, then another
  } cases[] = {{0, true}, {2, true}, {0, false}, {2, false}};
  const bytes big = checked(make_msg(9, row_data(3000000, 7)));
  const bytes next = checked(make_msg(10, row_data(300, 8)));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granted << " granted, whole " << c.whole);
    PortPair pair;
    CountingMem mem;
    mem.refuse_after = c.granted;
    std::thread t([&] {
      write_raw(port_fd(pair.a), big.data(), c.whole ? big.size() : big.size() / 2);
      if (c.whole) write_raw(port_fd(pair.a), next.data(), next.size());
      else shutdown(port_fd(pair.a), SHUT_WR);
    });
    u8* b = area.data();
    u32 count = 0;
    const i32 rc = comm_msg_recv_with_memobj(&pair.env, &mem.obj, &pair.b, &len, &b, COMM_MSG_RECV_CAP, &count);
    EXPECT_EQ(b, area.data());
    EXPECT_EQ(mem.held, 0u);
    if (!c.whole) {
      t.join();
      EXPECT_EQ(rc, EC_CONNECTION_EXCEPTION);
      EXPECT_EQ(pair.b.err_code, COMM_ERR_OUT_OF_MEMORY);
      continue;
    }
    EXPECT_EQ(rc, EC_OUT_OF_MEMORY);
    EXPECT_EQ(pair.b.err_code, COMM_ERR_MSG_DROPPED);
    ASSERT_EQ(comm_msg_recv_with_memobj(&pair.env, &mem.obj, &pair.b, &len, &b, COMM_MSG_RECV_CAP, &count), 0);
    t.join();
    ASSERT_EQ(len, next.size());
    EXPECT_EQ(std::memcmp(b, next.data(), next.size()), 0);
  }
}

// The receive time-outs the large-message path sets, seen at setsockopt.
struct TimeoutSeam {
  static std::vector<u32>& seen() {
    static std::vector<u32> v;
    return v;
  }
  static int set(int fd, int level, int name, const void* v, socklen_t l) {
    if (level == SOL_SOCKET && name == SO_RCVTIMEO) {
      auto* tv = static_cast<const timeval*>(v);
      seen().push_back(static_cast<u32>(tv->tv_sec * 1000 + tv->tv_usec / 1000));
    }
    return ::setsockopt(fd, level, name, v, l);
  }
};

TEST_F(RecvTest, LargeMessagesGetLongerReceiveTimeouts) {
  SysfnGuard g;
  g_comm_sysfn.setsockopt = TimeoutSeam::set;
  pp.b.xfer_recv_timeout_ms = 5000;
  for (u32 body : {20u << 20, 100000u}) {
    TimeoutSeam::seen().clear();
    bytes f = checked(make_msg(9, row_data(body, body)));
    std::thread t([&] { write_raw(peer(), f.data(), f.size()); });
    ASSERT_EQ(recv(), 0);
    t.join();
    EXPECT_EQ(len, f.size());
    EXPECT_EQ(std::memcmp(buf, f.data(), f.size()), 0);
    std::vector<u32> want = body > 0x9FFFFF ? std::vector<u32>{20000, 5000} : std::vector<u32>{10000, 5000};
    EXPECT_EQ(TimeoutSeam::seen(), want) << body;
    mem_free(&pp.env, buf);
    buf = area.data();
  }
}

TEST_F(RecvTest, HeartbeatsAreSkippedWhenTheServerSendsThem) {
  pp.b.server_timeout_s = 3;
  bytes hb = checked(make_msg(269, bytes(8, 0)));
  bytes reply = checked(make_msg(77, bytes(30, 5)));
  bytes all = hb;
  all.insert(all.end(), reply.begin(), reply.end());
  write_raw(peer(), all.data(), all.size());
  ASSERT_EQ(recv(), 0);
  EXPECT_EQ(len, 94u);
  EXPECT_EQ(std::memcmp(buf, reply.data(), 94), 0);
  // Only heartbeats: receive again.
  std::thread t([&] {
    write_raw(peer(), hb.data(), hb.size());
    usleep(20000);
    write_raw(peer(), reply.data(), reply.size());
  });
  ASSERT_EQ(recv(), 0);
  t.join();
  EXPECT_EQ(comm_msg_cmd(buf), 77);
  // Without the setting a heartbeat is a reply like any other.
  pp.b.server_timeout_s = 0;
  write_raw(peer(), hb.data(), hb.size());
  ASSERT_EQ(recv(), 0);
  EXPECT_EQ(comm_msg_cmd(buf), 269);
}

TEST_F(RecvTest, BadCrcIsRefusedAndDumped) {
  TempDir dir("qzt_comm_");
  mkdir((dir.path + "/log").c_str(), 0755);
  mkdir((dir.path + "/work").c_str(), 0755);
  CwdGuard cwd;
  ASSERT_EQ(chdir((dir.path + "/work").c_str()), 0);
  pp.a.integrity_mode = COMM_CHECK_CRC;
  pp.b.integrity_mode = COMM_CHECK_CRC;
  bytes m = make_msg(9, row_data(200, 4));
  ASSERT_EQ(comm_msg_send(&pp.env, &pp.a, m.data(), 264), 0);
  ASSERT_EQ(recv(), 0);
  EXPECT_EQ(len, 264u);  // the trailer is gone from the length
  // The same frame with one body byte changed.
  bytes f = m;
  f.resize(268);
  u32 total = 264;
  comm_msg_set_crc(f.data(), &total);
  f[100] ^= 1;
  write_raw(peer(), f.data(), 268);
  EXPECT_EQ(recv(), EC_CONNECTION_EXCEPTION);
  std::string found;
  for (const char* n : {"log"}) {
    DIR* d = opendir((dir.path + "/" + n).c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind("comm_msg_", 0) == 0) found = dir.path + "/log/" + e->d_name;
    closedir(d);
  }
  ASSERT_FALSE(found.empty());
  std::string dumped = read_file(found);
  EXPECT_EQ(dumped, std::string(f.begin(), f.end()));  // header, body and trailer
  struct stat st;
  ASSERT_EQ(stat(found.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A CRC body too short for its trailer is damaged, not a length underflow.
  bytes tiny = make_msg(9, bytes(2, 0));
  write_raw(peer(), tiny.data(), 66);
  EXPECT_EQ(recv(), EC_CONNECTION_EXCEPTION);
}

TEST(RecvDump, PathRules) {
  TempDir dir("qzt_comm_");
  CwdGuard cwd;
  mkdir((dir.path + "/work").c_str(), 0755);
  ASSERT_EQ(chdir((dir.path + "/work").c_str()), 0);
  u8 data[4] = {1, 2, 3, 4};
  EXPECT_EQ(comm_msg_dump(data, 4), EC_FILE_OPEN_FAILURE);  // the directory is not created
  EXPECT_FALSE(path_exists(dir.path + "/log"));
  mkdir((dir.path + "/log").c_str(), 0755);
  EXPECT_EQ(comm_msg_dump(data, 4), 0);
}

// Frames built by hand for the receive rules of decompression.
bytes zlib_frame(u16 cmd, const bytes& body, u8 flag) {
  bytes c(compressBound(body.size()) + 8);
  uLongf n = c.size();
  compress(c.data(), &n, body.data(), body.size());
  bytes f = make_msg(cmd, {});
  f.resize(64);
  f[18] = flag;
  bytes len(4);
  put_u32(len.data(), static_cast<u32>(body.size()));
  f.insert(f.end(), len.begin(), len.end());
  f.insert(f.end(), c.begin(), c.begin() + static_cast<long>(n));
  put_u32(f.data() + 6, static_cast<u32>(f.size() - 64));
  f[19] = xor_check(f.data());
  return f;
}

TEST_F(RecvTest, ModeOneInflatesWhateverByte18Says) {
  pp.b.cpr_mode = COMM_CPR_ALL;
  pp.b.cpr_alg = COMM_CPR_ZLIB;
  bytes body = row_data(3000, 6);
  bytes f = zlib_frame(9, body, 0);
  write_raw(peer(), f.data(), f.size());
  ASSERT_EQ(recv(), 0);
  ASSERT_EQ(len, 3064u);
  EXPECT_EQ(std::memcmp(buf + 64, body.data(), 3000), 0);
  EXPECT_EQ(get_u32(buf + 6), 3000u);
  // Mode 2 looks at byte 18.
  pp.b.cpr_mode = COMM_CPR_LARGE_REMOTE;
  write_raw(peer(), f.data(), f.size());
  ASSERT_EQ(recv(), 0);
  EXPECT_EQ(len, f.size());
}

TEST_F(RecvTest, LargeInflatedReplyMovesToTheHeap) {
  pp.b.cpr_mode = COMM_CPR_ALL;
  pp.b.cpr_alg = COMM_CPR_ZLIB;
  bytes body(200000);
  for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<u8>(i % 251);
  bytes f = zlib_frame(9, body, 1);
  ASSERT_LT(f.size(), COMM_MSG_RECV_CAP);
  write_raw(peer(), f.data(), f.size());
  ASSERT_EQ(recv(), 0);
  EXPECT_NE(buf, area.data());  // the caller's own buffer was not freed (the sanitizer would say)
  ASSERT_EQ(len, 200064u);
  EXPECT_EQ(std::memcmp(buf + 64, body.data(), body.size()), 0);
  EXPECT_EQ(pp.b.cpr_buf, nullptr);  // a work buffer above 65280 bytes goes back
  EXPECT_EQ(pp.b.cpr_buf_cap, 0u);
}

TEST_F(RecvTest, LengthsThatDoNotFitAreRefused) {
  pp.b.cpr_mode = COMM_CPR_ALL;
  pp.b.cpr_alg = COMM_CPR_ZLIB;
  // A compressed body shorter than its length word.
  bytes f = make_msg(9, bytes(2, 0));
  f.resize(66);
  f[19] = xor_check(f.data());
  write_raw(peer(), f.data(), f.size());
  EXPECT_EQ(recv(), EC_MESSAGE_DECOMPRESS_ERROR);
  // A stated length larger than what inflates.
  bytes g = zlib_frame(9, row_data(1000, 1), 1);
  put_u32(g.data() + 64, 1500);
  g[19] = xor_check(g.data());
  write_raw(peer(), g.data(), g.size());
  EXPECT_EQ(recv(), EC_MESSAGE_DECOMPRESS_ERROR);
  // ... and a smaller one.
  put_u32(g.data() + 64, 999);
  write_raw(peer(), g.data(), g.size());
  EXPECT_EQ(recv(), EC_MESSAGE_DECOMPRESS_ERROR);

  // A cipher text shorter than the digest.
  pp.b.cpr_mode = COMM_CPR_OFF;
  pp.b.cipher_id = CYT_AES256_CBC;
  pp.b.digest_id = CYT_SHA256;
  pp.b.digest_len = 32;
  bytes e = make_msg(9, bytes(20, 3));
  e.resize(84);
  e[19] = xor_check(e.data());
  write_raw(peer(), e.data(), e.size());
  EXPECT_EQ(recv(), EC_MESSAGE_DECRYPT_ERROR);
  // A frame under another key: bad padding or a wrong digest.
  FrameSetup s{-1, true, true, 0};
  u8 key[64] = {1};
  frame_configure(&pp.a, s, key);
  bytes m = make_msg(9, row_data(100, 2));
  ASSERT_EQ(comm_msg_send(&pp.env, &pp.a, m.data(), 164), 0);
  EXPECT_EQ(recv(), EC_MESSAGE_DECRYPT_ERROR);
  // A check byte that does not match.
  pp.b.cipher_id = -1;
  bytes x = checked(make_msg(9, bytes(4, 0)));
  x[19] ^= 0xFF;
  write_raw(peer(), x.data(), x.size());
  EXPECT_EQ(recv(), EC_CONNECTION_EXCEPTION);
}

TEST_F(RecvTest, OldProtocolClientIsRefused) {
  bytes a = checked(make_msg(200, bytes(4, 0)));
  bytes both = a;
  both.insert(both.end(), a.begin(), a.end());
  write_raw(peer(), both.data(), both.size());
  EXPECT_EQ(comm_msg_mutil_recv(&pp.env, &pp.b, &len, &buf, COMM_MSG_RECV_CAP), EC_CONNECTION_EXCEPTION);
}

TEST_F(RecvTest, IncompleteBatchKeepsTheWholeMessagesUnderAOneShotTimeout) {
  bytes one = checked(make_msg(9, bytes(10, 1)));
  bytes two = checked(make_msg(9, bytes(100, 2)));
  bytes data = one;
  data.insert(data.end(), two.begin(), two.begin() + 80);
  write_raw(peer(), data.data(), data.size());
  shutdown(peer(), SHUT_WR);
  pp.b.xfer_recv_timeout_ms = 100;
  EXPECT_EQ(comm_msg_mutil_recv(&pp.env, &pp.b, &len, &buf, COMM_MSG_RECV_CAP), 0);
  EXPECT_EQ(len, 74u);
}

}  // namespace
