// The MPP site set driven as a host program drives it, through qz/mpp.h
// alone: random site sets come back field by field from the control file,
// the full and the simple form and the text file (sites anywhere in the
// table, names of any length up to the limit that hold what a line finds
// hard); a set their reader would refuse or read otherwise is refused by
// the writer; writers killed before each file call leave the old or the
// new file; the functions that fill a caller's room keep to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "qz/mpp.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

// A site set: the stored fields of every site in use, by sequence number,
// and what the named parts of the record hold.
std::string sites_of(const mpp_cfg_sys_t& r) {
  std::ostringstream o;
  o << "n=" << r.n_site << " n_err=" << r.n_err << " errs=";
  for (u32 i = 0; i < r.n_err; ++i) o << r.err_sites[i] << ",";
  o << "\n";
  std::vector<const mpp_cfg*> rows;
  for (const mpp_cfg& s : r.sites)
    if (s.seqno != MPP_SEQNO_FREE && s.name[0] != '\0') rows.push_back(&s);
  std::sort(rows.begin(), rows.end(), [](const mpp_cfg* a, const mpp_cfg* b) { return a->seqno < b->seqno; });
  for (const mpp_cfg* s : rows) o << s->seqno << " <" << s->name << "> <" << s->inst_name << "> err=" << s->err << "\n";
  return o.str();
}

// The MAL row of every site in use, by sequence number.
std::string mal_of(const mpp_cfg_sys_t& r) {
  std::ostringstream o;
  for (const mpp_cfg& s : r.sites) {
    if (s.seqno == MPP_SEQNO_FREE || s.name[0] == '\0') continue;
    const mal_cfg* m = s.mal;
    o << s.seqno << ": ";
    if (m != nullptr)
      o << "<" << m->mal_name << "> <" << m->mal_host << ">:" << m->mal_port << " <" << m->mal_inst_name << "> <"
        << m->mal_inst_host << ">:" << m->mal_inst_port << " site=" << m->seqno;
    o << "\n";
  }
  return o.str();
}

std::string maps_of(const mpp_cfg_sys_t& r) {
  return std::string(reinterpret_cast<const char*>(r.hashmap), sizeof r.hashmap) +
         std::string(reinterpret_cast<const char*>(r.old_hashmap), sizeof r.old_hashmap);
}

class MppHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    params_.text("INSTANCE_NAME", "NOBODY");
    params_.text("SYSTEM_PATH", dir_.path);
    params_.text("CONFIG_PATH", dir_.path);
    params_.num("MAX_EP_SITES", 1024);
    mal_cfg_sys_pre_init();  // the decoders look the sites' MAL rows up
    mpp_cfg_sys_mutex_create();
    saved_.reset(new mpp_cfg_sys_t(mpp_cfg_sys));
  }
  void TearDown() override {
    mpp_cfg_sys = *saved_;
    mpp_cfg_sys_mutex_free();
    mal_cfg_sys_destroy();
  }

  // A random set of n sites at random sequence numbers, with some of them
  // in error, both maps naming its sites, into `r` (freed rows first).
  void random_set(mpp_cfg_sys_t& r, u32 n) {
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    for (mpp_cfg& s : r.sites) mpp_cfg_init(&s, "");
    std::vector<u16> seqnos(MPP_MAX_SITES);
    for (u32 i = 0; i < MPP_MAX_SITES; ++i) seqnos[i] = static_cast<u16>(i);
    std::shuffle(seqnos.begin(), seqnos.end(), rng_);
    seqnos.resize(n);
    for (u32 k = 0; k < n; ++k) {
      mpp_cfg& s = r.sites[seqnos[k]];
      const std::string tag = std::to_string(k);
      std::string name = k == 0 ? std::string(MPP_NAME_MAX - tag.size(), 'N') + tag : host_check::hard_text(rng_) + tag;
      std::string inst =
          k == 1 ? std::string(MPP_NAME_MAX - tag.size(), 'I') + tag : "I" + host_check::hard_text(rng_) + tag;
      std::transform(inst.begin(), inst.end(), inst.begin(), ::toupper);  // instance names are kept upper-cased
      std::strcpy(s.name, name.c_str());
      std::strcpy(s.inst_name, inst.c_str());
      s.seqno = seqnos[k];
      r.order[k] = seqnos[k];
      if (num(0, 3) == 0) {
        s.err = 1;
        r.err_sites[r.n_err++] = seqnos[k];
      }
    }
    r.n_site = static_cast<u16>(n);
    for (u32 i = 0; i < MPP_HASH_SLOTS; ++i) {
      r.hashmap[i] = seqnos[num(0, n - 1)];
      r.old_hashmap[i] = seqnos[num(0, n - 1)];
    }
    r.flag_2pc = static_cast<u8>(num(0, 1));
    r.failover = static_cast<u8>(num(0, 1));
    r.mpp_state = static_cast<u16>(num(0, 4));
  }
  u32 num(u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng_); }
  // A MAL table with one site for each instance of `r`, which validation
  // asks for.
  static void mal_rows(const mpp_cfg_sys_t& r) {
    mal_cfg_sys_destroy();
    mal_cfg_sys_pre_init();
    for (const mpp_cfg& s : r.sites) {
      if (s.seqno == MPP_SEQNO_FREE) continue;
      mal_cfg* row = nullptr;
      ASSERT_EQ(mal_cfg_create(("M" + std::to_string(s.seqno)).c_str(), &row, nullptr, "host"), 0);
      ASSERT_EQ(mal_cfg_add_value(nullptr, row, "MAL_INST_NAME", s.inst_name, "host"), 0) << s.inst_name;
      const std::string tag = std::to_string(s.seqno);
      const std::pair<const char*, std::string> keys[] = {
          {"MAL_HOST", std::string(MAL_HOST_MAX - tag.size(), 'h') + tag},
          {"MAL_PORT", std::to_string(7000 + s.seqno)},
          {"MAL_INST_HOST", "ih" + tag},
          {"MAL_INST_PORT", std::to_string(9000 + s.seqno)}};
      for (const auto& [key, value] : keys) ASSERT_EQ(mal_cfg_add_value(nullptr, row, key, value.c_str(), "host"), 0);
    }
  }
  // An empty site set in the process record.
  static void empty_sys() {
    std::memset(static_cast<void*>(&mpp_cfg_sys), 0, sizeof mpp_cfg_sys);
    mpp_cfg_sys_clear();
  }
  // Names a section line holds: no bracket, no blank at an end.
  static void section_names(mpp_cfg_sys_t& r) {
    for (mpp_cfg& s : r.sites) {
      const size_t l = std::strlen(s.name);
      for (size_t i = 0; i < l; ++i)
        if (s.name[i] == '[' || s.name[i] == ']' || ((i == 0 || i == l - 1) && (s.name[i] == ' ' || s.name[i] == '\t')))
          s.name[i] = '=';
    }
  }

  host_check::Params params_;
  TempDir dir_{"qzmpph_"};
  std::unique_ptr<mpp_cfg_sys_t> saved_;
  std::mt19937 rng_{4242u};
};

// Random site sets through the control file (read with and without
// validation) and both encoded forms: what each form holds comes back.
// The control file keeps no state and no failover flag (its header writes
// 0 and its reader does not restore them), the simple form one period of
// the current map.
TEST_F(MppHost, SiteSetsComeBackFromTheFileAndTheForms) {
  std::unique_ptr<mpp_cfg_sys_t> want(new mpp_cfg_sys_t);
  std::unique_ptr<mpp_cfg_sys_t> got(new mpp_cfg_sys_t);
  const std::string ctl = dir_ / "qzmpp.ctl";
  for (int round = 0; round < 24; ++round) {
    const u32 n = round == 0 ? 98 : num(1, 98);  // 98 sites fill the control file's body
    SCOPED_TRACE(n);
    random_set(*want, n);

    ASSERT_EQ(mpp_ctl_write_to_file(ctl.c_str(), want.get()), 0);
    mal_rows(*want);
    for (const i32 mode : {2, 0}) {
      ASSERT_EQ(mpp_cfg_sys_init(ctl.c_str(), 0, mode), 0) << mode;
      EXPECT_EQ(sites_of(mpp_cfg_sys), sites_of(*want));
      EXPECT_EQ(maps_of(mpp_cfg_sys), maps_of(*want));
      EXPECT_EQ(mpp_cfg_sys.flag_2pc, want->flag_2pc);
    }

    // The full form with the MAL part, from the validated record (its
    // sites linked to their MAL rows), in exactly its room.
    const std::string mal_want = mal_of(mpp_cfg_sys);
    host_check::Room with_mal(mpp_cfg_calc_encode_space(1));
    u32 len = 0;
    ASSERT_EQ(mpp_cfg_ep_info_encode(with_mal.bytes(), &len, 1), 0);
    std::memset(static_cast<void*>(got.get()), 0, sizeof *got);
    ASSERT_EQ(mpp_cfg_ep_info_decode_ex_safe(with_mal.bytes(), len, got.get(), 1), 0);
    EXPECT_EQ(sites_of(*got), sites_of(*want));
    EXPECT_EQ(mal_of(*got), mal_want);

    mpp_cfg_sys = *want;
    const u32 space = mpp_cfg_calc_encode_space(0);
    host_check::Room full(space);
    len = 0;
    ASSERT_EQ(mpp_cfg_ep_info_encode(full.bytes(), &len, 0), 0);
    ASSERT_LE(len, space);
    std::memset(static_cast<void*>(got.get()), 0, sizeof *got);
    ASSERT_EQ(mpp_cfg_ep_info_decode_ex_safe(full.bytes(), len, got.get(), 0), 0);
    EXPECT_EQ(sites_of(*got), sites_of(*want));
    EXPECT_EQ(maps_of(*got), maps_of(*want));
    EXPECT_EQ(std::vector<u16>(got->order, got->order + n), [&] {
      std::vector<u16> s(want->order, want->order + n);
      std::sort(s.begin(), s.end());  // the form lists the sites in row order
      return s;
    }());
    EXPECT_EQ(got->mpp_state, want->mpp_state);
    EXPECT_EQ(got->failover, want->failover);
    EXPECT_EQ(got->flag_2pc, want->flag_2pc);
    // One byte short is refused with the record unchanged.
    const std::string before = sites_of(*got);
    EXPECT_EQ(mpp_cfg_ep_info_decode_ex_safe(full.bytes(), len - 1, got.get(), 0), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(sites_of(*got), before);

    // The simple form of the caller's record, sized from that record alone
    // (the process record holds other names), in exactly that room.  The
    // receiver repeats one period of n (n - 1) entries: a random map has no
    // such period and is refused; one that repeats every n sites comes back.
    empty_sys();
    const u32 simple_len = mpp_cfg_sys_calc_simple_len(want.get());
    host_check::Room simple(simple_len);
    if (n > 1) {
      EXPECT_EQ(mpp_cfg_sys_encode_simple(want.get(), simple.bytes(), &len), EC_INVALID_MPP_HASH_MAP);
    }
    std::vector<u16> work(MPP_HASH_SLOTS);
    ASSERT_EQ(mpp_cfg_hash_map_init(n, want->order, MPP_HASH_SLOTS, work.data(), want->hashmap), 0);
    ASSERT_EQ(mpp_cfg_sys_encode_simple(want.get(), simple.bytes(), &len), 0);
    EXPECT_EQ(len, simple_len);
    std::memset(static_cast<void*>(got.get()), 0, sizeof *got);
    ASSERT_EQ(mpp_cfg_sys_decode_simple_safe(simple.bytes(), len, got.get()), 0);
    EXPECT_EQ(sites_of(*got), sites_of(*want));
    EXPECT_EQ(std::memcmp(got->hashmap, want->hashmap, sizeof got->hashmap), 0);
    EXPECT_EQ(std::memcmp(got->old_hashmap, want->hashmap, sizeof got->hashmap), 0) << "the old map is the map";
  }
}

// Sites added one by one, some of them then failing: the simple form gives
// back the map of its sender, or refuses it with -911 (the caller sends the
// full form then).  Grown site by site the map repeats every n (n - 1)
// slots up to four sites only.
TEST_F(MppHost, SimpleFormCarriesItsMapOrRefusesIt) {
  mal_cfg_sys_destroy();
  mal_cfg_sys_pre_init();
  for (int k = 0; k < 12; ++k) {
    mal_cfg* row = nullptr;
    ASSERT_EQ(mal_cfg_create(("M" + std::to_string(k)).c_str(), &row, nullptr, "host"), 0);
    ASSERT_EQ(mal_cfg_add_value(nullptr, row, "MAL_INST_NAME", ("I" + std::to_string(k)).c_str(), "host"), 0);
  }
  std::unique_ptr<mpp_cfg_sys_t> got(new mpp_cfg_sys_t);
  struct step {
    u32 sites;
    i32 err_site;  // -1: none
    i32 rc;
  };
  const step steps[] = {{1, -1, 0},
                        {2, -1, 0},
                        {3, -1, 0},
                        {4, -1, 0},
                        {5, -1, EC_INVALID_MPP_HASH_MAP},
                        {8, -1, EC_INVALID_MPP_HASH_MAP},
                        {11, -1, EC_INVALID_MPP_HASH_MAP},
                        {3, 1, 0},
                        {4, 0, EC_INVALID_MPP_HASH_MAP}};
  for (const step& st : steps) {
    SCOPED_TRACE(std::to_string(st.sites) + " sites, error site " + std::to_string(st.err_site));
    empty_sys();
    for (u32 k = 0; k < st.sites; ++k) {
      const std::string tag = std::to_string(k);
      u16 seqno = 0;
      ASSERT_EQ(mpp_cfg_sys_add(("S" + tag).c_str(), ("I" + tag).c_str(), dir_.path.c_str(), &seqno), 0);
    }
    if (st.err_site >= 0) {
      ASSERT_EQ(mpp_cfg_del_err_site(static_cast<u16>(st.err_site)), 0);
    }
    const u32 size = mpp_cfg_sys_calc_simple_len(&mpp_cfg_sys);
    host_check::Room room(size);
    u32 len = 0;
    const i32 rc = mpp_cfg_sys_encode_simple(&mpp_cfg_sys, room.bytes(), &len);
    EXPECT_EQ(rc, st.rc);
    if (rc != 0) continue;
    EXPECT_EQ(len, size);
    std::memset(static_cast<void*>(got.get()), 0, sizeof *got);
    ASSERT_EQ(mpp_cfg_sys_decode_simple_safe(room.bytes(), len, got.get()), 0);
    EXPECT_EQ(sites_of(*got), sites_of(mpp_cfg_sys));
    u32 moved = 0;
    for (u32 i = 0; i < MPP_HASH_SLOTS; ++i) moved += got->hashmap[i] != mpp_cfg_sys.hashmap[i] ? 1 : 0;
    EXPECT_EQ(moved, 0u) << "slots that came back owned by another site";
  }
}

// Sites read from the text file stand in file order at the seqnos it
// gives.  An addition takes the lowest seqno no site has (that of the first
// free row may be another site's), and the control file it writes reads
// back with validation.
TEST_F(MppHost, AdditionTakesASeqnoNoSiteHas) {
  mal_cfg_sys_destroy();
  mal_cfg_sys_pre_init();
  for (const char* inst : {"I0", "I1", "I2", "I3", "INEW"}) {
    mal_cfg* row = nullptr;
    ASSERT_EQ(mal_cfg_create(inst, &row, nullptr, "host"), 0);
    ASSERT_EQ(mal_cfg_add_value(nullptr, row, "MAL_INST_NAME", inst, "host"), 0);
  }
  const std::string ini = dir_ / "qzmpp.ini";
  const std::string ctl = dir_ / "qzmpp.ctl";
  struct add_case {
    const char* what;
    std::vector<u16> seqnos;  // the file's sites, in file order
    u16 want;
  };
  const add_case cases[] = {
      {"sites at their rows", {0, 1}, 2},
      {"rows one past their seqnos", {1, 2}, 0},
      {"rows swapped", {2, 0}, 1},
      {"a gap before the last rows", {0, 2, 3}, 1},
  };
  for (const add_case& c : cases) {
    SCOPED_TRACE(c.what);
    empty_sys();
    std::string text;
    for (const u16 seqno : c.seqnos) {
      const std::string tag = std::to_string(seqno);
      text += "[S" + tag + "]\n    mpp_inst_name = I" + tag + "\n    mpp_seq_no = " + tag + "\n";
    }
    write_file(ini, text);
    ASSERT_EQ(ini_read_other_info_for_posix_low(nullptr, ini.c_str(), 3, nullptr), 0);
    ASSERT_EQ(mpp_cfg_sys.n_site, c.seqnos.size());
    std::vector<u16> work(MPP_HASH_SLOTS);
    ASSERT_EQ(
        mpp_cfg_hash_map_init(mpp_cfg_sys.n_site, mpp_cfg_sys.order, MPP_HASH_SLOTS, work.data(), mpp_cfg_sys.hashmap),
        0);
    u16 seqno = MPP_SEQNO_FREE;
    const i32 rc = mpp_cfg_sys_add("NEW", "INEW", dir_.path.c_str(), &seqno);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seqno, c.want);
    if (rc != 0) continue;
    const std::string want = sites_of(mpp_cfg_sys);
    ASSERT_EQ(mpp_cfg_sys_init(ctl.c_str(), 0, 0), 0);
    EXPECT_EQ(sites_of(mpp_cfg_sys), want);
    EXPECT_EQ(mpp_cfg_find_by_service("NEW")->seqno, c.want);
  }
}

// The text file written from a set whose sites stand at their sequence
// numbers (as after the control file's read), read back by the sectioned
// reader: every site, names quoted where needed.
TEST_F(MppHost, TextFileHoldsEverySiteOfTheTable) {
  std::unique_ptr<mpp_cfg_sys_t> want(new mpp_cfg_sys_t);
  const std::string ini = dir_ / "qzmpp.ini";
  for (int round = 0; round < 8; ++round) {
    random_set(*want, num(1, 40));
    for (mpp_cfg& s : want->sites) s.err = 0;
    section_names(*want);
    want->n_err = 0;
    mpp_cfg_sys = *want;
    write_file(ini, "old");
    ASSERT_EQ(mpp_cfg_write_to_file(), 0);
    mpp_cfg_sys_clear();
    mpp_cfg_set_n_site(0);
    ASSERT_EQ(ini_read_other_info_for_posix_low(nullptr, ini.c_str(), 3, nullptr), 0) << read_file(ini);
    EXPECT_EQ(sites_of(mpp_cfg_sys).substr(sites_of(mpp_cfg_sys).find('\n')),
              sites_of(*want).substr(sites_of(*want).find('\n')))
        << read_file(ini);

    // The same sections appended one by one by mpp_cfg_to_buf, in a room
    // of exactly their size; one byte less refuses the last one whole.
    const std::string file = read_file(ini);
    const std::string sections = file.substr(file.find("\n["));
    for (const size_t cap : {sections.size() + 1, sections.size()}) {
      host_check::Room room(cap);
      room.get()[0] = '\0';
      i32 rc = 0;
      for (const mpp_cfg& s : want->sites)
        if (s.name[0] != '\0') rc = mpp_cfg_to_buf(room.get(), static_cast<u32>(cap), &s);
      if (cap > sections.size()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::string(room.get()), sections);
      } else {
        EXPECT_EQ(rc, EC_INVALID_INI_CONFIG_VALUE);
        EXPECT_EQ(std::string(room.get()), sections.substr(0, sections.rfind("\n[")));
      }
    }
  }
}

// What a reader would refuse or read as another set is refused by its
// writer before anything is replaced.
TEST_F(MppHost, WhatCannotReadBackIsRefused) {
  std::unique_ptr<mpp_cfg_sys_t> r(new mpp_cfg_sys_t);
  const std::string ctl = dir_ / "qzmpp.ctl";
  const std::string ini = dir_ / "qzmpp.ini";
  struct bad {
    const char* what;
    const char* name;
    const char* inst;
    i32 ctl_code;  // 0: the control file takes it
    bool ini_ok;
    bool row_ok;  // the site's section alone can be written
  };
  const bad cases[] = {
      {"a name twice, other case", "s0", "I9", EC_DUPLICATE_CONFIGURATION_NAME, false, true},
      {"an instance twice", "T", "I0", EC_DUPLICATE_MPP_INSTANCE_NAME, false, true},
      {"an empty instance", "T", "", EC_DUPLICATE_MPP_INSTANCE_NAME, true, true},
      {"a name with a bracket", "a]b", "I9", 0, false, false},
      {"a name with a line end", "a\n[b]", "I9", 0, false, false},
      {"an instance with a line end", "T", "I\nMPP_SEQ_NO = 1", 0, false, false},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    random_set(*r, 1);
    std::strcpy(r->sites[r->order[0]].name, "S0");
    std::strcpy(r->sites[r->order[0]].inst_name, "I0");
    const u16 at = r->order[0] == 0 ? 1 : 0;
    std::strcpy(r->sites[at].name, c.name);
    std::strcpy(r->sites[at].inst_name, c.inst);
    r->sites[at].seqno = at;
    r->order[1] = at;
    r->n_site = 2;
    write_file(ctl, "old");
    EXPECT_EQ(mpp_ctl_write_to_file(ctl.c_str(), r.get()), c.ctl_code);
    if (c.ctl_code != 0) {
      EXPECT_EQ(read_file(ctl), "old");
    }
    mpp_cfg_sys = *r;
    write_file(ini, "old");
    const i32 rc = mpp_cfg_write_to_file();
    if (c.ini_ok) continue;
    EXPECT_EQ(rc, EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(ini), "old");
    if (c.row_ok) continue;
    char one[1024] = "";
    EXPECT_EQ(mpp_cfg_to_buf(one, sizeof one, &r->sites[at]), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_STREQ(one, "");
  }
  // Rows and maps that the control file's validation refuses, or that a
  // form's decoder refuses or puts on one row: refused by the writer and
  // by both encoders (the forms carry any map).
  struct bad_rows {
    const char* what;
    std::function<void(mpp_cfg_sys_t&)> change;
    i32 ctl_code;
    i32 form_code;
  };
  const bad_rows row_cases[] = {
      {"two sites at one seqno", [](mpp_cfg_sys_t& s) { s.sites[s.order[1]].seqno = s.order[0]; },
       EC_DUPLICATE_MPP_SEQUENCE_NUMBER_OR, EC_INVALID_INI_CONFIG_VALUE},
      {"no site",
       [](mpp_cfg_sys_t& s) {
         for (mpp_cfg& row : s.sites) mpp_cfg_init(&row, "");
         s.n_site = s.n_err = 0;
       },
       EC_INVALID_MPP_SEQUENCE_NUMBER, 0},
      {"a seqno past the table", [](mpp_cfg_sys_t& s) { s.sites[s.order[1]].seqno = 2000; },
       EC_INVALID_MPP_SEQUENCE_NUMBER, EC_INVALID_INI_CONFIG_VALUE},
      {"a map entry naming no site",
       [](mpp_cfg_sys_t& s) {
         u16 free_seqno = 0;
         while (s.sites[free_seqno].seqno != MPP_SEQNO_FREE) ++free_seqno;
         for (u16& e : s.hashmap) e = free_seqno;
       },
       EC_INVALID_MPP_HASH_MAP, 0},
  };
  for (const bad_rows& c : row_cases) {
    SCOPED_TRACE(c.what);
    random_set(*r, 3);
    for (u32 i = 0; i < MPP_HASH_SLOTS; ++i) r->hashmap[i] = r->old_hashmap[i] = r->order[0];
    c.change(*r);
    write_file(ctl, "old");
    EXPECT_EQ(mpp_ctl_write_to_file(ctl.c_str(), r.get()), c.ctl_code);
    EXPECT_EQ(read_file(ctl), "old");
    mpp_cfg_sys = *r;
    std::vector<u8> form(mpp_cfg_calc_encode_space(0));
    u32 len = 0;
    EXPECT_EQ(mpp_cfg_ep_info_encode(form.data(), &len, 0), c.form_code);
    EXPECT_EQ(mpp_cfg_sys_encode_simple(r.get(), form.data(), &len), c.form_code);
  }

  // A head that counts other than the sites written would be misread.
  random_set(*r, 3);
  mpp_cfg_sys = *r;
  mpp_cfg_set_n_site(4);
  std::vector<u8> form(mpp_cfg_calc_encode_space(0) + 64);
  u32 len = 0;
  EXPECT_EQ(mpp_cfg_ep_info_encode(form.data(), &len, 0), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(len, 0u);
}

// Both writers killed before each of their file calls: the old or the new
// file, whole; the next write leaves no temporary behind.
TEST_F(MppHost, KilledWritersLeaveTheOldOrTheNewFile) {
  std::unique_ptr<mpp_cfg_sys_t> r(new mpp_cfg_sys_t);
  random_set(*r, 5);
  section_names(*r);
  const std::string ctl = dir_ / "qzmpp.ctl";
  const std::string ini = dir_ / "qzmpp.ini";
  write_file(ini, "");
  struct writer {
    const char* what;
    std::string file;
    std::function<i32()> write;
  };
  const writer writers[] = {
      {"control file", ctl, [&] { return mpp_ctl_write_to_file(ctl.c_str(), &mpp_cfg_sys); }},
      {"text file", ini, [&] { return mpp_cfg_write_to_file(); }},
  };
  for (const writer& w : writers) {
    SCOPED_TRACE(w.what);
    mpp_cfg_sys = *r;
    ASSERT_EQ(w.write(), 0);
    const std::string old_file = read_file(w.file);
    std::strcpy(mpp_cfg_sys.sites[r->order[0]].name, "RENAMED");
    ASSERT_EQ(w.write(), 0);
    const std::string new_file = read_file(w.file);
    ASSERT_NE(old_file, new_file);
    const int rounds = host_check::kills_leave_old_or_new(dir_.path, w.file, old_file, new_file, w.write);
    if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
    ASSERT_EQ(w.write(), 0);
    EXPECT_EQ(read_file(w.file), new_file);
    EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
  }
}

// The functions that fill a caller's room, given exactly the room their
// header states.
TEST_F(MppHost, RoomWritersKeepToTheirRooms) {
  // The longest directories the parameters hold (256 characters).
  const std::string dir = dir_.path + "/" + std::string(256 - dir_.path.size() - 1, 'd');
  host_check::Params long_dirs;
  long_dirs.text("SYSTEM_PATH", dir);
  long_dirs.text("CONFIG_PATH", dir);
  host_check::Room ctl(MPP_PATH_SIZE), ini(MPP_PATH_SIZE);
  EXPECT_EQ(mpp_cfg_get_ctl_path(ctl.get()), 0);
  EXPECT_EQ(std::string(ctl.get()), dir + "/qzmpp.ctl");
  EXPECT_EQ(mpp_cfg_get_ini_path(ini.get()), 0);
  EXPECT_EQ(std::string(ini.get()), dir + "/qzmpp.ini");

  std::unique_ptr<mpp_cfg_sys_t> r(new mpp_cfg_sys_t);
  random_set(*r, 6);
  for (mpp_cfg& s : r->sites) s.err = 0;
  r->n_err = 0;
  mpp_cfg_sys = *r;
  mpp_cfg_sys.read_mode = 1;
  host_check::Room seqnos(6 * sizeof(u16));
  u16 n = 0;
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(6, &n, reinterpret_cast<u16*>(seqnos.get()), 0), 0);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(mpp_cfg_get_eq_seqno_arr(5, &n, reinterpret_cast<u16*>(seqnos.get()), 0),
            EC_FAILED_TO_WRITE_PARAMETER_FILE);
}

}  // namespace
