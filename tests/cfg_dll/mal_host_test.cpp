// The MAL site table driven as a host program drives it, through qz/mal.h
// alone: what the writer writes reads back field by field (random tables
// whose texts hold what a line finds hard to keep), what it cannot write
// so is refused with the old file kept, a writer killed before each of its
// file calls leaves the old or the new file, and the functions that fill a
// caller's room keep to it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/mal.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

using host_check::quoted;

// Every field of the table that the file holds, one site a line.
std::string dump() {
  std::ostringstream o;
  const mal_cfg_sys_t* r = mal_cfg_sys_get();
  o << "check=" << r->check_interval << " fail=" << r->conn_fail_interval << " login=" << r->login_timeout
    << " combin=" << r->combin_buf_size << " threshold=" << r->send_threshold << " timeout=" << r->check_timeout
    << " ip=<" << r->check_ip << "> sys_buf=" << r->sys_buf_size << " buf=" << r->buf_size
    << " vpool=" << r->vpool_size << " level=" << +r->compress_level << " temp=<" << r->temp_path
    << "> leak=" << r->leak_check << " msg_check=" << +r->message_check << " encrypt=" << r->msg_encrypt
    << " rdma=" << r->use_rdma << " tsk=" << r->rdma_n_tsk << " n=" << r->n_site << "\n";
  for (u32 i = 0; i < r->n_site; ++i) {
    const mal_cfg& s = r->sites[i];
    o << "[" << s.mal_name << "] inst=<" << s.mal_inst_name << "> host=<" << s.mal_host << "> port=" << s.mal_port
      << " ihost=<" << s.mal_inst_host << "> iport=" << s.mal_inst_port << " dw=" << s.mal_dw_port
      << " idw=" << s.mal_inst_dw_port << " link=" << s.mal_link_magic << " rdma=" << s.mal_rdma_magic
      << " seqno=" << s.seqno << "\n";
  }
  return o.str();
}

class MalHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    params_.text("CONFIG_PATH", dir_.path);
    params_.text("INSTANCE_NAME", "SELF");
    params_.text("LISTEN_IP", "");
    params_.num("PORT_NUM", 5236);
    params_.num("MAL_INI", 1);
    params_.num("DW_PORT", 0);
    params_.num("ARCH_INI", 0);
    params_.num("MAIL_BUF_SIZE", 100);
    params_.num("MAIL_VPOOL_SIZE", 200);
    mal_cfg_sys_pre_init();
  }
  void TearDown() override { mal_cfg_sys_destroy(); }

  std::string file() const { return dir_ / "qzmal.ini"; }
  i32 reload() {
    err_[0] = '\0';
    return mal_cfg_sys_init(nullptr, nullptr, 0, err_);
  }
  i32 load(const std::string& text) {
    write_file(file(), text);
    return reload();
  }

  host_check::Params params_;
  TempDir dir_{"qzmalh_"};
  char err_[MAL_ERR_BUF_SIZE] = {};
};

// Random tables read (and normalised by validation), written and read
// again: every field comes back.
TEST_F(MalHost, WrittenFileReadsBackFieldByField) {
  std::mt19937 rng(7031u);
  auto num = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  auto hard = [&] { return host_check::hard_text(rng); };
  auto key = [](const std::string& k, const std::string& v) { return k + " = " + quoted(v) + "\n"; };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    if (num(0, 1) == 1) text += key("MAL_CHECK_IP", hard() + std::to_string(round));
    if (num(0, 1) == 1) text += key("MAL_TEMP_PATH", dir_.path + "/t" + (num(0, 1) == 1 ? "#" : "=") + "p");
    text += key("MAL_CHECK_INTERVAL", std::to_string(num(0, 1800))) +
            key("MAL_MSG_ENCRYPT", std::to_string(num(0, 4))) + key("MAL_CHECK_TIMEOUT", std::to_string(num(0, 65534)));
    for (u32 i = 0, n = num(1, 8); i < n; ++i) {
      const std::string tag = std::to_string(i);
      const u32 port = 10000 + 10 * i;
      std::string name = hard();
      if (name.find_first_of("[]") != std::string::npos) name = "n=m";
      text += "[S" + name + tag + "]\n" + key("MAL_INST_NAME", "I" + hard() + tag) +
              key("MAL_HOST", "h" + hard() + tag) + key("MAL_PORT", std::to_string(port));
      // A link magic on any site needs an instance host on every site.
      text += key("MAL_INST_HOST", "ih" + hard() + tag) + key("MAL_INST_PORT", std::to_string(port + 1));
      if (num(0, 1) == 1) text += key("MAL_LINK_MAGIC", std::to_string(num(0, 65534)));
      text += key("MAL_DW_PORT", std::to_string(port + 2)) + key("MAL_RDMA_MAGIC", std::to_string(num(0, 65534)));
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(load(text), 0) << err_;
    const std::string first = dump();
    ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
    mal_cfg_sys_destroy();
    mal_cfg_sys_pre_init();
    ASSERT_EQ(reload(), 0) << err_ << read_file(file());
    EXPECT_EQ(dump(), first) << read_file(file());
  }
}

// A table the reader would not give back is refused before anything is
// written: the old file stays.
TEST_F(MalHost, WhatCannotReadBackIsRefused) {
  struct unwritable {
    const char* what;
    const char* name;
    const char* host;
  };
  const unwritable cases[] = {
      {"a site name with a bracket", "A]B", "h"},
      {"a site name with a line end", "A\n[B]", "h"},
      {"a host with a line end", "A", "h\nMAL_PORT = 1"},
      {"a host with a carriage return", "A", "h\r"},
  };
  for (const unwritable& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load("[S]\nMAL_INST_NAME = I1\nMAL_HOST = h1\nMAL_PORT = 7000\n"), 0) << err_;
    mal_cfg_sys_t* r = mal_cfg_sys_get();
    mal_cfg_init(&r->sites[r->n_site], c.name);
    std::strcpy(r->sites[r->n_site].mal_name, c.name);  // as given, not upper-cased
    std::strcpy(r->sites[r->n_site].mal_host, c.host);
    r->sites[r->n_site].seqno = r->n_site;
    ++r->n_site;
    write_file(file(), "old");
    EXPECT_EQ(mal_cfg_write_to_file(nullptr), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(mal_cfg_write_to_file_with_name(file().c_str()), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(file()), "old");
    char one[4096] = "";
    EXPECT_EQ(mal_cfg_to_buf(one, sizeof one, &r->sites[r->n_site - 1]), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_STREQ(one, "");
  }
  // Values the reader would give back otherwise (the file read back before
  // it replaces the old one): the writers that carry them refuse.
  struct read_otherwise {
    const char* what;
    void (*change)(mal_cfg_sys_t& r);
    bool in_sites;  // the sites-only writer carries it too
  };
  const read_otherwise others[] = {
      {"a check interval of 1 (read as 3)", [](mal_cfg_sys_t& r) { r.check_interval = 1; }, false},
      {"an IPv6 host in brackets (read without them)",
       [](mal_cfg_sys_t& r) { std::strcpy(r.sites[0].mal_host, "[::1]"); }, true},
  };
  for (const read_otherwise& c : others) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(load("[S]\nMAL_INST_NAME = I1\nMAL_HOST = h1\nMAL_PORT = 7000\n"), 0) << err_;
    c.change(*mal_cfg_sys_get());
    write_file(file(), "old");
    EXPECT_EQ(mal_cfg_write_to_file(nullptr), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(read_file(file()), "old");
    if (c.in_sites) {
      EXPECT_EQ(mal_cfg_write_to_file_with_name(file().c_str()), EC_INVALID_INI_CONFIG_VALUE);
      EXPECT_EQ(read_file(file()), "old");
    }
  }
}

// The writer killed before each of its file calls: the old or the new
// file, whole; the next write leaves no temporary behind.
TEST_F(MalHost, KilledWriterLeavesTheOldOrTheNewFile) {
  ASSERT_EQ(load("[S]\nMAL_INST_NAME = I1\nMAL_HOST = h1\nMAL_PORT = 7000\n"), 0) << err_;
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  const std::string old_file = read_file(file());
  std::strcpy(mal_cfg_sys_get()->sites[0].mal_host, "new#host");
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  const std::string new_file = read_file(file());
  const int rounds = host_check::kills_leave_old_or_new(dir_.path, file(), old_file, new_file,
                                                       [&] { return mal_cfg_write_to_file(nullptr); });
  if (rounds < 0) GTEST_SKIP() << "processes cannot be traced here";
  EXPECT_GT(rounds, 2);
  ASSERT_EQ(mal_cfg_write_to_file(nullptr), 0);
  EXPECT_EQ(read_file(file()), new_file);
  EXPECT_TRUE(host_check::temporaries(dir_.path).empty());
}

// Each function that fills a caller's room, given exactly the room its
// header states and the longest value it can hold.
TEST_F(MalHost, RoomWritersKeepToTheirRooms) {
  const std::string host(MAL_HOST_MAX, 'h');
  const std::string ihost(MAL_HOST_MAX, 'i');
  ASSERT_EQ(load("MAL_CHECK_IP = " + std::string(MAL_HOST_MAX, 'c') + "\n[S]\nMAL_INST_NAME = I1\nMAL_HOST = " + host +
                 "\nMAL_PORT = 7000\nMAL_INST_HOST = " + ihost + "\nMAL_INST_PORT = 7001\n[T]\nMAL_INST_NAME = I2\n"
                 "MAL_HOST = h2\nMAL_PORT = 7010\n"),
            0)
      << err_;
  host_check::Room ip(MAL_HOST_MAX + 1);
  mal_cfg_get_check_ip(ip.get());
  EXPECT_EQ(std::string(ip.get()), std::string(MAL_HOST_MAX, 'c'));

  host_check::Room h(MAL_HOST_MAX + 1), ih(MAL_HOST_MAX + 1);
  u16 port = 0, link = 0, rdma = 0;
  mal_cfg_get_info_by_seqno(0, &port, h.get(), ih.get(), &link, &rdma);
  EXPECT_EQ(std::string(h.get()), host);
  EXPECT_EQ(std::string(ih.get()), ihost);

  host_check::Room temp(MAL_TEMP_PATH_MAX + 1), ip2(MAL_HOST_MAX + 1);
  i32 v[14];
  u8 level = 0, check = 0;
  mal_cfg_sys_info_get(&v[0], &v[1], &level, &v[2], &v[3], &v[4], &v[5], &v[6], temp.get(), &v[7], ip2.get(), &v[8],
                       &v[9], &v[10], &v[11], &check, &v[12], &v[13]);
  EXPECT_EQ(std::string(ip2.get()), std::string(MAL_HOST_MAX, 'c'));

  host_check::Room seqnos(2 * sizeof(u16));
  u16 n = 0;
  EXPECT_EQ(mal_cfg_get_site_arr(0, 1, 2, &n, reinterpret_cast<u16*>(seqnos.get())), 0);
  EXPECT_EQ(n, 2);

  host_check::Room old(MAL_HOST_MAX + 1);
  EXPECT_EQ(mal_cfg_set_by_index_str(nullptr, mal_cfg_get_by_seqno(0), 8, "x", 0, old.get()), 0);
  EXPECT_EQ(std::string(old.get()), ihost);

  // One section, exactly: the room of mal_cfg_to_buf.
  std::string section(4096, '\0');
  ASSERT_EQ(mal_cfg_to_buf(&section[0], 4096, mal_cfg_get_by_seqno(1)), 0);
  const size_t len = std::strlen(section.c_str());
  host_check::Room exact(len + 1, 0);
  EXPECT_EQ(mal_cfg_to_buf(exact.get(), static_cast<u32>(len + 1), mal_cfg_get_by_seqno(1)), 0);
  EXPECT_EQ(std::string(exact.get()), section.c_str());

  // The validation's message at its longest: four long names and a long
  // file name.
  const std::string name(MAL_NAME_MAX, 'N');
  host_check::Room msg(MAL_ERR_BUF_SIZE);
  write_file(file(), "[" + name + "]\nMAL_INST_NAME = " + name + "\nMAL_HOST = h\nMAL_PORT = 7000\nMAL_DW_PORT = 7000\n");
  EXPECT_LT(mal_cfg_sys_init(nullptr, (dir_.path + "/" + std::string(200, 'f')).c_str(), 0, msg.get()), 0);
  mal_cfg_sys_destroy();
  mal_cfg_sys_pre_init();
  msg.get()[0] = '\0';
  EXPECT_LT(mal_cfg_sys_init(nullptr, nullptr, 0, msg.get()), 0);
  EXPECT_NE(std::string(msg.get()), "");
}

}  // namespace
