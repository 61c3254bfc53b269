// Chunked string builder: growth by chunks, reuse of spare chunks, joining,
// cutting, quote doubling, exactly sized chunks and the serialised form.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mbs_test_util.h"
#include "pub/qzstr.h"
#include "qz/errcodes.h"
#include "support/qzstr_text.h"

using mbs_test::CountingObj;

namespace {

using qz_test::text_of;

std::vector<u64> capacities(const qzstr_builder* sb) {
  std::vector<u64> v;
  for (qzstr_chunk* c = sb->first; c; c = c->next) v.push_back(c->capacity);
  return v;
}

class Qzstr : public ::testing::Test {
 protected:
  void SetUp() override { mem.expect_file = "pub/qzstr"; }
  void TearDown() override {
    for (qzstr_builder* sb : made) qzstr_free(nullptr, obj(), sb);
    EXPECT_TRUE(mem.live.empty()) << mem.live.size() << " blocks left";
  }
  rt_memobj* obj() { return mem.get(); }
  qzstr_builder* create(u32 n) {
    qzstr_builder* sb = n ? qzstr_create(nullptr, obj(), n) : qzstr_create_empty(nullptr, obj());
    if (sb) made.push_back(sb);
    return sb;
  }
  i32 add(qzstr_builder* sb, const std::string& s) {
    return qzstr_append_with_length(nullptr, obj(), sb, s.data(), static_cast<u32>(s.size()));
  }
  i32 add_ex(qzstr_builder* sb, const std::string& s) {
    return qzstr_append_with_length_ex(nullptr, obj(), sb, s.data(), static_cast<u32>(s.size()));
  }
  CountingObj mem;
  std::vector<qzstr_builder*> made;
};

TEST_F(Qzstr, GrowsBySpillChunkAndJoinsIntoOne) {
  qzstr_builder* sb = create(4);
  ASSERT_NE(sb, nullptr);
  ASSERT_EQ(add(sb, "abcdefg"), 0);
  EXPECT_EQ(capacities(sb), (std::vector<u64>{4, 1027}));
  EXPECT_EQ(std::string(sb->first->text, 4), "abcd");
  EXPECT_STREQ(sb->current->text, "efg");
  EXPECT_EQ(sb->length, 7);
  EXPECT_EQ(sb->fill, 3u);

  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "abcdefg");
  EXPECT_EQ(capacities(sb), (std::vector<u64>{8}));
  EXPECT_EQ(mem.live.size(), 3u);  // header, one chunk record, one text
  // A whole one-chunk builder is returned as it is.
  int before = mem.allocs;
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "abcdefg");
  EXPECT_EQ(mem.allocs, before);
}

TEST_F(Qzstr, InitKeepsChunksAndReusesThemWithoutAllocating) {
  qzstr_builder* sb = create(4);
  ASSERT_EQ(add(sb, "abcdefg"), 0);
  qzstr_init(sb);
  EXPECT_EQ(sb->length, 0);
  EXPECT_EQ(text_of(sb), "");
  int before = mem.allocs;
  ASSERT_EQ(add(sb, "uvwxyz"), 0);
  EXPECT_EQ(mem.allocs, before);
  EXPECT_EQ(sb->current, sb->last);
  EXPECT_STREQ(sb->current->text, "yz");
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "uvwxyz");
}

TEST_F(Qzstr, RestExactlyFillingAChunkOpensTheNext) {
  // 4 + 1027 characters: the spill chunk is filled to its capacity and a
  // third chunk takes the (empty) rest and the terminator.
  qzstr_builder* sb = create(4);
  ASSERT_EQ(add(sb, "abcd" + std::string(1027, 'x')), 0);
  EXPECT_EQ(capacities(sb), (std::vector<u64>{4, 2051}));
  qzstr_init(sb);
  ASSERT_EQ(add(sb, std::string(4 + 2051, 'y')), 0);
  EXPECT_EQ(capacities(sb), (std::vector<u64>{4, 2051, 1024}));
  EXPECT_EQ(sb->fill, 0u);
  EXPECT_EQ(text_of(sb), std::string(4 + 2051, 'y'));
}

TEST_F(Qzstr, FixedGrowthUsesTheLastChunkCapacity) {
  struct Row {
    const char* text;
    std::vector<u64> caps;
    u32 fill;
  } rows[] = {
      {"abc", {4}, 3},
      {"abcd", {4, 4}, 0},  // the terminator needs a chunk of its own
      {"abcdefghij", {4, 4, 4}, 2},
      {"abcdefgh", {4, 4, 4}, 0},
  };
  for (const Row& r : rows) {
    qzstr_builder* sb = create(4);
    ASSERT_EQ(add_ex(sb, r.text), 0);
    EXPECT_EQ(capacities(sb), r.caps) << r.text;
    EXPECT_EQ(sb->fill, r.fill) << r.text;
    EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), r.text);
  }
  // Without any chunk there is no size to grow by.
  qzstr_builder* empty = create(0);
  EXPECT_EQ(add_ex(empty, "abc"), 0);
  EXPECT_EQ(empty->n_chunks, 0);
  EXPECT_EQ(qzstr_append_n_const_char_ex(nullptr, obj(), empty, 'x', 3), -503);
  EXPECT_EQ(qzstr_getstr(nullptr, obj(), empty), nullptr);
  // The plain append gives it a first chunk.
  ASSERT_EQ(qzstr_append_n_const_char(nullptr, obj(), empty, '-', 3), 0);
  EXPECT_EQ(capacities(empty), (std::vector<u64>{1027}));
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), empty), "---");
}

TEST_F(Qzstr, FailedAppendLeavesTheTextAsItWas) {
  qzstr_builder* sb = create(8);
  ASSERT_EQ(add(sb, "hello"), 0);
  mem.fail_after = mem.allocs;
  EXPECT_EQ(add(sb, "-world-wide"), -503);
  EXPECT_EQ(sb->length, 5);
  EXPECT_EQ(text_of(sb), "hello");
  EXPECT_STREQ(sb->current->text, "hello");
  // Fixed growth that gets some of its chunks keeps them as spare chunks.
  mem.fail_after = mem.allocs + 2;  // one chunk record and its text
  EXPECT_EQ(add_ex(sb, std::string(20, 'z')), -503);
  EXPECT_EQ(text_of(sb), "hello");
  mem.fail_after = -1;
  ASSERT_EQ(add(sb, "!!!"), 0);
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "hello!!!");
}

TEST_F(Qzstr, RefusesEmptyCapacityAndLengthPastTheLimit) {
  EXPECT_EQ(qzstr_create(nullptr, obj(), 0), nullptr);
  EXPECT_EQ(mem.allocs, 0);
  qzstr_builder* sb = create(16);
  ASSERT_EQ(add(sb, "ab"), 0);
  sb->length = INT_MAX - 1;  // as if the builder held 2 GiB
  EXPECT_EQ(add(sb, "cd"), -503);
  EXPECT_EQ(sb->fill, 2u);
  sb->length = 2;
  // Null and empty texts are ignored.
  EXPECT_EQ(qzstr_append(nullptr, obj(), sb, nullptr), 0);
  EXPECT_EQ(qzstr_append_with_length(nullptr, obj(), sb, "x", 0), 0);
  EXPECT_EQ(text_of(sb), "ab");
}

TEST_F(Qzstr, SingleQuotesAreDoubled) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"it's", "it''s"}, {"'", "''"}, {"'a''b'", "''a''''b''"}, {"plain", "plain"}, {"", ""}};
  for (const Row& r : rows) {
    qzstr_builder* sb = create(2);  // small chunks: pieces spill across them
    ASSERT_EQ(qzstr_append_with_process_single_quotes(nullptr, obj(), sb, r.in), 0);
    EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), r.out) << r.in;
  }
}

TEST_F(Qzstr, TruncatesFromEitherEnd) {
  qzstr_builder* sb = create(4);
  ASSERT_EQ(add(sb, "abcdefg"), 0);  // abcd | efg
  qzstr_trunc(sb, 2);
  EXPECT_EQ(text_of(sb), "abcde");
  qzstr_trunc(sb, 3);  // reaches back into the first chunk
  EXPECT_EQ(sb->current, sb->first);
  EXPECT_EQ(text_of(sb), "ab");
  EXPECT_STREQ(sb->first->text, "ab");
  ASSERT_EQ(add(sb, "XYZ"), 0);  // refills the first chunk, reuses the second
  EXPECT_EQ(capacities(sb).size(), 2u);
  EXPECT_EQ(text_of(sb), "abXYZ");
  qzstr_trunc(sb, 100);  // more than held: empty
  EXPECT_EQ(sb->length, 0);
  EXPECT_EQ(text_of(sb), "");

  qzstr_builder* one = create(16);
  ASSERT_EQ(add(one, "abcdef"), 0);
  qzstr_ltrunc(one, 2);
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), one), "cdef");
  EXPECT_EQ(one->length, 4);
  qzstr_ltrunc(one, 10);
  EXPECT_STREQ(one->current->text, "");
  ASSERT_EQ(add(sb, "abcdefg"), 0);
  qzstr_ltrunc(sb, 1);  // two chunks: left as it is
  EXPECT_EQ(text_of(sb), "abcdefg");
}

TEST_F(Qzstr, CopiesWithPrefixAndWithoutMemoryObject) {
  qzstr_builder* sb = create(3);
  ASSERT_EQ(add(sb, "world"), 0);
  char* s = qzstr_getstr_with_prefix(nullptr, obj(), sb, "hello, ", 7);
  EXPECT_STREQ(s, "hello, world");
  EXPECT_EQ(sb->n_chunks, 2);  // unchanged
  qzstr_free_data_node(nullptr, obj(), nullptr);
  char buf[6];
  qzstr_getstr_without_memobj(nullptr, buf, nullptr, sb);
  EXPECT_STREQ(buf, "world");
  mem.live.erase(s);
  std::free(s);
}

TEST_F(Qzstr, DuplicatesACharacter) {
  qzstr_builder* sb = create(4);
  ASSERT_EQ(add(sb, "a\"b\"c"), 0);
  u32 len = 0;
  char* s = qzstr_dup_chr(nullptr, obj(), sb, '"', &len);
  EXPECT_STREQ(s, "a\"\"b\"\"c");
  EXPECT_EQ(len, 7u);
  // Nothing to double: still a block of its own, given back alike.
  char* same = qzstr_dup_chr(nullptr, obj(), sb, '\'', &len);
  EXPECT_NE(same, sb->current->text);
  EXPECT_STREQ(same, "a\"b\"c");
  EXPECT_EQ(len, 5u);
  for (char* p : {s, same}) {
    ASSERT_EQ(mem.live.erase(p), 1u);
    std::free(p);
  }
}

TEST_F(Qzstr, ExactlySizedChunksJoinWithATerminator) {
  qzstr_builder* sb = create(0);
  ASSERT_EQ(qzstr_node_append(nullptr, obj(), sb, "abc", 3, 2), 0);
  EXPECT_EQ(capacities(sb), (std::vector<u64>{5}));
  EXPECT_EQ(sb->fill, 5u);
  // The only chunk is full: joining makes room for the terminator.
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "abc  ");

  // A partly filled chunk before a new exact chunk is cut to what it holds.
  qzstr_builder* mixed = create(16);
  ASSERT_EQ(add(mixed, "xy"), 0);
  ASSERT_EQ(qzstr_node_append(nullptr, obj(), mixed, "ab", 2, 0), 0);
  ASSERT_EQ(add(mixed, "!"), 0);
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), mixed), "xyab!");
}

TEST_F(Qzstr, FirstNodeComesOffWithItsCharacters) {
  qzstr_builder* sb = create(4);
  ASSERT_EQ(add(sb, "abcdef"), 0);  // abcd | ef
  qzstr_chunk* c = qzstr_get_first_node(sb);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sb->length, 2);
  qzstr_free_data_node(nullptr, obj(), c);
  c = qzstr_get_first_node(sb);  // the current chunk: 2 characters
  EXPECT_EQ(sb->length, 0);
  EXPECT_EQ(sb->current, nullptr);
  qzstr_free_data_node(nullptr, obj(), c);
  EXPECT_EQ(qzstr_get_first_node(sb), nullptr);
  ASSERT_EQ(add(sb, "new"), 0);
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), sb), "new");
}

TEST_F(Qzstr, SerialisedFormRoundTrips) {
  qzstr_builder* sb = create(0);
  ASSERT_EQ(qzstr_node_append(nullptr, obj(), sb, "ab", 2, 0), 0);
  ASSERT_EQ(qzstr_node_append(nullptr, obj(), sb, "cde", 3, 0), 0);
  ASSERT_EQ(qzstr_enet_msg_encode_len(nullptr, sb), 21u);
  std::vector<u8> buf(4 + 21, 0xEE);
  u32 off = 4;
  qzstr_enet_msg_encode(nullptr, buf.data(), &off, sb);
  EXPECT_EQ(off, 25u);
  const u8 expect[21] = {21, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'c', 'd', 'e'};
  EXPECT_EQ(std::memcmp(buf.data() + 4, expect, 21), 0);

  off = 4;
  qzstr_builder* back = nullptr;
  ASSERT_EQ(qzstr_enet_msg_decode(nullptr, obj(), buf.data(), &off, &back), 0);
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  EXPECT_EQ(off, 25u);
  EXPECT_EQ(capacities(back), (std::vector<u64>{2, 3}));
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), back), "abcde");

  // A missing builder, and an appended one whose current chunk is partly
  // filled: only the characters held are written.
  u8 small[8];
  off = 0;
  qzstr_enet_msg_encode(nullptr, small, &off, nullptr);
  EXPECT_EQ(off, 8u);
  EXPECT_EQ(small[0], 8);
  EXPECT_EQ(small[4], 0);
  qzstr_builder* plain = create(64);
  ASSERT_EQ(add(plain, "hello"), 0);
  EXPECT_EQ(qzstr_enet_msg_encode_len(nullptr, plain), 17u);
}

TEST_F(Qzstr, DecodeRefusesCountsBeyondTheItem) {
  struct Row {
    std::vector<u8> bytes;
  } rows[] = {
      {{4, 0, 0, 0, 0, 0, 0, 0}},                          // total below the fixed part
      {{12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},             // two chunks, room for one
      {{13, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 'x'}},        // 9 bytes claimed, 1 present
      {{13, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}},
  };
  for (const Row& r : rows) {
    u32 off = 0;
    qzstr_builder* out = nullptr;
    EXPECT_EQ(qzstr_enet_msg_decode(nullptr, obj(), r.bytes.data(), &off, &out), EC_INVALID_PARAMETER_VALUE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(off, r.bytes[0]);
  }
  EXPECT_TRUE(mem.live.empty());
  // A memory failure hands no builder out and leaves nothing behind.
  u8 ok[] = {13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'};
  mem.fail_after = 1;
  u32 off = 0;
  qzstr_builder* out = nullptr;
  EXPECT_EQ(qzstr_enet_msg_decode(nullptr, obj(), ok, &off, &out), EC_OUT_OF_MEMORY);
  EXPECT_EQ(out, nullptr);
}

// The bounded decoder reads nothing beyond the bytes it is given: an item
// whose header or total runs past them is refused, whatever its counts say.
// Each input sits at the end of its own heap allocation, so that a read
// past it would be caught by the address sanitizer.
TEST_F(Qzstr, BoundedDecodeStaysWithinItsInput) {
  struct Row {
    std::vector<u8> bytes;
    u32 offset_after;  // the header read moves the offset by the total
  } rows[] = {
      {{}, 0},                                          // nothing at all
      {{13, 0, 0, 0, 1, 0, 0}, 0},                      // header cut short
      {{13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 13},      // total past the input
      {{0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 1, 0}, 0x7FFFFFFF},
      {{13, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'x'}, 13}, // chunk past the total
  };
  for (const Row& r : rows) {
    std::unique_ptr<u8[]> in(new u8[r.bytes.size() + 1]);
    u8* data = in.get() + 1;
    if (!r.bytes.empty()) std::memcpy(data, r.bytes.data(), r.bytes.size());
    u32 off = 0;
    qzstr_builder* out = nullptr;
    EXPECT_EQ(qzstr_enet_msg_decode_low(nullptr, obj(), data, r.bytes.size(), &off, &out),
              EC_INVALID_PARAMETER_VALUE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(off, r.offset_after);
  }
  // An offset past the input reads nothing and moves nowhere.
  u8 two[2] = {0, 0};
  u32 off = 3;
  qzstr_builder* out = nullptr;
  EXPECT_EQ(qzstr_enet_msg_decode_low(nullptr, obj(), two, sizeof two, &off, &out), EC_INVALID_PARAMETER_VALUE);
  EXPECT_EQ(off, 3u);
  EXPECT_TRUE(mem.live.empty());
}

// Items that fit are read as the exported decoder reads them, also behind
// an offset and with trailing bytes after the item.
TEST_F(Qzstr, BoundedDecodeReadsAnItemThatFits) {
  const u8 item[] = {0xEE, 0xEE, 21, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'c', 'd', 'e', 0xEE};
  u32 off = 2;
  qzstr_builder* back = nullptr;
  ASSERT_EQ(qzstr_enet_msg_decode_low(nullptr, obj(), item, sizeof item, &off, &back), 0);
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  EXPECT_EQ(off, 23u);
  EXPECT_EQ(capacities(back), (std::vector<u64>{2, 3}));
  EXPECT_STREQ(qzstr_getstr(nullptr, obj(), back), "abcde");
  // Exactly the item's bytes are enough.
  off = 2;
  qzstr_builder* again = nullptr;
  ASSERT_EQ(qzstr_enet_msg_decode_low(nullptr, obj(), item, 23, &off, &again), 0);
  made.push_back(again);
  EXPECT_EQ(text_of(again), "abcde");
}

}  // namespace
