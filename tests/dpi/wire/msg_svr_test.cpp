// The server's reply-body writers: each output is read back by the
// library's validators and by the test peer's decoder.
#include <map>

#include "dpi/wire/dpi_codes.h"
#include "dpi/wire/dpi_validate.h"
#include "dpi/wire/msg_svr.h"
#include "dpi/wire_test_util.h"

namespace {

// The record written at 64 of a reply with a negative return code.
bytes errmsg_reply(u32* end, const char* t1, const char* t2, const char* t3, const char* m, bool raft = false) {
  // Room for the 64-byte header and a 4096-byte record. A record is 16 fixed bytes plus its texts,
  // so the longest one below, 1,799 bytes with a 19-byte prefix, takes 1,834. Keep new texts under
  // the room.
  bytes msg(64 + 4096, 0);
  *end = raft ? msg_set_errmsg_with_raft_info(msg.data(), nullptr, t1, t2, t3, m, 70000, 3)
              : msg_set_errmsg(msg.data(), nullptr, t1, t2, t3, m);
  // The writers return the end as an offset from the start of the message, header included.
  // Cutting the buffer there lets a reader notice a byte too many or too few.
  msg.resize(*end);
  qzp::header h;
  h.cmd = 8;
  h.ret = -1;
  bytes hdr = qzp::encode_header(h);
  std::copy(hdr.begin(), hdr.end(), msg.begin());
  // The body length goes in after the header copy, which would overwrite it. Two bytes are enough,
  // as a record stays under 4096: an end of 93 gives 29, stored as 29, 0.
  msg[6] = static_cast<u8>((*end - 64) & 0xFF);
  msg[7] = static_cast<u8>((*end - 64) >> 8);
  return msg;
}

// Decodes the record with the peer's reader, which starts behind the header, and requires that it
// use up the reply to the last byte. The checks are EXPECTs because an ASSERT cannot stand in a
// function that returns a value.
std::string peer_message(const bytes& reply) {
  qzp::reader r(reply, 64);
  std::string m;
  EXPECT_TRUE(qzp::get_err_record(r, &m));
  EXPECT_EQ(r.left(), 0u);
  return m;
}

}  // namespace

TEST(MsgSvr, ErrorRecordRoundTrips) {
  u32 end = 0;
  bytes r = errmsg_reply(&end, "", "", "", "");
  // Four empty texts still leave the 16 fixed bytes: 64 + 16 = 80.
  EXPECT_EQ(end, 80u);
  EXPECT_EQ(dpi_validate_err_msg(r.data(), end), 80);
  r = errmsg_reply(&end, "a", "bb", "ccc", "message");
  // The texts add 1 + 2 + 3 + 7 = 13 bytes and no terminators. The validator answers with the same
  // end offset, 93.
  EXPECT_EQ(end, 80u + 13);
  EXPECT_EQ(dpi_validate_err_msg(r.data(), end), 93);
  EXPECT_EQ(peer_message(r), "message");
  char dst[2049];
  EXPECT_STREQ(nmsg_resp_get_err_msg(r.data(), dst), "message");
  // The bounded reader: cut to the room given; a record cut anywhere
  // (or a head claiming less than the record) reads nothing.
  EXPECT_EQ(dpi_msg_err_text(r.data(), end, dst, sizeof dst), 7);
  // Room for 4 holds three characters and the terminator. The result counts the characters stored,
  // not the seven of the whole message.
  EXPECT_EQ(dpi_msg_err_text(r.data(), end, dst, 4), 3);
  EXPECT_STREQ(dst, "mes");
  for (u32 cut = 0; cut < end; ++cut) EXPECT_EQ(dpi_msg_err_text(r.data(), cut, dst, sizeof dst), -1) << cut;
  // The head now claims 28 body bytes for a record of 29, though the buffer still holds them all.
  // This reader is given no length, so it has to go by the head and yields an empty text.
  r[6] = static_cast<u8>(r[6] - 1);
  EXPECT_STREQ(nmsg_resp_get_err_msg(r.data(), dst), "");
}

TEST(MsgSvr, RaftPrefixOnlyForOneTo1799Bytes) {
  u32 end = 0;
  bytes r = errmsg_reply(&end, "", "", "", "boom", true);
  EXPECT_EQ(peer_message(r), "[raft:4464, inst:3]boom");  // 70000 taken as u16
  r = errmsg_reply(&end, "", "", "", "", true);
  // An empty message gets no prefix, so the record is as long as one written without raft info.
  EXPECT_EQ(end, 80u);
  // The limit applies to the message before the prefix is added: 1,799 bytes go out as 1,818 with
  // the prefix, while 1,800 go out whole but without it.
  const std::string m1799(1799, 'x'), m1800(1800, 'x');
  r = errmsg_reply(&end, "", "", "", m1799.c_str(), true);
  EXPECT_EQ(peer_message(r), "[raft:4464, inst:3]" + m1799);
  EXPECT_EQ(dpi_validate_err_msg(r.data(), end), static_cast<i64>(end));
  r = errmsg_reply(&end, "", "", "", m1800.c_str(), true);
  EXPECT_EQ(peer_message(r), m1800);
}

TEST(MsgSvr, TypeAdjustments) {
  struct row {
    msg_type_rec in;
    const char* kind;
    i32 a, b, c;
    u16 type, prec, scale;
    const char* name;
  } rows[] = {
      {{9, 0, 0, 0, 0}, "C", 1, 0, 0, 9, 0, 129, nullptr},
      {{9, 10, 129, 0, 0}, "C", 0, 0, 0, 9, 0, 0, "NUMBER"},
      {{16, 5, 0x2003, 0, 0}, "C", 0, 0, 0, 16, 5, 3, nullptr},
      {{26, 5, 0x2003, 0, 0}, "C", 0, 1, 0, 26, 5, 0x2003, nullptr},
      {{28, 4, 0, 0, 0}, "P", 0, 0, 1, 8, 8, 0, "BIGINT"},
      {{12, 0, 0x4000, 0, 0}, "C", 0, 0, 0, 19, 0, 0, "TEXT"},
      {{12, 0, 0x0115, 0, 0}, "C", 0, 0, 0, 19, 0, 0, "TEXT"},
      {{29, 3, 0, 0, 0}, "P", 0, 0, 0, 2, 32767, 0, "VARCAHR"},
      {{2, 0, 8, 0, 0}, "C", 0, 0, 0, 2, 32767, 0, "VARCAHR"},
      {{2, 0, 8, 0, 0}, "P", 0, 0, 0, 2, 0, 8, nullptr},
      {{0, 0, 0, 0, 0}, "C", 0, 0, 0, 2, 32767, 0, "VARCAHR"},
      {{28, 4, 0, 0, 0}, "C", 0, 0, 0, 28, 4, 0, nullptr},
      {{12, 0, 0, 0, 0}, "C", 0, 0, 0, 12, 0, 0, nullptr},
  };
  for (const auto& r : rows) {
    // The call changes the record in place, so it gets a copy and the failure texts can still
    // print the input type.
    msg_type_rec t = r.in;
    const char* name = msg_chg_ntype_if_necessary(&t, r.kind, r.a, r.b, r.c);
    EXPECT_EQ(t.type, r.type) << r.in.type << r.kind;
    EXPECT_EQ(t.prec, r.prec) << r.in.type << r.kind;
    EXPECT_EQ(t.scale, r.scale) << r.in.type << r.kind;
    // A null name does not mean an unchanged record: type 16 with scale 0x2003 comes back with
    // scale 3 and no new name. The kind counts too: type 2 with precision 0 and scale 8 is changed
    // under "C" and kept under "P".
    if (r.name == nullptr)
      EXPECT_EQ(name, nullptr) << r.in.type << r.kind;
    else
      EXPECT_STREQ(name, r.name);
  }
}

TEST(MsgSvr, DescriptorEntriesAsThePeerReadsThem) {
  msg_type_rec clob{12, 0, 0x2000, 0, 0};
  msg_desc_in col{};
  col.type = &clob;
  col.type_name = "CLOB";
  col.nullable = 1;
  col.flags = 0x0002 | 0x0200 | 0x1000;
  col.name = "C1";
  col.base_name = "BASE";
  col.tab_name = "T";
  col.sch_name = "S";
  col.param_mode = 1;
  col.table_id = 0x01020304;
  col.col_id = 5;
  col.key_id = 77;
  col.key_name = "K";
  col.search_flag = 1;
  bytes body(512, 0);
  // Starting at 10 instead of 0 shows that the entry is placed at the offset passed in and that
  // the offset is moved on from there.
  u32 off = 10;
  msg_fill_col_desc_by_pln(body.data(), &off, &col, 1, 0, 0, 0, 1);
  qzp::reader r(body, 10);
  EXPECT_EQ(r.u32(), 19u);  // CLOB shape of a BLOB: "TEXT"
  EXPECT_EQ(r.u32(), 0x7FFFFFFFu);
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.u16(), 0x1202u);
  EXPECT_EQ(r.i32(), 0);
  EXPECT_EQ(r.u16(), 1u);
  // The four lengths stand together ahead of the four texts, so they are read first, in this
  // order. The second one counts the replaced type name "TEXT", not the "CLOB" passed in.
  const u16 l1 = r.u16(), l2 = r.u16(), l3 = r.u16(), l4 = r.u16();
  EXPECT_EQ(r.text(l1), "C1");
  EXPECT_EQ(r.text(l2), "TEXT");
  EXPECT_EQ(r.text(l3), "T");
  EXPECT_EQ(r.text(l4), "S");
  // From here on a text follows its own length directly, unlike the four above.
  EXPECT_EQ(r.text(r.u16()), "BASE");
  EXPECT_EQ(r.u32(), 0x01020304u);  // table and column id entry, before the block
  EXPECT_EQ(static_cast<i16>(r.u16()), 5);
  EXPECT_EQ(r.i32(), 77);
  EXPECT_EQ(r.text(r.u16()), "K");
  EXPECT_EQ(r.u8(), 1);
  ASSERT_TRUE(r.ok);
  // The writer must have advanced by what the peer consumed: 32 fixed bytes, 8 of names, 6 for the
  // base name, 13 for the ids and key name and 1 for the flag, so 60 in all and an end of 70.
  EXPECT_EQ(off, r.at);
  // A parameter of type 24 goes out as 9; encryption left out on request.
  msg_type_rec dec{24, 10, 2, 0, 0};
  msg_desc_in par{};
  par.type = &dec;
  par.type_name = "DEC";
  par.flags = 0x0200;
  par.name = "P1";
  off = 0;
  msg_fill_para_desc(body.data(), &off, &par, 0, 0, 0, 0);
  EXPECT_EQ(msg_get_u32(body.data()), 9u);
  EXPECT_EQ(msg_get_u16(body.data() + 16), 0u);
  // The fixed part, then "P1" and "DEC". The table and schema names left null add nothing, and the
  // type name stays as given although the type value changed.
  EXPECT_EQ(off, 32u + 2 + 3);
  // Scale 7 or 8 of types 0..2 carries the other type value.
  msg_type_rec v{1, 10, 7, 0xABCD, 0};
  u32 n = 0;
  msg_set_desinfo(body.data(), &v, "", 0, 0, "", nullptr, "", "", 0, 1, &n, 0, nullptr, 0);
  // The scale field sits at offset 8 and holds the record's fourth member here, not the 7.
  EXPECT_EQ(msg_get_u32(body.data() + 8), 0xABCDu);
  EXPECT_EQ(n, 32u);
  // With 2 in the last member, type 119 goes out as 120.
  msg_type_rec o{119, 0, 0, 0, 2};
  msg_set_desinfo(body.data(), &o, "", 0, 0, "", nullptr, "", "", 0, 1, &n, 0, nullptr, 0);
  EXPECT_EQ(msg_get_u32(body.data()), 120u);
}

TEST(MsgSvr, ReplyCodeOfEveryStatementType) {
  // The pairs of the protocol; every other type answers 187.
  const std::vector<std::pair<i32, u16>> pairs = {
      {-1, 127},  {0, 129},   {1, 133},   {2, 157},   {3, 158},   {4, 147},   {5, 148},   {6, 135},   {7, 160},
      {8, 159},   {9, 128},   {10, 149},  {11, 143},  {12, 137},  {13, 136},  {14, 138},  {16, 150},  {17, 151},
      {18, 139},  {19, 140},  {20, 141},  {21, 143},  {22, 131},  {23, 152},  {24, 144},  {25, 145},  {26, 162},
      {28, 142},  {29, 146},  {30, 188},  {31, 197},  {32, 198},  {33, 199},  {34, 201},  {35, 200},  {36, 154},
      {37, 155},  {38, 190},  {40, 139},  {41, 192},  {43, 194},  {44, 195},  {45, 196},  {47, 204},  {48, 205},
      {49, 206},  {50, 207},  {51, 208},  {52, 129},  {53, 133},  {54, 139},  {55, 146},  {56, 209},  {57, 210},
      {58, 211},  {59, 212},  {60, 213},  {61, 214},  {62, 215},  {63, 216},  {64, 217},  {65, 218},  {66, 219},
      {67, 220},  {68, 221},  {69, 222},  {70, 223},  {71, 224},  {72, 225},  {73, 163},  {75, 226},  {76, 227},
      {77, 233},  {78, 234},  {79, 235},  {80, 236},  {81, 237},  {82, 238},  {83, 239},  {84, 153},  {85, 164},
      {86, 165},  {87, 240},  {88, 241},  {89, 242},  {90, 162},  {91, 244},  {92, 245},  {93, 246},  {94, 247},
      {95, 248},  {96, 249},  {97, 250},  {98, 166},  {99, 143},  {100, 233}, {101, 131}, {102, 260}, {103, 253},
      {104, 254}, {105, 252}, {106, 251}, {107, 255}, {108, 256}, {109, 257}, {110, 258}, {111, 259}, {112, 262},
      {113, 263}, {114, 264}, {115, 265}, {116, 266}, {117, 267}, {118, 268}, {119, 270}, {122, 271}, {123, 272},
      {124, 273}, {125, 274}, {126, 275}};
  // The map goes from type to code because codes repeat: types 11, 21 and 99 all give 143. A type
  // listed twice would keep only one of its pairs without any notice.
  std::map<i32, u16> want(pairs.begin(), pairs.end());
  // The range runs past both ends of the list, so the gaps inside it (15, 27, 39 and others) and
  // the types outside it are checked for 187 as well.
  for (i32 t = -3; t <= 140; ++t) {
    auto it = want.find(t);
    EXPECT_EQ(msg_cmd_from_stmt_type(t), it == want.end() ? 187 : it->second) << t;
  }
  // Does not depend on the list: a pair for 15 added there by mistake would satisfy the loop but
  // fail here.
  EXPECT_EQ(msg_cmd_from_stmt_type(15), 187);
}
