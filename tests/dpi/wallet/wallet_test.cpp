// The credential wallet against wallets written by the test's own writer:
// the look-up, damaged and refused files with their wallet codes, code
// pages, the common file header, and the login that takes its user and
// password from the wallet.
#include <iconv.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "dpi/core_test_util.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/wallet/dpi_wallet.h"
#include "dpi/wire/dpi_codes.h"
#include "support/temp_dir.h"
#include "wallet_writer.h"

namespace {

using wallet_test::bytes;
using wallet_test::of;

std::string to_gb18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::string out(utf8.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inleft = utf8.size(), outleft = out.size();
  char* o = &out[0];
  iconv(cd, &in, &inleft, &o, &outleft);
  iconv_close(cd);
  out.resize(out.size() - outleft);
  return out;
}

wallet_test::layout two_services() {
  wallet_test::layout w;
  w.services = {{1, of("svc1"), of("SYSDBA"), of("Sysdba_pw_1")}, {2, of("other"), of("U2"), of("pw two")}};
  return w;
}

struct Wallet : ::testing::Test {
  // An environment starts the library and its crypto layer, which reads
  // the password blocks, as a login that reads the wallet has.
  dhenv henv = nullptr;
  void SetUp() override { ASSERT_EQ(dpi_alloc_env(&henv), DSQL_SUCCESS); }
  void TearDown() override {
    if (henv != nullptr) dpi_free_env(henv);
  }
  TempDir dir{"qzwallet"};
  std::string path() const { return dir.path + "/qzwallet.prikey"; }
  void put(const bytes& b, mode_t mode = 0600) {
    {
      std::ofstream f(path(), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    chmod(path().c_str(), mode);
  }
  // Reads the wallet as the client does (no password, nothing printed):
  // the reader's result.
  i32 read(i32 local_code = 1, mkstore_ctl_info* keep = nullptr) {
    mkstore_ctl_info ctl;
    mkstore_ctl_info_init(dpi_mdl_get_env(), &ctl);
    ctl.check_pwd = 0;
    ctl.local_code = local_code;
    i32 rc = mkstore_parse_cmd_wrl(&ctl, dir.path.c_str());
    if (rc == 0) rc = mkstore_ctl_read_from_file(&ctl);
    if (keep != nullptr) *keep = ctl;
    else mkstore_ctl_info_destroy(&ctl);
    return rc;
  }
  i32 find(const char* service, std::string* user, std::string* pwd, i32 local_code = 1) {
    char u[257] = "x", p[257] = "x";
    const i32 rc = mkstore_file_find_service(dpi_mdl_get_env(), local_code, dir.path.c_str(), service, u, p);
    *user = u;
    *pwd = p;
    return rc;
  }
};

}  // namespace

// The look-up: a service by name without regard to case, in both ciphers
// and digests of the table; a service the wallet lacks gives 1 and empty
// outs; version 1 has no PEM part.
TEST_F(Wallet, FindsTheServiceAndLeavesAnUnknownOneEmpty) {
  const struct {
    u32 version, cipher, digest;
  } rows[] = {{2, 260, 2304}, {2, 2052, 4608}, {1, 2052, 2304}, {0, 260, 4608}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.version) + " " + std::to_string(r.cipher) + " " + std::to_string(r.digest));
    auto w = two_services();
    w.version = r.version;
    w.cipher = r.cipher;
    w.digest = r.digest;
    put(wallet_test::build(w));
    std::string user, pwd;
    EXPECT_EQ(find("SVC1", &user, &pwd), 1);
    EXPECT_EQ(user, "SYSDBA");
    EXPECT_EQ(pwd, "Sysdba_pw_1");
    EXPECT_EQ(find("other", &user, &pwd), 1);
    EXPECT_EQ(pwd, "pw two");
    EXPECT_EQ(find("none", &user, &pwd), 1);
    EXPECT_EQ(user, "");
    EXPECT_EQ(pwd, "");
  }
}

// Damaged and refused wallets, each with the code the reader gives; the
// look-up then answers 0 with empty outs.
TEST_F(Wallet, DamagedWalletsFailWithTheirCodes) {
  const bytes good = wallet_test::build(two_services());
  auto flip = [](bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  auto with = [](std::function<void(wallet_test::layout&)> f) {
    auto w = two_services();
    f(w);
    return wallet_test::build(w);
  };
  const struct {
    const char* what;
    bytes file;
    mode_t mode;
    i32 want;
  } rows[] = {
      {"exactly 120 bytes", bytes(good.begin(), good.begin() + 120), 0600, -86529},
      {"a body one byte short", bytes(good.begin(), good.end() - 1), 0600, -86529},
      {"a flipped body byte", flip(good, good.size() - 7), 0600, -86529},
      {"a flipped header byte", flip(good, 20), 0600, -86529},
      {"version 3", with([](wallet_test::layout& w) { w.version = 3; }), 0600, -86540},
      {"a 256 + 20 block in a SHA-256 wallet",
       with([](wallet_test::layout& w) { w.services[1].block_extra = 20; }), 0600, -86529},
      {"a name over 256 bytes",
       with([](wallet_test::layout& w) { w.services[0].name = bytes(257, 'n'); }), 0600, -86529},
      {"bytes after the last part", with([](wallet_test::layout& w) { w.tail = {0, 0, 0, 0}; }), 0600, -86529},
      {"a plain length above the stored one", with([](wallet_test::layout& w) { w.plain_len_delta = 1 << 20; }), 0600,
       -86529},
      {"a plain length one short", with([](wallet_test::layout& w) { w.plain_len_delta = -1; }), 0600, -86524},
      {"a digest id that names a cipher", with([](wallet_test::layout& w) { w.digest = 2052; }), 0600, -86530},
      {"a password block that fails to decipher",
       with([](wallet_test::layout& w) { w.services[1].garbled = true; }), 0600, -86524},
      {"readable by the group", good, 0640, -86516},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    put(r.file, r.mode);
    ERR_clear_error();
    EXPECT_EQ(read(), r.want);
    // What failed inside libcrypto is not left on the thread's error
    // queue, where the host would take it for its own.
    EXPECT_EQ(ERR_peek_error(), 0UL);
    std::string user, pwd;
    EXPECT_EQ(find("svc1", &user, &pwd), 0);
    EXPECT_EQ(user + pwd, "");
  }
  ::unlink(path().c_str());
  EXPECT_EQ(read(), -86506);
}

// A GB18030 wallet: a GBK (2) local page reads its texts as they are
// (counted as GB18030), a UTF-8 page gets them converted.
TEST_F(Wallet, GbkReadsAGb18030WalletUnconverted) {
  const std::string name = "服务", user = "用户", pwd = "密码_1";
  wallet_test::layout w;
  w.code_page = 10;
  w.services = {{1, of(to_gb18030(name)), of(to_gb18030(user)), of(to_gb18030(pwd))}};
  put(wallet_test::build(w));
  std::string u, p;
  EXPECT_EQ(find(to_gb18030(name).c_str(), &u, &p, 2), 1);
  EXPECT_EQ(u, to_gb18030(user));
  EXPECT_EQ(p, to_gb18030(pwd));
  EXPECT_EQ(find(name.c_str(), &u, &p, 1), 1);
  EXPECT_EQ(u, user);
  EXPECT_EQ(p, pwd);
}

// The common header: what the builder writes reads back, and any change
// to a checked byte is refused.
TEST(QzfHead, BuildsAndChecksTheCommonHeader) {
  u8 h[64];
  qzf_build_head(h, QZF_TYPE_WALLET);
  EXPECT_EQ(std::memcmp(h, "QZFILE", 6), 0);
  EXPECT_EQ(wallet_test::crc32(h, 60), static_cast<uint32_t>(h[60] | h[61] << 8 | h[62] << 16 | h[63] << 24));
  EXPECT_EQ(qzf_file_is_valid(h, QZF_TYPE_WALLET), 1);
  EXPECT_EQ(qzf_file_is_valid(h, 0x63000005u), 0);
  u32 type = 0, version = 0;
  char text[20];
  qzf_resolve_head_info(h, &type, &version, text);
  EXPECT_EQ(type, QZF_TYPE_WALLET);
  EXPECT_EQ(std::strlen(text), 19u);
  for (size_t at : {0u, 6u, 14u, 59u, 60u}) {
    u8 bad[64];
    std::memcpy(bad, h, 64);
    bad[at] ^= 0x10;
    EXPECT_EQ(qzf_file_is_valid(bad, QZF_TYPE_WALLET), 0) << at;
  }
  EXPECT_EQ(qzf_file_type_is_valid(0x62FFFFFFu), 0);
  EXPECT_EQ(qzf_file_type_is_valid(0x63000000u), 1);
  EXPECT_EQ(qzf_file_type_is_valid(0x63000007u), 0);
  EXPECT_STREQ(mkstore_msg_text(-86531), "Invalid MAC for Wallet. Wallet verification failed.");
  EXPECT_STREQ(mkstore_msg_text(-86540), "File version too high. Version: %s.");
  EXPECT_STREQ(mkstore_msg_text(-86543), "");
}

// A wallet code's message: mkstore_set_info records the code and picks
// the text only with the check-password flag on (never in the client's
// look-up), mkstore_print puts the argument in and writes the line to the
// stream of its kind; the report calls go through both.
TEST(WalletMessages, SetInfoPicksAndPrintWrites) {
  mkstore_ctl_info ctl;
  mkstore_ctl_info_init(nullptr, &ctl);
  const struct {
    i32 code;
    const char* arg;
    const char* text;  // NULL: nothing to print
    const char* arg_after;
  } cases[] = {
      {-86506, "/w/f", "%s (No such file)", "/w/f"},
      {-86506, nullptr, "%s (No such file)", ""},
      {-86531, "ignored", "Invalid MAC for Wallet. Wallet verification failed.", nullptr},
      {-86499, "x", nullptr, "x"},
      {-86543, "x", nullptr, "x"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.code);
    const char* arg = k.arg;
    const char* text = mkstore_set_info(&ctl, k.code, &arg);
    EXPECT_EQ(ctl.last_code, k.code);
    if (k.text == nullptr) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    EXPECT_STREQ(text, k.text);
    if (k.arg_after == nullptr) EXPECT_EQ(arg, nullptr);
    else EXPECT_STREQ(arg, k.arg_after);
  }
  testing::internal::CaptureStderr();
  mkstore_print(-86506, "%s (No such file)", "/w/f", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mkstore-86506: /w/f (No such file)\n");
  testing::internal::CaptureStdout();
  mkstore_print(-86536, "QZ Secret Store entries: ", nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "mkstore-86536: QZ Secret Store entries: \n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(mkstore_report_error(&ctl, -86540, "3"), -86540);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mkstore-86540: File version too high. Version: 3.\n");
  // The client's look-up switches the flag off: the code is kept, nothing printed.
  ctl.check_pwd = 0;
  const char* arg = "/w";
  EXPECT_EQ(mkstore_set_info(&ctl, -86504, &arg), nullptr);
  EXPECT_EQ(ctl.last_code, -86504);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mkstore_report_error(&ctl, -86529, nullptr), -86529);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  mkstore_ctl_info_destroy(&ctl);
}

struct WalletLogin : CoreFixture {
  TempDir dir{"qzwlogin"};
  std::string saved;
  void SetUp() override {
    CoreFixture::SetUp();
    char d[257];
    dpi_mdl_get_wallet_dir(d);
    saved = d;
    dpi_mdl_set_wallet_dir(dir.path.c_str());
  }
  void TearDown() override {
    dpi_mdl_set_wallet_dir(saved.c_str());
    CoreFixture::TearDown();
  }
  void put(const bytes& b) {
    const std::string p = dir.path + "/qzwallet.prikey";
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    f.close();
    chmod(p.c_str(), 0600);
  }
};

// An empty user and password take the wallet's for the login text; a
// wallet without it leaves them empty (the server refuses); a wallet that
// cannot be read fails with -70023 before any connection.
TEST_F(WalletLogin, EmptyCredentialsComeFromTheWallet) {
  auto& p = start_peer();
  wallet_test::layout w;
  w.services = {{1, of(addr(p)), of("SYSDBA"), of("Sysdba_pw_1")}};
  put(wallet_test::build(w));
  EXPECT_EQ(login(addr(p), "", ""), DSQL_SUCCESS) << text();
  EXPECT_EQ(dpi_logout(con), DSQL_SUCCESS);

  w.services[0].name = of("elsewhere");
  put(wallet_test::build(w));
  EXPECT_NE(login(addr(p), "", ""), DSQL_SUCCESS);
  const size_t seen = p.requests().size();

  put(bytes(120, 0));
  EXPECT_EQ(login(addr(p), "", ""), DSQL_ERROR);
  EXPECT_EQ(codes(), std::vector<int>{DPI_ERR_INVALID_PARAM_VALUE});
  EXPECT_EQ(p.requests().size(), seen);
}
