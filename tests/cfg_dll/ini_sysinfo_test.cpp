// The system page: check codes against zlib's crc32 (single-block and the
// per-block layout of an 8192-byte page), the reader on page images in
// temporary files (file and mirror, both policies, page sizes), the
// decode with fake unwrap steps, the upgrade to layout 17 (a second node
// waiting on a thread that writes it) and the write-back rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_svc.h"
#include "cfg_dll/ini_sysinfo.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

using bytes = std::vector<u8>;

// The reference value comes straight from zlib with a start value of 0, independent of the
// routines under test.
u32 crc(const u8* p, size_t n) { return static_cast<u32>(crc32(0, p, static_cast<uInt>(n))); }
// Fields lie at odd offsets such as 47, so words are copied with memcpy. Reading through a cast
// pointer would be a misaligned access.
u32 rd32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
void wr32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
void wr16(u8* p, u16 v) { std::memcpy(p, &v, 2); }

// The seed fixes the contents, so a failure repeats with the same bytes on the next run.
bytes random_page(u32 size, u32 seed) {
  std::mt19937 g(seed);
  bytes p(size);
  for (auto& b : p) b = static_cast<u8>(g());
  return p;
}

struct Sysinfo : ::testing::Test {
  IniGuard guard;
  TempDir dir{"qzsys_"};
  qzenv env = qz_test::make_env();
  // These parameters are process-wide and some tests below change them, PSEG_RECV and QZX_SEQNO to
  // 1 for instance, so each test starts again from 0.
  void SetUp() override {
    ini_set_value_low(INI_DFS_INI, 0, 0);
    ini_set_value_low(INI_QZX_SEQNO, 0, 0);
    ini_set_value_low(INI_QZX_NODE, 0, 0);
    ini_set_value_low(INI_PSEG_RECV, 0, 0);
  }
  // Both the coding and the checking of a page follow this parameter, so it has to be set before
  // either is called.
  static void policy(i32 p) { ini_set_value_low(INI_PAGE_CHKSUM_POLICY, p, 0); }

  // A system file image: pages 0..4 of `size` bytes; page 4 a valid
  // layout-17 page recording `pol`, both coded under `pol`.
  static bytes image(u32 size, i32 pol) {
    bytes f(static_cast<size_t>(size) * 5, 0);
    u8* p0 = f.data();
    wr32(p0 + 132, size);
    wr16(p0 + 136, 16);
    wr16(p0 + 138, 512);
    u8* p4 = f.data() + 4 * size;
    p4[44] = 1;
    p4[45] = 2;
    wr32(p4 + 47, 0xABCD1234u);
    p4[516] = 1;
    wr16(p4 + 3313, static_cast<u16>(pol));
    p4[2373] = 17;
    p4[2379] = 9;  // security block written
    for (int i = 0; i < 32; i++) p4[340 + i] = static_cast<u8>(0xA0 + i);
    // The count of starts; a read with write-back raises it from 5 to 6.
    wr32(p4 + 3319, 5);
    policy(pol);
    // Coding comes last, because a field changed afterwards no longer matches the code. Tests that
    // alter a covered byte and still want a valid page must call this again.
    ini_set_check_code(p0, size);
    ini_set_check_code(p4, size);
    return f;
  }
  // An existing file of that name is replaced. The stream is a temporary that closes at the end of
  // its statement, so the bytes are in the file before the path is returned.
  std::string put(const std::string& name, const bytes& b) {
    const std::string path = std::string(dir.path) + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }
  static bytes load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

TEST_F(Sysinfo, SingleBlockCodeIsZlibCrcOfThePageLessItsTail) {
  for (u32 size : {4096u, 8192u, 16384u}) {
    bytes p = random_page(size, size);
    policy(size == 4096 ? 1 : 0);  // 4096 is single-block whatever the policy
    ini_set_check_code(p.data(), size);
    // The code word at offset 24 lies inside the range it covers and counts as zero. For a
    // 4096-byte page the sum runs over 4088 bytes.
    bytes z = p;
    std::memset(z.data() + 24, 0, 4);
    EXPECT_EQ(rd32(p.data() + 24), crc(z.data(), size - 8)) << size;
    EXPECT_EQ(ini_check_code(p.data(), size), 1);
    p[100] ^= 1;
    EXPECT_EQ(ini_check_code(p.data(), size), 0);
    // Flipping byte 100 a second time restores it, so the changed tail byte is the sole difference
    // when the page is checked again.
    p[size - 1] ^= 1;  // the last 8 bytes are not covered
    p[100] ^= 1;
    EXPECT_EQ(ini_check_code(p.data(), size), 1);
    // With 0 in the code word the page is accepted whatever it holds, as the flipped byte 200
    // shows.
    wr32(p.data() + 24, 0);  // a stored 0 verifies
    p[200] ^= 1;
    EXPECT_EQ(ini_check_code(p.data(), size), 1);
  }
}

// Block 0 gives up its last word, at 4092, to its own code, and the displaced word moves to 8176.
// The last block's code at 8180 covers bytes 4096 to 8179, which include that saved word, so the
// saving has to come before the last code.
TEST_F(Sysinfo, PerBlockLayoutOfAnEightKilobytePage) {
  policy(1);
  const bytes orig = random_page(8192, 7);
  bytes p = orig;
  ini_set_check_code(p.data(), 8192);
  EXPECT_EQ(0, std::memcmp(p.data() + 8176, orig.data() + 4092, 4));  // block 0's word saved
  EXPECT_EQ(rd32(p.data() + 4092), crc(p.data(), 4092));
  EXPECT_EQ(rd32(p.data() + 8180), crc(p.data() + 4096, 4084));
  EXPECT_EQ(0, std::memcmp(p.data() + 8184, orig.data() + 8184, 8));  // tail untouched
  // A check under this policy is not read-only: it moves the saved word back into block 0. Work on
  // a copy if the coded form is needed afterwards.
  ASSERT_EQ(ini_check_code(p.data(), 8192), 1);
  EXPECT_EQ(0, std::memcmp(p.data(), orig.data(), 4096));  // saved word back in place

  // Earlier blocks written without per-block codes: their last word equals
  // the saved word.
  bytes q = random_page(16384, 9);
  // The saved words of blocks 0, 1 and 2 go to 16360, 16364 and 16368, just before the last
  // block's code at 16372. They lie inside the range of that code, so they are written first.
  for (u32 i = 0; i < 3; i++) std::memcpy(q.data() + 16384 - 8 - 4 * (4 - i), q.data() + i * 4096 + 4092, 4);
  wr32(q.data() + 16384 - 12, crc(q.data() + 3 * 4096, 4084));
  EXPECT_EQ(ini_check_code(q.data(), 16384), 1);
  q[4096 + 4092] ^= 1;  // neither code nor saved word
  EXPECT_EQ(ini_check_code(q.data(), 16384), 0);
  bytes r = orig;
  ini_set_check_code(r.data(), 8192);
  r[8000] ^= 1;  // last block
  EXPECT_EQ(ini_check_code(r.data(), 8192), 0);
}

TEST_F(Sysinfo, ReadFindsEitherPolicyAndTheCopyThatVerifies) {
  ini_sysinfo info{};
  ini_sysinfo_sizes sizes{};
  for (i32 pol : {1, 0}) {
    const std::string path = put("SYSTEM.DBF", image(8192, pol));
    // Set to the opposite of what the file uses, after image() has left it at `pol`. The read must
    // work out the file's policy itself and store it in the parameter.
    policy(pol == 1 ? 0 : 1);
    ASSERT_EQ(ini_sysinfo_read(&env, path.c_str(), "", &sizes, &info, 0, 0, 0), 0) << pol;
    EXPECT_EQ(sizes.page_size, 8192u);
    EXPECT_EQ(sizes.extent_size, 16);
    EXPECT_EQ(sizes.log_page_size, 512);
    EXPECT_EQ(info.db_magic, 0xABCD1234u);
    EXPECT_EQ(info.block_key_len, 32u);
    EXPECT_EQ(info.block_key[0], 0xA0);
    EXPECT_EQ(ini_cur_int(INI_PAGE_CHKSUM_POLICY), pol);
  }
  // A broken file page 4 with a good mirror; a broken mirror with a good
  // file.
  bytes good = image(8192, 0);
  bytes bad = good;
  // The damage is confined to page 4. Page 0 still verifies, so the page size is known and the
  // choice between file and mirror concerns page 4 alone.
  bad[4 * 8192 + 700] ^= 0xFF;
  std::string f = put("SYSTEM.DBF", bad);
  std::string m = put("MIRROR.DBF", good);
  i32 fd = -1, mfd = -1, which = -1;
  ASSERT_EQ(ini_sysinfo_open_file(&env, f.c_str(), m.c_str(), &fd, &mfd), 0);
  bytes b1(8192), b2(8192);
  // Each file has its own buffer, and `which` tells the caller whose page to use: 1 is the mirror.
  EXPECT_EQ(ini_sysinfo_page_read(&env, fd, mfd, 8192, &which, b1.data(), b2.data()), 0);
  EXPECT_EQ(which, 1);
  close(fd);
  close(mfd);
  ASSERT_EQ(ini_sysinfo_read(&env, f.c_str(), m.c_str(), &sizes, &info, 0, 0, 0), 0);
  // Both broken: -8136; page 0 broken everywhere: -128; missing: -124.
  put("MIRROR.DBF", bad);
  EXPECT_EQ(ini_sysinfo_read(&env, f.c_str(), m.c_str(), &sizes, &info, 0, 0, 0), EC_FAILED_TO_VERIFY_CRC);
  bytes bad0 = good;
  bad0[300] ^= 1;
  put("SYSTEM.DBF", bad0);
  EXPECT_EQ(ini_sysinfo_read(&env, f.c_str(), "", &sizes, &info, 0, 0, 0), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);
  EXPECT_EQ(ini_sysinfo_read(&env, (std::string(dir.path) + "/none").c_str(), "", &sizes, &info, 0, 0, 0),
            EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST);
  u32 ps = 0;
  // SYSTEM.DBF still holds the image with the broken page 0 that the full read has just refused.
  // The page size comes back all the same, so this call does not depend on that page's code.
  EXPECT_EQ(ini_get_sys_page_size(&env, f.c_str(), &ps), 0);
  EXPECT_EQ(ps, 8192u);
  bytes odd = good;
  wr32(odd.data() + 132, 5000);
  EXPECT_EQ(ini_get_sys_page_size(&env, put("ODD.DBF", odd).c_str(), &ps), EC_INVALID_DATA_FILE);
  // 4096-byte pages: single-block even when page 4 records policy 1.
  bytes small = image(4096, 0);
  wr16(small.data() + 4 * 4096 + 3313, 1);
  policy(0);
  // The recorded policy is covered by the code, so the page is coded again after the change.
  ini_set_check_code(small.data() + 4 * 4096, 4096);
  ASSERT_EQ(ini_sysinfo_read(&env, put("SMALL.DBF", small).c_str(), "", &sizes, &info, 0, 0, 0), 0);
  EXPECT_EQ(sizes.page_size, 4096u);
}

// Steps count from 0, so -1 matches none of them and lets every step succeed.
i32 g_fail_at = -1;
i32 g_calls = 0;
// The output shows its own origin: byte 0 is 0x10 plus the number of the call, and byte 1 repeats
// the first input byte, which tells which key was passed in. Success is 1 and failure 0, unlike
// the 0 for success of the functions under test.
i32 fake_unwrap(qzenv*, const u8*, const u8* in, u32 in_len, u32, u32, u8* out, u32* out_len) {
  const i32 step = g_calls++;
  if (step == g_fail_at) return 0;
  out[0] = static_cast<u8>(0x10 + step);
  out[1] = in == nullptr ? 0 : in[0];
  *out_len = 2 + in_len;
  return 1;
}

TEST_F(Sysinfo, DecodeWithUnwrapStepsAndItsRefusals) {
  bytes page = image(8192, 0);
  u8* p4 = page.data() + 4 * 8192;
  // The page is not coded again after this or the later edits. The decode still accepts it, so
  // verifying the code is left to whoever reads the page.
  wr16(p4 + 671, 1);  // keys wrapped
  ini_sysinfo info{};
  EXPECT_EQ(ini_fill_sysinfo2(&env, &info, p4), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);  // no host steps
  global_cfg_hook.key_step1 = global_cfg_hook.key_step2 = global_cfg_hook.key_area1 = global_cfg_hook.key_area2 =
      global_cfg_hook.key_final = fake_unwrap;
  g_calls = 0;
  g_fail_at = -1;
  ASSERT_EQ(ini_fill_sysinfo2(&env, &info, p4), 0);
  // Call 0 makes the server key, which starts with 0x10. Call 1 takes it in and makes a database
  // key starting with 0x11, and that byte appears in turn inside the block key. The HMAC key comes
  // from the fifth call, hence 0x14.
  EXPECT_EQ(info.svr_key[0], 0x10);
  EXPECT_EQ(info.db_key[1], 0x10);  // from the server key
  EXPECT_EQ(info.block_key[1], 0x11);  // from the database key
  EXPECT_EQ(info.hmac_key[0], 0x14);
  // A failing step must end the chain at once: with step 2 failing, exactly 3 calls are made.
  for (i32 k = 0; k < 5; k++) {
    g_calls = 0;
    g_fail_at = k;
    EXPECT_EQ(ini_fill_sysinfo2(&env, &info, p4), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE) << k;
    EXPECT_EQ(g_calls, k + 1);
  }
  // Back to unwrapped keys, so that the refusals below come from the changed byte and not from a
  // key step.
  wr16(p4 + 671, 0);
  struct Case {
    u32 off;
    u8 value;
  } refused[] = {{1247, 132}, {380, 129}};
  for (const Case& c : refused) {
    bytes q(p4, p4 + 8192);
    q[c.off] = c.value;
    EXPECT_EQ(ini_fill_sysinfo2(&env, &info, q.data()), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE) << c.off;
  }
  bytes q(p4, p4 + 8192);
  wr32(q.data() + 61, 3);  // a page check id without page check 2
  EXPECT_EQ(ini_fill_sysinfo2(&env, &info, q.data()), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);
  q[516] = 2;
  EXPECT_EQ(ini_fill_sysinfo2(&env, &info, q.data()), 0);
  EXPECT_EQ(info.page_tail_size, 8);
  EXPECT_EQ(info.block_enc_id, 0u);
  // The name is stored as a length byte followed by its characters. Decoding it also sets the
  // process-wide parameter, as the second comparison shows.
  q[1247] = 3;
  std::memcpy(q.data() + 1248, "SM4", 3);
  ASSERT_EQ(ini_fill_sysinfo2(&env, &info, q.data()), 0);
  EXPECT_STREQ(info.ext_crypto_name, "SM4");
  EXPECT_STREQ(ini_get_str_value(nullptr, INI_EXTERNAL_CRYPTO_NAME), "SM4");
  // The same page decoded a few lines above; the bound of 4095 bytes is what gets it refused.
  EXPECT_EQ(ini_fill_sysinfo_bounded(&env, &info, q.data(), 4095, 0, 0), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);
}

TEST_F(Sysinfo, WriteBackCountsTheStartAndLeavesAnEqualPage) {
  ini_sysinfo info{};
  ini_sysinfo_sizes sizes{};
  const std::string f = put("SYSTEM.DBF", image(8192, 1));
  const std::string m = put("MIRROR.DBF", image(8192, 1));
  ASSERT_EQ(ini_sysinfo_read(&env, f.c_str(), m.c_str(), &sizes, &info, 1, 9, 0x7000b), 0);
  bytes after = load(f);
  EXPECT_EQ(rd32(after.data() + 4 * 8192 + 3319), 6u);
  EXPECT_EQ(load(m), after);
  policy(1);
  // The check puts saved words back into the page it is given, so it gets a copy. `after` must
  // keep the file's bytes for the comparison further down.
  bytes verify(after.begin() + 4 * 8192, after.end());
  EXPECT_EQ(ini_check_code(verify.data(), 8192), 1);
  // PSEG_RECV with a low bit set: no count, so nothing changes and the
  // file is not written (its time stamp stays).
  ini_set_value_low(INI_PSEG_RECV, 1, 0);
  const auto t0 = std::filesystem::last_write_time(f);
  // Without the pause a write could fall within the clock's resolution and leave the same time
  // stamp.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ini_sysinfo_read(&env, f.c_str(), "", &sizes, &info, 1, 9, 0x7000b), 0);
  EXPECT_EQ(std::filesystem::last_write_time(f), t0);
  EXPECT_EQ(load(f), after);
  // First start after creation missing: -1 and nothing written.
  bytes fresh = image(8192, 0);
  fresh[4 * 8192 + 981] = 1;
  policy(0);
  // The page needs a valid code again, or the read would fail on the code before it came to the
  // changed byte.
  ini_set_check_code(fresh.data() + 4 * 8192, 8192);
  const std::string g = put("FRESH.DBF", fresh);
  EXPECT_EQ(ini_sysinfo_read(&env, g.c_str(), "", &sizes, &info, 1, 0, 0x7000a), -1);
  EXPECT_EQ(load(g), fresh);
}

TEST_F(Sysinfo, UpgradeToLayoutSeventeen) {
  // Random contents make the zero checks below mean something: the cleared areas are very unlikely
  // to be zero beforehand.
  bytes page = random_page(8192, 3);
  page[2373] = 16;
  wr16(page.data() + 2020, 5);
  std::memcpy(page.data() + 2022, "HELLO", 5);
  page[2170] = 1;
  bytes same = page;
  // With -1 for both descriptors there is no file behind the page, and the upgrade works on the
  // buffer alone.
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(&env, -1, -1, page.data(), 8192, 4, 0), 0);  // stage 4: nothing
  EXPECT_EQ(page, same);
  ASSERT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(&env, -1, -1, page.data(), 8192, 1, 0), 0);
  EXPECT_EQ(page[2373], 17);
  // The length and the text move down by 128 bytes, from 2020 and 2022 to 1892 and 1894. The flag
  // moves by 127, from 2170 to 2043.
  EXPECT_EQ(page[1892], 5);
  EXPECT_EQ(0, std::memcmp(page.data() + 1894, "HELLO", 5));
  EXPECT_EQ(page[2043], 1);
  // Everything behind the moved flag is cleared, except the layout number at 2373.
  for (u32 i = 2044; i < 8192; i++)
    if (i != 2373) {
      ASSERT_EQ(page[i], 0) << i;
    }
  for (u32 i = 983; i < 1239; i++) ASSERT_EQ(page[i], 0) << i;
  bytes again = page;
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(&env, -1, -1, page.data(), 8192, 1, 0), 0);
  EXPECT_EQ(page, again);  // layout 17 changes nothing
  // `same` is still at layout 16, since the upgrade ran on the other copy. A length of 149 is
  // refused.
  wr16(same.data() + 2020, 149);
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(&env, -1, -1, same.data(), 8192, 1, 0),
            EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);

  // A second node waits until node 0 has written layout 17.
  bytes img = image(8192, 0);
  img[4 * 8192 + 2373] = 16;
  const std::string f = put("SHARED.DBF", img);
  // A nonzero sequence number makes this the waiting node: it reads the shared page until the
  // layout changes and does not upgrade the page itself.
  ini_set_value_low(INI_QZX_SEQNO, 1, 0);
  i32 fd = -1, mfd = -1;
  ASSERT_EQ(ini_sysinfo_open_file(&env, f.c_str(), "", &fd, &mfd), 0);
  std::atomic<bool> written{false};
  std::thread node0([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // In place, as node 0 writes the shared page.
    const u8 v = 17;
    // put() would truncate the file first, and the waiting node could then meet a file too short
    // to hold page 4.
    const int wfd = open(f.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(wfd, &v, 1, 4 * 8192 + 2373), 1);
    close(wfd);
    written = true;
  });
  bytes mine(img.begin() + 4 * 8192, img.end());
  EXPECT_EQ(ini_sysinfo_modify_for_rpkg_upgrade(&env, fd, mfd, mine.data(), 8192, 0, 0), 0);
  EXPECT_TRUE(written.load());
  EXPECT_EQ(mine[2373], 17);
  // The thread uses locals of this test by reference and has to end before they go. Destroying a
  // std::thread that is still joinable ends the process.
  node0.join();
  close(fd);
}

TEST_F(Sysinfo, SecurityBlockAndOldPageRepair) {
  bytes page(8192, 0);
  ini_set_value_low(INI_PWD_POLICY, 3, 0);
  ini_set_value_low(INI_PWD_MIN_LEN, 9, 0);
  ini_set_value_low(INI_ENABLE_SVI, 1, 0);
  ini_sysinfo_modify_for_secini(&env, -1, -1, page.data(), 8192);
  EXPECT_EQ(page[2378], 3);
  EXPECT_EQ(page[2379], 9);
  EXPECT_EQ(page[2418], 1);
  // The parameter moves on to 4 while the page keeps the 3 of the first call.
  ini_set_value_low(INI_PWD_POLICY, 4, 0);
  ini_sysinfo_modify_for_secini(&env, -1, -1, page.data(), 8192);
  EXPECT_EQ(page[2378], 3);  // written once
  bytes old = random_page(8192, 11);
  // This value sets off the repair, which clears bytes 51 to 371. Bytes 50 and 372 are compared
  // with the copy to show that it stops exactly at both ends.
  old[51] = 0x22;
  bytes keep = old;
  ini_sysinfo_modify_if_neccessary(&env, -1, -1, old.data(), 8192);
  for (u32 i = 51; i < 372; i++) ASSERT_EQ(old[i], 0);
  EXPECT_EQ(old[372], keep[372]);
  EXPECT_EQ(old[50], keep[50]);
}

// The control record that ctl_sys hands out. A test fills it in and installs ctl_sys in g_ini_svc,
// so it decides which system file the code under test finds.
ini_ctl_sys g_ctl;
i32 ctl_sys(qzenv*, ini_ctl_sys* out) {
  *out = g_ctl;
  return 0;
}

TEST_F(Sysinfo, StartUpMakesTheRecordAgreeWithThePage) {
  // The service table is process-wide; it is copied here and restored at the end.
  ini_svc saved_svc = g_ini_svc;
  EXPECT_EQ(ini_sysinfo_read_and_check(&env, 0, nullptr), EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST);  // no control record
  bytes img = image(8192, 0);
  u8* p4 = img.data() + 4 * 8192;
  p4[52] = 1;                              // USE_NEW_HASH
  // Kept in 16 bits, -480 is stored as 65056. The reader has to take it as signed to get -480
  // back.
  wr16(p4 + 513, static_cast<u16>(-480));  // TIME_ZONE
  p4[2389] = 0;
  policy(0);
  ini_set_check_code(p4, 8192);
  const std::string f = put("SYSTEM.DBF", img);
  g_ctl = ini_ctl_sys{};
  g_ctl.global_version = 0x08010203;
  g_ctl.db_version = 0x7000c;
  g_ctl.has_system = 1;
  std::snprintf(g_ctl.path, sizeof g_ctl.path, "%s", f.c_str());
  g_ini_svc.ctl_sys_info = ctl_sys;
  // What the parameter file said.
  ini_set_value_low(INI_GLOBAL_PAGE_SIZE, 16384, 0);
  ini_set_value_low(INI_USE_NEW_HASH, 0, 0);
  ini_set_value_low(INI_TEMP_SIZE, 10, 0);
  ini_set_value_low(INI_QZX_SLOT_WAIT_TIMEOUT, 30, 0);
  ini_set_value_low(INI_DW_SUSPEND_TIME, 60, 0);
  ini_set_value_low(INI_DPC_MODE, 0, 0);
  // The check also rewrites limits in the catalogue row, such as the minimum of 32, so the whole
  // row is saved and put back later.
  const ini_para_desc temp_row = qzini_alter_array_1[INI_TEMP_SIZE];
  ini_sysinfo info{};
  ASSERT_EQ(ini_sysinfo_read_and_check(&env, 0, &info), 0);
  EXPECT_EQ(ini_cur_int(INI_GLOBAL_PAGE_SIZE), 8192);
  EXPECT_EQ(ini_cur_int(INI_USE_NEW_HASH), 1);
  EXPECT_EQ(ini_cur_int(INI_TIME_ZONE), -480);
  EXPECT_EQ(ini_cur_int(INI_GLOBAL_EXTENT_SIZE), 16);
  EXPECT_EQ(ini_cur_int(INI_QZX_NODE), 1);  // a node count of 0
  // The 10 set above is below the row's new minimum and is raised to 32.
  EXPECT_EQ(ini_cur_int(INI_TEMP_SIZE), 32);
  EXPECT_EQ(qzini_alter_array_1[INI_TEMP_SIZE].min, 32);
  EXPECT_EQ(qzini_alter_array_1[INI_TEMP_SIZE].max, 16777215u);
  EXPECT_EQ(ini_cur_int(INI_DW_SUSPEND_TIME), 10);
  EXPECT_EQ(ini_get_global_version(), 0x08010203u);
  EXPECT_EQ(ini_get_db_magic(), 0xABCD1234u);
  EXPECT_EQ(ini_cur_int(INI_DB_BLOCK_ENC_KEY_LEN), 32);
  EXPECT_EQ(ini_cur_int(INI_DB_BLOCK_ENC_ID), 2049);
  // As a mask, -8192 clears the low 13 bits: 20000 & -8192 is 16384, the start of the page holding
  // that offset.
  EXPECT_EQ(ini_cur_int(INI_GLOBAL_PAGE_SIZE_MASK), -8192);
  // A second run leaves 5 alone, so the 10 seen before is an upper limit and not a value forced on
  // the row.
  ini_set_value_low(INI_DW_SUSPEND_TIME, 5, 0);
  ASSERT_EQ(ini_sysinfo_read_and_check(&env, 0, nullptr), 0);
  EXPECT_EQ(ini_cur_int(INI_DW_SUSPEND_TIME), 5);
  qzini_alter_array_1[INI_TEMP_SIZE] = temp_row;

  char path[257], mirror[257];
  g_ctl.has_system = 0;
  EXPECT_EQ(ini_sysinfo_get_system_path(&env, nullptr, path, mirror), EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST);
  // The missing system file is an error in mode 0. In mode 3 the call succeeds and hands back
  // empty paths, so callers must be ready for an empty path.
  ini_set_value_low(INI_DPC_MODE, 3, 0);
  EXPECT_EQ(ini_sysinfo_get_system_path(&env, nullptr, path, mirror), 0);
  EXPECT_STREQ(path, "");
  EXPECT_STREQ(mirror, "");
  g_ini_svc = saved_svc;
  global_sysinfo_load = 0;  // the security rows read from files again
}

TEST_F(Sysinfo, RewriteFromARecordOnlyWhenItDiffers) {
  bytes img = image(8192, 0);
  const std::string f = put("SYSTEM.DBF", img);
  i32 fd = -1, mfd = -1;
  ASSERT_EQ(ini_sysinfo_open_file(&env, f.c_str(), "", &fd, &mfd), 0);
  bytes p4(img.begin() + 4 * 8192, img.end());
  wr16(p4.data() + 513, static_cast<u16>(-60));
  wr16(p4.data() + 69, 8);  // a stored 0 reads as 8 and would differ
  policy(0);
  ini_set_check_code(p4.data(), 8192);
  std::copy(p4.begin(), p4.end(), img.begin() + 4 * 8192);
  // Truncating keeps the same file, so the descriptors opened above see the new contents.
  put("SYSTEM.DBF", img);
  ini_sysinfo info{};
  ASSERT_EQ(ini_fill_sysinfo2(&env, &info, p4.data()), 0);
  EXPECT_EQ(info.time_zone, -60);
  EXPECT_EQ(ini_sysinfo_modify_para(fd, mfd, p4.data(), 8192, &info), 0);
  EXPECT_EQ(load(f), img);  // equal: not written
  info.use_new_hash = 0;    // not a field the rewrite carries
  // Unlike the field before it, this one is carried to the page. Byte 2379 goes from 9 to 12, and
  // the page gets a new code that verifies.
  info.pwd_min_len = 12;
  EXPECT_EQ(ini_sysinfo_modify_para(fd, mfd, p4.data(), 8192, &info), 0);
  bytes after = load(f);
  EXPECT_EQ(after[4 * 8192 + 2379], 12);
  bytes v(after.begin() + 4 * 8192, after.end());
  EXPECT_EQ(ini_check_code(v.data(), 8192), 1);
  close(fd);
  u32 ps = 0;
  u16 ext = 0, lp = 0;
  ASSERT_EQ(ini_sysinfo_bp_size_read(&env, f.c_str(), "", &ps, &ext, &lp), 0);
  EXPECT_EQ(ps, 8192u);
  u32 pm = 0, dm = 0;
  // The 9s are markers: a result of 1 shows that the call really wrote its output.
  u8 mode = 9, hwd = 9, rg = 9, pc = 9;
  ASSERT_EQ(ini_sysinfo_bp_magic_read(&env, f.c_str(), "", ps, &pm, &dm, &mode, &hwd, &rg, &pc), 0);
  EXPECT_EQ(dm, 0xABCD1234u);
  EXPECT_EQ(pc, 1);
}

TEST_F(Sysinfo, BpNodeReadsAndTakesTheMpSettings) {
  ini_svc saved_svc = g_ini_svc;
  bytes img = image(8192, 0);
  const std::string f = put("SYSTEM.DBF", img);
  g_ctl = ini_ctl_sys{};
  g_ctl.has_system = 1;
  std::snprintf(g_ctl.path, sizeof g_ctl.path, "%s", f.c_str());
  g_ini_svc.ctl_sys_info = ctl_sys;
  ini_sysinfo info{};
  bytes p4(img.begin() + 4 * 8192, img.end());
  ASSERT_EQ(ini_fill_sysinfo2(&env, &info, p4.data()), 0);
  // Stands for a setting that differs on the other node; the image itself holds 9.
  info.pwd_min_len = 14;

  // Outputs start at values the file does not hold, so an untouched `ps` of 1 proves that the
  // first read wrote nothing.
  u32 ps = 1, pm = 1, dm = 1;
  u16 ext = 1, lp = 1;
  u8 mode = 9, hwd = 9, rg = 9, pc = 9;
  ini_set_value_low(INI_DPC_MODE, 0, 0);  // not a BP node: nothing happens
  EXPECT_EQ(ini_sysinfo_modify_bp_from_mp(&env, &info, 8192), 0);
  EXPECT_EQ(ini_sysinfo_read_for_bp(&env, &ps, &ext, &lp, &pm, &dm, &mode, &hwd, &rg, &pc, 0), 0);
  EXPECT_EQ(load(f), img);
  EXPECT_EQ(ps, 1u);

  ini_set_value_low(INI_DPC_MODE, 2, 0);
  ASSERT_EQ(ini_sysinfo_read_for_bp(&env, &ps, &ext, &lp, &pm, &dm, &mode, &hwd, &rg, &pc, 0), 0);
  EXPECT_EQ(ps, 8192u);
  EXPECT_EQ(ext, 16);
  EXPECT_EQ(dm, 0xABCD1234u);
  EXPECT_EQ(pc, 1);
  // The record was decoded while the count of starts was 5, yet the file ends up with 6: the count
  // is raised on top of the settings taken over.
  ASSERT_EQ(ini_sysinfo_modify_bp_from_mp(&env, &info, 8192), 0);
  bytes after = load(f);
  EXPECT_EQ(after[4 * 8192 + 2379], 14);
  EXPECT_EQ(rd32(after.data() + 4 * 8192 + 3319), 6u) << "the start counted";
  bytes v(after.begin() + 4 * 8192, after.end());
  EXPECT_EQ(ini_check_code(v.data(), 8192), 1);

  // No page size found: mode 1 answers 0 with the magic outputs cleared.
  bytes bad = img;
  // No page has 1000 bytes. `dm` and `pc` still hold values from the successful read, so the zeros
  // below come from this call.
  wr32(bad.data() + 132, 1000);
  put("SYSTEM.DBF", bad);
  EXPECT_EQ(ini_sysinfo_read_for_bp(&env, &ps, &ext, &lp, &pm, &dm, &mode, &hwd, &rg, &pc, 1), 0);
  EXPECT_EQ(dm, 0u);
  EXPECT_EQ(pc, 0);
  EXPECT_EQ(ini_sysinfo_read_for_bp(&env, &ps, &ext, &lp, &pm, &dm, &mode, &hwd, &rg, &pc, 0),
            EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE);
  g_ctl.has_system = 0;
  EXPECT_EQ(ini_sysinfo_modify_bp_from_mp(&env, &info, 8192), EC_FILE_NAMED_SYSTEM_DBF_NOT_EXIST);
  ini_set_value_low(INI_DPC_MODE, 0, 0);
  g_ini_svc = saved_svc;
}

// `key_len` is the room in `key` on entry and the bytes written on return. XOR with 0x20 swaps the
// case of ASCII letters, so "abc" becomes "ABC" and the result shows that the material passed
// through here.
i32 key_store(qzenv*, const u8* material, u32 len, u8* key, u32* key_len) {
  if (len > *key_len) return -1;
  for (u32 i = 0; i < len; i++) key[i] = static_cast<u8>(material[i] ^ 0x20);
  *key_len = len;
  return 0;
}

TEST_F(Sysinfo, ServerKeyOfANodeWithoutSystemPage) {
  ini_svc saved_svc = g_ini_svc;
  // The path goes straight into the parameter's own buffer, with its declared width as the bound.
  char* sys = static_cast<char*>(qzini_alter_array_1[INI_SYSTEM_PATH].cur_slot);
  std::snprintf(sys, ini_para_width_arr[INI_SYSTEM_PATH], "%s", dir.path.c_str());
  char* ext_name = static_cast<char*>(qzini_alter_array_1[INI_EXTERNAL_CRYPTO_NAME].cur_slot);
  ext_name[0] = '\0';
  ini_set_value_low(INI_USBKEY_FLAG, 0, 0);
  u8 key[64];
  u32 len = sizeof key;
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(&env, key, &len), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE)
      << "no key file";
  // Having the key file is not enough: until a key store is installed, the call gives the same
  // error as without the file.
  put("qz_service.prikey", bytes{'a', 'b', 'c'});
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(&env, key, &len), EC_SYSTEM_INFORMATION_IS_INVALID_PLEASE)
      << "no key store";
  g_ini_svc.ctl_svr_key = key_store;
  ASSERT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(&env, key, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), len), "ABC");
  // The external cipher's configuration when one is named.
  std::snprintf(ext_name, ini_para_width_arr[INI_EXTERNAL_CRYPTO_NAME], "%s", "ext");
  bytes cfg(1024, 0);
  // The key material follows a 1024-byte area, as a four-byte length with the low byte first, here
  // 2, and then the bytes themselves.
  cfg.insert(cfg.end(), {2, 0, 0, 0, 'x', 'y'});
  put("qz_external.config", cfg);
  // The call before left `len` at 3, so the full room of the buffer is stated again.
  len = sizeof key;
  ASSERT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(&env, key, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), len), "XY");
  // The flag takes precedence over the files, which are both still in place: the call succeeds
  // with a length of 0.
  ini_set_value_low(INI_USBKEY_FLAG, 1, 0);
  len = sizeof key;
  EXPECT_EQ(ini_sysinfo_get_svrkey_file_for_sbpc(&env, key, &len), 0);
  EXPECT_EQ(len, 0u) << "a USB key: empty";
  ini_set_value_low(INI_USBKEY_FLAG, 0, 0);
  ext_name[0] = '\0';
  g_ini_svc = saved_svc;
}

}  // namespace
