// Parameter messages between nodes: the cluster check message and the
// session message encoded, then decoded on a catalogue whose rows moved
// (items applied by name, unknown names skipped), sizes equal to the
// bytes written, the halts of the process-wide decoders and the bounded
// walk of broken framing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_msg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "support/fenced_room.h"
#include "support/qzenv.h"

namespace {

using bytes = std::vector<u8>;

void put16(bytes& b, u16 v) {
  for (int i = 0; i < 2; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}
void put32(bytes& b, u32 v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<u8>(v >> (8 * i)));
}

// One tagged cluster-check item written by hand: a sender whose catalogue
// has `name` at row `sender_row`.
bytes check_item(u32 sender_row, const char* name, u8 tag, i32 value) {
  bytes b;
  put16(b, 0);
  put32(b, sender_row);
  for (const char* c = name;; c++) {
    b.push_back(static_cast<u8>(*c));
    if (*c == '\0') break;
  }
  b.push_back(tag);
  put32(b, static_cast<u32>(value));
  const u16 n = static_cast<u16>(b.size());
  std::memcpy(b.data(), &n, 2);
  return b;
}

bytes body_of(const std::vector<bytes>& items) {
  bytes b;
  put16(b, static_cast<u16>(items.size()));
  for (const auto& i : items)
    for (u8 c : i) b.push_back(c);
  return b;
}

struct Msg : ::testing::Test {
  IniGuard guard;
  qzenv env = qz_test::make_env();
  std::unique_ptr<ini_info> block;
  void SetUp() override {
    ini_set_default_value_low(&default_ini_info, 0, 0);
    ini_set_default_value_low(&global_ini_info, 0, 0);
    block.reset(new ini_info(default_ini_info));
  }
};

TEST_F(Msg, SessionItemSizesOfBothForms) {
  ini_set_value(INI_SORT_BUF_SIZE, 50);
  ini_set_sess_value(&env, block.get(), INI_SORT_BUF_SIZE, 100);
  const i32 rows[] = {static_cast<i32>(INI_SORT_BUF_SIZE)};
  bytes buf(64, 0xEE);
  u32 pos = 3;
  ASSERT_EQ(ini_esess_alloc_msg_encode(&env, buf.data(), &pos, block.get(), rows, 1, 1), 0);
  EXPECT_EQ(pos, 3u + 12u + 25u);
  EXPECT_EQ(ini_esess_alloc_msg_encode_len(&env, block.get(), rows, 1, 1), 37u);
  const u8 item[25] = {25, 0, 38, 0, 0, 0, 'S', 'O', 'R', 'T', '_', 'B', 'U', 'F', '_', 'S', 'I', 'Z', 'E', 0, 0,
                       100, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(buf.data() + 15, item, 25));
  pos = 0;
  ASSERT_EQ(ini_esess_alloc_msg_encode(&env, buf.data(), &pos, block.get(), rows, 1, 0), 0);
  EXPECT_EQ(pos, 22u);
  const u8 diff[10] = {10, 0, 38, 0, 0, 0, 100, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(buf.data() + 12, diff, 10));
  // Values equal to the process-wide ones: a bare header.
  ini_set_sess_value(&env, block.get(), INI_SORT_BUF_SIZE, 50);
  EXPECT_EQ(ini_esess_alloc_msg_encode_len(&env, block.get(), rows, 1, 0), 12u);
}

TEST_F(Msg, SessionMessageRoundTripAndSizes) {
  rt_memobj* obj = rt_memobj_vpool_create_ex(&env, "msgtest", RT_MEMOBJ_NO_PARENT, 1 << 16, __FILE__, __LINE__, 0);
  ASSERT_NE(obj, nullptr);
  u32 count = 0;
  const i32* rows = ini_esess_arr_init(&env, obj, &count);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(count, 321u);  // every session row but NO_USE_0 (1141)
  ini_set_sess_value(&env, block.get(), INI_SORT_BUF_SIZE, 1024);
  ini_set_sess_value_double(&env, block.get(), INI_SEL_RATE_EQU, 0.5);
  ini_set_sess_value_string(block.get(), INI_SQLTUNE_CATEGORY, "NIGHT");
  for (i32 full : {1, 0}) {
    const u32 len = ini_esess_alloc_msg_encode_len(&env, block.get(), rows, count, full);
    bytes buf(len + 8);
    u32 pos = 8;
    ASSERT_EQ(ini_esess_alloc_msg_encode(&env, buf.data(), &pos, block.get(), rows, count, full), 0);
    EXPECT_EQ(pos, len + 8) << full;
    std::unique_ptr<ini_info> other{new ini_info(default_ini_info)};
    u32 at = 8;
    ASSERT_EQ(ini_esess_alloc_msg_decode_low(&env, buf.data(), buf.size(), &at, other.get(), 1), 0);
    EXPECT_EQ(at, pos);
    EXPECT_EQ(ini_get_sess_value(other.get(), INI_SORT_BUF_SIZE), 1024);
    EXPECT_EQ(ini_get_sess_value_double(other.get(), INI_SEL_RATE_EQU), 0.5);
    EXPECT_STREQ(ini_get_sess_value_string(other.get(), INI_SQLTUNE_CATEGORY), "NIGHT");
    if (full == 0) {
      at = 8;
      EXPECT_EQ(ini_esess_alloc_msg_decode(&env, buf.data(), &at, other.get(), 0),
                EC_THE_OLD_VERSION_MESSAGE_IS_MISMATCHED);
      EXPECT_EQ(at, pos);  // moved past the message all the same
    }
  }
  rt_memobj_destroy(&env, obj);
}

TEST_F(Msg, ClusterCheckRoundTripOnAMovedCatalogue) {
  const u32 len = ini_dpc_encode_len(&env);
  bytes buf(len);
  ASSERT_EQ(ini_dpc_encode(&env, buf.data()), len);
  const u32 row0 = mpp_qzini_check_arr[0].index;
  const i32 was = ini_cur_int(row0);
  ini_set_value(row0, was == 0 ? 1 : 0);
  EXPECT_EQ(ini_dpc_decode(&env, buf.data()), len);
  EXPECT_EQ(ini_cur_int(row0), was);
  EXPECT_EQ(ini_dpc_decode_and_check(&env, buf.data()), len);

  // The sender has SORT_BUF_SIZE at row 5 and a row the receiver lacks.
  ini_set_value(INI_SORT_BUF_SIZE, 64);
  bytes body = body_of({check_item(5, "NOT_A_PARAMETER", 0, 1), check_item(5, "SORT_BUF_SIZE", 0, 777)});
  EXPECT_EQ(ini_dpc_decode_low(&env, body.data(), body.size(), false), static_cast<i32>(body.size()));
  EXPECT_EQ(ini_cur_int(INI_SORT_BUF_SIZE), 777);

  // DPC_2PC: the received low three bits of the local value pass.
  ini_set_value(INI_DPC_2PC, 9);
  bytes ok = body_of({check_item(INI_DPC_2PC, "DPC_2PC", 0, 1)});
  EXPECT_EQ(ini_dpc_decode_low(&env, ok.data(), ok.size(), true), static_cast<i32>(ok.size()));
  bytes bad = body_of({check_item(INI_DPC_2PC, "DPC_2PC", 0, 2)});
  EXPECT_DEATH(ini_dpc_decode_low(&env, bad.data(), bad.size(), true), "");
  bytes range = body_of({check_item(INI_SORT_BUF_SIZE, "SORT_BUF_SIZE", 0, -5)});
  EXPECT_DEATH(ini_dpc_decode_low(&env, range.data(), range.size(), false), "");
  bytes typed = body_of({check_item(INI_SORT_BUF_SIZE, "SORT_BUF_SIZE", 1, 5)});
  EXPECT_DEATH(ini_dpc_decode_low(&env, typed.data(), typed.size(), false), "");
}

TEST_F(Msg, BrokenFramingIsRefusedBeforeAnythingIsApplied) {
  ini_set_value(INI_SORT_BUF_SIZE, 64);
  bytes good = check_item(INI_SORT_BUF_SIZE, "SORT_BUF_SIZE", 0, 500);
  bytes body = body_of({good, good});
  body.pop_back();  // the second item runs past the end
  EXPECT_EQ(ini_dpc_decode_low(&env, body.data(), body.size(), false), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  EXPECT_EQ(ini_cur_int(INI_SORT_BUF_SIZE), 64);
  bytes zero = body_of({good});
  zero[2] = 0;  // an item length of 0
  zero[3] = 0;
  EXPECT_EQ(ini_dpc_decode_low(&env, zero.data(), zero.size(), false), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // A session message whose total passes the buffer.
  bytes msg;
  put32(msg, 40);
  put32(msg, 1);
  put32(msg, 0);
  u32 pos = 0;
  EXPECT_EQ(ini_esess_alloc_msg_decode_low(&env, msg.data(), msg.size(), &pos, block.get(), 1),
            EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
  // Difference items for a row that is not session-level or of the wrong
  // length are skipped.
  bytes d;
  put32(d, 0);
  put32(d, 0);
  put32(d, 2);
  put16(d, 10);
  put32(d, INI_PORT_NUM);
  put32(d, 1234);
  put16(d, 9);
  put32(d, INI_SORT_BUF_SIZE);
  for (u8 c : {1, 2, 3}) d.push_back(c);
  const u32 n = static_cast<u32>(d.size());
  std::memcpy(d.data(), &n, 4);
  const i32 before = ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE);
  pos = 0;
  EXPECT_EQ(ini_esess_alloc_msg_decode_low(&env, d.data(), d.size(), &pos, block.get(), 1), 0);
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_SORT_BUF_SIZE), before);
  EXPECT_EQ(ini_get_sess_value(block.get(), INI_PORT_NUM), ini_slot_get_int(qzini_alter_array_1[INI_PORT_NUM].def_slot));
}

// Every row's encoded index, tagged and not, in a room of exactly the size
// its measure gives, decodes back to that row (rows past the travelling
// ones by their name) and tag; an index past the catalogue encodes with no
// name and decodes as unknown.
TEST_F(Msg, EveryEncodedIndexFitsItsRoomAndDecodesBack) {
  for (u32 i = 0; i < INI_N_PARAS; ++i) {
    for (const u8 tag : {ini_para_type_arr[i], static_cast<u8>(255)}) {
      SCOPED_TRACE(std::to_string(i) + " tag " + std::to_string(tag));
      const u32 len = ini_index_encode_len(i, tag);
      qz_test::fenced_room room(len);
      ASSERT_EQ(ini_index_encode(i, tag, room.bytes()), len);
      i32 row = -2;
      u8 type = 0;
      ASSERT_EQ(ini_index_decode_ex(&env, room.bytes(), tag != 255, "test", &row, &type), len);
      EXPECT_EQ(row, ini_get_qzini_array_index(qzini_alter_array_1[i].name));
      EXPECT_EQ(type, tag);
    }
  }
  for (const u32 past : {static_cast<u32>(INI_N_PARAS), 5000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(past);
    ASSERT_EQ(ini_index_encode_len(past, 0), 6u);
    qz_test::fenced_room room(6);
    ASSERT_EQ(ini_index_encode(past, 0, room.bytes()), 6u);
    i32 row = 0;
    u8 type = 0;
    EXPECT_EQ(ini_index_decode_ex(&env, room.bytes(), 1, "test", &row, &type), 6u);
    EXPECT_EQ(row, -1);
  }
}

}  // namespace
