// The registry image written from the initialisation model and read back:
// round trips on single-copy disks and a multi-copy disk, what a rewrite
// keeps (stored blob, update counters), the version rules of the reader,
// the copy-by-copy writer under write faults, the stored blob, and the
// block accessors.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "qz/dcr.h"
#include "qz/dcrcfg.h"
#include "qz/err.h"
#include "qz/ini.h"
#include "support/dcr_fixture.h"
#include "support/qzenv.h"
#include "support/temp_dir.h"

using namespace dcrfx;

namespace {

constexpr uint64_t IMG = 8 * MIB;  // the image on a 4099 disk

const char* const MODEL_TEXT =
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
    "[GRP]\n DCR_GRP_TYPE = DB\n DCR_GRP_NAME = GRP_DB\n DCR_GRP_N_EP = 2\n DCR_GRP_DSKCHK_CNT = 60\n"
    "[GRP_DB]\n DCR_EP_NAME = DB0\n DCR_EP_SEQNO = 1\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 9741\n"
    "[GRP_DB]\n DCR_EP_NAME = DB1\n DCR_EP_SEQNO = 0\n DCR_EP_PORT = 5236\n DCR_CHECK_PORT = 9741\n";

i32 accept_path(const char*) { return 1; }
i32 offsets_at_8mib(u32 n, const i32*, i64* offs, void*, void*, u32* version, void*, i32, i32) {
  for (u32 i = 0; i < n; ++i) offs[i] = static_cast<i64>(IMG);
  *version = 4099;
  return 0;
}
i64 second_offset(u32) { return static_cast<i64>(IMG + 4 * MIB + 4096); }
i32 disk_4100() { return 4100; }

// Whether a descriptor is open on the file at `path` (as its real path).
bool is_open_on(int fd, const std::string& path) {
  char link[64];
  char name[PATH_MAX] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = readlink(link, name, sizeof name - 1);
  return len > 0 && path == std::string(name, static_cast<size_t>(len));
}

// Write faults on the descriptors of one file: fail, or write the first
// `cut` bytes and then fail as a killed writer leaves it.
struct PathFaults {
  static inline std::string target;
  static inline size_t cut = 0;
  static ssize_t pwrite_f(int fd, const void* b, size_t n, off_t off) {
    if (is_open_on(fd, target)) {
      if (cut != 0) (void)::pwrite(fd, b, cut < n ? cut : n, off);
      errno = EIO;
      return -1;
    }
    return ::pwrite(fd, b, n, off);
  }
  os_fio_table saved = g_os_fio;
  PathFaults(const std::string& path, size_t cut_bytes) {
    target = path;
    cut = cut_bytes;
    g_os_fio.pwrite = pwrite_f;
  }
  ~PathFaults() { g_os_fio = saved; }
};

struct Disks {
  TempDir t{"dcrimg"};
  qzenv env = qz_test::make_env();
  std::vector<std::string> paths;
  Image old;  // what every disk holds before the write

  explicit Disks(int n = 3) {
    global_cfg_hook.dcr_path_check = accept_path;
    global_cfg_hook.dcr_disk_read = offsets_at_8mib;
    old.header(261, 3, "/old");
    old.hdr()[264] = 0x5E;
    old.hdr()[265] = 0x5F;
    seal(old.hdr(), 4092);
    old.group(0, 2, "OLD", {0});
    std::memset(old.ep(4, 5), 0x77, 65536);  // junk in the DB area
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%d.asm", i);
      paths.push_back(t / name);
      write_single(paths.back(), 4099, &old);
    }
  }
  ~Disks() {
    dcr_cfg_sys_destroy();
    global_cfg_hook.dcr_path_check = nullptr;
    global_cfg_hook.dcr_disk_read = nullptr;
    global_cfg_hook.dcr_disk_version = nullptr;
    global_cfg_hook.dcr_version = nullptr;
  }
  i32 model(const std::string& text = MODEL_TEXT) {
    return dcr_cfg_init_from_ctl(&env, t.put("qzdcr_cfg.ini", text).c_str(), nullptr);
  }
  i32 write() {
    std::vector<const char*> p;
    for (auto& s : paths) p.push_back(s.c_str());
    return dcr_ctl_write_to_file(static_cast<u32>(p.size()), p.data(), dcr_cfg_sys_get());
  }
  std::vector<uint8_t> image(int i) const { return pread_at(paths[static_cast<size_t>(i)], IMG, IMAGE_SIZE); }
};

uint64_t get64(const uint8_t* b, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[off + static_cast<size_t>(i)];
  return v;
}

TEST(DcrImage, WritesEveryCopyAndReadsTheModelBack) {
  Disks d;
  ASSERT_EQ(d.model(), 0);
  ASSERT_EQ(d.write(), 0);
  const auto img = d.image(0);
  EXPECT_EQ(d.image(1), img);
  EXPECT_EQ(d.image(2), img);
  // Header: written fields, the kept bytes 264..265 and the stored blob.
  EXPECT_EQ(get32(img.data(), 0), 0x517a4852u);
  EXPECT_EQ(get16(img.data(), 4), 261);
  EXPECT_EQ(get16(img.data(), 6), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(img.data() + 8), "/dev/raw/vtd");
  EXPECT_EQ(img[264], 0x5E);
  EXPECT_EQ(img[265], 0x5F);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(img[274 + static_cast<size_t>(i)], 0xA0 + i);
  EXPECT_EQ(get32(img.data(), 4092), k4(img.data(), 4092));
  // Group blocks in section order, zero blocks after them; the endpoint
  // areas hold the endpoints in order, zero blocks in every other slot
  // (the junk of the DB area is gone).
  EXPECT_EQ(get16(img.data(), 4096 * 3), 4);
  EXPECT_EQ(get64(img.data(), 4096 * 3 + 176), 1u);
  EXPECT_EQ(get32(img.data(), 4096 * 3 + 4092), k4(img.data() + 4096 * 3, 4092));
  EXPECT_EQ(std::vector<uint8_t>(img.begin() + 4096 * 4, img.begin() + 0x101000), std::vector<uint8_t>(0x101000 - 4096 * 4));
  const uint8_t* db1 = img.data() + 0x301000 + 65536;
  EXPECT_EQ(get16(db1, 0), 3);  // the owning group's index
  EXPECT_EQ(get16(db1, 2), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(db1 + 4), "DB1");
  EXPECT_EQ(get64(db1, 774), 1u);
  EXPECT_EQ(get32(db1, 65532), k4(db1, 65532));
  EXPECT_EQ(std::vector<uint8_t>(img.begin() + 0x301000 + 5 * 65536, img.begin() + 0x301000 + 6 * 65536),
            std::vector<uint8_t>(65536));
  EXPECT_STREQ(reinterpret_cast<const char*>(img.data() + 0x201000 + 1536), "/dev/raw");

  // A second write raises every update counter once more.
  ASSERT_EQ(d.write(), 0);
  const auto again = d.image(2);
  EXPECT_EQ(get64(again.data(), 4096 + 176), 2u);
  EXPECT_EQ(get64(again.data(), 0x301000 + 774), 2u);

  // Read back into the process model (validated: version 261).
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(4099, d.paths[1].c_str()), 0);
  const dcr_cfg* m = dcr_cfg_sys_get();
  EXPECT_EQ(m->ver, 261);
  EXPECT_EQ(m->n_grp, 3);
  EXPECT_EQ(m->oguid, 63635);
  EXPECT_STREQ(m->vtd_path, "/dev/raw/vtd");
  const dcr_cfg_grp* db = dcr_grp_find_by_type(4);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->index, 2);
  EXPECT_EQ(db->counter, 2);
  EXPECT_STREQ(db->name, "GRP_DB");
  const dcr_cfg_ep* e0 = dcr_cfg_find_by_inst_name(db, "DB0");
  const dcr_cfg_ep* e1 = dcr_cfg_find_by_inst_name(db, "DB1");
  ASSERT_NE(e0, nullptr);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e0->seqno, 1);
  EXPECT_EQ(e0->kind, 4);
  EXPECT_EQ(e0->check_port, 9741);
  EXPECT_EQ(e1->slot, 1);
  const dcr_cfg_ep* a0 = dcr_grp_find_by_type(3)->ep_first;
  EXPECT_EQ(a0->shm_key, 93360u);
  EXPECT_STREQ(a0->asm_load_path, "/dev/raw");
}

TEST(DcrImage, ReaderRefusesWhatTheVersionRulesRefuse) {
  struct Case {
    uint16_t version;
    uint16_t n_group;
    bool bad_header_sum;
    bool bad_group_sum;
    i32 want;
  };
  const Case cases[] = {
      {257, 1, true, false, 0},          // no header check below 258
      {258, 1, true, false, -13210},
      {257, 1, false, true, 0},          // an old image keeps a bad group block
      {258, 1, false, true, -13210},
      {258, 0, false, false, -13210},    // no group
      {258, 17, false, false, -13210},   // more groups than the area holds
  };
  for (const Case& c : cases) {
    Disks d(1);
    Image img;
    img.header(c.version, c.n_group, "/v");
    if (c.bad_header_sum) img.hdr()[4092] ^= 1;
    img.group(0, 2, "GRP_CSS", {0});
    if (c.bad_group_sum) img.grp(0)[4092] ^= 1;
    img.endpoint(2, 0, 0, "CSS0", "10.0.0.1", 9341);
    write_single(d.paths[0], 4099, &img);
    EXPECT_EQ(dcr_cfg_sys_init_from_dcr(4099, d.paths[0].c_str()), c.want) << c.version << " " << c.n_group;
    if (c.want != 0) {
      EXPECT_EQ(dcr_cfg_sys_get()->grp_first, nullptr);
    }
  }
}

TEST(DcrImage, HostileCountsAndSlotsAreRefused) {
  for (int which = 0; which < 2; ++which) {
    Disks d(1);
    Image img;
    img.header(258, 1, "/v");
    img.group(0, 4, "GRP_DB", which == 0 ? std::vector<uint8_t>{200} : std::vector<uint8_t>{0});
    if (which == 1) {
      img.grp(0)[130] = 40;  // endpoint count past the 16-entry table
      seal(img.grp(0), 4092);
    }
    write_single(d.paths[0], 4099, &img);
    EXPECT_EQ(dcr_cfg_sys_init_from_dcr(4099, d.paths[0].c_str()), -13210);
  }
}

TEST(DcrImage, SecondOffsetWhenNoSignature) {
  Disks d(1);
  global_cfg_hook.dcr_disk_version = second_offset;
  Image img;
  img.header(257, 1, "/second");
  img.group(0, 2, "GRP_CSS", {0});
  img.endpoint(2, 0, 0, "CSS0", "[::1]", 9341, "10.0.0.9", "255.255.0.0");
  ASSERT_TRUE(pwrite_at(d.paths[0], IMG, std::vector<uint8_t>(4096).data(), 4096));
  ASSERT_TRUE(pwrite_at(d.paths[0], static_cast<uint64_t>(second_offset(0)), img.b.data(), img.b.size()));
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(4099, d.paths[0].c_str()), 0);
  EXPECT_STREQ(dcr_cfg_sys_get()->vtd_path, "/second");
  const dcr_cfg_ep* e = dcr_cfg_sys_get()->grp_first->ep_first;
  EXPECT_STREQ(e->name, "CSS0");
  EXPECT_STREQ(e->host, "::1");                    // brackets removed
  EXPECT_STREQ(e->vip_netmask, "255.255.255.0");  // below version 261 whatever is stored
}

TEST(DcrImage, OpenAndHookFailures) {
  Disks d(1);
  ASSERT_EQ(d.model(), 0);
  const char* missing[] = {"/nonexistent/disk.asm"};
  EXPECT_EQ(dcr_ctl_write_to_file(1, missing, dcr_cfg_sys_get()), -2191);
  EXPECT_EQ(dcr_cfg_sys_init_from_dcr(4099, "/nonexistent/disk.asm"), -2191);
  global_cfg_hook.dcr_disk_read = nullptr;
  ASSERT_EQ(d.model(), 0);
  EXPECT_EQ(d.write(), -2191);
  EXPECT_EQ(d.image(0), d.old.b);
  EXPECT_EQ(dcr_ctl_write(0, nullptr, nullptr, 0, "", 0), 1);
}

// A model whose image the reader would give back otherwise is refused
// before any copy is touched.
TEST(DcrImage, AModelTheImageCannotGiveBackIsNotWritten) {
  const struct {
    const char* what;
    void (*change)(dcr_cfg* m);
  } cases[] = {
      {"an endpoint host in brackets, read without them",
       [](dcr_cfg* m) { std::strcpy(m->grp_first->ep_first->host, "[fe80::1]"); }},
      {"a virtual address without its netmask, read with the default one",
       [](dcr_cfg* m) {
         std::strcpy(m->grp_first->ep_first->vip, "10.0.0.9");
         m->grp_first->ep_first->vip_netmask[0] = '\0';
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disks d;
    ASSERT_EQ(d.model(), 0);
    c.change(dcr_cfg_sys_get());
    EXPECT_EQ(d.write(), EC_INVALID_INI_CONFIG_VALUE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.image(i), d.old.b) << i;
  }
}

// A write that fails or is cut on one copy stops the writer there: the
// copies before it carry the new image, that copy is either untouched or
// has a header that does not check (its marked header goes first), and
// the copies after it are untouched.
TEST(DcrImage, AFailingCopyStopsTheWriteBeforeTheNextCopy) {
  for (size_t cut : {size_t{0}, size_t{512}, size_t{4096 * 3}}) {
    Disks d;
    ASSERT_EQ(d.model(), 0);
    {
      PathFaults f(d.paths[1], cut);
      EXPECT_EQ(d.write(), -4602);
    }
    const auto first = d.image(0);
    EXPECT_EQ(get16(first.data(), 6), 3) << cut;
    EXPECT_STREQ(reinterpret_cast<const char*>(first.data() + 8), "/dev/raw/vtd");
    const auto torn = d.image(1);
    if (cut == 0) EXPECT_EQ(torn, d.old.b);
    else EXPECT_NE(get32(torn.data(), 4092), k4(torn.data(), 4092)) << cut;
    EXPECT_EQ(d.image(2), d.old.b) << cut;
  }
}

namespace {

// What a reader took from a registry image, update counters left out.
std::string fingerprint(const dcr_cfg* m) {
  std::string out;
  out.append(std::to_string(m->n_grp)).append("|").append(m->vtd_path).append("|").append(std::to_string(m->oguid));
  for (const dcr_cfg_grp* g = m->grp_first; g != nullptr; g = g->next) {
    out.append("|").append(std::to_string(g->type)).append(":").append(g->name).append(":");
    out.append(std::to_string(g->n_ep));
    for (const dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next)
      out.append(",").append(e->name).append("@").append(e->host).append(":").append(std::to_string(e->port));
  }
  return out;
}

// The write calls on one file, counted; the call numbered `kill_at` writes
// half its bytes and kills the process.
struct KillAtWrite {
  static inline std::string target;
  static inline int calls = 0;
  static inline int kill_at = 0;
  static ssize_t pwrite_f(int fd, const void* b, size_t n, off_t off) {
    if (is_open_on(fd, target) && ++calls == kill_at) {
      (void)::pwrite(fd, b, n / 2, off);
      raise(SIGKILL);
    }
    return ::pwrite(fd, b, n, off);
  }
};

}  // namespace

// The single-copy reader never takes a torn registry: the writer killed in
// the middle of each of its writes leaves a copy that reads as the old
// model, as the new one, or is refused (a torn copy used to read as the
// old header over new group and endpoint blocks).
TEST(DcrImage, AKilledWriterNeverLeavesACopyThatReadsAsAMix) {
  Disks d(1);
  const std::string old_text = std::string(MODEL_TEXT);
  std::string new_text = old_text;
  for (const char* host : {"10.0.0.1", "10.0.0.2"})
    for (size_t p = new_text.find(host); p != std::string::npos; p = new_text.find(host, p + 1)) new_text[p + 7] += 4;
  new_text.replace(new_text.find("/dev/raw/vtd"), 12, "/dev/raw/vtn");
  ASSERT_EQ(d.model(old_text), 0);
  ASSERT_EQ(d.write(), 0);
  ASSERT_EQ(dcr_cfg_sys_init_from_dcr(4099, d.paths[0].c_str()), 0);
  const std::string old_print = fingerprint(dcr_cfg_sys_get());
  const auto old_image = d.image(0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(d.paths[0].c_str(), real), nullptr);
  KillAtWrite::target = real;
  bool finished = false;
  std::string new_print;
  for (int n = 1; n < 10 && !finished; ++n) {
    ASSERT_TRUE(pwrite_at(d.paths[0], IMG, old_image.data(), old_image.size()));
    ASSERT_EQ(d.model(new_text), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KillAtWrite::calls = 0;
      KillAtWrite::kill_at = n;
      g_os_fio.pwrite = KillAtWrite::pwrite_f;
      _exit(d.write() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    finished = WIFEXITED(status);
    const i32 rc = dcr_cfg_sys_init_from_dcr(4099, d.paths[0].c_str());
    if (finished) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ASSERT_EQ(rc, 0);
      new_print = fingerprint(dcr_cfg_sys_get());
    } else if (rc == 0) {
      EXPECT_EQ(fingerprint(dcr_cfg_sys_get()), old_print) << "killed in write " << n;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_NE(new_print, old_print);
  EXPECT_NE(new_print.find("/dev/raw/vtn"), std::string::npos);
}

TEST(DcrImage, MultiCopyDiskRoundTrip) {
  Disks d(0);
  const std::string p = d.t / "m0.asm";
  SetSpec s;
  Image old;
  old.header(261, 1, "/x");
  std::memset(old.ep(4, 0), 0x66, 65536);  // a DB area the model does not have
  ASSERT_TRUE(write_multi(p, s, 0, {p}, &old));
  ASSERT_EQ(d.model(
                "DCR_N_GRP = 2\nDCR_VTD_PATH = /dev/vtd\nDCR_OGUID = 7\n"
                "[GRP]\n DCR_GRP_TYPE = CSS\n DCR_GRP_NAME = GRP_CSS\n DCR_GRP_N_EP = 1\n"
                "[GRP_CSS]\n DCR_EP_NAME = CSS0\n DCR_EP_HOST = 10.0.0.1\n DCR_EP_PORT = 9341\n"
                "[GRP]\n DCR_GRP_TYPE = ASM\n DCR_GRP_NAME = GRP_ASM\n DCR_GRP_N_EP = 1\n"
                "[GRP_ASM]\n DCR_EP_NAME = ASM0\n DCR_EP_SHM_KEY = 93360\n DCR_EP_SHM_SIZE = 10\n"
                " DCR_EP_HOST = 10.0.0.1\n DCR_EP_PORT = 9351\n"),
            0);
  const os_handle h = os_file_open_real(p.c_str(), 4, 0, 0);
  ASSERT_GE(h, 0);
  const uint64_t at = uint64_t{s.reg_au} * MIB;
  ASSERT_EQ(dcr_ctl_write_to_file_low(h, at, dcr_cfg_sys_get()), 0);
  const auto img = pread_at(p, at, IMAGE_SIZE);
  EXPECT_EQ(img[0x301000], 0x66);  // left as it was
  EXPECT_STREQ(reinterpret_cast<const char*>(img.data() + 0x101000 + 1536), "/dev/vtd");
  dcr_cfg m{};
  u64 off = 0;
  ASSERT_EQ(dcr_cfg_init_from_dcrv(h, 1u << 20, &m, &off), 0);
  EXPECT_EQ(off, at);
  EXPECT_EQ(m.n_grp, 2);
  ASSERT_NE(dcr_grp_find_by_type_low(&m, 3), nullptr);
  EXPECT_STREQ(dcr_grp_find_by_type_low(&m, 3)->ep_first->name, "ASM0");
  EXPECT_EQ(dcr_grp_find_by_type_low(&m, 2)->ep_first->counter, 1);
  dcr_cfg_sys_destroy_low(&m);
  EXPECT_EQ(dcr_cfg_init_from_dcrv(h, 256, &m, nullptr), -11009);
  // An AU smaller than the header: the header is still read whole (here
  // from the zeros at 16 x 1 KiB).
  EXPECT_EQ(dcr_cfg_init_from_dcrv(h, 1024, &m, nullptr), -13210);
  os_file_close(h);
}

TEST(DcrImage, StoredBlobWrittenAndReadWhole) {
  Disks d(1);
  u8 blob[48];
  for (int i = 0; i < 48; ++i) blob[i] = static_cast<u8>(0x10 + i);
  ASSERT_EQ(dcr_ctl_write_enc_passwd(d.paths[0].c_str(), IMG, blob, nullptr, nullptr), 0);
  const auto img = d.image(0);
  EXPECT_EQ(0, std::memcmp(img.data() + 274, blob, 48));
  EXPECT_EQ(get32(img.data(), 4092), k4(img.data(), 4092));  // resealed
  u8 back[48] = {};
  ASSERT_EQ(dcr_ctl_read_enc_passwd(d.paths[0].c_str(), IMG, back, nullptr, nullptr), 0);
  EXPECT_EQ(0, std::memcmp(back, blob, 48));
  // On a 4100 disk the reader looks 1 MiB further.
  global_cfg_hook.dcr_version = disk_4100;
  ASSERT_EQ(dcr_ctl_read_enc_passwd(d.paths[0].c_str(), IMG - MIB, back, nullptr, nullptr), 0);
  EXPECT_EQ(0, std::memcmp(back, blob, 48));
  // A missing path: -2191 with the catalogue's text naming it.
  ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  char text[QZERR_DESC_SIZE] = {};
  u32 len = 0;
  EXPECT_EQ(dcr_ctl_read_enc_passwd("/nonexistent/x", 0, back, text, &len), -2191);
  EXPECT_NE(std::strstr(text, "/nonexistent/x"), nullptr) << text;
  EXPECT_EQ(len, std::strlen(text));
  qzerr_sys_deinit();
}

TEST(DcrImage, BlockAccessorsReadAndWriteTheirFields) {
  Image img;
  img.header(260, 2, "/dev/raw/vtd", 1);
  img.group(1, 4, "GRP_DB", {1, 0}, {1});
  img.endpoint(4, 0, 1, "DB0", "10.0.0.1", 5236, "10.0.0.9", "255.255.0.0");
  const uint8_t* h = img.hdr();
  EXPECT_EQ(dcr_ctl_hdr_get_sig(h), 0x517a4852u);
  EXPECT_EQ(dcr3_ctl_hdr_get_ver(h), 260);
  EXPECT_EQ(dcr_ctl_hdr_get_n_group(h), 2);
  EXPECT_EQ(dcr_ctl_hdr_get_oguid(h), 0x1122334455667788LL);
  EXPECT_EQ(dcr_ctl_hdr_get_dcr_mode(h), 1);
  EXPECT_EQ(dcr_ctl_hdr_get_checksum(h), k4(h, 4092));
  char text[257];
  dcr3_hdr_get_vtd_path(h, text);
  EXPECT_STREQ(text, "/dev/raw/vtd");

  uint8_t* g = img.grp(1);
  EXPECT_EQ(dcr_grp_get_group_type(g), 4);
  EXPECT_EQ(dcr_grp_get_n_ep(g), 2);
  EXPECT_EQ(dcr3_grp_get_err_n_ep(g), 1);
  u8 slots[16];
  dcr_grp_get_ep_arr(g, slots);
  EXPECT_EQ(slots[0], 1);
  EXPECT_EQ(slots[1], 0);
  dcr_grp_set_disk_check_err_count(g, 77);
  EXPECT_EQ(get32(g, 164), 77u);
  dcr3_grp_set_n_ep(g, 3);
  EXPECT_EQ(g[130], 3);
  // A name that fills its whole width still reads back bounded.
  std::memset(g + 2, 'N', 128);
  char name[129];
  dcr_grp_get_grp_name(g, name);
  EXPECT_EQ(std::strlen(name), 128u);
  dcr_grp_set_grp_name(g, "G2");
  EXPECT_STREQ(reinterpret_cast<const char*>(g + 2), "G2");
  EXPECT_EQ(g[2 + 127], 0);

  const uint8_t* e = img.ep(4, 0);
  EXPECT_EQ(dcr_ep_get_ep_seqno(e), 1);
  EXPECT_EQ(dcr_ep_get_ep_lsnr_port(e), 5236);
  dcr3_ep_get_ep_vip_netmask(e, name);
  EXPECT_STREQ(name, "255.255.0.0");
  dcr_ep_get_ep_hostname(e, name);
  EXPECT_STREQ(name, "10.0.0.1");
  EXPECT_EQ(dcr3_ep_get_ep_checksum(e), k4(e, 65532));
}

}  // namespace
