// The message format as a host program serving the protocol meets it,
// from the public header alone: descriptor entries and error records read
// back field by field in the layout the header states, each written into a
// room of exactly its size, and message-buffer values read back from the
// blocks they were spread over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qz/wire.h"
#include "support/fenced_room.h"

namespace {

// Little-endian reads over a byte range; ok turns false past its end.
struct le_reader {
  const u8* p;
  size_t left;
  bool ok = true;
  // The next n bytes, or NULL past the end.
  const u8* take(size_t n) {
    if (n > left) {
      ok = false;
      left = 0;
      return nullptr;
    }
    const u8* at = p;
    p += n;
    left -= n;
    return at;
  }
  u64 get(size_t n) {
    const u8* at = take(n);
    u64 v = 0;
    for (size_t i = 0; at != nullptr && i < n; i++) v |= static_cast<u64>(at[i]) << (8 * i);
    return v;
  }
  std::string text(size_t n) {
    const u8* at = take(n);
    return at != nullptr ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
  }
};

struct desc_case {
  bool column;
  u16 flags;
  const char* base_name;
  i32 with_enc;
};

}  // namespace

// Every entry reads back, field by field, in the order the header gives:
// texts, base name, LOB ids, then the encryption block.
TEST(WirePublic, DescriptorEntriesReadBackFieldByField) {
  const desc_case cases[] = {
      {true, 0x0000, nullptr, 1},  {true, 0x0002, "BASE", 1}, {true, 0x0200, "BASE", 1},
      {true, 0x1202, "BASE", 1},   {true, 0x1202, nullptr, 1}, {true, 0x1202, "BASE", 0},
      {false, 0x0008, nullptr, 1}, {false, 0x1210, nullptr, 1},
  };
  msg_type_rec blob{12, 0, 0, 0, 0};
  for (const desc_case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.column ? "column" : "parameter") << " flags " << c.flags);
    msg_desc_in in{};
    in.type = &blob;
    in.type_name = "BLOB";
    in.nullable = 1;
    in.flags = c.flags;
    in.name = "COLUMN_1";
    in.base_name = c.base_name;
    in.tab_name = "TAB";
    in.sch_name = "SCH";
    in.svr_value = 0;
    in.param_mode = c.column ? 1 : 2;
    in.table_id = 0x01020304;
    in.col_id = -7;
    in.key_id = 77;
    in.key_name = "KEY";
    in.search_flag = 1;
    const bool lob = c.column && (c.flags & 0x0002) != 0;
    const bool fenc = c.with_enc != 0 && (c.flags & 0x0200) != 0;
    const bool search = fenc && (c.flags & 0x1000) != 0;
    const bool base = c.column && c.base_name != nullptr;
    const size_t size = 32 + 8 + 4 + 3 + 3 + (base ? 2 + 4 : 0) + (lob ? 6 : 0) + (fenc ? 4 + 2 + 3 : 0) + search;
    qz_test::fenced_room room(size);
    u32 off = 0;
    if (c.column)
      msg_fill_col_desc_by_pln(room.bytes(), &off, &in, 1, 0, 0, 0, c.with_enc);
    else
      msg_fill_para_desc(room.bytes(), &off, &in, 0, 0, 0, c.with_enc);
    ASSERT_EQ(off, size);
    le_reader r{room.bytes(), size};
    EXPECT_EQ(r.get(4), 12u);
    EXPECT_EQ(r.get(4), 0x7FFFFFFFu);
    EXPECT_EQ(r.get(4), 0u);
    EXPECT_EQ(r.get(4), 1u);
    EXPECT_EQ(r.get(2), c.with_enc ? c.flags : c.flags & ~0x1200u);
    EXPECT_EQ(r.get(4), 0u);
    EXPECT_EQ(r.get(2), c.column ? 1u : 2u);
    size_t lens[4];
    for (size_t& n : lens) n = r.get(2);
    EXPECT_EQ(r.text(lens[0]), "COLUMN_1");
    EXPECT_EQ(r.text(lens[1]), "BLOB");
    EXPECT_EQ(r.text(lens[2]), "TAB");
    EXPECT_EQ(r.text(lens[3]), "SCH");
    if (base) {
      EXPECT_EQ(r.text(r.get(2)), "BASE");
    }
    if (lob) {
      EXPECT_EQ(r.get(4), 0x01020304u);
      EXPECT_EQ(static_cast<i16>(r.get(2)), -7);
    }
    if (fenc) {
      EXPECT_EQ(static_cast<i32>(r.get(4)), 77);
      EXPECT_EQ(r.text(r.get(2)), "KEY");
      if (search) {
        EXPECT_EQ(r.get(1), 1u);
      }
    }
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.left, 0u);
    EXPECT_TRUE(room.untouched());
  }
}

// The error record written into exactly its room reads back through the
// record reader, in a room of 2,049 bytes.
TEST(WirePublic, ErrorRecordsReadBackInTheirRooms) {
  struct {
    const char* t1;
    const char* t2;
    const char* t3;
    std::string message;
    bool raft;
  } cases[] = {
      {"", "", "", "", false},
      {"a", nullptr, "ccc", "no such table", false},
      {"x", "y", "z", std::string(2048, 'm'), false},
      {"x", "y", "z", std::string(3000, 'm'), false},
      {"", "", "", "lost", true},
      {"", "", "", std::string(1799, 'r'), true},
      {"", "", "", std::string(1800, 'r'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message.size() << (c.raft ? " with raft" : ""));
    auto len = [](const char* t) { return t ? std::strlen(t) : 0; };
    std::string want = c.message;
    if (c.raft && !want.empty() && want.size() < 1800) want = "[raft:65535, inst:3]" + want;
    const size_t size = MSG_HDR_SIZE + 16 + len(c.t1) + len(c.t2) + len(c.t3) + want.size();
    qz_test::fenced_room msg(size);
    std::memset(msg.bytes(), 0, MSG_HDR_SIZE);
    u32 end = c.raft ? msg_set_errmsg_with_raft_info(msg.bytes(), nullptr, c.t1, c.t2, c.t3, c.message.c_str(), -1, 3)
                     : msg_set_errmsg(msg.bytes(), nullptr, c.t1, c.t2, c.t3, c.message.c_str());
    ASSERT_EQ(end, size);
    const u32 body = end - MSG_HDR_SIZE;
    std::memcpy(msg.bytes() + MSG_HDR_LEN, &body, 4);
    qz_test::fenced_room dst(2049);
    EXPECT_EQ(nmsg_resp_get_err_msg(msg.bytes(), dst.chars()), dst.chars());
    EXPECT_EQ(std::string(dst.chars()), want.substr(0, 2048));
    EXPECT_TRUE(msg.untouched() && dst.untouched());
  }
}

// Values of every width and raw runs, written across block boundaries,
// come back in order from the used bytes of the blocks.
TEST(WirePublic, MessageBufferValuesComeBackFromItsBlocks) {
  auto buf = std::make_unique<msgbuf>();
  msgbuf_init(buf.get(), MSGBUF_KIND_POOL);
  std::vector<u8> want;
  auto expect_le = [&](u64 v, int width) {
    for (int i = 0; i < width; i++) want.push_back(static_cast<u8>(v >> (8 * i)));
  };
  u64 x = 0x9E3779B97F4A7C15ull;
  for (int round = 0; round < 40000; round++) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int width[] = {1, 2, 4, 8, (x & 1) ? 8 : 4};
    switch (round % 6) {
      case 0:
        msgbuf_write_1byte(buf.get(), static_cast<u8>(x));
        break;
      case 1:
        msgbuf_write_2bytes(buf.get(), static_cast<u16>(x));
        break;
      case 2:
        msgbuf_write_4bytes(buf.get(), static_cast<u32>(x));
        break;
      case 3:
        msgbuf_write_8bytes(buf.get(), x);
        break;
      case 4:
        msgbuf_write_lob_len(buf.get(), x, static_cast<i32>(x & 1));
        break;
      default: {
        std::vector<u8> run(x % 700);
        for (size_t i = 0; i < run.size(); i++) run[i] = static_cast<u8>(x >> (i % 56));
        msgbuf_write(buf.get(), run.data(), static_cast<u32>(run.size()));
        want.insert(want.end(), run.begin(), run.end());
        continue;
      }
    }
    expect_le(x, width[round % 6]);
  }
  ASSERT_EQ(buf->failed, 0);
  std::vector<u8> got;
  u32 blocks = 0;
  for (const msgbuf_blk* b = &buf->first_blk; b != nullptr; b = b->next, blocks++) {
    ASSERT_LE(b->used, b->capacity);
    got.insert(got.end(), b->data + (b == &buf->first_blk ? MSG_HDR_SIZE : 0), b->data + b->used);
  }
  EXPECT_GT(blocks, 2u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(buf->total_len, MSG_HDR_SIZE + want.size());
  msgbuf_set_nlen(buf.get());
  u32 body = 0;
  std::memcpy(&body, buf->first_blk.data + MSG_HDR_LEN, 4);
  EXPECT_EQ(body, want.size());
  msgbuf_free_tail(buf.get());
}
