// BFILE texts and LOB data references: validation, splitting, id cutting
// and the order in which the parts are checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "util/utl_bfile.h"

// Checks the parsers for BFILE texts, written directory:file with an optional id, and for LOB
// references, which hold a path, an offset and a length in one of two notations. Lengths passed by
// pointer go in as the full text size and come back shortened, so the tests compare them along
// with the return code. Where a row breaks several rules, the expected code fixes which part is
// tested first, and the two LOB notations differ in that order. Outputs are often preset to an odd
// value such as 7, so that one left unwritten shows up.
TEST(UtlBfile, ApplicationText) {
  // The directory holds up to 128 characters and the file up to 256, so 128+2=130 passes and
  // 129+2=131 fails. Either part may be empty, which is still valid but sets empty to 1.
  struct Case {
    std::string text;
    i32 valid;
    u32 len;
    i32 empty;
  } cases[] = {
      {"D:f  ", 1, 3, 0},
      {":f", 1, 2, 1},
      {"D:", 1, 2, 1},
      {"D:f:x", 0, 5, 0},
      {"Df", 0, 2, 0},
      {std::string(128, 'd') + ":f", 1, 130, 0},
      {std::string(129, 'd') + ":f", 0, 131, 0},
      {"D:" + std::string(256, 'f'), 1, 258, 0},
      {"D:" + std::string(257, 'f'), 0, 259, 0},
      {"   ", 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Trailing blanks are cut from the length even when the text is refused: "D:f  " goes from 5
    // to 3, and three blanks go from 3 to 0.
    u32 len = static_cast<u32>(c.text.size());
    i32 empty = 7;
    EXPECT_EQ(utl_is_valid_bfile_str(c.text.data(), &len, &empty), c.valid) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
    // The flag is compared for valid texts alone, since a refused text promises nothing about it.
    if (c.valid) {
      EXPECT_EQ(empty, c.empty) << c.text;
    }
  }
  // Only the given length is read.
  u32 len = 3;
  i32 empty = 0;
  EXPECT_EQ(utl_is_valid_bfile_str("D:f:junk", &len, &empty), 1);
}

TEST(UtlBfile, SplitAndId) {
  // The sizes are the limits of 128 and 256 characters plus the closing NUL.
  char dir[129], file[257];
  i32 id = -1;
  // The same buffers serve each call, so an empty string or an id of 0 shows that the call reset
  // what the previous one left.
  auto split = [&](const std::string& t) { utl_get_bfile_info(t.data(), static_cast<u32>(t.size()), dir, file, &id); };
  split("DIR:a.txt:0000000042");
  EXPECT_STREQ(dir, "DIR");
  EXPECT_STREQ(file, "a.txt");
  EXPECT_EQ(id, 42);
  // The id field must be exactly ten characters wide, which is why four blanks pad this one.
  split("DIR:a.txt: 1 2 3    ");  // blanks are skipped
  EXPECT_EQ(id, 123);
  split("DIR:a.txt:00000000x2");  // not all digits or blanks: no id
  EXPECT_EQ(id, 0);
  EXPECT_STREQ(file, "a.txt");
  split("DIR:a.txt:000000042");  // nine characters
  EXPECT_EQ(id, 0);
  split("DIR:a.txt");
  EXPECT_STREQ(dir, "DIR");
  EXPECT_EQ(id, 0);
  split("noseparator");
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(file, "");
  split(std::string(129, 'd') + ":f");  // directory too long: nothing copied
  EXPECT_STREQ(dir, "");
  EXPECT_STREQ(file, "");
  split("D:" + std::string(257, 'f') + ":0000000001");  // file too long: not copied, id still read
  EXPECT_STREQ(dir, "D");
  EXPECT_STREQ(file, "");
  EXPECT_EQ(id, 1);
}

// The length is cut back to directory:file whether or not the id is good, so a caller must look at
// the return code and not at the length. An id of ten blanks passes, as does a text with no id,
// but a bare second colon is an error.
TEST(UtlBfile, CutTheId) {
  struct Case {
    std::string text;
    i32 rc;
    u16 len;
  } cases[] = {
      {"D:f:0123456789", 0, 3},
      {"D:f:012345678", EC_INVALID_BFILE_DATA, 3},  // cut all the same
      {"D:f:01234 678x", EC_INVALID_BFILE_DATA, 3},
      {"D:f:          ", 0, 3},
      {"D:f", 0, 3},
      {":f", EC_INVALID_BFILE_DATA, 2},
      {"D:", EC_INVALID_BFILE_DATA, 2},
      {"D:f:", EC_INVALID_BFILE_DATA, 3},
      {"Df", EC_INVALID_BFILE_DATA, 2},
      {std::string(129, 'd') + ":f", EC_INVALID_BFILE_DATA, 131},
  };
  for (const auto& c : cases) {
    u16 len = static_cast<u16>(c.text.size());
    EXPECT_EQ(utl_trunc_bfile_id_ex(c.text.data(), &len), c.rc) << c.text;
    EXPECT_EQ(len, c.len) << c.text;
  }
  // The plain form reports nothing. It cuts a ten-digit id, 14 to 3, and a closing colon, 15 to
  // 14, but leaves the short "D:f:x" at 5.
  struct Plain {
    const char* text;
    u16 len;
  } plain[] = {{"D:f:0123456789", 3}, {"D:f:x", 5}, {"DIR:file.txt", 12}, {"DIRECTORY:file:", 14}, {"D:f", 3}};
  for (const auto& c : plain) {
    u16 len = static_cast<u16>(std::strlen(c.text));
    utl_trunc_bfile_id(c.text, &len);
    EXPECT_EQ(len, c.len) << c.text;
  }
}

// The offset takes up to 20 digits and the length up to 10, not counting a minus sign. The parts
// are tested in the order path, offset, length: "/d/f:x:y" has two bad numbers and gives the
// offset code. A further colon belongs to the length, so "10:1:2" fails there and not as a format
// error.
TEST(UtlBfile, LobReferenceOwnForm) {
  struct Case {
    std::string text;
    i32 rc;
    // The defaults let error rows stop after the code, as these three values are compared only
    // when rc is 0.
    const char* path = "";
    u64 offset = 0;
    i64 length = 0;
  } cases[] = {
      {"/d/f:10:-1", 0, "/d/f", 10, -1},
      {"/d/f:0:4294967296", 0, "/d/f", 0, 4294967296},
      {"/d/f:12345678901234567890:9999999999", 0, "/d/f", 12345678901234567890ull, 9999999999},
      {"/d/f:10:1x", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:10:", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:10:-", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:10:12345678901", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:10:-12345678901", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:10:1:2", EC_INVALID_LOB_DATA_LEN},
      {"/d/f:1a:5", EC_INVALID_LOB_DATA_OFFSET},
      {"/d/f::5", EC_INVALID_LOB_DATA_OFFSET},
      {"/d/f:123456789012345678901:5", EC_INVALID_LOB_DATA_OFFSET},
      {":1:5", EC_INVALID_BLOB_DATA_FILE_PATH},
      {std::string(257, 'p') + ":1:5", EC_INVALID_BLOB_DATA_FILE_PATH},
      {":x:y", EC_INVALID_BLOB_DATA_FILE_PATH},  // the path is tested first
      {"/d/f:x:y", EC_INVALID_LOB_DATA_OFFSET},
      {"/d/f:10", EC_INVALID_LOB_DATA_FORMAT},
      {"/d/f", EC_INVALID_LOB_DATA_FORMAT},
  };
  for (const auto& c : cases) {
    char path[257] = "";
    u64 off = 7;
    i64 len = 7;
    // A wrong code ends the test here, because the outputs would have no meaning.
    ASSERT_EQ(utl_lob_get_info(c.text.c_str(), path, &off, &len), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_STREQ(path, c.path);
      EXPECT_EQ(off, c.offset);
      EXPECT_EQ(len, c.length);
    }
  }
  char path[257];
  u64 off;
  i64 len;
  // A path of 256 characters just fits the buffer with its NUL, while the row with 257 is refused.
  EXPECT_EQ(utl_lob_get_info((std::string(256, 'p') + ":1:5").c_str(), path, &off, &len), 0);
  EXPECT_EQ(std::strlen(path), 256u);
}

// This notation is path.offset.length/ and is tested from the back: length, then offset, then
// path. The first slash ends the reference, so "/d/f.10.20/" has no dots before it and is a format
// error. A lone minus reads as length 0 here, while the colon notation refuses it.
TEST(UtlBfile, LobReferenceDb2Form) {
  struct Case {
    std::string text;
    i32 rc;
    const char* path = "";
    u64 offset = 0;
    i64 length = 0;
  } cases[] = {
      {"f.10.20/", 0, "f", 10, 20},
      {"f.10.-1/", 0, "f", 10, -1},
      {"f.10.-/", 0, "f", 10, 0},
      {"a.b.c.10.20/rest", 0, "a.b.c", 10, 20},  // the last two dots before the "/"
      {"f.10.20", EC_INVALID_LOB_DATA_FORMAT},
      {"/d/f.10.20/", EC_INVALID_LOB_DATA_FORMAT},
      {"f.20/", EC_INVALID_LOB_DATA_FORMAT},
      {"f.10./", EC_INVALID_LOB_DATA_LEN},
      {"f.10.2x/", EC_INVALID_LOB_DATA_LEN},
      {"f.10.123456789012345678901/", EC_INVALID_LOB_DATA_LEN},
      {"f.x.y/", EC_INVALID_LOB_DATA_LEN},  // the length is tested first
      {"f.1x.5/", EC_INVALID_LOB_DATA_OFFSET},
      {"f..5/", EC_INVALID_LOB_DATA_OFFSET},
      {".1.5/", EC_INVALID_BLOB_DATA_FILE_PATH},
      {std::string(257, 'p') + ".1.5/", EC_INVALID_BLOB_DATA_FILE_PATH},
  };
  for (const auto& c : cases) {
    // The parser writes into its input, so it gets a copy and c.text stays whole for the failure
    // message.
    std::string t = c.text;
    char path[257] = "";
    u64 off = 7;
    i64 len = 7;
    ASSERT_EQ(utl_lob_get_info_db2(t.data(), path, &off, &len), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_STREQ(path, c.path);
      EXPECT_EQ(off, c.offset);
      EXPECT_EQ(len, c.length);
    }
  }
  std::string t = "f.10.20/";
  char path[257];
  u64 off;
  i64 len;
  utl_lob_get_info_db2(t.data(), path, &off, &len);
  // The length 8 is needed because the text holds NULs. The literal is split because "\010" would
  // be read as one octal character.
  EXPECT_EQ(t, std::string("f\0" "10\0" "20\0", 8));  // separators overwritten
}
