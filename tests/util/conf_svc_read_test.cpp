// Service-file reader: lookup, line rules, sections, refresh, short reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/os_file_internal.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/conf_svc.h"

namespace {

// Reads one text as a service file and keeps the result for a test. The constructor writes the
// text to a temporary directory and parses it into g, and the destructor releases g. Do not copy
// an object of this type, since both copies would pass the same pointers to
// conf_destroy_global_conf.
struct Parsed {
  conf_global g;
  i32 rc;
  Parsed(const std::string& text, u32 flags = CONF_FLAG_DPI) {
    TempDir d;
    rc = conf_get_global_conf_value_with_path(flags, d.put("qz_svc.conf", text).c_str(), &g);
  }
  ~Parsed() { conf_destroy_global_conf(&g); }
  // Services in order: name=(addr) and the settings a section gave.
  std::string services() const {
    // The braces appear only for a service that has a settings record. Inside them, 32767 and
    // 2147483647 are the presets of time zone and language, meaning that the section gave no
    // usable value.
    std::ostringstream o;
    for (conf_svc_node* n = g.svcs.first; n; n = n->next) {
      o << n->name << "=(" << n->addr << ")";
      if (n->conf) o << "{tz=" << n->conf->time_zone << ",lang=" << n->conf->language << "}";
      o << ";";
    }
    return o.str();
  }
};

// The file holds the same two keys before and inside [db1]. The global values stay at 480 and 1
// while the service gets -60 and 0, so a section does not leak into the global settings.
TEST(ConfReader, CrlfReadsLikeLf) {
  std::string lf =
      "# a comment\nLANGUAGE=(EN)\nTIME_ZONE=(480)\n\n   \t\n  ;note\ndb1=(h1:5236,h2:5236)\n"
      "[db1]\nTIME_ZONE=(-60)\nLANGUAGE=(CN)\n";
  std::string crlf;
  // Each LF becomes CR LF and the other characters stay as they are, so both texts must give the
  // same result.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Parsed a(lf), b(crlf);
  EXPECT_EQ(a.g.svc.language, 1);
  EXPECT_EQ(a.g.svc.time_zone, 480);
  EXPECT_EQ(a.services(), "db1=(h1:5236,h2:5236){tz=-60,lang=0};");
  EXPECT_EQ(b.services(), a.services());
  EXPECT_EQ(b.g.svc.language, 1);
  EXPECT_EQ(b.g.svc.time_zone, 480);
  Parsed cr("LANGUAGE=(EN)\rTIME_ZONE=(60)\r");  // a lone CR also ends a line
  EXPECT_EQ(cr.g.svc.language, 1);
  EXPECT_EQ(cr.g.svc.time_zone, 60);
}

// A malformed line is skipped without failing the read: rc stays 0 and the setting keeps its
// preset, such as 0x7FFF, -1 or 0xFFFFFFFF. Parentheses with nothing or just blanks between them
// count as no value.
TEST(ConfReader, KeyLineForms) {
  Parsed p(
      "TIME_ZONE=480\n"          // no parenthesis
      "RW_PERCENT=()\n"
      "RS_CACHE_SIZE=(   )\n"
      "RS_REFRESH_FREQ=( 5 )  # trailing words are harmless\n"
      " =(1)\n"
      "=(x)\n"
      "CONNECT_TIMEOUT = \t(100\n"  // no closing parenthesis
      "  udp_max_idle\t=\t( 7 )\n"
      "SSL_CONFIG=((A=1)(B=(2)) tail )\n"
      "SERVER_OPTION=((A=1)(B=2))\n"
      "HOST=(ignored:1)\n");
  EXPECT_EQ(p.rc, 0);
  EXPECT_EQ(p.g.svc.time_zone, 0x7FFF);
  EXPECT_EQ(p.g.svc.rw_percent, -1);
  EXPECT_EQ(p.g.svc.rs_cache_size, -1);
  EXPECT_EQ(p.g.svc.rs_refresh_freq, 5);
  EXPECT_EQ(p.g.svc.connect_timeout, 0xFFFFFFFFu);
  // Key names ignore case, and blanks or tabs around the key, the "=" and the value are dropped.
  EXPECT_EQ(p.g.udp_max_idle, 7);
  // SSL_CONFIG is read up to the parenthesis that balances the first one, so nested pairs survive.
  // The blank before the closing one is trimmed.
  EXPECT_STREQ(p.g.ssl_config, "(A=1)(B=(2)) tail");
  EXPECT_STREQ(p.g.svc.server_option, "(A=1");  // other keys end at the first ')'
  EXPECT_EQ(p.services(), "");  // an ignored name is no service
  Parsed q("SSL_CONFIG=((A=1)\nTLS=(1)\n");  // unbalanced: ignored
  EXPECT_EQ(q.g.ssl_config, nullptr);
  // The unbalanced value ends with its own line, so the TLS line after it is still read.
  EXPECT_EQ(q.g.svc.tls, 1);
}

// Decides what counts as a header and where the following keys go. A comment may follow the "]",
// but other text makes the line no header, and its keys then stay in the section before it, here
// the global one.
TEST(ConfReader, SectionHeaders) {
  std::string base = "svc=(h:1)\nother=(h:2)\n";
  Parsed a(base + "[svc]   ; comment\nTIME_ZONE=(1)\n");
  EXPECT_EQ(a.services(), "svc=(h:1){tz=1,lang=2147483647};other=(h:2);");
  Parsed b(base + "[svc] x\nTIME_ZONE=(1)\n");  // not a header: ignored, the key stays global
  EXPECT_EQ(b.services(), "svc=(h:1);other=(h:2);");
  EXPECT_EQ(b.g.svc.time_zone, 1);
  // An empty name still opens a section: its TIME_ZONE reaches neither a service nor the global
  // settings. [SVC] then finds svc, as names are compared ignoring case.
  Parsed c(base + "[]\nTIME_ZONE=(1)\n[SVC]\nLANGUAGE=(en)\n");
  EXPECT_EQ(c.services(), "svc=(h:1){tz=32767,lang=1};other=(h:2);");
  EXPECT_EQ(c.g.svc.time_zone, 0x7FFF);
  Parsed d(base + "[" + std::string(4097, 's') + "]\nTIME_ZONE=(1)\n");  // over-long name: empty
  EXPECT_EQ(d.services(), "svc=(h:1);other=(h:2);");
  Parsed e(base + "[svc\nTIME_ZONE=(3)\n");  // no "]": not a header
  EXPECT_EQ(e.g.svc.time_zone, 3);
}

// Without CONF_FLAG_DPI the reader takes the character code alone and skips services and other
// keys. The code inside [db] does not replace the global 1.
TEST(ConfReader, FlagsDecideWhatIsRead) {
  std::string text = "CHAR_CODE=(PG_UTF8)\nTIME_ZONE=(60)\ndb=(h:1)\n[db]\nTIME_ZONE=(5)\nCHAR_CODE=(PG_GBK)\n";
  for (u32 flags : {0u, 0x20u}) {
    Parsed p(text, flags);
    EXPECT_EQ(p.g.svc.char_code, 1) << flags;  // before the first header
    EXPECT_EQ(p.g.svc.time_zone, 0x7FFF) << flags;
    EXPECT_EQ(p.g.svcs.count, 0u) << flags;
  }
  Parsed p(text + "CHAR_CODE=(PG_BIG5)\n");  // keys after the first header are per-service
  EXPECT_EQ(p.g.svc.char_code, 1);
  // Stops the test before the next line would follow a null pointer. The appended line still
  // belongs to [db], so its later value, 3, replaces the one set earlier in that section.
  ASSERT_NE(p.g.svcs.first->conf, nullptr);
  EXPECT_EQ(p.g.svcs.first->conf->char_code, 3);
}

// A section is applied to the service list as it stands at that point in the file, so the order of
// lines decides the result.
TEST(ConfReader, SectionsAttachToServicesDefinedBefore) {
  Parsed p(
      "a=(h:1)\nb=(h:2)\nTCP_ACK_TIMEOUT=(50)\n"
      "[c]\nTIME_ZONE=(1)\n"        // c is defined only later: nothing changes
      "c=(h:3)\n"                   // a service line inside a section defines a service
      "[a]\nTIME_ZONE=(2)\n"
      "[a]\nLANGUAGE=(EN)\n"        // a repeated section replaces the earlier settings
      "[b]\nTIME_ZONE=(9999)\nDPI_TRACE=(t)\n"  // unusable value still gives a record; global-only key ignored
      "[B]\nHOST=(x)\n"             // only an ignored name: the earlier settings are dropped
      "[c]\nTIME_ZONE=(4)\n"
      "C=(h:33)\n");                // redefinition drops c's settings with the old node
  // The time zone of a is back at its preset because the second [a] replaced the whole record
  // instead of merging into it. TCP_ACK_TIMEOUT is listed because a name the reader does not know
  // as a key defines a service.
  EXPECT_EQ(p.services(),
            "a=(h:1){tz=32767,lang=1};b=(h:2);TCP_ACK_TIMEOUT=(50);C=(h:33);");
  EXPECT_EQ(p.g.dpi_trace, nullptr);
  // Without a later [B] the record from the unusable 9999 remains, with both values at their
  // presets.
  Parsed q("b=(h:2)\n[b]\nTIME_ZONE=(9999)\nDPI_TRACE=(t)\n");
  EXPECT_EQ(q.services(), "b=(h:2){tz=32767,lang=2147483647};");
}

// A redefinition, compared ignoring case, removes the earlier node and appends the new one, so
// "one" moves behind "two". The section that follows attaches to the new node.
TEST(ConfReader, DuplicateServicesKeepTheLaterPosition) {
  Parsed p("one=(h:1)\ntwo=(h:2)\nONE=(h:11)\n[one]\nTIME_ZONE=(1)\n");
  EXPECT_EQ(p.services(), "two=(h:2);ONE=(h:11){tz=1,lang=2147483647};");
  // A NUL byte ends a name, so these two lines name one service.
  Parsed q(std::string("svc\0x=(h:1)\nSVC=(h:2)\nTLS\0junk=(1)\n", 35));
  // The length 35 is 12+10+13 for the three lines. Without it the string would end at the first
  // NUL.
  EXPECT_EQ(q.services(), "SVC=(h:2);");
  EXPECT_EQ(q.g.svc.tls, 1);
  // Many services: the later definition of each name wins.
  std::string text;
  // Each name s0 to s99 is defined three times. The last round, 200 to 299, wins, so s0 ends at
  // h:200 and s99 at h:299.
  for (int i = 0; i < 300; i++) text.append("s").append(std::to_string(i % 100)).append("=(h:").append(std::to_string(i)).append(")\n");
  Parsed r(text);
  ASSERT_EQ(r.g.svcs.count, 100u);
  EXPECT_STREQ(r.g.svcs.first->name, "s0");
  EXPECT_STREQ(r.g.svcs.first->addr, "h:200");
  EXPECT_STREQ(r.g.svcs.last->addr, "h:299");
}

TEST(ConfReader, EmptyMissingAndShortReads) {
  conf_global g;
  // Filling g with a pattern shows that the presets are written even when the file cannot be
  // opened and the call returns -1.
  memset(&g, 0x5A, sizeof g);
  EXPECT_EQ(conf_get_global_conf_value_with_path(CONF_FLAG_DPI, "/nonexistent/qz_svc.conf", &g), -1);
  EXPECT_EQ(g.svc.time_zone, 0x7FFF);  // preset all the same
  Parsed empty("");
  EXPECT_EQ(empty.rc, 0);
  EXPECT_EQ(empty.g.svcs.count, 0u);

  os_fio_table saved = g_os_fio;
  // Hands out at most 7 bytes per call, so each line spans several reads. The reader has to go on
  // until the end of the file instead of taking a short read for it, and the LANGUAGE line at the
  // end proves that it did.
  g_os_fio.read = [](int fd, void* buf, size_t n) { return ::read(fd, buf, n < 7 ? n : 7); };
  std::string text;
  for (int i = 0; i < 50; i++) text.append("svc").append(std::to_string(i)).append("=(host").append(std::to_string(i)).append(":5236)\n");
  text += "LANGUAGE=(EN)\n";
  Parsed p(text);
  // The table is shared by the whole process, so it is restored as soon as the parse is done.
  g_os_fio = saved;
  EXPECT_EQ(p.g.svcs.count, 50u);
  EXPECT_EQ(p.g.svc.language, 1);
}

// The directory in QZ_SVC_PATH is searched first, then the system directory. With no file in
// either, the lookup returns null. The file has to exist for a directory to win, so the variable
// alone does not stop the fallback.
TEST(ConfReader, LookupThroughTheEnvironmentThenTheSystemDirectory) {
  TempDir env_dir, sys_dir;
  conf_svc_set_sys_dir(sys_dir.path.c_str());
  char buf[CONF_SVC_PATH_SIZE];
  {
    EnvGuard e("QZ_SVC_PATH", env_dir.path);
    EXPECT_EQ(conf_get_qzsvc_path(buf), nullptr);
    std::string sys_file = sys_dir.put("qz_svc.conf", "LANGUAGE=(CNT_HK)\n");
    EXPECT_EQ(std::string(conf_get_qzsvc_path(buf)), sys_file);  // falls back
    std::string env_file = env_dir.put("qz_svc.conf", "LANGUAGE=(EN)\nx=(h:1)\n");
    EXPECT_EQ(std::string(conf_get_qzsvc_path(buf)), env_file);
  }
  {
    // A slash at the end of the variable must not be doubled in the path.
    EnvGuard e("QZ_SVC_PATH", env_dir.path + "/");
    EXPECT_EQ(std::string(conf_get_qzsvc_path(buf)), env_dir.path + "/qz_svc.conf");
    conf_global g;
    char path[CONF_SVC_PATH_SIZE];
    i64 mtime = -1;
    conf_get_global_conf_value2(CONF_FLAG_DPI, &g, path, &mtime);
    EXPECT_EQ(std::string(path), env_dir.path + "/qz_svc.conf");
    EXPECT_EQ(g.svc.language, 1);
    EXPECT_EQ(g.svcs.count, 1u);
    EXPECT_GT(mtime, 0);
    conf_destroy_global_conf(&g);
  }
  // With this file gone and the variable pointing nowhere, the next block covers the case where no
  // file is found.
  unlink((sys_dir.path + "/qz_svc.conf").c_str());
  {
    EnvGuard e("QZ_SVC_PATH", env_dir.path + "/nowhere");
    conf_global g;
    // The path and time start with leftovers to show that a failed lookup resets them to "" and 0
    // and still presets g.
    char path[CONF_SVC_PATH_SIZE] = "junk";
    i64 mtime = 5;
    conf_get_global_conf_value2(CONF_FLAG_DPI, &g, path, &mtime);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(mtime, 0);
    EXPECT_EQ(g.svc.language, 0x7FFFFFFF);
    conf_get_global_conf_value(CONF_FLAG_DPI, &g);
    EXPECT_EQ(g.svcs.count, 0u);
  }
  // The setting outlives this test, so it is reset while sys_dir still exists.
  conf_svc_set_sys_dir(nullptr);
}

// The caller keeps the last seen time, and the check updates it when it reports a change, so a
// second call with the same file answers 0.
TEST(ConfReader, RefreshOncePerChange) {
  TempDir d;
  std::string p = d.put("qz_svc.conf", "LANGUAGE=(EN)\n");
  // Times are set by hand because they are compared in whole seconds, and two quick writes could
  // share one. A failed ASSERT_EQ leaves just this lambda, not the test.
  auto touch = [&](time_t sec) {
    struct timespec ts[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  };
  touch(1000000);
  i64 mtime = conf_get_qzsvc_mtime(p.c_str());
  EXPECT_EQ(mtime, 1000000);
  EXPECT_EQ(conf_svc_node_need_refresh(p.c_str(), &mtime), 0);
  touch(1000100);
  EXPECT_EQ(conf_svc_node_need_refresh(p.c_str(), &mtime), 1);
  EXPECT_EQ(conf_svc_node_need_refresh(p.c_str(), &mtime), 0);
  unlink(p.c_str());
  EXPECT_EQ(conf_svc_node_need_refresh(p.c_str(), &mtime), 1);  // vanished: changed once
  // A missing file is stored as time 0, which is why the next call sees no further change.
  EXPECT_EQ(mtime, 0);
  EXPECT_EQ(conf_svc_node_need_refresh(p.c_str(), &mtime), 0);
}

// conf_read_line returns the number of bytes used, counting skipped blank lines and the line end,
// so a caller adds it to its position. A result of 0 means that no line is left.
TEST(ConfReader, LineScanning) {
  const char* line;
  u32 len;
  std::string data = " \t\r\n\nKEY=(1)\r\nNEXT";
  u32 used = conf_read_line(data.data(), static_cast<u32>(data.size()), &line, &len);
  EXPECT_EQ(std::string(line, len), "KEY=(1)");
  // The 18 bytes hold 5 of blank lines, 7 of text and 2 of line end, so 14 are used and NEXT
  // remains.
  EXPECT_EQ(used, data.size() - 4);
  used += conf_read_line(data.data() + used, static_cast<u32>(data.size() - used), &line, &len);
  EXPECT_EQ(std::string(line, len), "NEXT");
  EXPECT_EQ(used, data.size());
  EXPECT_EQ(conf_read_line("\n \r", 3, &line, &len), 0u);  // a final CR ends the data
  EXPECT_EQ(conf_read_line("", 0, &line, &len), 0u);
  const char* k;
  const char* v;
  u32 kl, vl;
  std::string kv = "\tKey One =  ( a b )x";
  // The key and value point into kv and have no closing NUL, so they must be read with their
  // lengths. Blanks inside them are kept.
  ASSERT_EQ(conf_decode_line(kv.data(), static_cast<u32>(kv.size()), &k, &kl, &v, &vl), 1);
  EXPECT_EQ(std::string(k, kl), "Key One");
  EXPECT_EQ(std::string(v, vl), "a b");
  std::string rest = "TIME_ZONE=(7)\n[x]\nTIME_ZONE=(8)\n";
  Parsed holder("x=(h:1)\n");
  // One call works through the rest of the data, later headers included, and returns its full
  // size. The first line belongs to the section named in the call, then [x] opens the same service
  // again and 8 replaces 7.
  EXPECT_EQ(conf_get_svc_conf_value(CONF_FLAG_DPI, "X", &holder.g, rest.data(), static_cast<u32>(rest.size())),
            rest.size());
  EXPECT_EQ(holder.services(), "x=(h:1){tz=8,lang=2147483647};");
  EXPECT_EQ(conf_get_svc_conf_value(CONF_FLAG_DPI, "X", &holder.g, rest.data(), 0), 0u);
}

}  // namespace
