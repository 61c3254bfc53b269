// Writes the seed corpora of the reply fuzz targets from the peer's own
// encoder: qzpeer_seeds <fuzz/corpus directory>.
#include <cstdio>
#include <string>

#include "peer_codec.h"

using qzp::bytes;

namespace {

void put(const std::string& dir, const std::string& name, const bytes& prefix, const bytes& reply) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::fwrite(reply.data(), 1, reply.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  // Common replies: u16 request code, u8 settings.
  put(root + "/reply_common", "commit_ok", {8, 0, 0}, qzp::encode_error_reply(8, 0, ""));
  put(root + "/reply_common", "commit_err", {8, 0, 6}, qzp::encode_error_reply(8, -6402, "deadlock detected"));
  {
    qzp::header h;
    h.cmd = 8;
    h.status = 72;
    qzp::writer w;
    w.u64(0).lv32(std::string("switch")).lv32(std::string("standby1"));
    put(root + "/reply_common", "switch", {8, 0, 0}, qzp::message(h, w.b));
  }
  put(root + "/reply_common", "probe", {70, 0, 0}, qzp::encode_error_reply(70, 0, ""));
  // STARTUP: u8 UKEY state and check switch.
  qzp::startup_reply s;
  put(root + "/reply_startup", "plain", {4}, qzp::encode_startup_reply(s));
  s.key_kind = 1;
  s.key_block = bytes(64, 0x37);
  s.protect = 2;
  s.cipher_id = 2050;
  s.digest_id = 2304;
  s.session_id = 1;
  s.suite_sel = 1;
  put(root + "/reply_startup", "dh_cipher", {4}, qzp::encode_startup_reply(s));
  s = {};
  s.level = 20;
  s.challenge = bytes(16, 'c');
  put(root + "/reply_startup", "ukey_v20", {5}, qzp::encode_startup_reply(s));
  qzp::startup_reply r;
  r.code = 187;
  r.ret = -6001;
  r.secure = 2;
  r.err_msg = "refused";
  put(root + "/reply_startup", "refused", {4}, qzp::encode_startup_reply(r));
  // LOGIN: u8 protocol level, u8 check switch.
  qzp::login_reply l;
  l.compat_flag = 1;
  l.formats[0] = "YYYY-MM-DD";
  l.real_user = "joe";
  l.list17 = std::vector<int32_t>{1, 2, 3, 4, 5};
  put(root + "/reply_login", "accepted22", {22, 1}, qzp::encode_login_reply(l));
  l.level = 9;
  l.partner = true;
  l.partner_host = "standby";
  l.partner_port = 5237;
  l.list17.reset();
  put(root + "/reply_login", "partner9", {9, 1}, qzp::encode_login_reply(l));
  put(root + "/reply_login", "radius", {22, 1}, qzp::encode_radius("code?"));
  put(root + "/reply_login", "refused", {22, 1}, qzp::encode_error_reply(187, -2501, "Invalid username or password"));
  return 0;
}
