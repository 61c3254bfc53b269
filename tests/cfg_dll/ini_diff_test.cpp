// Comparison of two parameter files on the query-tuning rows, the rows
// marked for a user database, the two key-file readers and the string
// triple parser with its bounded twin, and the NULL-concatenation rule over
// a fake host's records.  The key files are also read from
// ASM and DFS storage through the fake back-ends of the OS tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_svc.h"
#include "ini_guard.h"
#include "os/fake_backend.h"
#include "qz/errcodes.h"
#include "support/qzenv.h"

namespace {

namespace fs = std::filesystem;

// Fixture for comparing parameter files and reading key files. Setup makes a scratch directory,
// fills the default record and picks two integer rows; the tests then write small files there and
// hand their paths to the readers. The member guard_ is built before SetUp runs and destroyed
// after TearDown, so its snapshot predates the defaults loaded here and undoes them, along with
// whatever a test puts in the current record.
class IniDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("qz_diff_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A row named in one file alone is compared with its default, so the defaults have to be in
    // place before a test runs.
    ini_set_default_value_low(&default_ini_info, 0, 0);
    // Takes the first two rows from 86 to 268 that take part in the comparison and are not
    // doubles, so the tests depend on no particular parameter name. Integer rows let a value such
    // as 123456 come back as the same text.
    for (u32 i = 86; i <= 268 && ints_.size() < 2; i++)
      if (ini_diff_ini_concerned(i) && !ini_para_is_double(i)) ints_.push_back(i);
    // Every test indexes ints_[0] or ints_[1] without a check of its own, so setup stops here if
    // the scan found fewer than two rows.
    ASSERT_EQ(ints_.size(), 2u);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a scratch file and returns its path. The stream is a temporary, so it is flushed and
  // closed at the end of the statement, before a reader opens the path. Binary mode keeps the
  // bytes exact, which the size-limit tests rely on, and truncation lets a test reuse a name.
  std::string file(const char* name, const std::string& text) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  static const char* name(u32 i) { return qzini_alter_array_1[i].name; }
  // The default of a row in the text form the comparison prints, so expectations need no
  // hard-coded default.
  static std::string def(u32 i) {
    ini_diff_entry e{};
    ini_get_concerned_ini_default_value_2str(nullptr, &e, i);
    return e.text;
  }
  // Runs the comparison and returns its text; the code goes to rc if the caller wants it. The
  // buffer has one byte more than cap because a cut result still needs its NUL: with cap 5 the
  // function may write five characters and a terminator. The 'x' filling makes sure an empty
  // result comes from the call and not from a zeroed buffer.
  std::string diff(const std::string& a, const std::string& b, u32 cap = 4096, i32* rc = nullptr) {
    std::vector<char> out(cap + 1, 'x');
    const i32 r = ini_diff_ini_file(&env_, nullptr, a.c_str(), b.c_str(), out.data(), cap);
    if (rc != nullptr) *rc = r;
    return out.data();
  }

  fs::path dir_;
  // Row numbers in ascending order, usable as indexes into the catalogue and into an array of
  // ini_diff_entry.
  std::vector<u32> ints_;
  IniGuard guard_;
  qzenv env_ = qz_test::make_env();
};

TEST_F(IniDiff, ComparesTheTuningRows) {
  // The files agree on the tuning row (7) and differ in comments and in INSTANCE_NAME. An empty
  // result therefore shows that a row outside the tuning set is left out of the comparison.
  const std::string a = std::string(name(ints_[0])) + " = 7  # seven\nINSTANCE_NAME = one\n";
  const std::string b = std::string("; other comments\n") + name(ints_[0]) + " = 7\nINSTANCE_NAME = two\n";
  EXPECT_EQ(diff(file("a.ini", a), file("b.ini", b)), "") << "comments and texts do not count";

  // Named in one file only: against the other's default.
  EXPECT_EQ(diff(file("c.ini", std::string(name(ints_[1])) + " = " + def(ints_[1]) + "\n"), file("d.ini", "")), "");
  // The parentheses hold the first file's value. Here that is 123456; in the mirrored case below
  // the first file is silent, so the row's default is printed, although 123456 stands in the
  // second file.
  EXPECT_EQ(diff(file("e.ini", std::string(name(ints_[1])) + " = 123456\n"), file("f.ini", "")),
            std::string(name(ints_[1])) + "(123456) ");
  EXPECT_EQ(diff(file("g.ini", ""), file("h.ini", std::string(name(ints_[1])) + " = 123456\n")),
            std::string(name(ints_[1])) + "(" + def(ints_[1]) + ") ");
  // Over 15 bytes: the name and "()"; a later line of the same name wins.
  const std::string two = std::string(name(ints_[0])) + " = 1\n" + name(ints_[0]) + " = 12345678901234567890\n" +
                          name(ints_[1]) + " = 99999\n";
  // The second line for ints_[0] replaces the 1, and its 20 digits exceed the 15 bytes an entry
  // can show, so empty parentheses remain. 99999 fits and is printed in full.
  const std::string both = std::string(name(ints_[0])) + "() " + name(ints_[1]) + "(99999) ";
  EXPECT_EQ(diff(file("i.INI", two), file("j.ini", "")), both) << "any case of .ini";
  // A result longer than the output is cut without regard to entry borders: cap 5 leaves the first
  // five characters of the first name.
  EXPECT_EQ(diff(file("k.ini", two), file("l.ini", ""), 5), both.substr(0, 5)) << "cut to the output length";
}

TEST_F(IniDiff, FileErrors) {
  // One entry per row, indexed by the row's catalogue number, as the last two checks of this test
  // do.
  ini_diff_entry e[INI_DIFF_ROWS];
  // The file exists and is readable, so the refusal comes from its suffix alone.
  EXPECT_EQ(ini_read_info_for_diff_ini_low(&env_, file("a.txt", "").c_str(), e), -8078);
  // 300 characters plus ".ini" make 304 with a valid suffix. The code differs from the one for a
  // missing file below, so the length is refused before the path is tried.
  std::string long_path(300, 'd');
  long_path.append(".ini");
  EXPECT_EQ(ini_read_info_for_diff_ini_low(&env_, long_path.c_str(), e), -8078);
  EXPECT_EQ(ini_read_info_for_diff_ini_low(&env_, (dir_ / "none.ini").string().c_str(), e), EC_CAN_NOT_ACCESS_INI_FILE);
  // The limit is 102400 bytes inclusive: 102401 is refused and 102400 is read. The '#' filling
  // makes the whole file one comment, so its content cannot cause an error.
  EXPECT_EQ(ini_read_info_for_diff_ini_low(&env_, file("big.ini", std::string(102401, '#')).c_str(), e), -7119);
  EXPECT_EQ(ini_read_info_for_diff_ini_low(&env_, file("edge.ini", std::string(102400, '#')).c_str(), e), 0);
  i32 rc = 0;
  // The first file is readable and empty, so the code that comes back can only stem from the
  // second one.
  diff(file("ok.ini", ""), (dir_ / "none.ini").string(), 16, &rc);
  EXPECT_EQ(rc, EC_CAN_NOT_ACCESS_INI_FILE) << "the second file's error";
  // A long line without an end and a value line after it.
  const std::string text = std::string(9000, 'z') + "\n" + name(ints_[0]) + " = 42";
  // The 9000 bytes without an equals sign must be passed over without losing the line behind them,
  // and that line is the last of the file and has no line end.
  ASSERT_EQ(ini_read_info_for_diff_ini_low(&env_, file("long.ini", text).c_str(), e), 0);
  // State 1 marks a row that the file named; the text beside it is the value as written.
  EXPECT_EQ(e[ints_[0]].state, 1u);
  EXPECT_STREQ(e[ints_[0]].text, "42");
}

TEST_F(IniDiff, UserDatabaseRows) {
  // Flags are cleared first so that a local mark seen later was set by the call under test. The
  // cast brings the int result of ~ back to the width of the flag byte.
  for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags &= static_cast<u8>(~INI_ITEM_LOCAL);
  ASSERT_EQ(ini_udb_set_visable_in_mem(&env_, 2), 0);
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    const ini_para_desc& r = qzini_alter_array_1[i];
    // In mode 2 a row must not be obsolete and must either have class 0 or 1 or be one of the four
    // port and key rows, which are marked whatever their class.
    const bool want = (r.item_flags & INI_ITEM_OBSOLETE) == 0 &&
                      (r.cls <= 1 || i == INI_PORT_NUM || i == INI_AP_PORT_NUM || i == INI_NETSVR_SHM_KEY ||
                       i == INI_QZLSNR_PORT);
    EXPECT_EQ((r.item_flags & INI_ITEM_LOCAL) != 0, want) << r.name;
  }
  // Mode 1 marks each row that is not obsolete. The marks of mode 2 are still set, which does no
  // harm: they are a subset of these, and obsolete rows were just shown to be unmarked.
  ini_udb_set_visable_in_mem(&env_, 1);
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    const ini_para_desc& r = qzini_alter_array_1[i];
    EXPECT_EQ((r.item_flags & INI_ITEM_LOCAL) != 0, (r.item_flags & INI_ITEM_OBSOLETE) == 0) << r.name;
  }
  for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags &= static_cast<u8>(~INI_ITEM_LOCAL);
}

TEST_F(IniDiff, KeyFiles) {
  // The key readers build their paths from the current system path, so the test writes the scratch
  // directory straight into that slot. The guard puts the old value back.
  char* sys = static_cast<char*>(qzini_alter_array_1[INI_SYSTEM_PATH].cur_slot);
  std::snprintf(sys, ini_para_width_arr[INI_SYSTEM_PATH], "%s", dir_.c_str());
  // Larger than the 8188-byte body used further down, so that case is refused for the limit on the
  // key and not for lack of room.
  u8 buf[9000];
  // len goes in as the buffer's capacity and comes out as the key's size, so it is set again
  // before a call that depends on the capacity.
  u32 len = sizeof buf;
  EXPECT_EQ(ini_get_dbctrl_svr_key_file_cipher(&env_, buf, &len, nullptr, 0), 0) << "missing";
  file("qz_service.prikey", "PRIVATE-KEY-BYTES");
  // The key has 17 bytes: a capacity of 16 gives 0, and 17 is just enough. No room for a NUL is
  // needed, since the key is raw bytes with a length.
  len = 16;
  EXPECT_EQ(ini_get_dbctrl_svr_key_file_cipher(&env_, buf, &len, nullptr, 0), 0) << "larger than the buffer";
  len = 17;
  ASSERT_EQ(ini_get_dbctrl_svr_key_file_cipher(&env_, buf, &len, nullptr, 0), 1);
  EXPECT_EQ(len, 17u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "PRIVATE-KEY-BYTES");
  // The name must be free, because create_symlink fails on an existing entry.
  fs::remove(dir_ / "qz_service.prikey");
  fs::create_symlink("/etc/hostname", dir_ / "qz_service.prikey");
  len = sizeof buf;
  EXPECT_EQ(ini_get_dbctrl_svr_key_file_cipher(&env_, buf, &len, nullptr, 0), 0) << "a link is not followed";

  // Writes an external key file: 1024 zero bytes, a 4-byte count in host order, then the body. The
  // claimed count n and the real body size are separate parameters so that a case can make them
  // disagree.
  auto config = [&](u32 n, size_t body) {
    std::string t(1024, '\0');
    t.append(reinterpret_cast<const char*>(&n), 4);
    for (size_t i = 0; i < body; i++) t.push_back(static_cast<char>('a' + i % 26));
    file("qz_external.config", t);
  };
  config(5, 5);
  len = sizeof buf;
  ASSERT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "abcde");
  len = 4;
  EXPECT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 0) << "longer than the buffer";
  // The count matches the body and the 9000-byte buffer would hold it, which leaves the upper
  // limit of 8187 as the reason for the refusal.
  config(8188, 8188);
  len = sizeof buf;
  EXPECT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 0) << "over 8187";
  // The header promises 100 bytes and 10 follow; the reader must not hand out a partial key.
  config(100, 10);
  EXPECT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 0) << "a short file";
  // 250 characters and the 19 of "/qz_external.config" make 269, over the 256 a path may have.
  std::memset(sys, 'p', 250);
  sys[250] = '\0';
  EXPECT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 0) << "path over 256 bytes";
}

TEST(IniParseString, TripleAndItsBounds) {
  // The two leading bytes are not part of the triple; they make the parsers start at offset 2 and
  // show that positions count from the start of the buffer.
  std::vector<u8> src = {9, 9};
  for (const char* t : {"ab", "", "xyz"}) {
    const u32 n = static_cast<u32>(std::strlen(t));
    // Each text is written as a 4-byte length, low byte first, and its bytes without a NUL. The
    // three take 6, 4 and 7 bytes, so src ends at 19.
    for (int i = 0; i < 4; i++) src.push_back(static_cast<u8>(n >> (8 * i)));
    src.insert(src.end(), t, t + n);
  }
  char a[8], b[8], c[8];
  // The result is the position after the triple, 19 here, and not the 17 bytes consumed.
  EXPECT_EQ(ini_msg_parse_string(src.data(), 2, a, b, c), src.size());
  EXPECT_STREQ(a, "ab");
  EXPECT_STREQ(b, "");
  EXPECT_STREQ(c, "xyz");
  char* out[3] = {a, b, c};
  u32 cap[3] = {8, 8, 8};
  u32 pos = 2;
  ASSERT_TRUE(ini_msg_parse_string_low(src.data(), src.size(), &pos, out, cap));
  EXPECT_EQ(pos, src.size());
  // Cuts the input at each length from 2 to 18, so the end falls inside length fields, inside
  // texts and between them. A failure must leave pos at 2: the position moves on success alone.
  for (size_t cut = 2; cut < src.size(); cut++) {
    pos = 2;
    EXPECT_FALSE(ini_msg_parse_string_low(src.data(), cut, &pos, out, cap)) << cut;
    EXPECT_EQ(pos, 2u);
  }
  cap[2] = 3;  // "xyz" needs 4 with its NUL
  pos = 2;
  EXPECT_FALSE(ini_msg_parse_string_low(src.data(), src.size(), &pos, out, cap));
  // A start position beyond the 19 bytes must be refused before a remaining length is computed, as
  // an unsigned difference would wrap to a huge number.
  pos = 99;
  EXPECT_FALSE(ini_msg_parse_string_low(src.data(), src.size(), &pos, out, cap));
}

}  // namespace

namespace {

// Copy reads of the fake ASM back-end: copy c of a file holds its bytes
// xor-ed with c, padded with zeros to the length read.
i32 g_copy = -1;
// The length asked for in the latest copy read, kept so the test can tell a whole-block read from
// one of the key's size.
u32 g_copy_len = 0;
// Fills all len bytes and not just the file's, so a caller that passed its own small buffer would
// see it overwritten. An unknown handle or an offset other than 0 gives -1.
i32 nth_copy_read(void*, void*, os_handle h, u8 copy, i64 off, void* buf, u32 len, char*, i32*) {
  g_copy = copy;
  g_copy_len = len;
  std::vector<u8>* f = FakeBackend::cur->file_of(h);
  if (f == nullptr || off != 0) return -1;
  auto* out = static_cast<u8*>(buf);
  std::memset(out, 0, len);
  for (size_t i = 0; i < f->size() && i < len; i++) out[i] = static_cast<u8>((*f)[i] ^ copy);
  return 0;
}

std::vector<u8> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An external key file whose count agrees with its body, in the layout KeyFiles writes to disk:
// 1024 zero bytes, the count, the body. "xyz" gives 1031 bytes.
std::vector<u8> config_image(const std::string& body) {
  std::vector<u8> v(1028 + body.size(), 0);
  const u32 n = static_cast<u32>(body.size());
  std::memcpy(v.data() + 1024, &n, 4);
  std::memcpy(v.data() + 1028, body.data(), body.size());
  return v;
}

}  // namespace

TEST_F(IniDiff, KeyFilesOnSharedStorage) {
  char* sys = static_cast<char*>(qzini_alter_array_1[INI_SYSTEM_PATH].cur_slot);
  const u32 width = ini_para_width_arr[INI_SYSTEM_PATH];
  FakeBackend be;
  be.install();
  os_asm_file_nth_copy_read_by_offset = nth_copy_read;
  u8 buf[64];
  u32 len = 0;
  // Refills buf with 0xEE before the call, so bytes the reader did not touch can be told apart,
  // and sets len because the previous call may have changed it.
  auto prikey = [&](u32 cap, u32 copy) {
    std::memset(buf, 0xEE, sizeof buf);
    len = cap;
    return ini_get_dbctrl_svr_key_file_cipher(&env_, buf, &len, nullptr, copy);
  };

  // ASM: the chosen copy, read in one block, handed over to the key's size only.
  std::snprintf(sys, width, "%s", "+DATA/db");
  be.files["+DATA/db/qz_service.prikey"] = bytes("ASM-KEY!");
  // Capacity and key are both 8 bytes while the back-end is asked for 8192, so the reader needs a
  // block of its own. Copy 2 xors the bytes with 2: 'A' (0x41) arrives as 0x43.
  ASSERT_EQ(prikey(8, 2), 1);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(g_copy, 2);
  EXPECT_EQ(g_copy_len, 8192u);
  for (u32 i = 0; i < 8; i++) EXPECT_EQ(buf[i], static_cast<u8>("ASM-KEY!"[i] ^ 2)) << i;
  EXPECT_EQ(buf[8], 0xEE) << "the block spilled past the key";
  EXPECT_EQ(prikey(7, 0), 0) << "larger than the buffer";
  EXPECT_EQ(buf[0], 0xEE);
  be.files["+DATA/db/qz_service.prikey"].assign(8193, 1);
  EXPECT_EQ(prikey(sizeof buf, 0), 0) << "larger than the block";
  // The good file is put back first, so the failing size query is the one reason for the next 0.
  be.files["+DATA/db/qz_service.prikey"] = bytes("ASM-KEY!");
  be.fail["asm_get_info"] = -5;
  EXPECT_EQ(prikey(sizeof buf, 0), 0) << "size unknown";
  be.fail.clear();
  os_asm_file_nth_copy_read_by_offset = nullptr;
  EXPECT_EQ(prikey(sizeof buf, 0), 0) << "no copy-read entry";
  // The failed attempts above count too: an opened handle is closed on those paths as well.
  EXPECT_EQ(be.count("asm_file_open"), be.count("asm_file_close"));
  EXPECT_TRUE(be.open.empty());
  // The copy-read entry is still null here, so this success shows that the external key file is
  // read by another route than the private key.
  be.files["+DATA/db/qz_external.config"] = config_image("xyz");
  len = sizeof buf;
  ASSERT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "xyz");
  // One byte short of the 1031 the header calls for. len still holds 3 from the success above,
  // enough for the body, so capacity is not the reason for the refusal.
  be.files["+DATA/db/qz_external.config"].resize(1030);
  EXPECT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 0) << "a short file";

  // DFS: one positioned read of the file's size; the back-end's path has no '$'.
  std::snprintf(sys, width, "%s", "$/db");
  be.files["/db/qz_service.prikey"] = bytes("DFS-KEY");
  be.read_lens.clear();
  // Copy number 5 leaves the bytes unchanged: copies matter for ASM paths and have no effect on
  // DFS. The read log was emptied before, so it holds this call's single read of 7 bytes.
  ASSERT_EQ(prikey(sizeof buf, 5), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "DFS-KEY");
  EXPECT_EQ(be.read_lens, std::vector<u32>{7});
  EXPECT_EQ(prikey(6, 0), 0) << "larger than the buffer";
  be.fail["dfs_read"] = -9;
  EXPECT_EQ(prikey(sizeof buf, 0), 0) << "a failed read";
  be.fail.clear();
  be.files["/db/qz_external.config"] = config_image("dfs-conf");
  len = sizeof buf;
  ASSERT_EQ(ini_get_dbctrl_svr_key_external_cipher(&env_, buf, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "dfs-conf");
  EXPECT_EQ(be.count("dfs_file_open"), be.count("dfs_file_close"));
  EXPECT_TRUE(be.open.empty());

  // Without a connection a shared-storage key file counts as missing.
  global_os_var.dfs_conn = nullptr;
  // Both key files are still present in the fake, so the missing connection alone decides.
  EXPECT_EQ(prikey(sizeof buf, 0), 0);
  std::snprintf(sys, width, "%s", "+DATA/db");
  global_os_var.asm_conn = nullptr;
  EXPECT_EQ(prikey(sizeof buf, 0), 0);
  sys[0] = '\0';
}

namespace {

// A fake host: one object record, a session that may carry an attached
// object, and an environment that may carry a parameter record.
struct FakeObj {
  // Nonzero makes the answer 0 even when the other two fields would give 1.
  i32 excluded;
  u32 str_null;
  u32 compat;
};
struct FakeSess {
  FakeObj* attached;
  i32 env_has_record;
  u32 env_str_null;
  u32 own_str_null;  // the session's own STR_NULL_OPS_COMPATIBLE
};
// Shows at the end of the test that answers came through the host's function.
i32 g_src_calls = 0;

// Picks the record in order of rank: the object passed in, the session's attached object, the
// environment's record, and last none. The first field of the result names the source as 0, 1 or
// 2. An environment record has no compatibility value and source 2 has no values at all, so the
// caller must get those elsewhere.
i32 fake_src(void* object, void* session, ini_str_null_src* out) {
  g_src_calls++;
  auto* s = static_cast<FakeSess*>(session);
  auto* o = object != nullptr ? static_cast<FakeObj*>(object) : s->attached;
  if (o != nullptr) {
    *out = {0, o->excluded, o->str_null, o->compat};
  } else if (s->env_has_record != 0) {
    *out = {1, 0, s->env_str_null, 0};
  } else {
    *out = {2, 0, 0, 0};
  }
  return 0;
}
// Returns 1 when the session has a value of its own and 0 when it has none. COMPATIBLE_MODE gets
// 0, which sends the caller on to the server's value.
i32 fake_sess_value(qzenv*, void* session, u32 index, i32* v) {
  if (index != INI_STR_NULL_OPS_COMPATIBLE) return 0;
  *v = static_cast<i32>(static_cast<FakeSess*>(session)->own_str_null);
  return 1;
}
i32 failing_src(void*, void*, ini_str_null_src*) { return -6; }

TEST(IniStrAddAsNull, RecordsOfAFakeHost) {
  IniGuard guard;
  // IniGuard does not cover g_ini_svc, so it is saved by hand. The checks below are EXPECTs, which
  // do not leave the test early, so the restore on the last line is reached.
  const ini_svc saved = g_ini_svc;
  FakeObj obj{0, 0, 0};
  FakeSess sess{nullptr, 0, 0, 0};
  g_src_calls = 0;
  EXPECT_EQ(ini_get_str_add_as_null(&obj, &sess), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE) << "no host service";
  g_ini_svc.str_null_src = failing_src;
  EXPECT_EQ(ini_get_str_add_as_null(&obj, &sess), -6) << "the host's code passes through";
  g_ini_svc.str_null_src = fake_src;
  g_ini_seam.sess_value = fake_sess_value;
  ini_set_value_low(INI_STR_NULL_OPS_COMPATIBLE, 2, 0);  // the server's value, never consulted with a session value

  // Where the values come from: the object given, the session's attached
  // object, the environment's record, the session's own values.  The
  // server's COMPATIBLE_MODE serves as the session's.
  enum Where { GIVEN, ATTACHED, ENV, SESSION };
  struct Case {
    Where where;
    i32 excluded;
    u32 str_null;
    u32 compat;  // the object's, else the session's
    i32 want;
  };
  // A str_null of 1 gives 1 and 2 gives 0. With 0 the compatibility value decides: 3, 4 and 7 give
  // 1, while 1 and 2 give 0. So {GIVEN, 0, 0, 3, 1} is decided by compat 3, and {GIVEN, 0, 2, 3,
  // 0} ignores it.
  const Case cases[] = {
      {GIVEN, 0, 1, 0, 1},    {GIVEN, 0, 2, 3, 0},    {GIVEN, 0, 0, 3, 1},    {GIVEN, 0, 0, 4, 1},
      {GIVEN, 0, 0, 7, 1},    {GIVEN, 0, 0, 2, 0},    {GIVEN, 0, 5, 8, 0},    {GIVEN, 1, 1, 3, 0},
      {ATTACHED, 0, 1, 0, 1}, {ATTACHED, 1, 1, 0, 0}, {ATTACHED, 0, 0, 7, 1}, {ENV, 0, 1, 0, 1},
      {ENV, 0, 2, 4, 0},      {ENV, 0, 0, 4, 1},      {ENV, 0, 0, 1, 0},      {SESSION, 0, 1, 0, 1},
      {SESSION, 0, 2, 3, 0},  {SESSION, 0, 0, 3, 1},  {SESSION, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    const std::string label = "where " + std::to_string(c.where) + " str_null " + std::to_string(c.str_null) +
                              " compat " + std::to_string(c.compat) + " excluded " + std::to_string(c.excluded);
    FakeObj o{c.excluded, c.str_null, c.compat};
    // 9 occurs in no case, so a session field that the case does not set holds none of the table's
    // values.
    FakeSess s{nullptr, 0, 9, 9};
    void* given = nullptr;
    // The session's COMPATIBLE_MODE must not stand in for an object's.
    ini_set_value_low(INI_COMPATIBLE_MODE, c.where == GIVEN || c.where == ATTACHED ? 0 : c.compat, 0);
    switch (c.where) {
      case GIVEN:
        given = &o;
        s.attached = nullptr;
        s.env_has_record = 1;  // an object outranks the environment
        break;
      case ATTACHED:
        // given stays null, so the attached object is used, and it must win over the environment
        // record switched on beside it.
        s.attached = &o;
        s.env_has_record = 1;
        break;
      case ENV:
        s.env_has_record = 1;
        s.env_str_null = c.str_null;
        break;
      case SESSION:
        // Without an object or an environment record the fake reports source 2, and the value
        // arrives through fake_sess_value.
        s.own_str_null = c.str_null;
        break;
    }
    EXPECT_EQ(ini_get_str_add_as_null(given, &s), c.want) << label;
  }
  EXPECT_GT(g_src_calls, 0);
  g_ini_svc = saved;
}

}  // namespace
