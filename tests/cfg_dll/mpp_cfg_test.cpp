// The MPP site set: a control file built here from the file layout (an
// encoder of the test's own) is read, validated and adjusted; damaged
// files are refused; the writer's file reads back; the hash-map rules on
// adding and failing sites; the text file; states, guards and lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cfg_dll/cluster/mal_cfg.h"
#include "ini_guard.h"
#include "qz/errcodes.h"
#include "qz/mpp.h"
#include "support/temp_dir.h"

namespace {

// Writes straight into the slot of the global ini record, so no range rule of the ini reader runs.
// That is how the tests can set limits such as 1 for INI_MAX_EP_SITES.
void set_int(u32 index, i32 v) { ini_slot_set_int(ini_rec_slot(&global_ini_info, index), v); }
// Copies the text with its closing zero into the slot. Nothing here checks the length, so the
// caller must pass a text that fits.
void set_text(u32 index, const char* v) {
  std::strcpy(reinterpret_cast<char*>(ini_rec_slot(&global_ini_info, index)), v);
}

// One site as ctl_image lays it down: both texts become 128-byte fields and the seqno follows, 258
// bytes in all.
struct CtlSite {
  std::string name;
  std::string inst;
  u16 seqno;
};

// Low byte first, whatever the host's byte order: 1025 (0x0401) is stored as 01 04.
void put16(std::string& s, u16 v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// The control file from its layout: header (body length, state, 2PC flag,
// site count, error count, XOR of bytes 0..8, failover), error list, sites
// of 258 bytes, current map, old map.
std::string ctl_image(const std::vector<CtlSite>& sites, const std::vector<u16>& errs, const std::vector<u16>& map,
                      const std::vector<u16>& old_map, u8 failover = 1) {
  std::string body;
  for (u16 e : errs) put16(body, e);
  for (const CtlSite& s : sites) {
    std::string n = s.name, i = s.inst;
    // The fields are padded with zeros and longer texts are cut at 128, so a text of 128
    // characters or more would have no closing zero in the image.
    n.resize(128, '\0');
    i.resize(128, '\0');
    body += n + i;
    put16(body, s.seqno);
  }
  // Both maps must have MPP_HASH_SLOTS entries. With 10000 slots they take 40000 bytes, so a body
  // with two sites and no error list is 40000 + 2 * 258 = 40516 bytes.
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) put16(body, map[k]);
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) put16(body, old_map[k]);
  std::string hdr;
  // Offsets that the tests patch later follow from this order: body length at 0, state at 2, flag
  // at 4, site count at 5, error count at 7, XOR at 9, failover at 10.
  put16(hdr, static_cast<u16>(body.size()));
  put16(hdr, 0);
  hdr.push_back(0);
  put16(hdr, static_cast<u16>(sites.size()));
  put16(hdr, static_cast<u16>(errs.size()));
  u8 x = 0;
  // Must run while hdr holds just its first nine bytes. The failover byte comes after the checksum
  // and is not covered by it, so changing failover needs no new checksum.
  for (char c : hdr) x = static_cast<u8>(x ^ static_cast<u8>(c));
  hdr.push_back(static_cast<char>(x));
  hdr.push_back(static_cast<char>(failover));
  hdr.resize(MPP_CTL_HEADER_SIZE, '\0');
  return hdr + body;
}

// Deals the seqnos out to the slots in turn: {3, 1, 0} gives 3, 1, 0, 3, 1, 0 and so on. The list
// must not be empty, because its size is the divisor.
std::vector<u16> cyclic(const std::vector<u16>& seqnos) {
  std::vector<u16> m(MPP_HASH_SLOTS);
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) m[k] = seqnos[k % seqnos.size()];
  return m;
}

// Gives each test twelve MAL sites, M0 to M11 with instances I0 to I11, and makes I1 the process's
// own instance. An MPP site is accepted only if its instance is one of these, and the site on I1
// becomes the own one.
class MppCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    set_text(INI_INSTANCE_NAME, "I1");
    // Both paths name the temporary directory, because init_with passes no path and the reader has
    // to find qzmpp.ctl through the ini record.
    set_text(INI_SYSTEM_PATH, dir_.path.c_str());
    set_text(INI_CONFIG_PATH, dir_.path.c_str());
    set_int(INI_MAX_EP_SITES, 1024);
    mal_cfg_sys_pre_init();
    for (int i = 0; i < 12; ++i) {
      mal_cfg* s = nullptr;
      const std::string n = "M" + std::to_string(i);
      ASSERT_EQ(mal_cfg_create(n.c_str(), &s, nullptr, "t"), 0);
      ASSERT_EQ(mal_cfg_add_value(nullptr, s, "MAL_INST_NAME", ("I" + std::to_string(i)).c_str(), "t"), 0);
      // Sites 0 and 1 share host h and differ only in port (7000 and 7001). The others get a host
      // of their own, h2 to h11. The host checks in the first test depend on this.
      ASSERT_EQ(mal_cfg_add_value(nullptr, s, "MAL_HOST", i < 2 ? "h" : ("h" + std::to_string(i)).c_str(), "t"), 0);
      ASSERT_EQ(mal_cfg_add_value(nullptr, s, "MAL_PORT", std::to_string(7000 + i).c_str(), "t"), 0);
    }
    mpp_cfg_sys_mutex_create();
  }
  // Releases in the reverse order of SetUp: the MPP mutex first, then the MAL set.
  void TearDown() override {
    mpp_cfg_sys_mutex_free();
    mal_cfg_sys_destroy();
  }

  // Replaces qzmpp.ctl and reads it into the process record, returning the reader's code. Tests
  // call it repeatedly without a destroy between, so each read must fully replace what the last
  // one left. With mode 0 the INI_MAX_EP_SITES limit applies; with mode 1 it does not.
  i32 init_with(const std::string& image, i32 mode = 0) {
    dir_.put("qzmpp.ctl", image);
    return mpp_cfg_sys_init(nullptr, 1, mode);
  }

  IniGuard guard_;
  TempDir dir_{"qzmpp"};
};

// The sites stand in the file as 3, 1, 0 on purpose: rows are placed by seqno, while the order
// array keeps the file's sequence, and the two must not be confused.
TEST_F(MppCfg, ControlFileReadValidatedAndAdjusted) {
  const std::vector<CtlSite> sites = {{"S3", "i3", 3}, {"S1", "i1", 1}, {"S0", "i0", 0}};
  ASSERT_EQ(init_with(ctl_image(sites, {}, cyclic({3, 1, 0}), cyclic({0}))), 0);
  const mpp_cfg_sys_t& r = *mpp_cfg_sys_get();
  EXPECT_EQ(mpp_cfg_has_mppctl(), 1);
  for (u16 s : {0, 1, 3}) {
    EXPECT_EQ(r.sites[s].seqno, s);
    // The image holds i0, i1 and i3 in lower case. The read leaves them in the upper-case spelling
    // of the MAL set.
    EXPECT_EQ(std::string(r.sites[s].inst_name), "I" + std::to_string(s));
    EXPECT_EQ(r.sites[s].mal, mal_cfg_get_by_inst_name(r.sites[s].inst_name));
  }
  // The table is indexed by seqno, so the gap at 2 stays as a free row.
  EXPECT_EQ(r.sites[2].seqno, MPP_SEQNO_FREE);
  EXPECT_EQ(r.order[0], 3);
  EXPECT_EQ(r.order[1], 1);
  EXPECT_EQ(r.order[2], 0);
  // The master is the first site in file order, here 3, not the lowest seqno.
  EXPECT_EQ(mpp_cfg_get_master_seqno(), 3);
  EXPECT_EQ(r.self, &r.sites[1]);
  EXPECT_EQ(mpp_cfg_get_self_seqno(), 1);
  // The image was built with failover 1, yet the record shows 0: the flag in the file is not taken
  // over by a read.
  EXPECT_EQ(r.failover, 0);
  // 10001 mod 10000 is slot 1. The current map repeats 3, 1, 0, so slot 1 holds 1; the second
  // argument 1 picks the old map, which is 0 throughout.
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_hash_fold(10001, 0), 1);
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_hash_fold(10001, 1), 0);
  EXPECT_EQ(mpp_cfg_get_mal_seqno(3), 3);
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_mal_site(3), 3);
  // MAL site 2 exists but has no MPP site on it, and 65535 reports that.
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_mal_site(2), 65535);
  EXPECT_EQ(mpp_cfg_get_phy_mal_site(65534), 1);  // the own MAL site
  EXPECT_EQ(mpp_cfg_get_phy_mal_site(7), 7);
  // The site name matches without regard to case. A host needs the matching port: 7001 on h
  // belongs to I1, but 7002 belongs to I2 on h2, so h with 7002 matches nothing.
  EXPECT_EQ(mpp_cfg_chk_svr("s1", 0), 1);
  EXPECT_EQ(mpp_cfg_chk_svr("h", 7001), 1);
  EXPECT_EQ(mpp_cfg_chk_svr("h", 7002), 0);
  EXPECT_EQ(mpp_cfg_have_in_one_site(), 1);  // I0 and I1 share host h
  u32 folds[3] = {0, 1, 2};
  u16 out[3];
  // The first argument is a divisor applied to the MAL seqno found for each fold. Divided by 1,
  // each remainder is 0, so a sum of 0 proves all three entries.
  mpp_cfg_get_mal_site_arr_by_hash_map(1, 3, folds, out, 0);
  EXPECT_EQ(out[0] + out[1] + out[2], 0);
  mpp_cfg_get_mal_site_arr_by_hash_map(2, 3, folds, out, 0);
  EXPECT_EQ(out[0], 1);  // MAL seqno 3 mod 2
  u16 seq[4];
  u16 n = 0;
  // The list comes in ascending seqno order (0, 1, 3), not in file order, and includes the own
  // site.
  ASSERT_EQ(mpp_cfg_get_eq_seqno_arr(4, &n, seq, 1), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(seq[0], 0);
  EXPECT_EQ(seq[2], 3);
  // Room for two entries is too little for three sites; the call refuses instead of returning a
  // shortened list.
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(2, &n, seq, 1), EC_FAILED_TO_WRITE_PARAMETER_FILE);
  // With these flags the own site, 1, is left out, so two of the three remain.
  ASSERT_EQ(mpp_cfg_get_mal_site_arr(4, &n, seq, 1, 1), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(seq[0], 0);
  EXPECT_EQ(seq[1], 3);
}

// Each case starts from a well-formed image and must end with its own error code, which also pins
// down which check catches it.
TEST_F(MppCfg, DamagedFilesAndFailedValidation) {
  const std::vector<CtlSite> two = {{"S0", "i0", 0}, {"S1", "i1", 1}};
  const std::string good = ctl_image(two, {}, cyclic({0, 1}), cyclic({0, 1}));
  struct Case {
    const char* what;
    std::string image;
    i32 rc;
  };
  std::string flipped = good;
  // Byte 9 is the stored XOR itself, so the header data stays intact and just the comparison
  // fails.
  flipped[9] = static_cast<char>(flipped[9] ^ 1);
  std::string zero_len = good;
  zero_len[0] = zero_len[1] = 0;
  std::string many_err = good;
  // 0x0401 is 1025, one more than the 1024 rows of the table. Both bytes were 0 before, so XORing
  // the new values into byte 9 keeps the checksum right and the refusal must come from the count.
  many_err[7] = 0x01;  // 1025 error sites
  many_err[8] = 0x04;
  many_err[9] = static_cast<char>(many_err[9] ^ 0x01 ^ 0x04);
  std::vector<u16> bad_map = cyclic({0, 1});
  // A single wrong slot among 10000 must be enough, so the reader has to look at the whole map and
  // not just its start.
  bad_map[77] = 5;
  // The sets built by ctl_image carry a correct checksum and length, so they get past the header
  // and fail on their content. The duplicates differ only in case (S0 and s0, i0 and I0), which
  // still counts as equal.
  const Case cases[] = {
      {"checksum byte flipped", flipped, EC_INVALID_MPP_CONTROL_FILE},
      {"short header", good.substr(0, 1000), EC_INVALID_MPP_CONTROL_FILE},
      {"short body", good.substr(0, good.size() - 1), EC_INVALID_MPP_CONTROL_FILE},
      {"body length 0", zero_len, EC_INVALID_MPP_CONTROL_FILE},
      {"more error sites than sites fit", many_err, EC_INVALID_MPP_CONTROL_FILE},
      {"no sites", ctl_image({}, {}, cyclic({0}), cyclic({0})), EC_INVALID_MPP_SEQUENCE_NUMBER},
      {"duplicate name", ctl_image({{"S0", "i0", 0}, {"s0", "i1", 1}}, {}, cyclic({0, 1}), cyclic({0})),
       EC_DUPLICATE_CONFIGURATION_NAME},
      {"duplicate instance", ctl_image({{"S0", "i0", 0}, {"S1", "I0", 1}}, {}, cyclic({0, 1}), cyclic({0})),
       EC_DUPLICATE_MPP_INSTANCE_NAME},
      {"not a MAL instance", ctl_image({{"S0", "i0", 0}, {"S1", "x9", 1}}, {}, cyclic({0, 1}), cyclic({0})),
       EC_INVALID_MPP_INSTANCE_NAME},
      {"repeated seqno", ctl_image({{"S0", "i0", 0}, {"S1", "i1", 0}}, {}, cyclic({0}), cyclic({0})),
       EC_DUPLICATE_MPP_SEQUENCE_NUMBER_OR},
      {"map names no site", ctl_image(two, {}, bad_map, cyclic({0})), EC_INVALID_MPP_HASH_MAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(init_with(c.image), c.rc);
    EXPECT_EQ(mpp_cfg_has_mppctl(), 0);
    // Nothing of the file stays: no site count, no row, no own row.
    EXPECT_EQ(mpp_cfg_get_n_site(), 0);
    // Most of the images place a site S0 at seqno 0, so a leftover from a refused file would show
    // up in this row.
    EXPECT_STREQ(mpp_cfg_sys_get()->sites[0].name, "");
    EXPECT_EQ(mpp_cfg_sys_get()->self, nullptr);
    EXPECT_EQ(mpp_cfg_check_can_login(), EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE);
  }
  // Seqno 1024 is one past the last row, 1023. In mode 0 the configured limit reports it; in mode
  // 1 that limit is skipped, but the table bound still refuses it with a different code.
  const std::string high = ctl_image({{"S0", "i0", 0}, {"S1", "i1", 1024}}, {}, cyclic({0}), cyclic({0}));
  EXPECT_EQ(init_with(high), EC_INVALID_MPP_SEQUENCE_NUMBER_FOR_MAX_EP);
  EXPECT_EQ(init_with(high, 1), EC_INVALID_MPP_SEQUENCE_NUMBER);
  // With a limit of 1 only seqno 0 would be allowed, so site 1 of the good image breaks it.
  set_int(INI_MAX_EP_SITES, 1);
  EXPECT_EQ(init_with(good), EC_INVALID_MPP_SEQUENCE_NUMBER_FOR_MAX_EP);
  EXPECT_EQ(init_with(good, 1), 0);  // the limit holds in read mode 0 only
  ASSERT_EQ(unlink((dir_ / "qzmpp.ctl").c_str()), 0);
  // The two entry points report a missing file differently: the init has its own not-found code,
  // while the direct read complains about the path.
  EXPECT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), EC_MPP_CONTROL_FILE_NOT_FOUND);
  EXPECT_EQ(mpp_cfg_read_from_ctl((dir_ / "none").c_str(), 1), EC_INVALID_FILE_PATH);
}

// The writer walks the table by seqno, not the order array. A set read as 3, 1, 0 therefore comes
// back as 0, 1, 3, and the first site, which decides the master, changes from 3 to 0.
TEST_F(MppCfg, WrittenFileReadsBackInAscendingOrder) {
  const std::vector<CtlSite> sites = {{"S3", "i3", 3}, {"S1", "i1", 1}, {"S0", "i0", 0}};
  ASSERT_EQ(init_with(ctl_image(sites, {3}, cyclic({3, 1, 0}), cyclic({0, 1}))), 0);
  mpp_cfg_sys_set_failover_flag(1);
  // Copied now because the init below refills the process record.
  std::vector<u16> map(mpp_cfg_sys.hashmap, mpp_cfg_sys.hashmap + MPP_HASH_SLOTS);
  ASSERT_EQ(mpp_ctl_flush_to_file(nullptr), 0);
  const std::string written = read_file(dir_ / "qzmpp.ctl");
  // Offset 10 is the failover byte. The writer stores the flag, although the read that follows
  // sets it back to 0.
  EXPECT_EQ(static_cast<u8>(written[10]), 1);
  ASSERT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), 0);
  const mpp_cfg_sys_t& r = mpp_cfg_sys;
  EXPECT_EQ(r.order[0], 0);
  EXPECT_EQ(r.order[1], 1);
  EXPECT_EQ(r.order[2], 3);
  EXPECT_EQ(r.failover, 0);
  EXPECT_EQ(r.n_err, 1);
  // The error list in the file holds just seqnos; the reader turns each one into the err mark on
  // its row.
  EXPECT_EQ(r.sites[3].err, 1);
  EXPECT_EQ(std::vector<u16>(r.hashmap, r.hashmap + MPP_HASH_SLOTS), map);
  // The byte image equals the layout's own encoding of the same set.
  EXPECT_EQ(written, ctl_image({{"S0", "I0", 0}, {"S1", "I1", 1}, {"S3", "I3", 3}}, {3}, map, cyclic({0, 1}), 1));
  // Rows in use that differ from the count, or a body past 16 bits: nothing
  // written.
  auto rec = std::make_unique<mpp_cfg_sys_t>(mpp_cfg_sys);
  // Three rows are still in use, so a count of 2 contradicts the table.
  rec->n_site = 2;
  EXPECT_EQ(mpp_ctl_write_to_file((dir_ / "x.ctl").c_str(), rec.get()), EC_INVALID_MPP_SEQUENCE_NUMBER);
  // 99 * 258 + 40000 = 65542, which is over the 65535 that the 16-bit body length can hold. 98
  // sites give 65284 and fit.
  rec->n_site = 99;
  for (u16 i = 0; i < 99; ++i) {  // sites the reader takes: names of their own
    rec->sites[i].seqno = i;
    std::snprintf(rec->sites[i].name, sizeof rec->sites[i].name, "S%u", static_cast<unsigned>(i));
    std::snprintf(rec->sites[i].inst_name, sizeof rec->sites[i].inst_name, "I%u", static_cast<unsigned>(i));
  }
  // Drops the error list from the body, so that the size depends on the sites alone.
  rec->n_err = 0;
  EXPECT_EQ(mpp_ctl_write_to_file((dir_ / "x.ctl").c_str(), rec.get()), EC_INVALID_MPP_SEQUENCE_NUMBER);
  // Covers both refused calls above: the checks come before the file is created.
  EXPECT_FALSE(path_exists(dir_ / "x.ctl"));
  rec->n_site = 98;
  // Row 98 must be freed along with lowering the count, or the rows in use would again differ from
  // n_site.
  rec->sites[98].seqno = MPP_SEQNO_FREE;
  EXPECT_EQ(mpp_ctl_write_to_file((dir_ / "x.ctl").c_str(), rec.get()), 0);
  EXPECT_EQ(read_file(dir_ / "x.ctl").size(), 1024u + 98u * 258u + 40000u);
}

// Follows one set through additions, a failed addition and a removal. A new site takes over only
// the slots that fall to it, so rows kept under the other sites need not move.
TEST_F(MppCfg, SitesAddedAndFailedMoveOnlyTheirSlots) {
  ASSERT_EQ(init_with(ctl_image({{"S0", "i0", 0}}, {}, cyclic({0}), cyclic({0}))), 0);
  u16 seq = 0;
  EXPECT_EQ(mpp_cfg_sys_add("S1", "nomal", nullptr, &seq), EC_MPP_INSTANCE_IS_NOT_A_MAL_INSTANCE);
  EXPECT_EQ(mpp_cfg_sys_add("s0", "i2", nullptr, &seq), EC_DUPLICATE_MPP_SITE_NAME);
  EXPECT_EQ(mpp_cfg_sys_add("S9", "I0", nullptr, &seq), EC_DUPLICATE_MPP_INSTANCE_NAME);
  ASSERT_EQ(mpp_cfg_sys_add("S1", "i1", nullptr, &seq), 0);
  EXPECT_EQ(seq, 1);
  // With one site in place the blocks are two slots long and the new site takes the second of
  // each: slots 1, 3, 5 and so on.
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) ASSERT_EQ(mpp_cfg_sys.hashmap[k], k % 2) << k;
  // The file holds the new set.
  ASSERT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  EXPECT_EQ(mpp_cfg_sys.hashmap[9999], 1);
  // A third site: in each block of 3 from slot 2 the first slot.
  ASSERT_EQ(mpp_cfg_sys_add("S2", "i2", nullptr, &seq), 0);
  EXPECT_EQ(mpp_cfg_sys.hashmap[2], 2);
  EXPECT_EQ(mpp_cfg_sys.hashmap[5], 2);
  // Slot 3 still belongs to site 1 as before; only slots 2, 5, 8 and so on changed hands.
  EXPECT_EQ(mpp_cfg_sys.hashmap[3], 1);
  // A failed write undoes the addition.
  EXPECT_NE(mpp_cfg_sys_add("S3", "i3", (dir_ / "no/such").c_str(), &seq), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 3);
  EXPECT_EQ(mpp_cfg_find_by_service("S3"), nullptr);
  // A fourth site would have taken slot 3, the first slot of the blocks of four. The old value 1
  // there shows that the map was restored along with the count and the row.
  EXPECT_EQ(mpp_cfg_sys.hashmap[3], 1);
  // Removing the own site is refused; another goes and its slots with it.
  EXPECT_EQ(mpp_cfg_remove_site("i1"), EC_INVALID_MPP_INSTANCE_NAME);
  ASSERT_EQ(mpp_cfg_remove_site("i2"), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  // Only seqnos 0 and 1 are left, so a value of 2 would point at the removed site.
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) ASSERT_LT(mpp_cfg_sys.hashmap[k], 2) << k;
}

// Fails two of four sites one after the other, then checks that a rebuild in one go, the file and
// the old map agree with that result.
TEST_F(MppCfg, ErrorSitesAlternateAndTheFastRebuildAgrees) {
  ASSERT_EQ(init_with(ctl_image({{"S0", "i0", 0}, {"S1", "i1", 1}, {"S2", "i2", 2}, {"S3", "i3", 3}}, {},
                                cyclic({0, 1, 2, 3}), cyclic({0, 1, 2, 3}))),
            0);
  ASSERT_EQ(mpp_cfg_del_err_site(2), 0);
  // Site 2's slots 2, 6, 10, ... go to 0, 1, 3, 0, 1, 3, ...
  const u16 want[] = {0, 1, 3};
  // The slots of the failed site are dealt to the remaining sites in turn: slot 2 to 0, slot 6 to
  // 1, slot 10 to 3, slot 14 to 0 again. Slots of other sites are not touched.
  for (u32 k = 2, i = 0; k < MPP_HASH_SLOTS; k += 4, ++i) ASSERT_EQ(mpp_cfg_sys.hashmap[k], want[i % 3]) << k;
  EXPECT_EQ(mpp_cfg_del_err_site(2), 0);  // already an error site: nothing changes
  ASSERT_EQ(mpp_cfg_del_err_site(0), 0);
  // This count leaves out error sites: four sites less 2 and 0.
  EXPECT_EQ(mpp_cfg_get_n_site(), 2);
  EXPECT_EQ(mpp_cfg_get_ep_is_ok(0), 0);
  // The search goes upwards and wraps: from 1 it passes over the failed 2 to reach 3, and from 3
  // it passes over the failed 0 to return to 1.
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(1), 3);
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(3), 1);
  // Kept as a copy because the rebuild writes into the same map.
  const std::vector<u16> one_by_one(mpp_cfg_sys.hashmap, mpp_cfg_sys.hashmap + MPP_HASH_SLOTS);
  mpp_cfg_recv_fast_hashmap_ex();
  EXPECT_EQ(std::vector<u16>(mpp_cfg_sys.hashmap, mpp_cfg_sys.hashmap + MPP_HASH_SLOTS), one_by_one);
  EXPECT_EQ(mpp_cfg_sys.sites[0].err, 1);
  // The failures changed only the current map; the old map still has the layout of four sites.
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 0);
  // The file keeps the error sites.
  ASSERT_EQ(mpp_cfg_sys_init(nullptr, 1, 0), 0);
  EXPECT_EQ(mpp_cfg_sys.n_err, 2);
  EXPECT_EQ(std::vector<u16>(mpp_cfg_sys.hashmap, mpp_cfg_sys.hashmap + MPP_HASH_SLOTS), one_by_one);
  mpp_cfg_hashmap_delete_err_sites(nullptr);
  for (u16 e : mpp_cfg_sys.hashmap) ASSERT_TRUE(e == 1 || e == 3);
  // Taking 0 off the list must leave 2 in the first entry and mark the entry after it as free.
  mpp_cfg_remove_err_site(0);
  EXPECT_EQ(mpp_cfg_sys.n_err, 1);
  EXPECT_EQ(mpp_cfg_sys.err_sites[0], 2);
  EXPECT_EQ(mpp_cfg_sys.err_sites[1], MPP_SEQNO_FREE);
  mpp_cfg_sync_hashmap_old_hashmap();
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 1);
}

// Checks which operations each state admits, using a set whose own site sits in the last row,
// 1023, so that the searches must wrap at the end of the table.
TEST_F(MppCfg, StatesGuardsAndNextOkSite) {
  // 3 lies between the known states 2 and 4 but has no name of its own.
  EXPECT_STREQ(mpp_cfg_get_status_name(3), "UNKNOWN");
  EXPECT_STREQ(mpp_cfg_get_status_name(4), "CORRUPT");
  EXPECT_STREQ(mpp_cfg_get_status_name(2), "RECOVERY");
  mpp_cfg_sys_destroy();
  EXPECT_EQ(mpp_cfg_check_can_login(), EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE);
  // Site 7 is in the error list and the map names only 1023 and 5, so no slot points to a failed
  // site.
  ASSERT_EQ(init_with(ctl_image({{"S1023", "i1", 1023}, {"S5", "i5", 5}, {"S7", "i7", 7}}, {7},
                                cyclic({1023, 5}), cyclic({5}))),
            0);
  EXPECT_EQ(mpp_cfg_check_can_login(), 0);
  EXPECT_EQ(mpp_cfg_check_can_hash_opt(), 1);
  // Of the states tried, only 0 admits login and hash optimisation, and only 4 forbids DDL. The
  // row for 0 stands last, so that the checks after the loop run in the normal state.
  const struct {
    u16 state;
    i32 login, ddl, hash;
  } states[] = {{1, EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE, 0, 0},
                {2, EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE, 0, 0},
                {4, EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE, EC_DDL_NOT_ALLOWED_IN_MPP_CORRUPT_STATE, 0},
                {6, EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE, 0, 0},
                {65535, EC_LOGIN_NOT_ALLOWED_IN_CURRENT_MPP_STATE, 0, 0},
                {0, 0, 0, 1}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.state);
    mpp_cfg_sys_set_state(s.state);
    // Starts at 1 so that the row for state 0 shows that the call really stores a value.
    u16 got = 1;
    mpp_cfg_sys_get_state(&got);
    EXPECT_EQ(got, s.state);
    EXPECT_EQ(mpp_cfg_check_can_login(), s.login);
    EXPECT_EQ(mpp_cfg_check_can_ddl(), s.ddl);
    EXPECT_EQ(mpp_cfg_check_can_hash_opt(), s.hash);
  }
  // From the last row the search wraps to 5, and from 5 it passes over the failed 7. A seqno
  // outside the table gives -1; one inside it whose row is free, like 6, gives 65535.
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(1023), 5);
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(5), 1023);
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(1024), -1);
  EXPECT_EQ(mpp_cfg_get_next_ok_ep(6), 65535);
  EXPECT_EQ(mpp_cfg_get_n_site(), 2);
  // The own site in error: the lists refuse.
  mpp_cfg_sys.self = &mpp_cfg_sys.sites[7];
  u16 seq[4], n = 0;
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(4, &n, seq, 0), EC_MPP_SELF_SITE_MISSING_OR_IN_ERROR);
  EXPECT_EQ(mpp_cfg_get_mal_site_arr(4, &n, seq, 0, 0), EC_MPP_SELF_SITE_MISSING_OR_IN_ERROR);
}

// Fills the set from the text form, writes it back in its fixed layout, then tries values and
// sections that must be refused.
TEST_F(MppCfg, TextFileReadAndWritten) {
  const std::string text =
      "#c\n[S0]\nMPP_INST_NAME = i0\nMPP_SEQ_NO = 0\n[S1]\nmpp_inst_name = i1\nmpp_seq_no = 1\n";
  ASSERT_EQ(mpp_cfg_sys_init((dir_ / "none").c_str(), 1, 0), EC_MPP_CONTROL_FILE_NOT_FOUND);
  // Free rows are told by MPP_SEQNO_FREE and not by zero, because 0 is a valid seqno. The text
  // reader adds sites to this table, so it has to start with every row free.
  for (mpp_cfg& s : mpp_cfg_sys.sites) s.seqno = MPP_SEQNO_FREE;
  const std::string path = dir_.put("qzmpp.ini", text);
  ASSERT_EQ(ini_read_other_info_for_posix(nullptr, path.c_str(), 3), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 2);
  EXPECT_EQ(mpp_cfg_sys.self, &mpp_cfg_sys.sites[1]);
  EXPECT_EQ(mpp_cfg_sys.order[1], 1);
  // Rewrites the same file from the record: keys come out in lower case, instance names in upper
  // case, and the comment from the input is gone.
  ASSERT_EQ(mpp_cfg_write_to_file(), 0);
  EXPECT_EQ(read_file(path),
            "#VelDor Database MPP Configuration file\n#this is comments\n"
            "\n[S0]\n    mpp_inst_name = I0\n    mpp_seq_no    = 0\n"
            "\n[S1]\n    mpp_inst_name = I1\n    mpp_seq_no    = 1\n");
  char buf[40] = "";
  // The section text shown above for S0 needs 50 characters even without its blank line, so 40
  // bytes are too few. The buffer must stay empty and not hold half a section.
  EXPECT_EQ(mpp_cfg_to_buf(buf, sizeof buf, &mpp_cfg_sys.sites[0]), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_STREQ(buf, "");
  // Refused values and places.
  mpp_cfg* s = &mpp_cfg_sys.sites[1];
  // A null row stands for a value that appears before any section.
  EXPECT_EQ(mpp_cfg_add_value(nullptr, "MPP_SEQ_NO", "1"), EC_INVALID_INI_CONFIG_PARAMETER);
  EXPECT_EQ(mpp_cfg_add_value(s, "MAL_HOST", "1"), EC_INVALID_INI_CONFIG_PARAMETER);
  // Seqnos are plain decimal numbers that fit 16 bits: hexadecimal, 65536 and an empty text are
  // all refused as values.
  EXPECT_EQ(mpp_cfg_add_value(s, "MPP_SEQ_NO", "0x10"), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mpp_cfg_add_value(s, "MPP_SEQ_NO", "65536"), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mpp_cfg_add_value(s, "MPP_SEQ_NO", ""), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(mpp_cfg_add_value(s, "MPP_INST_NAME", "I0"), EC_DUPLICATE_MPP_INSTANCE_NAME);
  mpp_cfg* out = nullptr;
  EXPECT_EQ(mpp_cfg_create(nullptr, "s1", &out, "p"), EC_DUPLICATE_CONFIGURATION_NAME);
  EXPECT_EQ(mpp_cfg_create(nullptr, "", &out, "p"), EC_INVALID_CONFIGURATION_SECTION_NAME);
  // Two sites are already in place, so a limit of 1 leaves no room for another.
  set_int(INI_MAX_EP_SITES, 1);
  EXPECT_EQ(mpp_cfg_create(nullptr, "S2", &out, "p"), EC_TOO_MANY_MPP_SITES);
  // The text file must exist to be written.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(mpp_cfg_write_to_file(), EC_CAN_NOT_ACCESS_INI_FILE);
  // The refused write must not have created the file either.
  EXPECT_FALSE(path_exists(path));
}

// Runs the map functions on plain arrays, without a site set, so that each dealing rule can be
// read off by hand.
TEST_F(MppCfg, HashMapRules) {
  std::vector<u16> map(MPP_HASH_SLOTS, 0);
  mpp_cfg_hashmap_add_one_site(1, 1, map.data());
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) ASSERT_EQ(map[k], k % 2);
  std::vector<u16> m2(MPP_HASH_SLOTS, 0);
  const u16 add[2] = {7, 8};
  // Three old and two new sites make blocks of five, with the new ones in the last two places.
  // Slot 9998 is place 3 of its block and gets 7; slot 9999 is place 4 and gets 8.
  mpp_cfg_hashmap_add_multi_sites(2, add, 3, m2.data());  // blocks of 5 from slot 3
  EXPECT_EQ(m2[3], 7);
  EXPECT_EQ(m2[4], 8);
  EXPECT_EQ(m2[5], 0);
  EXPECT_EQ(m2[8], 7);
  EXPECT_EQ(m2[9998], 7);
  EXPECT_EQ(m2[9999], 8);
  const u16 ok[2] = {4, 5};
  mpp_cfg_hashmap_delete_one_site_low(0, 0, ok, map.data());  // no OK site: unchanged
  EXPECT_EQ(map[0], 0);
  // Site 0 held the even slots; they go to 4 and 5 in turn, while the odd slots stay with 1.
  mpp_cfg_hashmap_delete_one_site_low(0, 2, ok, map.data());
  EXPECT_EQ(map[0], 4);
  EXPECT_EQ(map[2], 5);
  EXPECT_EQ(map[4], 4);
  // The map now holds 1, 4 and 5. Removing 1 and 4 with 5 as the only site left must turn the
  // whole map to 5.
  const u16 del[2] = {1, 4};
  mpp_cfg_hashmap_delete_multi_sites_low(2, del, 1, ok + 1, map.data());
  for (u16 e : map) ASSERT_EQ(e, 5);
  u16 work[5], out[5];
  const u16 seqs[2] = {3, 9};
  // Five slots dealt to 3 and 9 give 3, 9, 3, 9, 3.
  mpp_cfg_hash_map_init(2, seqs, 5, work, out);
  EXPECT_EQ(out[4], 3);
  EXPECT_EQ(out[3], 9);
}

// ---- site-set encodings ------------------------------------------------------------------

std::unique_ptr<mpp_cfg_sys_t> empty_rec() {
  auto r = std::make_unique<mpp_cfg_sys_t>();
  // Clears the whole record, padding included, because a test below compares records byte by byte.
  std::memset(static_cast<void*>(r.get()), 0, sizeof *r);
  // Zero is a valid seqno, so clearing alone would leave every row looking like site 0.
  for (mpp_cfg& s : r->sites) s.seqno = MPP_SEQNO_FREE;
  for (u16& e : r->order) e = MPP_SEQNO_FREE;
  return r;
}

// Encodes the process record, decodes it into a separate one and compares them; then feeds in cut
// and altered forms, which must leave the target untouched.
TEST_F(MppCfg, FullFormRoundTripsAndRefusesShortInput) {
  ASSERT_EQ(init_with(ctl_image({{"S0", "i0", 0}, {"S1", "i1", 1}, {"S3", "i3", 3}}, {3}, cyclic({0, 1, 3}),
                                cyclic({1, 0}))),
            0);
  std::vector<u8> buf(MPP_FULL_FORM_MAX + 16);
  // The encoder appends at the offset in len and moves it on. Starting at 5 shows that it honours
  // the offset, which is why the form begins at buf + 5 from here on.
  u32 len = 5;
  ASSERT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len, 0), 0);
  // The computed space includes 1024 bytes beyond the form itself.
  EXPECT_EQ(len - 5, mpp_cfg_calc_encode_space(0) - 1024);
  auto rec = empty_rec();
  ASSERT_EQ(mpp_cfg_ep_info_decode_ex_safe(buf.data() + 5, len - 5, rec.get(), 0), 0);
  EXPECT_EQ(mpp_cfg_sys_is_same(rec.get(), &mpp_cfg_sys, 1), 1);
  // The MAL pointer of a decoded row refers to this process's own MAL row for that instance.
  EXPECT_EQ(rec->sites[1].mal, mal_cfg_get_by_inst_name("I1"));
  // Error lists count only in the full comparison; maps always.
  rec->n_err = 0;
  EXPECT_EQ(mpp_cfg_sys_is_same(rec.get(), &mpp_cfg_sys, 1), 0);
  EXPECT_EQ(mpp_cfg_sys_is_same(rec.get(), &mpp_cfg_sys, 0), 1);
  // The map repeats 0, 1, 3, so slot 5 held 3 and this is a real change.
  rec->hashmap[5] = 0;
  EXPECT_EQ(mpp_cfg_sys_is_same(rec.get(), &mpp_cfg_sys, 0), 0);
  // A cut form changes nothing.
  auto fresh = empty_rec();
  auto before = std::make_unique<mpp_cfg_sys_t>(*fresh);
  // Steps of 97 let the cuts fall in the head, the sites and the maps without trying each length.
  // The byte comparison catches fields written before the lack of input was noticed.
  for (u32 cut = 0; cut < len - 5; cut += 97) {
    ASSERT_EQ(mpp_cfg_ep_info_decode_ex_safe(buf.data() + 5, cut, fresh.get(), 0), EC_INVALID_INI_CONFIG_VALUE);
    ASSERT_EQ(std::memcmp(fresh.get(), before.get(), sizeof *fresh), 0) << cut;
  }
  // len - 6 is one byte less than the form's length.
  EXPECT_EQ(mpp_cfg_ep_info_decode_safe(buf.data() + 5, len - 6), EC_INVALID_INI_CONFIG_VALUE);
  // A name length past 128 or a seqno past the table.
  std::vector<u8> bad(buf.begin() + 5, buf.begin() + len);
  bad[12] = 200;  // first site's name length (after the 10-byte head and its seqno)
  EXPECT_EQ(mpp_cfg_ep_info_decode_ex_safe(bad.data(), static_cast<u32>(bad.size()), fresh.get(), 0),
            EC_INVALID_INI_CONFIG_VALUE);
  bad = std::vector<u8>(buf.begin() + 5, buf.begin() + len);
  // Bytes 10 and 11 are the first site's seqno, low byte first. It was 0, so 4 in the high byte
  // makes 0x0400 = 1024, one past the last row.
  bad[11] = 0x04;  // seqno 1024
  EXPECT_EQ(mpp_cfg_ep_info_decode_ex_safe(bad.data(), static_cast<u32>(bad.size()), fresh.get(), 0),
            EC_INVALID_INI_CONFIG_VALUE);
  // With the MAL part the MAL rows travel too.
  u32 len2 = 0;
  ASSERT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len2, 1), 0);
  // With the MAL part the computed space is only an upper bound, so the check is not for equality.
  EXPECT_LE(len2, mpp_cfg_calc_encode_space(1) - 1024);
  // Decoding with the MAL part overwrites rows of the process's MAL table. The third site's row
  // lands at MAL seqno 2, where I2 was, so that row is kept here and put back afterwards.
  mal_cfg saved = *mal_cfg_get_by_seqno(2);
  auto rec2 = empty_rec();
  ASSERT_EQ(mpp_cfg_ep_info_decode_ex_safe(buf.data(), len2, rec2.get(), 1), 0);
  EXPECT_EQ(rec2->sites[3].mal, mal_cfg_get_by_seqno(2));
  EXPECT_STREQ(mal_cfg_get_by_seqno(2)->mal_inst_name, "I3");
  EXPECT_STREQ(mal_cfg_get_by_seqno(2)->mal_host, "h3");
  *mal_cfg_get_by_seqno(2) = saved;
  // Decoding into the process record keeps its order.
  const u16 order0 = mpp_cfg_sys.order[0];
  u32 len3 = 0;
  // Encoded afresh because buf now holds the form with the MAL part, which this decoder call does
  // not expect.
  ASSERT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len3, 0), 0);
  ASSERT_EQ(mpp_cfg_ep_info_decode(buf.data()), 0);
  EXPECT_EQ(mpp_cfg_sys.order[0], order0);
}

// The simple form stores one period of the current map instead of all its slots, so its length
// depends on the number of sites and their names.
TEST_F(MppCfg, SimpleFormAndSizes) {
  ASSERT_EQ(init_with(ctl_image({{"A", "i1", 0}, {"B", "i2", 1}}, {}, cyclic({0, 1}), cyclic({0}))), 0);
  EXPECT_EQ(mpp_cfg_calc_encode_space(0), 41058u);
  ASSERT_EQ(init_with(ctl_image({{"S0", "i0", 0}, {"S1", "i1", 1}, {"S2", "i2", 2}}, {},
                                cyclic({2, 0, 1, 1, 0, 2}), cyclic({0}))),
            0);
  std::vector<u8> buf(MPP_SIMPLE_FORM_MAX);
  u32 len = 0;
  ASSERT_EQ(mpp_cfg_sys_encode_simple(&mpp_cfg_sys, buf.data(), &len), 0);
  EXPECT_EQ(len, mpp_cfg_sys_calc_simple_len(&mpp_cfg_sys));
  // 8 bytes of head, three sites with 4 characters of names and 10 further bytes each, and 6 map
  // entries of 2 bytes: 8 + 42 + 12 = 62.
  EXPECT_EQ(len, 8u + 3 * (4 + 10) + 12);
  auto rec = empty_rec();
  ASSERT_EQ(mpp_cfg_sys_decode_simple_safe(buf.data(), len, rec.get()), 0);
  const u16 period[6] = {2, 0, 1, 1, 0, 2};
  for (u32 k = 0; k < MPP_HASH_SLOTS; ++k) ASSERT_EQ(rec->hashmap[k], period[k % 6]) << k;
  // The form carries one map, and decoding fills both from it: 9999 mod 6 is 3, so the old map
  // gets 1 there, although the encoded record's old map held 0.
  EXPECT_EQ(rec->old_hashmap[9999], period[9999 % 6]);
  EXPECT_EQ(rec->order[2], 2);
  EXPECT_EQ(mpp_cfg_sys_decode_simple_safe(buf.data(), len - 1, empty_rec().get()), EC_INVALID_INI_CONFIG_VALUE);
  // One site: one entry that fills the map.
  ASSERT_EQ(init_with(ctl_image({{"S0", "i1", 0}}, {}, cyclic({0}), cyclic({0}))), 0);
  ASSERT_EQ(mpp_cfg_sys_encode_simple(&mpp_cfg_sys, buf.data(), &len), 0);
  EXPECT_EQ(len, 8u + (4 + 10) + 2);
  rec = empty_rec();
  // The expected map is all zeros, which an untouched record would show as well. Filling it first
  // proves that the decoder writes every slot.
  std::memset(rec->hashmap, 0x55, sizeof rec->hashmap);
  ASSERT_EQ(mpp_cfg_sys_decode_simple(buf.data(), 0, rec.get()), 0);
  for (u16 e : rec->hashmap) ASSERT_EQ(e, 0);
  // The own row of a caller's record does not become the process's self.
  EXPECT_EQ(mpp_cfg_sys.self, &mpp_cfg_sys.sites[0]);
  // More than 100 sites do not fit the simple form.
  auto big = empty_rec();
  // Only the count is raised and no row is filled, so the refusal has to come from the count.
  big->n_site = 101;
  EXPECT_EQ(mpp_cfg_sys_encode_simple(big.get(), buf.data(), &len), EC_INVALID_INI_CONFIG_VALUE);
  mpp_cfg a, b;
  // The names differ only in case, which counts as equal. The err mark matters only when the last
  // argument is 1.
  mpp_cfg_init(&a, "x");
  mpp_cfg_init(&b, "X");
  a.err = 1;
  EXPECT_EQ(mpp_cfg_is_equal(&a, &b, 0), 1);
  EXPECT_EQ(mpp_cfg_is_equal(&a, &b, 1), 0);
}

}  // namespace
