// The string builder and text helpers as a host program meets them, from
// the public header alone: who frees each returned text, the serialised
// form read back bit for bit from a room of exactly its size, and the
// caller's rooms of the copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qz/container.h"
#include "support/counting_mem.h"
#include "support/fenced_room.h"

namespace {

// A builder holding the parts: appended, or each as an exactly sized
// chunk.
qzstr_builder* build(TestMem& mem, const std::vector<std::string>& parts, bool exact) {
  qzstr_builder* sb = qzstr_create(nullptr, mem.m(), 4);
  for (const std::string& p : parts) {
    const u32 n = static_cast<u32>(p.size());
    EXPECT_EQ(exact ? qzstr_node_append(nullptr, mem.m(), sb, p.data(), n, 0)
                    : qzstr_append_with_length(nullptr, mem.m(), sb, p.data(), n),
              0);
  }
  return sb;
}

}  // namespace

// Each text a builder call returns as the caller's is a block of its own:
// the host gives it back through the memory object, then frees the
// builder, and no block is given back twice.
TEST(ContainerPublic, ReturnedTextsAreTheCallersWhateverTheirContent) {
  struct {
    std::vector<std::string> parts;
    char ch;
    std::string doubled;
  } cases[] = {
      {{"it's"}, '\'', "it''s"},
      {{"plain"}, '\'', "plain"},
      {{"a\"b", "\"c"}, '"', "a\"\"b\"\"c"},
      {{"no", " quote", " here"}, '"', "no quote here"},
  };
  for (const auto& c : cases) {
    TestMem mem;
    qzstr_builder* sb = build(mem, c.parts, false);
    ASSERT_NE(sb, nullptr);
    u32 len = 0;
    char* dup = qzstr_dup_chr(nullptr, mem.m(), sb, c.ch, &len);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::string(dup, len), c.doubled);
    char* pre = qzstr_getstr_with_prefix(nullptr, mem.m(), sb, "> ", 2);
    ASSERT_NE(pre, nullptr);
    mem.obj.free(nullptr, mem.obj.ctx, dup);
    mem.obj.free(nullptr, mem.obj.ctx, pre);
    qzstr_free(nullptr, mem.m(), sb);
    EXPECT_TRUE(mem.live.empty()) << c.doubled;
  }
}

// The serialised form of any builder, written into a room of exactly the
// size it announces, reads back into the same text and the same form.
TEST(ContainerPublic, SerialisedFormComesBackBitForBit) {
  const std::vector<std::vector<std::string>> texts = {
      {}, {"x"}, {"abc", "defgh", std::string(3000, 'z')}, {std::string(1, '\0'), "tail\0x"}};
  for (bool exact : {false, true}) {
    for (const auto& parts : texts) {
      TestMem mem;
      qzstr_builder* sb = build(mem, parts, exact);
      std::string whole;
      for (const std::string& p : parts) whole += p;
      const u32 size = qzstr_enet_msg_encode_len(nullptr, sb);
      qz_test::fenced_room room(size);
      u32 off = 0;
      qzstr_enet_msg_encode(nullptr, room.bytes(), &off, sb);
      ASSERT_EQ(off, size);
      qzstr_builder* back = nullptr;
      u32 roff = 0;
      ASSERT_EQ(qzstr_enet_msg_decode(nullptr, mem.m(), room.bytes(), &roff, &back), 0);
      EXPECT_EQ(roff, size);
      const u32 len2 = qzstr_enet_msg_encode_len(nullptr, back);
      EXPECT_EQ(len2, size);
      std::vector<u8> again(len2);
      u32 off2 = 0;
      qzstr_enet_msg_encode(nullptr, again.data(), &off2, back);
      EXPECT_EQ(std::memcmp(again.data(), room.bytes(), size), 0);
      if (!whole.empty()) {
        qz_test::fenced_room text(whole.size() + 1);
        qzstr_getstr_without_memobj(nullptr, text.chars(), nullptr, back);
        EXPECT_EQ(std::string(text.chars(), whole.size()), whole);
        EXPECT_EQ(text.chars()[whole.size()], '\0');
      }
      qzstr_free(nullptr, mem.m(), back);
      qzstr_free(nullptr, mem.m(), sb);
      EXPECT_TRUE(mem.live.empty());
    }
  }
}

// A substring copy keeps to its n + 1 bytes; a caller's table buffer of
// the stated size holds its table.
TEST(ContainerPublic, CopiesKeepToTheRoomsTheHeaderStates) {
  const char* src = "hello, world";
  struct {
    i32 start, n;
    const char* want;
  } cases[] = {{1, 5, "hello"}, {-5, 5, "world"}, {1, 0, "hello, world"}, {8, 5, "world"}, {9, 5, nullptr}};
  for (const auto& c : cases) {
    const size_t n = c.n == 0 ? std::strlen(src) : static_cast<size_t>(c.n);
    qz_test::fenced_room out(n + 1);
    EXPECT_EQ(qz_substr(src, c.start, c.n, out.chars()), c.want ? 1 : 0) << c.start;
    if (c.want) {
      EXPECT_STREQ(out.chars(), c.want);
    }
  }
  for (u32 n : {1u, 100u, 5000u}) {
    qz_test::fenced_room table(hash_space_calc(qz_hash_find_prime(n)));
    hash_table* t = hash_create_ex(n, table.bytes());
    ASSERT_EQ(static_cast<void*>(t), static_cast<void*>(table.bytes()));
    EXPECT_EQ(t->n_cells, qz_hash_find_prime(n));
    qz_test::fenced_room fit(hash_space_calc(qz_hash_find_prime(n)));
    EXPECT_NE(hash_create_with_space2(fit.bytes(), n, fit.size()), nullptr);
  }
}
