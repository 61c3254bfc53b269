// Message sending and receiving: every combination of compression,
// encryption and integrity mark against an independent decoder over
// socketpairs and loopback TCP, then the frame layouts one by one.
#include "frame_oracle.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "qz/util.h"

namespace {

// zlib, snappy and libcrypto loaded once for the whole program.
struct FrameLibs : ::testing::Environment {
  // GoogleTest runs this before the first test. A fatal failure here keeps the tests from running,
  // so none of them works with a missing cipher library.
  void SetUp() override {
    cpr_dll_init(CPR_LOAD_ZLIB | CPR_LOAD_SNAPPY);
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
  }
};
// The initialiser registers the environment before main starts the tests, and GoogleTest then owns
// and deletes the object. The pointer is there just to have something to initialise.
const auto* const g_libs = ::testing::AddGlobalTestEnvironment(new FrameLibs);

// Fills the 64 bytes once, on the first call, through the initialiser of a static local. The
// values are i * 37 + 11 modulo 256: 11, 48, 85 and so on, with k[7] = 270 - 256 = 14. The
// oracle's AES-256 uses the first 32 of them.
const u8* test_key() {
  static u8 k[64];
  static bool once = [] {
    for (int i = 0; i < 64; i++) k[i] = static_cast<u8>(i * 37 + 11);
    return true;
  }();
  (void)once;
  return k;
}

// A transport under test: two connected ports.
struct Link {
  virtual ~Link() = default;
  virtual comm_port* tx() = 0;
  virtual comm_port* rx() = 0;
  virtual qzenv* env() = 0;
};
struct PairLink : Link {
  PortPair pp;
  comm_port* tx() override { return &pp.a; }
  comm_port* rx() override { return &pp.b; }
  qzenv* env() override { return &pp.env; }
};
struct TcpLink : Link {
  TcpPair tp;
  comm_port* tx() override { return &tp.client; }
  comm_port* rx() override { return &tp.server; }
  qzenv* env() override { return &tp.env; }
};

// Sends eight messages over one connection: four sizes, each read once raw through the oracle and
// once through the layer's own receive. n runs from 0 to 7 and gives each message its own command
// and row data, so a leftover of an earlier one cannot pass for it. Keeping the connection also
// covers state that changes between frames.
void one_combination(Link& link, const FrameSetup& s) {
  const u8* key = test_key();
  frame_configure(link.tx(), s, key);
  frame_configure(link.rx(), s, key);
  int n = 0;
  // The sizes are a header alone, a small body, a total above the 8192-byte threshold of the
  // large-message mode, and a body longer than 16 bits can count.
  for (size_t size : {size_t{0}, size_t{100}, size_t{10000}, size_t{70000}}) {
    for (int way = 0; way < 2; way++, n++) {
      SCOPED_TRACE(testing::Message() << "size " << size << (way == 0 ? " raw" : " recv"));
      bytes msg = make_msg(static_cast<u16>(20 + n), row_data(size, static_cast<u32>(n)));
      // The send takes a writable buffer and may work in it, so the comparison needs a copy made
      // beforehand.
      const bytes original = msg;
      // Mode 2 turns into CRC mode after its first frame, so the mark is read from the sender
      // before each send. The receiver is set to match because the raw way reads past its port,
      // which then cannot follow the change by itself.
      const bool crc = link.tx()->integrity_mode == COMM_CHECK_CRC;
      link.rx()->integrity_mode = link.tx()->integrity_mode;
      i32 result = 0;
      // The send runs on its own thread because a frame of 70000 bytes may not fit the socket's
      // buffers. It could then block until this thread reads.
      std::thread t([&] { result = comm_msg_send(link.env(), link.tx(), msg.data(), static_cast<u32>(size + 64)); });
      std::string why;
      if (way == 0) {
        bytes frame = read_frame(port_fd(*link.rx()));
        // The join comes before any check: result is complete only after it, and a fatal check
        // that returned with the thread still joinable would end the program.
        t.join();
        ASSERT_EQ(result, 0);
        bytes got = frame_decode(frame, crc, s, key, &why);
        ASSERT_FALSE(got.empty()) << why;
        EXPECT_TRUE(same_message(original, got.data(), static_cast<u32>(got.size()), &why)) << why;
      } else {
        bytes area(COMM_MSG_RECV_CAP);
        u8* buf = area.data();
        u32 len = 0;
        i32 r = comm_msg_recv_low(link.env(), link.rx(), &len, &buf, COMM_MSG_RECV_CAP, 1);
        t.join();
        ASSERT_EQ(result, 0);
        ASSERT_EQ(r, 0) << link.rx()->err_text;
        EXPECT_TRUE(same_message(original, buf, len, &why)) << why;
        // The receive may put the message into a block of its own and repoint buf. That block
        // belongs to the caller; the vector's area must not be freed this way.
        if (buf != area.data()) mem_free(link.env(), buf);
      }
      // The caller's header keeps its body length after a trailer was added.
      EXPECT_EQ(get_u32(msg.data() + 6), size);
    }
  }
}

TEST(FrameMatrix, EveryCompressionCipherAndMarkOverBothTransports) {
  // 3 * 3 * 3 * 2 = 54 combinations with eight messages each. crypt 1 is the cipher alone and
  // crypt 2 the cipher with the digest, so a digest without a cipher is not among them.
  for (int cpr : {-1, 0, 1})
    for (int crypt : {0, 1, 2})
      for (int mark : {0, 1, 2})
        for (int tcp : {0, 1}) {
          FrameSetup s{cpr, crypt > 0, crypt > 1, mark};
          SCOPED_TRACE(testing::Message() << "cpr " << cpr << " crypt " << crypt << " mark " << mark
                                          << (tcp ? " tcp" : " pair"));
          if (tcp) {
            TcpLink l;
            one_combination(l, s);
          } else {
            PairLink l;
            one_combination(l, s);
          }
          // A fatal check inside one_combination leaves only that function. Without this test the
          // loops would go on with the next combination.
          if (HasFatalFailure()) return;
        }
}

// ---- layouts ---------------------------------------------------------------------------

struct FrameTest : ::testing::Test {
  PortPair pp;
  // Sends msg (total bytes) from a and returns the frame as it arrived.
  bytes send_and_read(bytes& msg, u32 total, i32* result) {
    *result = comm_msg_send(&pp.env, &pp.a, msg.data(), total);
    // Nothing is read after a failed send, as the read could wait for bytes that never come.
    // Sending and reading share one thread, so the frames here must fit the socket's buffer.
    if (*result != 0) return {};
    return read_frame(port_fd(pp.b));
  }
};

TEST_F(FrameTest, CompressedBodyLayout) {
  pp.a.cpr_mode = COMM_CPR_ALL;
  pp.a.cpr_alg = COMM_CPR_ZLIB;
  bytes body = row_data(5000, 3);
  bytes m = make_msg(33, body);
  i32 r;
  bytes f = send_and_read(m, 5064, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(f[18], 1);
  EXPECT_EQ(get_u32(f.data() + 64), 5000u);  // the uncompressed length at 64
  u32 clen = get_u32(f.data() + 6) - 4;      // the header counts the length word
  // The frame is 64 bytes of header, 4 of length word and clen of zlib data. The header's field
  // counts the last two, hence the 4 taken off above.
  EXPECT_EQ(f.size(), 68 + clen);
  bytes out(5000);
  uLongf n = 5000;
  ASSERT_EQ(uncompress(out.data(), &n, f.data() + 68, clen), Z_OK);
  EXPECT_EQ(out, body);
  // The mark covers the header as sent, with the compressed flag and the new length already in it.
  EXPECT_EQ(f[19], xor_check(f.data()));
  EXPECT_EQ(pp.a.send_count, 1);
  // The byte counter takes the compressed frame's size, not the 5064 bytes handed in.
  EXPECT_EQ(pp.a.send_bytes, static_cast<i64>(f.size()));
}

TEST_F(FrameTest, CrcTrailerIsLittleEndianOverTheHeaderWithTheLongerLength) {
  pp.a.integrity_mode = COMM_CHECK_CRC;
  bytes m = make_msg(40, row_data(300, 1));
  i32 r;
  bytes f = send_and_read(m, 364, &r);
  ASSERT_EQ(r, 0);
  // 64 + 300 bytes of message and 4 of trailer make 368. The length field becomes 304 before the
  // CRC is taken over the first 364 bytes, so a receiver can check the header just as it arrived.
  ASSERT_EQ(f.size(), 368u);
  EXPECT_EQ(get_u32(f.data() + 6), 304u);
  u32 crc = static_cast<u32>(crc32(0, f.data(), 364));
  EXPECT_EQ(f[364], crc & 0xFF);
  EXPECT_EQ(f[367], crc >> 24);
  EXPECT_EQ(get_u32(m.data() + 6), 300u);  // the caller's header is put back
  EXPECT_EQ(m[19], 0);                    // no check byte in CRC mode
}

TEST_F(FrameTest, CheckByteIsTheHeaderXorOrTheBodySum) {
  struct Case {
    u16 cmd;
    size_t body;
  };
  // 378 and 399 lie just outside the range of commands marked by the body sum, 379 and 398 are its
  // ends. The 300-byte body can carry the sum past one byte, where it wraps modulo 256, and the
  // empty body of 380 gives 0.
  for (Case c : {Case{7, 10}, Case{378, 10}, Case{379, 10}, Case{398, 300}, Case{399, 10}, Case{380, 0}}) {
    bytes m = make_msg(c.cmd, row_data(c.body, c.cmd));
    i32 r;
    bytes f = send_and_read(m, static_cast<u32>(64 + c.body), &r);
    ASSERT_EQ(r, 0);
    u8 want = xor_check(f.data());
    if (c.cmd >= 379 && c.cmd <= 398) {
      want = 0;
      for (size_t i = 0; i < c.body; i++) want = static_cast<u8>(want + f[64 + i]);
    }
    EXPECT_EQ(f[19], want) << c.cmd;
  }
}

TEST_F(FrameTest, ModeTwoCompressesOnlyLargeMessagesToRemotePeers) {
  pp.a.cpr_mode = COMM_CPR_LARGE_REMOTE;
  pp.a.cpr_alg = COMM_CPR_ZLIB;
  // The threshold counts the header: a total of 8192 stays plain, 8193 is compressed.
  for (u32 total : {8192u, 8193u}) {
    bytes m = make_msg(5, row_data(total - 64, total));
    // A leftover value in the flag byte must be overwritten by 0 or 1 and not sent on.
    m[18] = 7;
    i32 r;
    bytes f = send_and_read(m, total, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(f[18], total == 8193 ? 1 : 0) << total;
  }
  pp.a.vio.local = 1;
  bytes m = make_msg(5, row_data(9000, 1));
  i32 r;
  // 9064 bytes are above the threshold, but a local peer gets the message uncompressed.
  EXPECT_EQ(send_and_read(m, 9064, &r)[18], 0);
  // Integrity mode 2: a check byte first, a CRC trailer afterwards.
  pp.a.vio.local = 0;
  pp.a.cpr_mode = COMM_CPR_OFF;
  pp.a.integrity_mode = COMM_CHECK_BYTE_THEN_CRC;
  bytes a = make_msg(5, bytes(20, 1));
  bytes f1 = send_and_read(a, 84, &r);
  EXPECT_EQ(f1.size(), 84u);
  EXPECT_EQ(pp.a.integrity_mode, COMM_CHECK_CRC);
  // The same buffer is sent again: 84 bytes with the check byte, then 84 + 4 = 88 with the
  // trailer. This also needs the caller's header to be unchanged after the first send.
  bytes f2 = send_and_read(a, 84, &r);
  EXPECT_EQ(f2.size(), 88u);
}

// A compressed request (a login with its password) leaves no copy in the
// port's work buffer, with or without a message cipher after it.
TEST_F(FrameTest, TheCompressedCopyIsWipedOnceSent) {
  size_t packed = 0;  // the compressed frame's length, from the plain send
  // The plain run has to come first. It gives the compressed length, which cannot be read off the
  // second run's frame because encryption changes the size. Both bodies are the same, so one
  // length serves both.
  for (i32 cipher : {-1, 2050}) {
    SCOPED_TRACE(cipher);
    pp.a.cpr_mode = COMM_CPR_ALL;
    pp.a.cpr_alg = COMM_CPR_ZLIB;
    pp.a.cipher_id = cipher;
    bytes body(3000, 'p');
    bytes m = make_msg(1, body);
    i32 r;
    bytes f = send_and_read(m, 3064, &r);
    ASSERT_EQ(r, 0);
    if (cipher == -1) packed = f.size();
    ASSERT_NE(pp.a.cpr_buf, nullptr);
    ASSERT_GT(packed, 68u);
    // The length word and the compressed bytes behind the 64-byte header must be zero. The buffer
    // itself stays with the port after the send, which is why it can still be looked at.
    EXPECT_EQ(bytes(pp.a.cpr_buf + 64, pp.a.cpr_buf + packed), bytes(packed - 64, 0));
  }
}

TEST_F(FrameTest, UnknownAlgorithmFailsOnlyWhenConsulted) {
  pp.a.cpr_alg = 2;
  pp.a.cpr_mode = COMM_CPR_ALL;
  bytes m = make_msg(5, bytes(100, 2));
  // Mode 1 compresses regardless of size, so even 164 bytes reach the unknown algorithm and the
  // send fails.
  EXPECT_EQ(comm_msg_send(&pp.env, &pp.a, m.data(), 164), EC_MESSAGE_COMPRESS_ERROR);
  bytes h = make_msg(5, {});
  i32 r;
  bytes f = send_and_read(h, 64, &r);  // a header-only message is not compressed
  EXPECT_EQ(r, 0);
  EXPECT_EQ(f[18], 0);
  pp.a.cpr_mode = COMM_CPR_LARGE_REMOTE;
  bytes big = make_msg(5, bytes(9000, 2));
  EXPECT_EQ(comm_msg_send(&pp.env, &pp.a, big.data(), 9064), EC_MESSAGE_COMPRESS_ERROR);
  f = send_and_read(m, 164, &r);  // below the threshold the algorithm is never asked
  EXPECT_EQ(r, 0);
  EXPECT_EQ(f.size(), 164u);
  u8* out = nullptr;
  u32 out_len = 0;
  EXPECT_EQ(comm_msg_try_cpr(&pp.env, &pp.a, m.data(), 164, &out, &out_len), COMM_NOT_COMPRESSED);
  // The host's no-compression flag leaves byte 18 alone.
  qzenv host = qz_test::make_env();
  host.flags = COMM_ENV_NO_MSG_CPR;
  // Elsewhere a message that is not compressed has its flag set to 0. A value of 9 shows whether
  // this path writes the byte at all.
  m[18] = 9;
  EXPECT_EQ(comm_msg_try_cpr(&host, &pp.a, m.data(), 164, &out, &out_len), COMM_NOT_COMPRESSED);
  EXPECT_EQ(m[18], 9);
}

TEST_F(FrameTest, BatchInCrcModeCarriesNoMark) {
  pp.a.integrity_mode = COMM_CHECK_CRC;
  bytes one = make_msg(5, bytes(10, 1));
  bytes two = make_msg(6, bytes(20, 2));
  // make_msg leaves four bytes after each message. They are cut off so that the second header
  // follows the first body directly, at 64 + 10 = 74; the resize puts four back at the end of the
  // whole batch.
  bytes batch(one.begin(), one.end() - 4);
  batch.insert(batch.end(), two.begin(), two.end() - 4);
  batch.resize(batch.size() + 4);
  i32 r = comm_msg_send(&pp.env, &pp.a, batch.data(), 74 + 84);
  ASSERT_EQ(r, 0);
  bytes got = read_raw(port_fd(pp.b), 158);
  EXPECT_EQ(got.size(), 158u);
  EXPECT_EQ(got[19], 0);
  // A trailer would have raised the first length to 14 and the total to 162. Both stay as they
  // were, and byte 19 stays 0.
  EXPECT_EQ(get_u32(got.data() + 6), 10u);
  // Check-byte mode marks every message of the batch.
  pp.a.integrity_mode = COMM_CHECK_BYTE;
  ASSERT_EQ(comm_msg_send(&pp.env, &pp.a, batch.data(), 158), 0);
  got = read_raw(port_fd(pp.b), 158);
  EXPECT_EQ(got[19], xor_check(got.data()));
  EXPECT_EQ(got[74 + 19], xor_check(got.data() + 74));
  u32 count = 0;
  // The receiving check walks the batch by the header lengths, 74 and then 84 bytes, and reports
  // how many messages it found.
  EXPECT_EQ(comm_msg_recv_check_crc(got.data(), 158, 0, &pp.b, &count), 1);
  EXPECT_EQ(count, 2u);
}

TEST_F(FrameTest, DigestCoversTheCompressedBodyWithItsLengthWord) {
  const u8* key = test_key();
  FrameSetup s{0, true, true, 0};
  frame_configure(&pp.a, s, key);
  bytes m = make_msg(5, row_data(3000, 9));
  i32 r;
  bytes f = send_and_read(m, 3064, &r);
  ASSERT_EQ(r, 0);
  u32 len = get_u32(f.data() + 6);
  bytes plain(len + 32);
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, key, frame_iv());
  // The last 32 bytes are the digest and not cipher text, so they are left out of the decryption.
  EVP_DecryptUpdate(c, plain.data(), &n1, f.data() + 64, static_cast<int>(len - 32));
  ASSERT_EQ(EVP_DecryptFinal_ex(c, plain.data() + n1, &n2), 1);
  EVP_CIPHER_CTX_free(c);
  plain.resize(static_cast<size_t>(n1 + n2));
  // The decrypted text starts with the uncompressed length, which shows that compression comes
  // before encryption.
  EXPECT_EQ(get_u32(plain.data()), 3000u);
  u8 md[32];
  unsigned int mdl = 0;
  EVP_Digest(plain.data(), plain.size(), md, &mdl, EVP_sha256(), nullptr);
  EXPECT_EQ(std::memcmp(md, f.data() + 64 + len - 32, 32), 0);
  // A failed transport send counts 100.
  comm_server_disconnect_port(&pp.b);
  // Writing to a closed peer raises SIGPIPE, which would end the program. Ignored, it leaves the
  // send to fail with an error; the setting applies to the whole process and is not put back.
  signal(SIGPIPE, SIG_IGN);
  bytes again = make_msg(5, bytes(10, 1));
  EXPECT_EQ(comm_msg_send(&pp.env, &pp.a, again.data(), 74), EC_CONNECTION_EXCEPTION);
  // One for the successful send above and 100 for the failed one.
  EXPECT_EQ(pp.a.send_count, 101);
}

TEST_F(FrameTest, RioAndSimpleSends) {
  pp.a.integrity_mode = COMM_CHECK_CRC;
  pp.a.cpr_mode = COMM_CPR_ALL;
  pp.a.cpr_alg = COMM_CPR_ZLIB;
  bytes m = make_msg(65, bytes(40, 3));
  m[18] = 1;
  u8 extra[5] = {9, 8, 7, 6, 5};
  ASSERT_EQ(comm_msg_send_rio(&pp.env, &pp.a, m.data(), 104, extra, 5), 0);
  bytes got = read_raw(port_fd(pp.b), 109);
  ASSERT_EQ(got.size(), 109u);
  // This send uses neither the port's compression nor its CRC mode: the flag is cleared, the mark
  // is a check byte, and the 104 + 5 bytes go out with no trailer.
  EXPECT_EQ(got[18], 0);
  EXPECT_EQ(got[19], xor_check(got.data()));
  EXPECT_EQ(std::memcmp(got.data() + 104, extra, 5), 0);
  // The simple send returns 1 for success and 0 for failure, the reverse of comm_msg_send, where 0
  // is success.
  EXPECT_EQ(comm_msg_send_simple(&pp.a, m.data(), 104), 1);
  EXPECT_EQ(read_raw(port_fd(pp.b), 104).size(), 104u);
  EXPECT_EQ(comm_msg_tail_len_get(&pp.a), 4u);
  comm_server_disconnect_port(&pp.a);
  EXPECT_EQ(comm_msg_send_simple(&pp.a, m.data(), 104), 0);
  EXPECT_EQ(comm_msg_send_rio(&pp.env, &pp.a, m.data(), 104, nullptr, 0), EC_CONNECTION_EXCEPTION);
}

TEST(FrameBuffers, WorkBufferSizeRule) {
  qzenv env = qz_test::make_env();
  u8* b = nullptr;
  u32 cap = 0;
  ASSERT_NE(comm_alloc_msg_buf(&env, &b, &cap, 100), nullptr);
  EXPECT_EQ(cap, 32640u);  // 32644 bytes taken
  u8* first = b;
  // 32636 + 4 = 32640 still fits the capacity. One byte more needs 32641 and takes a new buffer,
  // whose capacity is then the exact need, 32637, and so less than before.
  EXPECT_EQ(comm_alloc_msg_buf(&env, &b, &cap, 32636), first);  // kept: capacity >= need + 4
  EXPECT_EQ(comm_alloc_msg_buf(&env, &b, &cap, 32637), b);
  EXPECT_EQ(cap, 32637u);
  ASSERT_NE(comm_alloc_msg_buf(&env, &b, &cap, 70000), nullptr);
  EXPECT_EQ(cap, 70000u);
  b[70003] = 1;  // the four spare bytes exist
  EXPECT_EQ(comm_alloc_msg_buf(&env, &b, &cap, COMM_MSG_MAX + 1), nullptr);
  // A refused size also clears the caller's pointer and capacity. The old buffer cannot be used
  // after a failed call, and the next call starts as if for the first time.
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(cap, 0u);
  ASSERT_NE(comm_alloc_msg_buf(&env, &b, &cap, 40000), nullptr);
  EXPECT_EQ(cap, 40000u);  // a first buffer above 32639 takes its need
  mem_free(&env, b);
}

}  // namespace
