// Path names: cutting, tests, validation, joining and rewriting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "qz/errcodes.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/utl_path.h"

TEST(PathCut, DirectoryAndFileName) {
  // The cut is at the last separator of either kind, so "a\\b/c" and "a/b\\c" both lose only "c".
  // A file directly under the root has an empty directory, not "/". For "+DATA" and "$vol" the
  // directory is the first character alone, while the file name keeps the whole text.
  struct {
    const char* path;
    const char* dir;
    const char* file;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"}, {"a\\b/c", "a\\b", "c"}, {"a/b\\c", "a/b", "c"},
      {"/x", "", "x"},                 {"/a/", "/a", ""},       {"+DATA", "+", "+DATA"},
      {"$vol", "$", "$vol"},
  };
  for (const auto& c : cases) {
    char dir[QZ_PATH_BUF_SIZE], file[QZ_PATH_BUF_SIZE];
    EXPECT_EQ(utl_cut_path_filename(c.path, dir), 1) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_EQ(utl_cut_path(c.path, file), 1) << c.path;
    EXPECT_STREQ(file, c.file) << c.path;
  }
  char cwd[4096], dir[QZ_PATH_BUF_SIZE];
  {
    // A bare name's folder is the working one: a known one, not the caller's.
    TempDir here("qzcwd");
    // Declared after the TempDir, so it is destroyed first, while the directory object still
    // exists.
    CwdGuard back;
    ASSERT_EQ(chdir(here.path.c_str()), 0);
    // The expected text comes from getcwd and not from here.path, because the two can differ when
    // the temporary directory is reached through a symbolic link.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // A longer working directory might not fit the path buffer, so the comparison is skipped then.
    if (std::strlen(cwd) < 256) {
      EXPECT_EQ(utl_cut_path_filename("plain", dir), 1);
      EXPECT_STREQ(dir, cwd);
    }
  }
  EXPECT_EQ(utl_cut_path_filename(nullptr, dir), 0);
  EXPECT_EQ(utl_cut_path(nullptr, dir), 0);
  // A part that would not fit a path buffer is refused instead of copied.
  std::string long_name = "/d/" + std::string(300, 'f');
  EXPECT_EQ(utl_cut_path(long_name.c_str(), dir), 0);
  // A refused name leaves an empty string, not a cut one.
  EXPECT_STREQ(dir, "");
  EXPECT_EQ(utl_cut_path_filename((std::string(300, 'd') + "/f").c_str(), dir), 0);
}

TEST(PathCut, GetDirWithLength) {
  char out[QZ_PATH_BUF_SIZE];
  // The last argument limits the length of the result: "/a/bc" has 5 characters, so 10 is enough
  // and 4 below gives EC_STRING_TRUNCATED.
  EXPECT_EQ(utl_path_get_dir("/a/bc/d", out, 10), 0);
  EXPECT_STREQ(out, "/a/bc");
  EXPECT_EQ(utl_path_get_dir("/a/bc/d", out, 4), EC_STRING_TRUNCATED);
  // Without a separator the whole text is returned, still subject to the limit.
  EXPECT_EQ(utl_path_get_dir("noslash", out, 256), 0);
  EXPECT_STREQ(out, "noslash");
  EXPECT_EQ(utl_path_get_dir("noslash", out, 3), EC_STRING_TRUNCATED);
  std::string big(400, 'z');
  // An input of 400 characters is cut to 256 and still returns 0, unlike "noslash" with a limit of
  // 3.
  EXPECT_EQ(utl_path_get_dir(big.c_str(), out, 256), 0);
  EXPECT_EQ(std::strlen(out), 256u);
}

TEST(PathCut, ParentDirectories) {
  // count is the number of levels to remove. Asking for more than there are stops at an empty
  // string, as for "/a/b" with 5. The roots "/" and "$/" and a name without a separator come back
  // unchanged.
  struct {
    const char* path;
    u32 count;
    const char* want;
  } cases[] = {
      {"/opt/x/bin/prog", 2, "/opt/x"}, {"/a", 1, ""},       {"/a/b", 5, ""},  {"/", 3, "/"},
      {"rel", 1, "rel"},                {"a\\b/c", 2, "a"},  {"$/", 1, "$/"}, {"/a/b", 0, "/a/b"},
  };
  for (const auto& c : cases) {
    char out[QZ_PATH_BUF_SIZE];
    EXPECT_EQ(utl_get_parent_dir(c.path, c.count, out), 1) << c.path;
    EXPECT_STREQ(out, c.want) << c.path << " x" << c.count;
  }
  char out[QZ_PATH_BUF_SIZE];
  // 257 characters is one more than the longest path that the other tests here accept.
  EXPECT_EQ(utl_get_parent_dir(std::string(257, 'p').c_str(), 1, out), 0);
}

TEST(PathTests, RootAbsoluteAndParentRefs) {
  struct {
    const char* p;
    i32 root, unix_abs, win_abs, abs, abs_ex, valid_abs, parent_ref;
  } cases[] = {
      {"/", 1, 1, 0, 1, 1, 0, 0},        {"+", 1, 0, 0, 1, 1, 0, 0},     {"$/", 1, 0, 0, 1, 1, 0, 0},
      {"$", 0, 0, 0, 1, 1, 0, 0},        {"/a", 0, 1, 0, 1, 1, 1, 0},    {"C:", 0, 0, 1, 0, 1, 1, 0},
      {"c:\\x", 0, 0, 1, 0, 1, 1, 0},    {"C:/x", 0, 0, 0, 0, 0, 1, 0},  {"//./", 0, 1, 0, 1, 1, 0, 0},
      {"../a", 0, 0, 0, 0, 0, 1, 1},     {"/a/../b", 0, 1, 0, 1, 1, 1, 1}, {"/a/..", 0, 1, 0, 1, 1, 1, 1},
      {"/a/..b", 0, 1, 0, 1, 1, 1, 0},   {"", 0, 0, 0, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_root_dir(c.p), c.root) << c.p;
    EXPECT_EQ(utl_is_absolute_unix_dir(c.p), c.unix_abs) << c.p;
    // Needs a backslash after the drive, or nothing at all: "C:" and "c:\\x" pass, "C:/x" does
    // not.
    EXPECT_EQ(utl_is_absolute_win_dir(c.p), c.win_abs) << c.p;
    EXPECT_EQ(is_absolute_dir(c.p), c.abs) << c.p;
    // Accepts what is_absolute_dir accepts in this table, plus the drive forms "C:" and "c:\\x".
    EXPECT_EQ(utl_is_absolute_dir_ex(c.p), c.abs_ex) << c.p;
    // Does not test for absoluteness: "../a" and the empty string give 1. The zeros are the bare
    // roots, "$" and "//./", which name nothing below a root.
    EXPECT_EQ(is_valid_absolute_path(c.p), c.valid_abs) << c.p;
    // Only a whole ".." component counts, so "/a/..b" gives 0.
    EXPECT_EQ(utl_path_has_parent_ref(c.p), c.parent_ref) << c.p;
  }
  char out[QZ_PATH_BUF_SIZE];
  EXPECT_EQ(utl_cut_path_root("/a/b", out), 1);
  EXPECT_STREQ(out, "a/b");
  // A path without a leading separator is copied as it is.
  EXPECT_EQ(utl_cut_path_root("a/b", out), 1);
  EXPECT_STREQ(out, "a/b");
}

TEST(PathTests, SubDirAndRelated) {
  // The child must begin with the parent at a component boundary and name something below it. That
  // rules out "/ab", "/a/" and "/a/..", while a trailing separator on the parent makes no
  // difference.
  struct {
    const char *parent, *child;
    i32 want;
  } subs[] = {
      {"/a", "/a/b", 1}, {"/a", "/a/", 0}, {"/a", "/ab", 0}, {"/a", "/x/a/b", 0}, {"/a/", "/a/b", 1},
      {"/a", "/a/..", 0}, {"/a", "/a/_", 1},
  };
  for (const auto& c : subs)
    EXPECT_EQ(utl_is_sub_dir(c.parent, static_cast<u32>(std::strlen(c.parent)), c.child,
                             static_cast<u32>(std::strlen(c.child))),
              c.want)
        << c.parent << " " << c.child;
  std::string p256(256, 'p');
  EXPECT_EQ(utl_is_sub_dir(p256.c_str(), 256, "x", 1), 0);

  // Directories are ignored; the second name must be the first with '_' and a single non-zero
  // digit before the extension. So data_3.dbf is related to data.dbf, but data_0.dbf and
  // data_12.dbf are not.
  struct {
    const char *a, *b;
    i32 want;
  } rel[] = {
      {"/d/data.dbf", "/e/data_3.dbf", 1}, {"data.dbf", "data_0.dbf", 0}, {"data.dbf", "datax3.dbf", 0},
      {"data", "data_9", 1},               {"data.dbf", "data_12.dbf", 0}, {"data.dbf", "dat_1a.dbf", 0},
  };
  for (const auto& c : rel) EXPECT_EQ(utl_is_relate_path(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(PathValidation, RawComponentsStrict) {
  // Strict mode also refuses an empty path, a trailing separator, a trailing dot and the device
  // names, with or without an extension; com10 is no device name. Both modes refuse wildcards,
  // control characters and blanks at the edge of a component. A component such as ".x" is refused
  // in the middle of a path but accepted at its end, and bytes above 0x7F pass.
  struct {
    const char* p;
    i32 strict, loose;
  } cases[] = {
      {"/a/b/c.txt", 1, 1}, {"/a/.x/b", 0, 0},    {"/a/../b", 1, 1},  {"/a/b/", 0, 1},    {"/a/ b", 0, 0},
      {"/a/com1.txt", 0, 1}, {"/a/Lpt9", 0, 1},   {"/a/com10", 1, 1}, {"/a/*.txt", 0, 0}, {"/a/b?", 0, 0},
      {"/a/b.", 0, 1},       {"/a /b", 0, 0},     {"", 0, 1},         {"/a/./b", 1, 1},   {"/a/.x", 1, 1},
      {"a\\b", 0, 0},        {"/a/\xe4\xb8\xad", 1, 1}, {"/a/b\tc", 0, 0}, {"/a/nul", 0, 1}, {"//a", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_raw_pathname(c.p, 1, '/', 0), c.strict) << c.p;
    EXPECT_EQ(is_valid_raw_pathname(c.p, 0, '/', 0), c.loose) << c.p;
  }
}

TEST(PathValidation, Families) {
  std::string p257(257, 'a'), p256(256, 'a');
  // Overwriting the first character keeps the lengths at 257 and 256, one on each side of the
  // limit. The table below stores pointers into these strings, so they must not change afterwards.
  p257[0] = p256[0] = '/';
  // The raw check lets odd characters through after a '+' or '$' prefix, yet refuses ';' in
  // "/a;b", which the Unix check accepts. The Windows check allows a colon only after a drive
  // letter, so "1:\\x" and "C:\\x:y" fail.
  struct {
    const char* p;
    i32 raw, unix_, win;
  } cases[] = {
      {"+DATA/<odd>", 1, 0, 0}, {"$/x;y", 1, 1, 0},    {"/a;b", 0, 1, 0},     {p257.c_str(), 0, 0, 0},
      {p256.c_str(), 1, 1, 0},  {"C:\\x\\y.txt", 0, 0, 1}, {"C:\\x:y", 0, 0, 0}, {"1:\\x", 0, 0, 0},
      {"x\\y", 0, 0, 1},        {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_pathname_raw(c.p, 1), c.raw) << c.p;
    EXPECT_EQ(utl_is_valid_unix_pathname(c.p, 1), c.unix_) << c.p;
    EXPECT_EQ(utl_is_valid_win_pathname(c.p, 1), c.win) << c.p;
  }
  EXPECT_EQ(utl_is_valid_unix_pathname(nullptr, 0), 0);
  EXPECT_EQ(is_id_char(' '), 1);
  // The cast makes the byte negative where char is signed; it must still count as a high byte and
  // not as a control character.
  EXPECT_EQ(is_id_char(static_cast<char>(0x80)), 1);
  EXPECT_EQ(is_id_char('\x7f'), 0);
  EXPECT_EQ(is_id_char('\''), 0);
  EXPECT_EQ(utl_is_valid_win_pathname(nullptr, 0), 0);
}

TEST(PathSplit, DirectoryAndFile) {
  // The rules differ from those in PathCut: "/f" keeps "/" as its directory, and "+DATA" is all
  // directory with no file name. A leading backslash or colon stays in the file name.
  struct {
    const char* p;
    const char* dir;
    const char* file;
  } cases[] = {
      {"name", "", "name"},       {"+DATA", "+DATA", ""},    {"/f", "/", "f"},      {"\\f", "", "\\f"},
      {":f", "", ":f"},           {"C:f", "C:", "f"},         {"C:\\f", "C:\\", "f"}, {"/a/b/c", "/a/b", "c"},
      {"a\\b", "a", "b"},         {"/a/", "/a", ""},
  };
  for (const auto& c : cases) {
    // The "?" marks show that an empty part was really written and not just left over.
    char dir[QZ_PATH_BUF_SIZE] = "?", file[QZ_PATH_BUF_SIZE] = "?";
    // The final 0 turns the validity check off, which lets "/a/" through; split_file_path refuses
    // such a path below.
    EXPECT_EQ(split_file_path_with_valid_check(c.p, dir, file, 0), 1) << c.p;
    EXPECT_STREQ(dir, c.dir) << c.p;
    EXPECT_STREQ(file, c.file) << c.p;
  }
  char dir[QZ_PATH_BUF_SIZE], file[QZ_PATH_BUF_SIZE];
  EXPECT_EQ(split_file_path("", dir, file), 0);
  EXPECT_EQ(split_file_path(nullptr, dir, file), 0);
  EXPECT_EQ(split_file_path("/a/b/", dir, file), 0);  // checked: a file path may not end with a separator
  EXPECT_EQ(split_file_path("/a/b.txt", dir, file), 1);
  // The length limit holds even with the validity check off.
  EXPECT_EQ(split_file_path_with_valid_check(std::string(300, 'x').c_str(), dir, file, 0), 0);
}

TEST(PathJoin, RelativeToBase) {
  // Each leading "../" removes one directory from the base: "/a/b/c" with "./../../d" drops c,
  // then b, giving "/a/d". Climbing above the base's first component is an error, and an absolute
  // second path replaces the base. A lone ".." with no separator after it is appended as text.
  struct {
    const char *base, *rel;
    i32 rc;
    const char* want;
  } cases[] = {
      {"/a/b", "../c", 0, "/a/c"},
      {"/a", "../c", 0, "/c"},
      {"/", "../c", EC_INVALID_DATA_FILE_NAME, nullptr},
      {"a", "../c", EC_INVALID_DATA_FILE_NAME, nullptr},
      {"/a", "/x", 0, "/x"},
      {"/a/", "./b", 0, "/a/b"},
      {"/a/b/c", "./../../d", 0, "/a/d"},
      {"/a", ".hidden", 0, "/a/.hidden"},
      {"/", "x", 0, "/x"},
      {"/a/b", "..", 0, "/a/b/.."},
  };
  for (const auto& c : cases) {
    char out[QZ_PATH_BUF_SIZE] = "";
    EXPECT_EQ(utl_fil_path_append(c.base, c.rel, out), c.rc) << c.base << " + " << c.rel;
    // A null expectation marks a failing case, where the output's content is left unchecked.
    if (c.want) {
      EXPECT_STREQ(out, c.want) << c.base << " + " << c.rel;
    }
  }
  char out[QZ_PATH_BUF_SIZE];
  EXPECT_EQ(utl_fil_path_append_low("C:\\a\\b", "..\\c", '\\', out), 0);
  EXPECT_STREQ(out, "C:\\a\\c");
  // The slash and base make 201 characters; a separator and 56 more give 258, which is refused.
  // Dropping two characters from the name below gives exactly 256, which fits.
  std::string base(200, 'b'), rel(56, 'r');
  EXPECT_EQ(utl_fil_path_append(("/" + base).c_str(), rel.c_str(), out), EC_INVALID_DATA_FILE_NAME);
  EXPECT_EQ(utl_fil_path_append(("/" + base).c_str(), rel.substr(2).c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 256u);
}

TEST(PathRewrite, SeparatorsAndSimplify) {
  // A drive letter selects backslashes, other paths get '/'. Runs of separators shrink to one and
  // a trailing one is removed, unless it is the whole path.
  struct {
    const char* in;
    const char* out;
  } conv[] = {
      {"D:/a//b\\", "D:\\a\\b"}, {"//a\\\\b/", "/a/b"}, {"+", "+"}, {"/", "/"}, {"+//d/", "+/d"},
      {"a\\b", "a/b"},           {"//", "/"},
  };
  for (const auto& c : conv) {
    char b[QZ_PATH_BUF_SIZE];
    // The conversion works in place, so each literal is copied into a writable buffer first.
    std::strcpy(b, c.in);
    EXPECT_EQ(utl_file_path_dirchar_convert(b), 1) << c.in;
    EXPECT_STREQ(b, c.out) << c.in;
  }
  char e[4] = "";
  EXPECT_EQ(utl_file_path_dirchar_convert(e), 0);
  std::string big(257, 'x');
  EXPECT_EQ(utl_file_path_dirchar_convert(big.data()), 0);

  // A non-empty result starts with '/', even for relative input, and ".." at the root is dropped.
  // The root itself becomes an empty string of length 0; otherwise the return value is the new
  // length, as in "/a/c" with 4.
  struct {
    const char* in;
    u32 len;
    const char* out;
  } simp[] = {
      {"a/./b/../c", 4, "/a/c"}, {"/..", 0, ""}, {"", 0, ""}, {"///", 0, ""}, {"/a/b/../../..", 0, ""},
      {"x//y/", 4, "/x/y"},
  };
  for (const auto& c : simp) {
    char b[QZ_PATH_BUF_SIZE];
    std::strcpy(b, c.in);
    EXPECT_EQ(utl_get_simplified_path(b), c.len) << c.in;
    EXPECT_STREQ(b, c.out) << c.in;
  }
  // 256 characters without a leading slash would become 257: refused, unchanged.
  std::string rel256(256, 'r');
  std::vector<char> b(rel256.begin(), rel256.end());
  b.push_back('\0');
  // One byte more than the text needs, so the 257-character form and its terminator would still
  // fit inside the vector.
  b.push_back('#');
  EXPECT_EQ(utl_get_simplified_path(b.data()), UTL_PATH_TOO_LONG);
  EXPECT_EQ(std::string(b.data()), rel256);
  // A long input that simplifies to a short path is fine.
  std::string longer = "/" + std::string(300, 'q') + "/../ok";
  std::vector<char> lb(longer.begin(), longer.end());
  lb.push_back('\0');
  // The limit applies to the result: the 300-character component is cancelled by "..", leaving the
  // 3 characters of "/ok".
  EXPECT_EQ(utl_get_simplified_path(lb.data()), 3u);
  EXPECT_STREQ(lb.data(), "/ok");
}

TEST(PathList, Decode) {
  char slots[3][QZ_PATH_BUF_SIZE];
  u32 n = 9;
  // The 3 is the slot count and the 1 demands exactly that many parts. Blanks go before every part
  // shown but after the last one only, so "/b " keeps its blank.
  EXPECT_EQ(utl_path_arg_decode("  /a, /b ,/c  ", ',', 3, 1, &n, slots), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(slots[0], "/a");
  EXPECT_STREQ(slots[1], "/b ");
  EXPECT_STREQ(slots[2], "/c");

  // A trailing separator does not add an empty third part.
  EXPECT_EQ(utl_path_arg_decode("/a,/b,", ',', 2, 1, &n, slots), 0);
  EXPECT_EQ(n, 2u);
  // Too many parts fail even in the mode that accepts fewer, since there is no slot for them.
  EXPECT_EQ(utl_path_arg_decode("/a,/b,/c", ',', 2, 0, &n, slots), EC_MISMATCH_OF_PARAMETERS_AND_VALUES);
  EXPECT_EQ(utl_path_arg_decode("/a", ',', 2, 1, &n, slots), EC_MISMATCH_OF_PARAMETERS_AND_VALUES);
  EXPECT_EQ(utl_path_arg_decode("/a", ',', 2, 0, &n, slots), 0);
  EXPECT_EQ(n, 1u);
  std::string long_part = "/a," + std::string(257, 'l');
  EXPECT_EQ(utl_path_arg_decode(long_part.c_str(), ',', 3, 0, &n, slots), EC_INVALID_PROCEDURE_PARAMETER);
  // After a failure the count covers the parts stored before the bad one, here "/a".
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(utl_path_arg_decode("", ',', 3, 0, &n, slots), 0);
  EXPECT_EQ(n, 0u);
}
