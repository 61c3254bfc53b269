// The registry configuration of qz/dcrcfg.h driven as a host program
// drives it, through the public headers alone: a model read from its
// initialisation file is written as a registry image (whole, and by its
// group and endpoint steps on two copies) and read back field by field,
// texts at the longest its fields hold; a text its field cannot
// hold is refused before the disk is touched; the daemon file's text comes
// back through its reader, a value no line keeps is refused; the functions
// that fill a caller's room keep to it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qz/dcr.h"
#include "qz/dcrcfg.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"
#include "qz/os.h"
#include "support/host_check.h"
#include "support/temp_dir.h"

namespace {

// Every stored field of a model's groups and endpoints (a group's
// endpoints by slot: the reader lists them in slot-table order).
std::string model_of(const dcr_cfg* m) {
  std::ostringstream o;
  for (const dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next) {
    o << "grp type=" << g->type << " <" << g->name << "> n=" << +g->n_ep << " err=" << +g->n_err_ep
      << " dskchk=" << g->dskchk_cnt << " slots=";
    for (int i = 0; i < 16; ++i) o << +g->ep_arr[i] << ",";
    o << " errs=";
    for (int i = 0; i < g->n_err_ep; ++i) o << +g->err_ep_arr[i] << ",";
    o << "\n";
    std::vector<const dcr_cfg_ep*> eps;
    for (const dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next) eps.push_back(e);
    std::sort(eps.begin(), eps.end(), [](const dcr_cfg_ep* a, const dcr_cfg_ep* b) { return a->slot < b->slot; });
    for (const dcr_cfg_ep* e : eps)
      o << "  ep <" << e->name << "> slot=" << e->slot << " seqno=" << e->seqno << " host=<" << e->host
        << "> port=" << e->port << " shm=" << e->shm_key << "/" << e->shm_size << " load=<" << e->asm_load_path
        << "> bak=<" << e->crs_bak_path << "> vip=<" << e->vip << "/" << e->vip_netmask << "> check=" << e->check_port
        << "\n";
  }
  return o.str();
}

class DcrcfgHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    dcr_cfg_sys_destroy();
  }
  void TearDown() override {
    dcr_cfg_sys_destroy();
    qzdcr_cfg_sys_destroy();
  }
  // A model read from an initialisation file's text into the process model.
  i32 model(const std::string& text) {
    dcr_cfg_sys_destroy();
    return dcr_cfg_init_from_ctl(nullptr, dir_.put("qzdcr_cfg.ini", text).c_str(), nullptr);
  }
  // A plain file as a disk holding a zeroed image at offset 0.
  os_handle disk() {
    const std::string p = dir_ / "disk.img";
    write_file(p, std::string(DCR_IMAGE_SIZE, '\0'));
    return os_file_open_real(p.c_str(), 4, 0, 0);
  }
  std::string disk_bytes() { return read_file(dir_ / "disk.img"); }

  TempDir dir_{"qzdcrcfgh_"};
};

std::string model_text(size_t name_len, size_t host_len, size_t path_len) {
  auto n = [](char c, size_t len) { return std::string(len, c); };
  std::string t = "DCR_N_GRP = 3\nDCR_VTD_PATH = /" + n('v', path_len - 1) + "\nDCR_OGUID = 9223372036854775807\n";
  t += "[GRP]\n DCR_GRP_TYPE = CSS\n DCR_GRP_NAME = " + n('C', name_len) +
       "\n DCR_GRP_N_EP = 2\n DCR_GRP_DSKCHK_CNT = 4294967294\n";
  for (int i = 0; i < 2; ++i)
    t += "[" + n('C', name_len) + "]\n DCR_EP_NAME = " + n('c', name_len - 1) + std::to_string(i) +
         "\n DCR_EP_HOST = " + n('h', host_len - 1) + std::to_string(i) + "\n DCR_EP_PORT = 65534\n";
  t += "[GRP]\n DCR_GRP_TYPE = ASM\n DCR_GRP_NAME = GA\n DCR_GRP_N_EP = 1\n"
       "[GA]\n DCR_EP_NAME = A0\n DCR_EP_SHM_KEY = 4294967294\n DCR_EP_SHM_SIZE = 4294967294\n DCR_EP_HOST = h\n"
       " DCR_EP_PORT = 1024\n DCR_EP_ASM_LOAD_PATH = /" + n('l', path_len - 1) +
       "\n DCR_EP_CRS_BAK_PATH = /" + n('b', path_len - 1) + "\n";
  t += "[GRP]\n DCR_GRP_TYPE = DB\n DCR_GRP_NAME = GD\n DCR_GRP_N_EP = 2\n DCR_GRP_EP_ARR = {1, 0}\n"
       "DCR_GRP_N_ERR_EP = 1\n DCR_GRP_ERR_EP_ARR = {1}\n"
       "[GD]\n DCR_EP_NAME = D0\n DCR_EP_SEQNO = 15\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 65534\n"
       " DCR_VIP = " + n('9', host_len) + "\n DCR_VIP_NETMASK = " + n('8', host_len) + "\n"
       "[GD]\n DCR_EP_NAME = D1\n DCR_EP_SEQNO = 0\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 1024\n";
  return t;
}

// A model at the longest texts the image holds (127 characters of a name,
// host or address; the reader takes values of up to 128) written and read
// back: every field; one character more is refused with the disk as it was.
TEST_F(DcrcfgHost, ImageReadsBackFieldByFieldOrIsRefused) {
  ASSERT_EQ(model(model_text(127, 127, 128)), 0);
  const os_handle h = disk();
  ASSERT_GE(h, 0);
  ASSERT_EQ(dcr_ctl_write_to_file_low(h, 0, dcr_cfg_sys_get()), 0);
  dcr_cfg back;
  std::memset(&back, 0, sizeof back);
  back.n_grp = dcr_cfg_sys_get()->n_grp;
  ASSERT_EQ(dcr_cfg_get_grp_info_low(h, 0, &back, nullptr), 0);
  for (u16 g = 0; g < back.n_grp; ++g) ASSERT_EQ(dcr_cfg_get_ep_info_low(h, 0, 0x3001, &back, g, nullptr, 261), 0);
  // The multi-copy form stores the voting disk's path as every endpoint's
  // load path.
  for (dcr_cfg_grp* g = dcr_cfg_sys_get()->grp_first; g != nullptr; g = g->next)
    for (dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next)
      std::strcpy(e->asm_load_path, dcr_cfg_sys_get()->vtd_path);
  EXPECT_EQ(model_of(&back), model_of(dcr_cfg_sys_get()));
  dcr_cfg_sys_destroy_low(&back);
  const std::string written = disk_bytes();

  struct too_long {
    const char* what;
    std::string text;
  };
  const too_long cases[] = {
      {"a 128-character group name", model_text(128, 127, 128)},
      {"a 128-character host", model_text(127, 128, 128)},
  };
  for (const too_long& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(model(c.text), 0);
    EXPECT_EQ(dcr_ctl_write_to_file_low(h, 0, dcr_cfg_sys_get()), EC_INVALID_INI_CONFIG_VALUE);
    const char* none = nullptr;
    EXPECT_EQ(dcr_ctl_write_to_file(0, &none, dcr_cfg_sys_get()), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(disk_bytes(), written);
  }
  os_file_close(h);
}

// The image's group and endpoint steps on their own, on two copies at
// different offsets of disks full of old bytes: every copy gives back the
// groups and each group's endpoints field by field (the update counters
// raised by one a write), slots past a group's endpoints zeroed; the
// endpoint step stores the load path as given, or the voting disk's path
// in the multi-copy form.  A text its field cannot hold is refused with
// every copy as it was.
TEST_F(DcrcfgHost, GroupAndEndpointStepsReadBackFromEveryCopy) {
  const i64 offs[2] = {0, 8192};
  const std::string paths[2] = {dir_ / "copy0.img", dir_ / "copy1.img"};
  os_handle hs[2];
  for (int k = 0; k < 2; ++k) {
    write_file(paths[k], std::string(static_cast<size_t>(offs[k]) + DCR_IMAGE_SIZE, '\x5a'));
    hs[k] = os_file_open_real(paths[k].c_str(), 4, 0, 0);
    ASSERT_GE(hs[k], 0);
  }
  auto area = [](u16 type) {
    return type == DCR_GRP_TYPE_CSS ? DCR_EP_AREA_CSS : type == DCR_GRP_TYPE_ASM ? DCR_EP_AREA_ASM : DCR_EP_AREA_DB;
  };
  for (const u32 version : {261u, 0x3001u}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(model(model_text(127, 127, 128)), 0);
    dcr_cfg* m = dcr_cfg_sys_get();
    ASSERT_EQ(dcr_ctl_write_grp_infos(m, 2, hs, offs, DCR_HDR_SIZE, nullptr), 0);
    for (dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next)
      ASSERT_EQ(dcr_ctl_write_ep_infos(2, hs, offs, area(g->type), g->ep_first, nullptr, version), 0);
    if (version > 0x3000)
      for (dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next)
        for (dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next) std::strcpy(e->asm_load_path, m->vtd_path);
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      dcr_cfg back;
      std::memset(&back, 0, sizeof back);
      back.n_grp = m->n_grp;
      back.ver = 261;  // the block checksums are checked
      ASSERT_EQ(dcr_cfg_get_grp_info_low(hs[k], static_cast<u64>(offs[k]), &back, nullptr), 0);
      for (u16 g = 0; g < back.n_grp; ++g)
        ASSERT_EQ(dcr_cfg_get_ep_info_low(hs[k], static_cast<u64>(offs[k]), 0x3001, &back, g, nullptr, 261), 0);
      EXPECT_EQ(model_of(&back), model_of(m));
      const std::string bytes = read_file(paths[k]);
      for (const dcr_cfg_grp *g = m->grp_first, *b = back.grp_first; g != nullptr && b != nullptr;
           g = g->next, b = b->next) {
        EXPECT_EQ(b->counter, g->counter);
        EXPECT_EQ(g->counter, 1);
        const size_t from = static_cast<size_t>(offs[k]) + area(g->type) + static_cast<size_t>(g->n_ep) * DCR_EP_SIZE;
        const size_t len = (DCR_MAX_EPS - g->n_ep) * size_t{DCR_EP_SIZE};
        EXPECT_TRUE(bytes.compare(from, len, std::string(len, '\0')) == 0) << g->name;
      }
      dcr_cfg_sys_destroy_low(&back);
    }
  }
  const std::string before[2] = {read_file(paths[0]), read_file(paths[1])};
  ASSERT_EQ(model(model_text(128, 127, 128)), 0);
  EXPECT_EQ(dcr_ctl_write_grp_infos(dcr_cfg_sys_get(), 2, hs, offs, DCR_HDR_SIZE, nullptr), EC_INVALID_INI_CONFIG_VALUE);
  ASSERT_EQ(model(model_text(127, 128, 128)), 0);
  const dcr_cfg_grp* css = dcr_cfg_sys_get()->grp_first;
  EXPECT_EQ(dcr_ctl_write_ep_infos(2, hs, offs, DCR_EP_AREA_CSS, css->ep_first, nullptr, 261),
            EC_INVALID_INI_CONFIG_VALUE);
  for (int k = 0; k < 2; ++k) {
    EXPECT_TRUE(read_file(paths[k]) == before[k]) << k;
    os_file_close(hs[k]);
  }
}

i32 accept_path(const char*) { return 1; }

// The daemon file's text at its longest fits the room its header states
// and reads back field by field; a value with a line end is refused.
TEST_F(DcrcfgHost, DaemonFileTextReadsBackOrIsRefused) {
  const cfg_hook saved = global_cfg_hook;
  global_cfg_hook.dcr_path_check = accept_path;
  const std::string quotes(256, '\'');  // each doubled in the text
  const std::string text = "QZDCR_PATH = '" + quotes + "'\nQZDCR_SEQNO = 3\nQZDCR_MAL_PATH = '" + quotes +
                           "'\nQZDCR_ASM_STARTUP_CMD = /opt/bin/qzasmsvr " + std::string(494, 'a') +
                           "\nQZDCR_DB_STARTUP_CMD = '/opt/bin/qzserver " + std::string(492, 'd') +
                           "#'\nQZDCR_LINK_CHECK_IP = '" + std::string(64, '\'') +
                           "'\nQZDCR_ASM_RESTART_INTERVAL = 9\nQZDCR_DB_RESTART_INTERVAL = 9\n";
  const std::string file = dir_.put("qzdcr.ini", text);
  qzdcr_cfg_sys_destroy();
  ASSERT_EQ(qzdcr_cfg_sys_init(nullptr, file.c_str()), 0);
  const qzdcr_cfg first = qzdcr_cfg_sys;
  host_check::Room room(QZDCR_TEXT_MAX);
  ASSERT_EQ(qzdcr_cfg_sys_write_to_rec(room.get()), 0);
  const std::string written(room.get());
  ASSERT_EQ(qzdcr_cfg_sys_write_to_rec_ex(room.get(), static_cast<u32>(written.size() + 1)), 0);
  EXPECT_EQ(std::string(room.get()), written);
  EXPECT_EQ(qzdcr_cfg_sys_write_to_rec_ex(room.get(), static_cast<u32>(written.size())), -6124);
  const std::string again = dir_.put("again.ini", written);
  qzdcr_cfg_sys_destroy();
  ASSERT_EQ(qzdcr_cfg_sys_init(nullptr, again.c_str()), 0) << written;
  std::strcpy(qzdcr_cfg_sys.file_path, first.file_path);  // the file read
  EXPECT_EQ(std::memcmp(&qzdcr_cfg_sys, &first, sizeof first), 0) << written;

  std::strcpy(qzdcr_cfg_sys.db_startup_cmd, "qzserver\nQZDCR_SEQNO = 1");
  room.get()[0] = '\0';
  EXPECT_EQ(qzdcr_cfg_sys_write_to_rec(room.get()), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(qzdcr_cfg_sys_write_to_rec_ex(room.get(), QZDCR_TEXT_MAX), EC_INVALID_INI_CONFIG_VALUE);
  EXPECT_EQ(room.get()[0], '\0');
  global_cfg_hook = saved;
}

// Every integer key of the daemon file at the ends of what its reader
// takes, written and read back; a record the reader would refuse or read
// otherwise is refused before anything is written.
TEST_F(DcrcfgHost, DaemonFileIntegersReadBackOrAreRefused) {
  const cfg_hook saved = global_cfg_hook;
  global_cfg_hook.dcr_path_check = accept_path;
  struct key_value {
    const char* key;
    const char* value;
  };
  const key_value values[] = {
      {"QZDCR_SEQNO", "0"},
      {"QZDCR_SEQNO", "15"},
      {"QZDCR_AUTO_OPEN_CHECK", "30"},
      {"QZDCR_AUTO_OPEN_CHECK", "4294967294"},
      {"QZDCR_ASM_MAX_FILE_OPEN", "4294967294"},
      {"QZDCR_ASM_MAX_FILE_OPEN", "0"},
      {"QZDCR_MESSAGE_CHECK", "1"},
      {"QZDCR_IPC_CONTROL", "2"},
      {"QZDCR_ASM_TRACE_LEVEL", "5"},
      {"QZDCR_ASM_TRACE_LEVEL", "99"},
      {"QZDCR_DB_NREAD_CHECK", "2147483648"},
      {"QZDCR_DB_NREAD_CHECK", "4294967295"},
      {"QZDCR_DB_NREAD_CHECK", "0"},
      {"QZDCR_QZSTUB_KEY", "4294967294"},
      {"QZDCR_NEED_PRE_LOAD", "1"},
      {"QZDCR_AU_PRE_LOAD_NUM", "1024"},
      {"QZDCR_AUTO_RBL_TIME", "86400"},
      {"QZDCR_CSS_PORT", "65534"},
      {"QZDCR_ASM_PORT", "1024"},
      {"QZDCR_CHECK_CSS_ACTIVE", "1"},
      {"QZDCR_CRASH_CHECK_OPT_COUNT", "30"},
      {"QZDCR_ASM_TRIM", "0"},
      {"QZDCR_QZX_RELOCATE_MAXTIME", "4294967294"},
      {"QZDCR_QZX_RESTART_MAXTIME", "65534"},
      {"QZDCR_MAX_RBL_POWER", "1024"},
  };
  std::vector<char> room(QZDCR_TEXT_MAX);
  for (const key_value& kv : values) {
    SCOPED_TRACE(std::string(kv.key) + " = " + kv.value);
    std::string text = "QZDCR_PATH = /r\nQZDCR_DB_STARTUP_CMD = /opt/qzserver x\nQZDCR_DB_RESTART_INTERVAL = 86400\n";
    if (std::strcmp(kv.key, "QZDCR_SEQNO") != 0) text += "QZDCR_SEQNO = 3\n";
    text += std::string(kv.key) + " = " + kv.value + "\n";
    qzdcr_cfg_sys_destroy();
    ASSERT_EQ(qzdcr_cfg_sys_init(nullptr, dir_.put("qzdcr.ini", text).c_str()), 0);
    const qzdcr_cfg first = qzdcr_cfg_sys;
    ASSERT_EQ(qzdcr_cfg_sys_write_to_rec(room.data()), 0);
    const std::string written(room.data());
    qzdcr_cfg_sys_destroy();
    ASSERT_EQ(qzdcr_cfg_sys_init(nullptr, dir_.put("qzdcr.ini", written).c_str()), 0) << written;
    EXPECT_EQ(std::memcmp(&qzdcr_cfg_sys, &first, sizeof first), 0) << written;
  }

  struct change {
    const char* what;
    void (*apply)(qzdcr_cfg*);
  };
  const change changes[] = {
      {"no registry path", [](qzdcr_cfg* c) { c->dcr_path[0] = '\0'; }},
      {"a sequence number past 15", [](qzdcr_cfg* c) { c->seqno = 16; }},
      {"a preload count past 1024", [](qzdcr_cfg* c) { c->au_pre_load_num = 2000; }},
      {"a port below 1024", [](qzdcr_cfg* c) { c->css_port = 80; }},
      {"a start command the filter refuses", [](qzdcr_cfg* c) { std::strcpy(c->db_startup_cmd, "qzserver; reboot"); }},
      {"a restart interval raised past 86400", [](qzdcr_cfg*) { (void)qzdcr_db_restart_itvl_set(86400); }},
  };
  for (const change& c : changes) {
    SCOPED_TRACE(c.what);
    qzdcr_cfg_sys_destroy();
    ASSERT_EQ(qzdcr_cfg_sys_init(nullptr, dir_.put("qzdcr.ini", "QZDCR_PATH = /r\nQZDCR_SEQNO = 3\n"
                                                                "QZDCR_DB_STARTUP_CMD = /opt/qzserver x\n"
                                                                "QZDCR_DB_RESTART_INTERVAL = 86000\n")
                                                    .c_str()),
              0);
    c.apply(&qzdcr_cfg_sys);
    room[0] = '\0';
    EXPECT_EQ(qzdcr_cfg_sys_write_to_rec(room.data()), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(qzdcr_cfg_sys_write_to_rec_ex(room.data(), QZDCR_TEXT_MAX), EC_INVALID_INI_CONFIG_VALUE);
    EXPECT_EQ(room[0], '\0');
  }
  global_cfg_hook = saved;
}

// The other functions that fill a caller's room, given exactly the room
// their header states.
TEST_F(DcrcfgHost, RoomWritersKeepToTheirRooms) {
  u8 slots[16];
  for (int i = 0; i < 16; ++i) slots[i] = 255;
  host_check::Room list(64);
  dcr_cfg_decode_from_byte_array(list.get(), nullptr, 16, slots);
  EXPECT_EQ(std::strlen(list.get()), 63u);

  const std::string real = dir_.path;
  const std::string paths = real + "," + real + "/.";
  host_check::Room joined(2 * real.size() + 2);
  EXPECT_EQ(qzdcr_cvt_dcr_real_path(paths.c_str(), static_cast<u32>(2 * real.size() + 2), joined.get()), 0);
  EXPECT_EQ(std::string(joined.get()), real + "," + real);
  EXPECT_EQ(qzdcr_cvt_dcr_real_path(paths.c_str(), static_cast<u32>(2 * real.size() + 1), joined.get()), -6124);

  const std::string sema = real + "/x";
  host_check::Room out(sema.size() + 1);
  EXPECT_EQ(qzdcr_get_svr_sema_path(nullptr, sema.c_str(), 0, 0, nullptr, 1, static_cast<u32>(sema.size() + 1),
                                    out.get()),
            0);
  EXPECT_EQ(std::string(out.get()), sema);

  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  host_check::Room msg(QZERR_DESC_SIZE);
  u32 len = 0;
  u8 blob[48];
  const std::string missing = "/nonexistent/" + std::string(200, 'p');
  EXPECT_EQ(dcr_ctl_read_enc_passwd(missing.c_str(), 0, blob, msg.get(), &len), -2191);
  EXPECT_EQ(len, std::strlen(msg.get()));
  qzerr_sys_deinit();
}

}  // namespace
