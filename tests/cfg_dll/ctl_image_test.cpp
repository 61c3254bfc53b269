// The control-file image: reading images laid out by the test's own
// encoder, writing them back byte for byte, the header and body checks,
// copies and passes of the reader, backups and their pruning.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include "ctl_fixture.h"
#include "qz/errcodes.h"

using namespace ctl_test;

namespace {

ctl_info* read_ok(const std::string& path) {
  ctl_info* info = nullptr;
  EXPECT_EQ(ctl_read_from_file(nullptr, path.c_str(), &info, 0), 0);
  return info;
}

i32 read_rc(const std::string& path, i32 chk = 0) {
  ctl_info* info = nullptr;
  const i32 rc = ctl_read_from_file(nullptr, path.c_str(), &info, chk);
  if (info != nullptr) {
    EXPECT_EQ(rc, 0);
  }
  ctl_info_destory_low(info);
  return rc;
}

std::vector<ctl_ts*> ts_of(ctl_info* i) {
  std::vector<ctl_ts*> v;
  for (ctl_ts* t = i->ts_first; t; t = t->next) v.push_back(t);
  return v;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out.insert(e->d_name);
  closedir(d);
  return out;
}

img_def rich() {
  img_def d;
  d.next_ts_id = 700;
  d.next_hts_id = 9;
  ts_def sys{0, 1, "SYSTEM", "t2", 0, false, "", 0, 3, 4, 1, 6, 7, {}, {}};
  sys.files.push_back({0, "/db/SYSTEM.DBF", "/mirror/SYSTEM.DBF", 1, 2, 3, 4, 1});
  sys.files.push_back({1, "/db/SYSTEM1.DBF", "", 0, 9, 9, 9, 0});
  ts_def node{2, 0, "TEMP_N3", "", 3, true, "ext text", 20, 0, 0, 0, 0, 0, {}, {}};
  ts_def user{6, 0, "USERS", "", 0, false, "", 0, 0, 0, 1, 0, 0, {}, {"/huge/a", "/huge/b"}};
  user.files.push_back({7, std::string(256, 'p'), std::string(256, 'm'), 0, 0, 0, 0, 0});
  ts_def high{65520, 0, "NODE14", "", 0, false, "", 0, 0, 0, 0, 0, 0, {}, {}};
  d.ts = {sys, node, user, high};
  d.hts.push_back({3, "H_LOCAL", {"/hts/one", "/hts/two", std::string(256, 'z')}, 1, 0, 0});
  d.hts.push_back({5, "H_DFS", {"$/dfs/path"}, 2, 0x1234, 0xABCDEF01});
  d.hts.push_back({7, "H_LOCAL_NODFS", {"/x$/y"}, 3, 0, 0});
  return d;
}

}  // namespace

TEST(CtlImage, ReadsEveryFieldOfAnImageAndWritesItBackByteForByte) {
  CtlEnv env;
  const img_def d = rich();
  const std::vector<u8> img = encode(d);
  const std::string path = env.dir.put("qz.ctl", as_str(img));
  ctl_info* info = read_ok(path);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->text, "header text");
  EXPECT_EQ(info->svr_mode, 1u);
  EXPECT_EQ(info->oguid, 77u);
  EXPECT_EQ(info->global_version, 0x70001u);
  EXPECT_EQ(info->db_version, 0x7000Cu);
  EXPECT_EQ(info->pseg_version, 3u);
  EXPECT_EQ(info->host_val1, 5u);
  EXPECT_EQ(info->host_val2, 6u);
  EXPECT_EQ(info->startup_cnt, 42u);
  EXPECT_EQ(info->last_startup_time.year, 2022);
  EXPECT_EQ(info->n_node, 2u);
  EXPECT_EQ(info->db_role, 1);
  EXPECT_EQ(info->next_ts_id, 700);
  EXPECT_EQ(info->next_hts_id, 9);
  EXPECT_EQ(info->n_copy, 1);
  EXPECT_EQ(info->max_ts_id, 6) << "id 65520 is not counted";
  EXPECT_EQ(info->max_n_file, 2);
  ASSERT_EQ(info->n_ts, 4u);
  std::vector<ctl_ts*> ts = ts_of(info);
  EXPECT_STREQ(ts[0]->name, "SYSTEM");
  EXPECT_STREQ(ts[0]->text2, "t2");
  EXPECT_EQ(ts[0]->state, 1);
  EXPECT_EQ(ts[0]->attr1, 3);
  EXPECT_EQ(ts[0]->attr2, 4u);
  EXPECT_EQ(ts[0]->huge_size_flag, 1u);
  EXPECT_EQ(ts[0]->attr3, 6);
  EXPECT_EQ(ts[0]->attr4, 7);
  ASSERT_EQ(ts[0]->n_file, 2u);
  EXPECT_STREQ(ts[0]->file_first->mirror_path, "/mirror/SYSTEM.DBF");
  EXPECT_EQ(ts[0]->file_first->attr1, 1u);
  EXPECT_EQ(ts[0]->file_first->attr4, 4u);
  EXPECT_EQ(ts[0]->file_first->flag, 1u);
  EXPECT_STREQ(ts[0]->file_last->mirror_path, "");
  EXPECT_EQ(ts[0]->crt_time.year, 2020);
  EXPECT_EQ(ts[0]->modify_time.year, 2021);
  EXPECT_EQ(ts[1]->node_key, 3);
  EXPECT_STREQ(ts[1]->ext_text, "ext text");
  EXPECT_EQ(ts[1]->ext_len, 20u);
  EXPECT_EQ(ts[1]->ext_data[19], 20);
  EXPECT_EQ(std::string(ts[2]->file_first->path), std::string(256, 'p'));
  EXPECT_EQ(std::string(ts[2]->file_first->mirror_path), std::string(256, 'm'));
  ASSERT_EQ(ts[2]->n_huge_path, 2u);
  EXPECT_STREQ(ts[2]->hp_last->path, "/huge/b");
  EXPECT_EQ(ctl_calc_ts_with_huge_path(info), 1u);
  ASSERT_EQ(info->n_hts, 3u);
  ctl_hts* h = info->hts_first;
  EXPECT_EQ(h->n_path, 3);
  EXPECT_EQ(std::string(h->paths[2]), std::string(256, 'z'));
  EXPECT_EQ(h->attr, 1u);
  EXPECT_EQ(h->next->dfs_attr1, 0x1234);
  EXPECT_EQ(h->next->dfs_attr2, 0xABCDEF01u);
  EXPECT_EQ(h->next->next->dfs_attr1, 0) << "DFS attributes only for \"$/\"";
  EXPECT_LE(img.size(), ctl_info_len_calc(info));

  const std::string out = env.dir / "copy.ctl";
  ASSERT_EQ(ctl_write_to_file(nullptr, out.c_str(), __FILE__, __LINE__, info), 0);
  std::string written = read_file(out);
  ASSERT_EQ(written.size(), img.size());
  EXPECT_EQ(written.size() % 512, 0u);
  EXPECT_EQ(static_cast<u8>(written[204]), 1) << "the CRC mark";
  for (int i = 200; i < 205; ++i) written[i] = 0;
  EXPECT_EQ(written, as_str(img));
  EXPECT_EQ(info->crt_modify_time_flag, 0xAA);
  EXPECT_EQ(info->mdir_flag, 0x1F);
  ctl_info_destory_low(info);
}

TEST(CtlImage, OlderImagesWithoutTheMarksAndAStoredExtensionLengthOfZero) {
  CtlEnv env;
  img_def d = rich();
  d.times = false;
  d.paths = false;
  d.attr = false;
  d.ts[1].ext_len_byte = 0;
  const std::string path = env.dir.put("qz.ctl", as_str(encode(d)));
  const qztime before = qztime_now(nullptr, 0);
  ctl_info* info = read_ok(path);
  ASSERT_NE(info, nullptr);
  std::vector<ctl_ts*> ts = ts_of(info);
  EXPECT_EQ(ts[1]->ext_len, 148u);
  EXPECT_EQ(ts[1]->ext_data[147], 148);
  EXPECT_GE(ts[2]->hp_first->crt_time.year, before.year);
  EXPECT_EQ(qztime_get_msec(&ts[0]->file_first->modify_time), 0u) << "whole seconds";
  for (ctl_hts* h = info->hts_first; h; h = h->next) {
    EXPECT_EQ(h->n_path, 1) << h->name;
    EXPECT_EQ(h->attr, 0u);
    EXPECT_EQ(h->crt_time.year, ts[0]->crt_time.year);
  }
  ctl_info_destory_low(info);
}

TEST(CtlImage, HeaderAndBodyChecks) {
  CtlEnv env;
  struct Case {
    const char* what;
    std::function<void(std::vector<u8>&)> spoil;
    i32 rc;
  };
  const std::vector<Case> cases = {
      {"body length 0", [](std::vector<u8>& i) { put32(i, 0, 0); }, EC_INVALID_CONTROL_FILE},
      {"body longer than the file", [](std::vector<u8>& i) { put32(i, 0, static_cast<u32>(i.size())); },
       EC_INVALID_CONTROL_FILE},
      {"body length 64 MiB + 1", [](std::vector<u8>& i) { put32(i, 0, 67108865); }, EC_INVALID_CONTROL_FILE},
      {"no tablespace", [](std::vector<u8>& i) { put16(i, 132, 0); }, EC_INVALID_CONTROL_FILE},
      {"global version 0", [](std::vector<u8>& i) { put32(i, 143, 0); }, EC_INVALID_CONTROL_FILE},
      {"database version 0", [](std::vector<u8>& i) { put32(i, 147, 0); }, EC_INVALID_CONTROL_FILE},
      {"server mode 3", [](std::vector<u8>& i) { put32(i, 135, 3); }, EC_INVALID_CONTROL_FILE},
      {"xor", [](std::vector<u8>& i) { i[3000] ^= 1; }, EC_INVALID_CONTROL_FILE},
      {"next id equal to the highest", [](std::vector<u8>& i) { put16(i, 155, 5); }, EC_INVALID_CONTROL_FILE},
      {"next id above the highest", [](std::vector<u8>& i) { put16(i, 155, 6); }, 0},
      {"file count past the body",
       [](std::vector<u8>& i) {
         put16(i, 2048 + 262, 900);
         reseal(i);
       },
       EC_INVALID_CONTROL_FILE},
      {"mirror offset past the body",
       [](std::vector<u8>& i) {
         put32(i, 2048 + 288 + 269, static_cast<u32>(i.size()) - 2048 - 100);
         reseal(i);
       },
       EC_INVALID_CONTROL_FILE},
      {"extension length 149",
       [](std::vector<u8>& i) {
         i[2048 + 266] = 1;
         i[2048 + 267] = 149;
         reseal(i);
       },
       EC_INVALID_CONTROL_FILE},
      {"time part past the body", [](std::vector<u8>& i) { put32(i, 162, 0xFFFFFF); }, EC_INVALID_CONTROL_FILE},
  };
  for (const Case& c : cases) {
    std::vector<u8> img = encode(small());
    c.spoil(img);
    const std::string path = env.dir.put("bad.ctl", as_str(img));
    EXPECT_EQ(read_rc(path), c.rc) << c.what;
  }
  // A torn image whose XOR still matches is caught by the CRC.
  std::vector<u8> img = encode(small());
  const std::string good = env.dir / "good.ctl";
  ctl_info* info = read_ok(env.dir.put("src.ctl", as_str(img)));
  ASSERT_EQ(ctl_write_to_file(nullptr, good.c_str(), __FILE__, __LINE__, info), 0);
  ctl_info_destory_low(info);
  std::vector<u8> torn = as_vec(read_file(good));
  torn[2048 + 10] ^= 0x41;
  torn[2048 + 11] ^= 0x41;
  EXPECT_EQ(read_rc(env.dir.put("torn.ctl", as_str(torn))), EC_INVALID_CONTROL_FILE);
  EXPECT_EQ(read_rc(good), 0);
  EXPECT_EQ(read_rc(env.dir / "missing.ctl"), EC_INVALID_FILE_PATH);
}

TEST(CtlImage, NextIdZeroReadsAsTheHighestCountedIdPlusOne) {
  CtlEnv env;
  img_def d = small(9);
  d.ts.push_back(ts_def{65520, 0, "N14", "", 0, false, "", 0, 0, 0, 0, 0, 0, {}, {}});
  ctl_info* info = read_ok(env.dir.put("qz.ctl", as_str(encode(d))));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->max_ts_id, 9);
  EXPECT_EQ(info->next_ts_id, 10);
  ctl_info_destory_low(info);
}

TEST(CtlImage, LargestBodyIsAccepted) {
  CtlEnv env;
  std::vector<u8> img = encode(small());
  img.resize(2048 + 67108864, 0);
  put32(img, 0, 67108864);
  reseal(img);
  EXPECT_EQ(read_rc(env.dir.put("big.ctl", as_str(img))), 0);
}

TEST(CtlImage, ChecksumFailuresRetryOnlyWithTheCheckFlag) {
  CtlEnv env;
  std::vector<u8> img = encode(small());
  img[2048] ^= 1;
  const std::string path = env.dir.put("qz.ctl", as_str(img));
  EXPECT_EQ(read_rc(path, 0), EC_INVALID_CONTROL_FILE);
  // Four passes, three 50 ms sleeps, then the halt.
  EXPECT_DEATH(read_rc(path, 1), "");
  EXPECT_DEATH(read_rc(env.dir / "missing.ctl", 1), "");
  EXPECT_EQ(read_rc(env.dir / "missing.ctl", 2), EC_INVALID_FILE_PATH);
}

TEST(CtlImage, SizeOfAnEmptyAndOfAnEntryWithoutPath) {
  ctl_info* info = ctl_info_create();
  EXPECT_EQ(info->n_copy, 1);
  EXPECT_EQ(ctl_info_len_calc(info), 2048u);
  ASSERT_EQ(ctl_add_table_space_low(info, 5, 0, 0, 0, "T", "", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  ASSERT_EQ(ctl_add_huge_table_space_low(info, 4, "H", nullptr, 0, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(ctl_info_len_calc(info), 2560u);
  info->global_version = 1;
  info->db_version = 1;
  info->next_ts_id = 6;
  TempDir dir;
  const std::string p = dir / "x.ctl";
  IniGuard g;
  ini_set_str_value(INI_CTL_BAK_PATH, "");
  ASSERT_EQ(ctl_write_to_file(nullptr, p.c_str(), __FILE__, __LINE__, info), 0);
  ctl_info_destory_low(info);
  info = read_ok(p);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->n_hts, 1u);
  EXPECT_EQ(info->hts_first->n_path, 0) << "an entry written without a path reads back with none";
  ctl_info_destory_low(info);
  EXPECT_EQ(ctl_calc_chksum(0x5A, nullptr, 0), 0x5A);
  const u8 bytes[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                        21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
  u8 x = 7;
  for (u8 b : bytes) x = static_cast<u8>(x ^ b);
  EXPECT_EQ(ctl_calc_chksum(7, bytes, 40), x);
}

TEST(CtlImage, BackupsArePrunedToTheirCountAndOtherFilesStay) {
  CtlEnv env;
  const std::string bak = env.dir / "bak";
  mkdir(bak.c_str(), 0755);
  const std::string image = as_str(encode(small()));
  const char* olds[] = {"qz_20200101000000_000001.ctl", "qz_20200101000000_000002.ctl",
                        "qz_20200101000000_000003.ctl", "qz_20200101000000_000004.ctl",
                        "qz_20200101000000_000005.ctl"};
  for (const char* n : olds) write_file(bak + "/" + n, image);
  write_file(bak + "/qz_20190101000000_000000.ctl", "not an image");
  write_file(bak + "/qz.ctl", image);
  ini_set_str_value(INI_CTL_BAK_PATH, bak.c_str());
  ini_set_value(INI_CTL_BAK_NUM, 3);
  ctl_info* info = read_ok(env.dir.put("src.ctl", image));
  const std::string path = env.dir / "qz.ctl";
  ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), 0);
  std::set<std::string> now = names_in(bak);
  EXPECT_FALSE(now.count(olds[0]));
  EXPECT_FALSE(now.count(olds[1]));
  EXPECT_TRUE(now.count(olds[2]) && now.count(olds[3]) && now.count(olds[4]));
  EXPECT_TRUE(now.count("qz_20190101000000_000000.ctl")) << "an invalid image is neither counted nor deleted";
  EXPECT_TRUE(now.count("qz.ctl")) << "a name the writer does not make is never pruned";
  EXPECT_EQ(now.size(), 6u) << "three old, one new backup and the two others";
  // No safety copy is left beside the file.
  std::set<std::string> beside = names_in(env.dir.path);
  EXPECT_EQ(beside, (std::set<std::string>{"bak", "qz.ctl", "src.ctl"}));

  // qztemp.ctl leaves no backup; a record with database version 0 is
  // refused (the reader refuses it) and leaves none either.
  const std::string temp = env.dir / "qztemp.ctl";
  ASSERT_EQ(ctl_write_to_file(nullptr, temp.c_str(), __FILE__, __LINE__, info), 0);
  info->db_version = 0;
  ASSERT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), EC_INVALID_CONTROL_FILE);
  EXPECT_EQ(names_in(bak).size(), 5u) << "pruned to three and nothing new";
  ctl_info_destory_low(info);
}

// The time text fills its 22 bytes, and the parts of an image a host
// builds stay within ctl_info_len_calc bytes: a fence right after each
// room stays whole.
TEST(CtlImage, CallersRoomsAreKept) {
  constexpr size_t FENCE = 16;
  std::vector<char> t(22 + FENCE, '\x5A');
  ASSERT_EQ(ctl_get_local_time_str(nullptr, t.data()), t.data());
  EXPECT_EQ(std::strlen(t.data()), 21u);
  for (size_t i = 22; i < t.size(); i++) EXPECT_EQ(t[i], '\x5A');
  ctl_info* info = ctl_info_create();
  for (u16 id = 5; id < 8; ++id) {
    ASSERT_EQ(ctl_add_table_space(nullptr, info, id, 0, "T", "", "ext", nullptr, 148, 0), 0);
    ASSERT_EQ(ctl_add_file(nullptr, info, id, 1, std::string(256, 'p').c_str(), std::string(256, 'm').c_str(), 0, 0, 0, 0), 0);
    ASSERT_EQ(ctl_ts_add_huge_path(nullptr, info, id, std::string(256, 'h').c_str(), 0), 0);
  }
  ASSERT_EQ(ctl_add_huge_table_space_low(info, 1, std::string(128, 'n').c_str(), ("$/" + std::string(254, 'd')).c_str(), 0,
                                         nullptr, nullptr, 3, 4),
            0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ctl_add_hts_path(info, 1, std::string(255, static_cast<char>('a' + i)).c_str(), 0, nullptr), 0);
  const u32 room = ctl_info_len_calc(info);
  std::vector<u8> img(room + FENCE, 0x5A);
  const u32 end = ctl_write_mdir_info(img.data(), ctl_write_crt_modify_time_info(img.data(), 0, info), info);
  EXPECT_LE(end, room);
  for (size_t i = room; i < img.size(); i++) EXPECT_EQ(img[i], 0x5A);
  ctl_info_destory_low(info);
}

TEST(CtlImage, SafetyCopyPathTooLongLeavesTheFile) {
  CtlEnv env;
  std::string deep = env.dir.path;
  while (deep.size() < 240) deep += "/dddddddddd";
  const std::string image = as_str(encode(small()));
  const std::string path = env.dir.put(deep.substr(env.dir.path.size() + 1) + "/qz.ctl", image);
  ctl_info* info = read_ok(path);
  EXPECT_EQ(ctl_write_to_file(nullptr, path.c_str(), __FILE__, __LINE__, info), EC_FILE_PATH_NAME_TOO_LONG);
  EXPECT_EQ(read_file(path), image);
  ctl_info_destory_low(info);
  char buf[32];
  EXPECT_EQ(std::strlen(ctl_get_local_time_str(nullptr, buf)), 21u);
  EXPECT_EQ(buf[14], '_');
}
