// The reliable-UDP datagram forms and the Kerberos service name as a host
// program meets them, from the public headers alone: every header and
// connect reply written into a room of exactly its size reads back through
// its reader; a window's acknowledgement names the blocks still missing;
// the service name keeps to its 266 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/auth.h"
#include "qz/vioudp.h"
#include "support/fenced_room.h"

TEST(TransportPublic, DatagramFormsReadBackInRoomsOfTheirSize) {
  struct {
    u8 type;
    u32 seq, tc;
    std::vector<u8> block;
  } cases[] = {{VIOUDP_ACK, 0, 0, {}}, {VIOUDP_DETECT, 0xFFFFFFFFu, 1, {}}, {VIOUDP_DATA, 7, 0x80000000u, {1, 2}},
               {VIOUDP_DATA, 123456, 99, std::vector<u8>(VIOUDP_BLOCK, 0x5A)}};
  for (const auto& c : cases) {
    qz_test::fenced_room hdr(VIOUDP_CTL_SIZE);
    EXPECT_EQ(vioudp_init_hdr(hdr.bytes(), c.type, c.seq, c.tc), u32{VIOUDP_CTL_SIZE});
    EXPECT_EQ(vioudp_hdr_get_type(hdr.bytes()), c.type);
    EXPECT_EQ(vioudp_hdr_get_seq(hdr.bytes()), c.seq);
    EXPECT_EQ(vioudp_hdr_get_tc(hdr.bytes()), c.tc);
    qz_test::fenced_room dgram(VIOUDP_HDR_SIZE + c.block.size());
    vioudp_hdr_set_type(dgram.bytes(), c.type);
    vioudp_hdr_set_tc(dgram.bytes(), c.tc);
    vioudp_hdr_set_len(dgram.bytes(), static_cast<u32>(c.block.size()));
    EXPECT_EQ(vioudp_init_send(c.block.data(), static_cast<u32>(c.block.size()), c.seq, dgram.bytes()),
              VIOUDP_HDR_SIZE + c.block.size());
    EXPECT_EQ(vioudp_hdr_get_seq(dgram.bytes()), c.seq);
    EXPECT_EQ(vioudp_hdr_get_len(dgram.bytes()), c.block.size());
    EXPECT_EQ(std::vector<u8>(dgram.bytes() + VIOUDP_HDR_SIZE, dgram.bytes() + dgram.size()), c.block);
    EXPECT_TRUE(hdr.untouched() && dgram.untouched());
  }
  qz_test::fenced_room disconn(VIOUDP_CTL_SIZE);
  EXPECT_EQ(vioudp_init_disconn(disconn.bytes()), u32{VIOUDP_CTL_SIZE});
  EXPECT_EQ(vioudp_hdr_get_type(disconn.bytes()), VIOUDP_DISCONN);
}

// A connect reply comes back with its values, a refusal with its code;
// a reply its reader would refuse is refused, and a short room is left
// alone.
TEST(TransportPublic, ConnectRepliesReadBackOrAreRefused) {
  struct {
    u8 mode, idle, window;
    i32 result;
    i32 parsed;
  } cases[] = {{VIOUDP_MODE_MULTI, 5, 32, 0, 0}, {VIOUDP_MODE_SINGLE, 60, 4, 7, 0}, {1, 15, 8, -2019, -2019},
               {0, 15, 8, 0, -1},                 {1, 4, 8, 0, -1},                  {1, 15, 33, 0, -1}};
  for (const auto& c : cases) {
    qz_test::fenced_room reply(VIOUDP_RES_SIZE);
    ASSERT_EQ(vioudp_build_res_conn(reply.bytes(), VIOUDP_RES_SIZE, c.mode, c.idle, c.window, c.result),
              u32{VIOUDP_RES_SIZE});
    u8 mode = 0, idle = 0, window = 0;
    EXPECT_EQ(vioudp_parse_res_conn(reply.bytes(), VIOUDP_RES_SIZE, &mode, &idle, &window), c.parsed);
    if (c.parsed == 0) {
      EXPECT_EQ(mode, c.mode);
      EXPECT_EQ(idle, c.idle);
      EXPECT_EQ(window, c.window);
    }
  }
  qz_test::fenced_room small(VIOUDP_RES_SIZE - 1);
  EXPECT_EQ(vioudp_build_res_conn(small.bytes(), VIOUDP_RES_SIZE - 1, 1, 15, 8, 0), 0u);
  EXPECT_TRUE(small.untouched());
}

// The acknowledgement of a window lists its first missing block and the
// distances of the others, in a room of 13 + their count bytes.
TEST(TransportPublic, WindowAcknowledgementNamesTheMissingBlocks) {
  vioudp_env w{};
  w.start = 3;
  w.last = 3 + 9;
  w.base = 1000;
  std::vector<u32> missing;
  for (u32 k = 0; k <= 9; k++) {
    w.flags[w.start + k] = (k % 3 == 1) ? 0 : 1;
    if (w.flags[w.start + k] == 0) missing.push_back(w.base + k);
  }
  qz_test::fenced_room ack(VIOUDP_HDR_SIZE + missing.size());
  ASSERT_EQ(vioudp_init_ack_multi(&w, ack.bytes(), 77, 5), VIOUDP_HDR_SIZE + missing.size());
  EXPECT_EQ(vioudp_hdr_get_type(ack.bytes()), VIOUDP_ACK);
  EXPECT_EQ(ack.bytes()[9], missing.size());
  u32 first = 0;
  std::memcpy(&first, ack.bytes() + 10, 4);
  EXPECT_EQ(first, missing[0]);
  for (size_t i = 1; i < missing.size(); i++) EXPECT_EQ(first + ack.bytes()[13 + i], missing[i]);
}

TEST(TransportPublic, ServiceNameKeepsToItsRoom) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    qz_test::fenced_room name(266);
    if (auth_get_service_name(host, name.chars()) == 1) {
      EXPECT_EQ(std::string(name.chars()).rfind("qzserver@", 0), 0u) << name.chars();
    }
    EXPECT_TRUE(name.untouched());
  }
  qz_test::fenced_room user(9);
  EXPECT_EQ(auth_get_cred_user_name(nullptr, 8, user.chars()), 0);
  auth_info_free(nullptr);
}
