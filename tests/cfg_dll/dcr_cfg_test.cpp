// The registry initialisation file: reading it into the model, the
// slot-list codec, copies, and the validation of the cluster's shape and of
// its groups and endpoints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qz/dcrcfg.h"
#include "qz/ini.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

namespace {

// A valid three-group file; `extra` is appended to the end.
std::string good_file(const std::string& db_eps = "", const std::string& extra = "") {
  // DB0 carries sequence number 1 and DB1 carries 0, the reverse of their order in the file, so a
  // lookup that mixes up slot and sequence number gives a visibly wrong answer.
  std::string s =
      "DCR_N_GRP = 3\n"
      "DCR_VTD_PATH = /dev/raw/vtd\n"
      "DCR_OGUID = 63635\n"
      "[GRP]\n DCR_GRP_TYPE = CSS\n DCR_GRP_NAME = GRP_CSS\n DCR_GRP_N_EP = 2\n DCR_GRP_DSKCHK_CNT = 60\n"
      "[GRP_CSS]\n DCR_EP_NAME = CSS0\n DCR_EP_HOST = 10.0.0.1\n DCR_EP_PORT = 9341\n"
      "[GRP_CSS]\n DCR_EP_NAME = CSS1\n DCR_EP_HOST = 10.0.0.2\n DCR_EP_PORT = 9341\n"
      "[GRP]\n DCR_GRP_TYPE = ASM\n DCR_GRP_NAME = GRP_ASM\n DCR_GRP_N_EP = 2\n DCR_GRP_DSKCHK_CNT = 60\n"
      "[GRP_ASM]\n DCR_EP_NAME = ASM0\n DCR_EP_SHM_KEY = 93360\n DCR_EP_SHM_SIZE = 10\n DCR_EP_HOST = 10.0.0.1\n"
      " DCR_EP_PORT = 9351\n DCR_EP_ASM_LOAD_PATH = /dev/raw\n"
      "[GRP_ASM]\n DCR_EP_NAME = ASM1\n DCR_EP_SHM_KEY = 93361\n DCR_EP_SHM_SIZE = 10\n DCR_EP_HOST = 10.0.0.2\n"
      " DCR_EP_PORT = 9351\n DCR_EP_ASM_LOAD_PATH = /dev/raw\n"
      "[GRP]\n DCR_GRP_TYPE = DB\n DCR_GRP_NAME = GRP_DB\n DCR_GRP_N_EP = 2\n DCR_GRP_DSKCHK_CNT = 60\n";
  if (db_eps.empty())
    s += "[GRP_DB]\n DCR_EP_NAME = DB0\n DCR_EP_SEQNO = 1\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 9741\n"
         "[GRP_DB]\n DCR_EP_NAME = DB1\n DCR_EP_SEQNO = 0\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 9741\n";
  else
    s += db_eps;
  // The text ends inside a [GRP_DB] section, so an `extra` that opens no section of its own is
  // read as further lines of that endpoint.
  return s + extra;
}

// Accepts whatever path it is given, so the /dev/raw names in the test files need not exist on the
// machine running the tests.
i32 path_accepts(const char*) { return 1; }

// The parsed model and the path hook are process-wide, not members of this fixture. The
// constructor sets the hook before the first read, and the destructor drops both so that nothing
// leaks into the next test. A test may read several times through one fixture, and each successful
// read replaces the model that dcr_cfg_sys_get() returns.
struct Model {
  TempDir t{"dcrcfg"};
  qzenv env = qz_test::make_env();
  Model() { global_cfg_hook.dcr_path_check = path_accepts; }
  ~Model() {
    dcr_cfg_sys_destroy();
    global_cfg_hook.dcr_path_check = nullptr;
  }
  // Parses only. A file whose groups contradict each other can pass here and still be refused by
  // read_checked.
  i32 read(const std::string& text, dcr_cfg* copy = nullptr) {
    const std::string p = t.put("qzdcr_cfg.ini", text);
    return dcr_cfg_init_from_ctl(&env, p.c_str(), copy);
  }
  // Parses and then validates the cluster as a whole, which is where the -802 refusals of the
  // DcrCfgValid tests are expected.
  i32 read_checked(const std::string& text, u32 version = 4100) {
    const std::string p = t.put("qzdcr_cfg.ini", text);
    return dcr_cfg_sys_init_from_ctl(&env, p.c_str(), version);
  }
};

TEST(DcrCfg, ReadsTheModel) {
  Model m;
  ASSERT_EQ(m.read(good_file()), 0);
  const dcr_cfg* c = dcr_cfg_sys_get();
  EXPECT_EQ(c->n_grp, 3);
  EXPECT_EQ(c->n_grp_rec, 3u);
  EXPECT_STREQ(c->vtd_path, "/dev/raw/vtd");
  EXPECT_EQ(c->oguid, 63635);
  // The file spells it GRP_DB; group and endpoint names are matched without regard to case.
  const dcr_cfg_grp* db = dcr_grp_find_by_name("grp_db");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->type, 4);
  // Groups read from the text file are numbered from 1 in section order: CSS 1, ASM 2, DB 3.
  EXPECT_EQ(db->index, 3);
  EXPECT_EQ(db->dskchk_cnt, 60u);
  const dcr_cfg_ep* e = dcr_cfg_find_by_inst_name(db, "db1");
  ASSERT_NE(e, nullptr);
  // The slot is the endpoint's position within its group, counted from 0, while seqno is the value
  // of DCR_EP_SEQNO. DB1 comes second with a stored 0, hence slot 1 and seqno 0.
  EXPECT_EQ(e->slot, 1);
  EXPECT_EQ(e->seqno, 0);
  EXPECT_EQ(e->kind, 5);
  // Despite its name the lookup takes a slot: 0 finds DB0, whose sequence number is 1.
  EXPECT_EQ(dcr_cfg_find_by_dcr_seqno(db, 0)->seqno, 1);
  EXPECT_EQ(dcr_grp_find_by_type(3), dcr_grp_find_by_seqno(2));
  EXPECT_EQ(dcr_cfg_get_n_ep(2), 2u);
  // A deep copy: same content, its own records.
  dcr_cfg copy;
  ASSERT_EQ(dcr_cfg_copy(&copy, c), 0);
  const dcr_cfg_grp* cdb = dcr_grp_find_by_type_low(&copy, 4);
  ASSERT_NE(cdb, nullptr);
  EXPECT_NE(cdb, db);
  EXPECT_STREQ(cdb->ep_last->name, "DB1");
  // The back pointer must lead to the copied group; one still aimed at the source would dangle
  // once the source is destroyed.
  EXPECT_EQ(cdb->ep_last->grp, cdb);
  // The fixture's destructor frees only the process model, so the local copy has to be released
  // here.
  dcr_cfg_sys_destroy_low(&copy);
  // Read and validated: valid, mode 0.
  EXPECT_EQ(m.read_checked(good_file()), 0);
  // Still three after a second read, so groups do not pile up from one read to the next.
  EXPECT_EQ(dcr_cfg_sys_get()->n_grp_rec, 3u);
}

// Each line is appended to a valid file and refused with its code.
TEST(DcrCfg, RefusedLines) {
  Model m;
  // In the slot-list cases the list is held against the count given just before it: {0,1} is too
  // short for 3, {0,0,1} repeats a slot, and 16 lies past the last slot, 15.
  struct Case {
    std::string extra;
    i32 rc;
  } cases[] = {
      {"[GRP]\n DCR_GRP_NAME = grp\n", -2174},
      {"[GRP]\n DCR_GRP_NAME = GRP_css\n", -2176},
      {"[GRP]\n DCR_GRP_TYPE = XX\n", -13213},
      {"[GRP]\n DCR_GRP_N_EP = 17\n", -803},
      {"[GRP]\n DCR_GRP_N_EP = 3\n DCR_GRP_EP_ARR = {0,1}\n", -803},
      {"[GRP]\n DCR_GRP_N_EP = 3\n DCR_GRP_EP_ARR = {0,0,1}\n", -902},
      {"[GRP]\n DCR_GRP_N_EP = 3\n DCR_GRP_EP_ARR = {0,16,1}\n", -902},
      {"[GRP]\n DCR_GRP_N_EP = 3\n DCR_GRP_EP_ARR = {0,1,2\n", -803},
      {"[GRP]\n DCR_GRP_N_EP = 3\n DCR_GRP_EP_ARR = {0,x,2}\n", -902},
      {"[GRP]\n DCR_EP_NAME = A\n", -13214},
      {"DCR_GRP_N_EP = 2\n", -13215},
      {"[GRP_CSS]\n", -1},               // the group holds its 2 endpoints
      {"[NOPE]\n", -1},
      {"[GRP_DB]\n DCR_EP_NAME = x\n", -1},
      {"DCR_NOT_A_KEY = 1\n", -802},
      {"DCR_N_GRP = abc\n", -803},
      {"DCR_MAL_X = 1\nMAL_INST_NAME = x\n", -802},
  };
  for (auto& k : cases) EXPECT_EQ(m.read(good_file("", k.extra)), k.rc) << k.extra;
  // Endpoint keys in their place.
  const std::string grp = "[GRP]\n DCR_GRP_TYPE = CSS\n DCR_GRP_NAME = G\n DCR_GRP_N_EP = 2\n[G]\n";
  // Room for two endpoints in G lets the second [G] section open, so the name clash between a and
  // A is what gets refused. The path is 257 characters long and the host 129.
  const Case ep_cases[] = {
      {"DCR_EP_SEQNO = 1\n", -902},  // not a DB group
      {"DCR_EP_PORT = 1023\n", -2129},
      {"DCR_CHECK_PORT = 65535\n", -2129},
      {"DCR_EP_NAME = a\n[G]\nDCR_EP_NAME = A\n", -904},
      {"DCR_EP_ASM_LOAD_PATH = /" + std::string(256, 'p') + "\n", -4552},
      {"DCR_EP_HOST = " + std::string(129, 'h') + "\n", -803},
  };
  for (auto& k : ep_cases) EXPECT_EQ(m.read(grp + k.extra), k.rc) << k.extra;
  // A 49th group.
  std::string many;
  // The sections are left empty so that their number is the only thing to refuse.
  for (int i = 0; i < 49; ++i) many += "[GRP]\n";
  EXPECT_EQ(m.read(many), -1);
  // The voting path from an endpoint section still sets the header.
  ASSERT_EQ(m.read(grp + "DCR_VTD_PATH = /v/x\n"), 0);
  EXPECT_STREQ(dcr_cfg_sys_get()->vtd_path, "/v/x");
  // The group text sets no DCR_GRP_DSKCHK_CNT, so 60 is the default.
  EXPECT_EQ(dcr_grp_find_by_name("G")->dskchk_cnt, 60u);
}

TEST(DcrCfg, SlotListCodec) {
  u8 slots[16];
  char text[64] = " { 2, 0 ,1 } ";
  // Encoding goes from text to bytes and decoding from bytes to text. Blanks around the braces and
  // numbers are ignored.
  ASSERT_EQ(dcr_cfg_encode_to_byte_array(3, slots, text), 0);
  EXPECT_EQ(std::vector<u8>(slots, slots + 3), (std::vector<u8>{2, 0, 1}));
  char out[64];
  dcr_cfg_decode_from_byte_array(out, nullptr, 3, slots);
  EXPECT_STREQ(out, "2,0,1");
  dcr_cfg_decode_from_byte_array(out, nullptr, 0, slots);
  EXPECT_STREQ(out, "");
  // Without a text the slots are numbered in order, so slots[1] turns from the 0 of the list above
  // into 1.
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(2, slots, nullptr), 0);
  EXPECT_EQ(slots[1], 1);
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(0, slots, nullptr), 0);
  // The array has no initialiser, so this relies on the codec clearing entries beyond the count it
  // was given.
  EXPECT_EQ(slots[15], 0);
  char trailing[] = "{3,}";
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(1, slots, trailing), 0);
  EXPECT_EQ(slots[0], 3);
  char sixteen[64] = "{0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}";
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(16, slots, sixteen), 0);
  EXPECT_EQ(slots[15], 15);
  // As a number this would be 15, a legal slot; it is the three-digit spelling that is refused.
  char bad[] = "{015}";
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(1, slots, bad), -902);
  EXPECT_EQ(dcr_cfg_type_by_label("db"), 4);
  EXPECT_EQ(dcr_cfg_type_by_label("x"), 0xFFFF);
  EXPECT_STREQ(dcr_get_type_str_by_id(9), "UNKNOWN");
}

// ---- validation -------------------------------------------------------------------------

TEST(DcrCfgValid, ShapeAndGroupLimits) {
  Model m;
  // Keys appended after the last section override the header values given at the top. The last
  // case raises DCR_N_GRP to 4 to match its extra group.
  struct Case {
    std::string file;
    i32 rc;
  } cases[] = {
      {good_file("", "DCR_MODE = 1\n"), -802},
      {good_file("", "DCR_N_GRP = 2\n"), -802},
      {good_file("", "DCR_OGUID = 0\n"), -802},
      {good_file("[GRP_DB]\n DCR_EP_NAME = DB0\n DCR_EP_SEQNO = 1\n DCR_EP_PORT = 5236\n"
                 "[GRP_DB]\n DCR_EP_NAME = DB1\n DCR_EP_SEQNO = 1\n DCR_EP_PORT = 5237\n"),
       -802},  // duplicate sequence number
      {good_file("[GRP_DB]\n DCR_EP_NAME = DB0\n DCR_EP_SEQNO = 1\n DCR_EP_PORT = 5236\n"
                 "[GRP_DB]\n DCR_EP_NAME = DB1\n DCR_EP_PORT = 5236\n"),
       -802},  // DB1's sequence number is its slot, 1 again
      {good_file("", "[GRP]\n DCR_GRP_TYPE = DB\n DCR_GRP_NAME = GRP_DB2\n DCR_N_GRP = 4\n"), -802},  // two DB groups
  };
  for (auto& k : cases) EXPECT_EQ(m.read_checked(k.file), k.rc) << k.file;
  // CSS of 3 endpoints against ASM of 2.
  std::string css3 = good_file();
  // The first match belongs to the CSS group, and 16 is the length of the replaced text.
  css3.replace(css3.find("DCR_GRP_N_EP = 2"), 16, "DCR_GRP_N_EP = 3");
  testing::internal::CaptureStderr();
  // Many refusals share -802, so the printed message is what shows which check fired. Capturing
  // has to start before the read.
  aq_enable_print();
  EXPECT_EQ(m.read_checked(css3), -802);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("GRP num is not same between asm && css"), std::string::npos);
  // Nine endpoints: -1502.
  std::string nine = "DCR_N_GRP = 1\nDCR_VTD_PATH = /v\nDCR_OGUID = 1\n[GRP]\nDCR_GRP_TYPE = CSS\nDCR_GRP_NAME = C\nDCR_GRP_N_EP = 9\n";
  // Nine passes the parser, which refuses 17, and is turned down only by validation.
  for (int i = 0; i < 9; ++i) nine += "[C]\nDCR_EP_NAME = c" + std::to_string(i) + "\n";
  EXPECT_EQ(m.read_checked(nine), -1502);
  // The disk-check bounds.
  for (auto [cnt, rc] : {std::pair<int, i32>{4, -802}, {5, 0}, {600, 0}, {601, -802}}) {
    std::string f = good_file();
    // Only the first group, CSS, changes; the others keep 60. The accepted range is 5 to 600, both
    // ends included.
    f.replace(f.find("DCR_GRP_DSKCHK_CNT = 60"), 23, "DCR_GRP_DSKCHK_CNT = " + std::to_string(cnt));
    EXPECT_EQ(m.read_checked(f), rc) << cnt;
  }
}

TEST(DcrCfgValid, AsmSharedMemoryKeysByHost) {
  Model m;
  std::string f = good_file();
  f.replace(f.find("93361"), 5, "93360");
  EXPECT_EQ(m.read_checked(f), 0);  // different hosts
  // CSS1 has the same host line, so the search runs on to port 9351 to land on ASM1. Only the
  // first 22 characters, the host setting, are replaced.
  f.replace(f.find("DCR_EP_HOST = 10.0.0.2\n DCR_EP_PORT = 9351"), 22, "DCR_EP_HOST = 10.0.0.1");
  EXPECT_EQ(m.read_checked(f), -802);
}

TEST(DcrCfgValid, DatabaseVirtualAddresses) {
  Model m;
  // An empty `mask0` leaves the netmask line out. DB1 never gets one, so it always takes the
  // default.
  auto db = [](const char* vip0, const char* vip1, const char* mask0 = "") {
    std::string s = std::string("[GRP_DB]\n DCR_EP_NAME = DB0\n DCR_EP_PORT = 5236\n DCR_EP_HOST = 10.0.0.1\n") +
                    " DCR_VIP = " + vip0 + "\n" + (mask0[0] ? std::string(" DCR_VIP_NETMASK = ") + mask0 + "\n" : "") +
                    "[GRP_DB]\n DCR_EP_NAME = DB1\n DCR_EP_PORT = 5236\n DCR_EP_HOST = 10.0.0.2\n DCR_VIP = " + vip1 +
                    "\n";
    return good_file(s);
  };
  ASSERT_EQ(m.read_checked(db("192.168.0.10", "192.168.0.11")), 0);
  EXPECT_STREQ(dcr_grp_find_by_type(4)->ep_first->vip_netmask, "255.255.255.0");
  EXPECT_STREQ(dcr_grp_find_by_type(4)->ep_last->vip_netmask, "255.255.255.0");
  EXPECT_EQ(m.read_checked(db("192.168.0.10", "192.168.1.11")), -802);           // other subnet
  EXPECT_EQ(m.read_checked(db("192.168.0.10", "192.168.1.11", "255.255.0.0")), -802);  // masks differ
  EXPECT_EQ(m.read_checked(db("192.168.0.10", "192.168.0.10")), -802);           // same VIP
  EXPECT_EQ(m.read_checked(db("10.0.0.1", "192.168.0.11")), -802);               // VIP is the host
  EXPECT_EQ(dcr_cfg_check_ip_netseg("10.1.2.3", "10.1.2.200", "255.255.255.0"), 1);
  EXPECT_EQ(dcr_cfg_check_ip_netseg("10.1.2.3", "10.1.3.3", "255.255.255.0"), 0);
  EXPECT_EQ(dcr_cfg_check_ip_netseg("10.1.2.3", "10.1.3.3", "255.255.0.0"), 1);
  EXPECT_EQ(dcr_port_is_valid(1024), 1);
  EXPECT_EQ(dcr_port_is_valid(65535), 0);
}

}  // namespace
