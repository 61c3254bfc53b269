// User-id parsing: the full parse, the AS clause, options blocks, server
// options and the usage text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "util/utl_userid.h"

namespace {

// The extension record is on the heap because it is large: its other_items text alone can reach
// 32767 characters. The unique_ptr also makes the struct move-only.
struct parse_out {
  i32 rc;
  char user[UTL_NAME_SLOT_SIZE];
  char pwd[UTL_NAME_SLOT_SIZE];
  char server[UTL_NAME_SLOT_SIZE];
  std::unique_ptr<uid_ext> ext{new uid_ext};
  i32 defaulted;
  std::string after;  // the caller's text after the call
};

// Parses a private writable copy, since utl_resolve_userid takes a mutable buffer and may cut it.
// The output arrays and ext start uninitialised, so a row that expects an empty string or -1 also
// proves that the call sets its outputs even when it refuses the text.
parse_out parse(const std::string& text, i32 allow_key = 0, i32 allow_as = 1) {
  parse_out o;
  std::string buf = text;
  o.rc = utl_resolve_userid(buf.data(), allow_key, allow_as, o.user, o.pwd, o.server, o.ext.get(), &o.defaulted);
  // Read as a C string, so a terminator left inside the text shows up as a shorter result.
  o.after = buf.c_str();
  return o;
}

// The default password is process-wide. Clearing it after each test keeps one test's password from
// turning another's expected 3 into 0.
struct DefaultPwd : ::testing::Test {
  void TearDown() override { utl_set_userid_default_pwd(nullptr); }
};

}  // namespace

// In this table 0 is a full parse, 1 malformed text, 2 a part that is too long or has a bad value,
// and 3 a user name with no password to go with it. A refused text keeps the parts read before the
// error: "alice/pw@db1:5237:9" returns 1 but still yields db1:5237.
TEST_F(DefaultPwd, MainParseTable) {
  utl_set_userid_default_pwd("HOSTPW");
  struct {
    const char* text;
    i32 rc;
    const char* user;
    const char* pwd;
    const char* server;
    // 0 only in the two rows where HOSTPW was filled in. A bare "alice" does not take the default
    // password even though one is set, while "alice/" and "alice@db1" do.
    i32 defaulted;
  } cases[] = {
      {"alice", 3, "alice", "", "LOCALHOST:5236", 1},
      {"alice/", 0, "alice", "HOSTPW", "LOCALHOST:5236", 0},
      {"alice@db1", 0, "alice", "HOSTPW", "db1", 0},
      {"alice/pw", 0, "alice", "pw", "LOCALHOST:5236", 1},
      {"/pw@db1", 1, "", "pw", "db1", 1},
      {"/", 0, "", "", "LOCALHOST:5236", 1},
      {"", 1, "", "", "", 1},
      {"alice/pw@db1:5237", 0, "alice", "pw", "db1:5237", 1},
      {"alice/pw:5237", 0, "alice", "pw", "LOCALHOST:5237", 1},
      {"alice/pw@[::1]:5237", 0, "alice", "pw", "[::1]:5237", 1},
      {"alice/pw@/tmp/qz.sock", 0, "alice", "pw", "/tmp/qz.sock", 1},
      {"alice/pw@db1:5237:9", 1, "alice", "pw", "db1:5237", 1},
      {"alice/pw:523700", 2, "alice", "pw", "", 1},
      {"\"al\"\"ice\"/pw", 0, "al\"ice", "pw", "LOCALHOST:5236", 1},
      {"\"alice/pw", 1, "", "", "", 1},
      {"\"alice\"x/pw", 1, "", "", "", 1},
      {"alice/pw@/tmp/a@b", 0, "alice", "pw", "/tmp/a@b", 1},
      {"alice/pw@db1:5237/inst", 0, "alice", "pw", "db1:5237", 1},
      {"alice/pw@db1:1@x", 1, "alice", "pw", "db1:1", 1},
      {"alice/pw@", 1, "alice", "pw", "", 1},
      {"alice/pw:", 1, "alice", "pw", "", 1},
      {"@db1", 1, "", "", "", 1},
      {"alice/pw#{FE_MODE=TRUE}", 0, "alice", "pw", "LOCALHOST:5236", 1},
      {"alice/pw#{FE_MODE=maybe}", 2, "alice", "pw", "", 1},
      {"alice/pw#{}", 1, "alice", "pw", "", 1},
      {"alice/pw#{SSL_PATH=}", 1, "alice", "pw", "", 1},
      {"alice/pw#{MPP_TYPE=local}#x", 1, "alice", "pw", "", 1},
  };
  for (const auto& c : cases) {
    parse_out o = parse(c.text);
    EXPECT_EQ(o.rc, c.rc) << c.text;
    EXPECT_STREQ(o.user, c.user) << c.text;
    EXPECT_STREQ(o.pwd, c.pwd) << c.text;
    EXPECT_STREQ(o.server, c.server) << c.text;
    EXPECT_EQ(o.defaulted, c.defaulted) << c.text;
    // Checked for refused texts as well: any terminator written while splitting must be undone on
    // the error paths too.
    EXPECT_EQ(o.after, c.text) << "text not restored: " << c.text;
  }
}

// With no default set, the two forms that would have used it return 3 and an empty password, the
// same code as a bare user name.
TEST_F(DefaultPwd, UnsetDefaultAsksLikeUserAlone) {
  for (const char* t : {"alice/", "alice@db1"}) {
    parse_out o = parse(t);
    EXPECT_EQ(o.rc, 3) << t;
    EXPECT_STREQ(o.pwd, "") << t;
    EXPECT_EQ(o.defaulted, 1) << t;
  }
  // One character more than the 128 that a user name or server may have.
  std::string too_long(129, 'P');
  EXPECT_EQ(utl_set_userid_default_pwd(too_long.c_str()), -1);
}

// User and server pass at 128 characters; user, password and server are each refused with 2 at
// 129. For a quoted name the limit applies to the text after doubled quotes are undone.
TEST(UserId, LengthLimits) {
  std::string u128(128, 'u'), u129(129, 'u');
  EXPECT_EQ(parse(u128 + "/p").rc, 0);
  EXPECT_EQ(parse(u129 + "/p").rc, 2);
  EXPECT_EQ(parse("u/" + u129).rc, 2);
  EXPECT_EQ(parse("u/p@" + u128).rc, 0);
  EXPECT_EQ(parse("u/p@" + u129).rc, 2);
  // Quoted: 256 inner characters that undo to 128 pass; 258 inner are refused.
  std::string q128;
  // Each pair of quotes undoes to one quote, so 128 pairs make 256 inner characters and a
  // 128-character name.
  for (int i = 0; i < 128; ++i) q128 += "\"\"";
  parse_out o = parse("\"" + q128 + "\"/p");
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(std::string(o.user), std::string(128, '"'));
  // The x brings the inner text to 257 characters, which would undo to 129.
  EXPECT_EQ(parse("\"" + q128 + "x\"/p").rc, 2);
  // Five port digits pass, whereas the six of "alice/pw:523700" in the main table give 2.
  EXPECT_EQ(parse("u/p:12345").rc, 0);
}

// The "userid=" prefix is dropped only when allow_key is 1; otherwise it stays as part of the user
// name.
TEST(UserId, UseridKeyAndQualifier) {
  parse_out o = parse("userid=alice/pw", 1);
  EXPECT_EQ(o.rc, 0);
  EXPECT_STREQ(o.user, "alice");
  o = parse("userid=alice/pw", 0);
  EXPECT_STREQ(o.user, "userid=alice");
  // Colons inside the brackets belong to the address and do not start a port. The part after the
  // slash goes to the qualifier without its quotes, and the server text ends before it.
  o = parse("alice/pw@[::1]/\"inst\"");
  EXPECT_STREQ(o.server, "[::1]");
  EXPECT_EQ(o.rc, 0);
  EXPECT_STREQ(o.ext->qualifier, "inst");
}

// The types are 1 SYSDBA, 2 SYSSSO, 3 SYSAUDITOR, 4 AUTO and 5 USERS, with -1 when there is no
// valid clause. Letter case and the number of spaces after AS do not matter.
TEST(UserId, AsClause) {
  struct {
    const char* text;
    i32 rc;
    i16 type;
    // Trailing spaces are cut from the caller's text when no clause follows, so "alice/pw   "
    // comes back as "alice/pw". After a clause a trailing space is an error, and the text is left
    // whole.
    const char* after;
  } cases[] = {
      {"alice/pw as sysdba", 0, 1, "alice/pw as sysdba"},
      {"alice/pw AS   SysAuditor", 0, 3, "alice/pw AS   SysAuditor"},
      {"alice/pw as users", 0, 5, "alice/pw as users"},
      {"alice/pw as auto", 0, 4, "alice/pw as auto"},
      {"alice/pw as sysdba ", 1, -1, "alice/pw as sysdba "},
      {"alice/pw as root", 1, -1, "alice/pw as root"},
      {"alice/pw sysdba", 1, -1, "alice/pw sysdba"},
      {"alice/pw   ", 0, -1, "alice/pw"},
      {"\"a b\"/pw as syssso", 0, 2, "\"a b\"/pw as syssso"},
  };
  for (const auto& c : cases) {
    parse_out o = parse(c.text);
    EXPECT_EQ(o.rc, c.rc) << c.text;
    EXPECT_EQ(o.ext->os_auth_type, c.type) << c.text;
    EXPECT_EQ(o.after, c.after) << c.text;
    // The password must end before the spaces and the clause, whatever follows it.
    if (c.rc == 0) {
      EXPECT_STREQ(o.pwd, "pw") << c.text;
    }
  }
  // A first word other than AS is no clause, so the result is 0 with type -1. AS with a missing or
  // unknown name gives 2 here, although the full parse reports "as root" as 1.
  i16 t = 0;
  EXPECT_EQ(utl_resolve_osauth_type("as", "sysdba", &t), 0);
  EXPECT_EQ(t, 1);
  EXPECT_EQ(utl_resolve_osauth_type("ask", "x", &t), 0);
  EXPECT_EQ(t, -1);
  EXPECT_EQ(utl_resolve_osauth_type("AS", nullptr, &t), 2);
  EXPECT_EQ(utl_resolve_osauth_type("AS", "nobody", &t), 2);
}

TEST(UserIdOptions, BlockItems) {
  auto ext = std::make_unique<uid_ext>();
  utl_init_uid_ext(ext.get());
  // A comma inside nested braces does not split, so COMPRESS stays one item. Unknown items are
  // collected in order, joined by commas, and may have an empty value; INET_TYPE below may not.
  std::string block = "{SSL_PATH=/etc/ssl,COMPRESS={a=1,b=2},inet_type=unixsocket,MPP_TYPE=GLOBAL,X=}";
  EXPECT_EQ(utl_resolve_uid_ext(block.data(), static_cast<u32>(block.size()), ext.get()), 0);
  EXPECT_STREQ(ext->ssl_path, "/etc/ssl");
  EXPECT_EQ(std::string(ext->other_items, ext->other_items_len), "COMPRESS={a=1,b=2},X=");
  EXPECT_EQ(ext->inet_type, 4);
  EXPECT_EQ(ext->mpp_type, 0);

  // The items run one after another on the same record without a reset, so a refused item must
  // leave earlier values alone.
  struct {
    const char* item;
    i32 rc;
  } items[] = {
      {"FE_MODE=false", 0},  {"FE_MODE=yes", 2},    {"SSL_PWD=\"a\"\"b\"", 0}, {"SSL_PWD=\"", 1}, {"SSL_PWD=\"ab", 1},
      {"noequals", 1},       {"INET_TYPE=", 1},     {"INET_TYPE=TCPX", 2},     {"=v", 0},         {"UKEY_NAME=k", 0},
      {"SHAKE_CRYPTO=c", 0}, {"USER_NEW_PWD=n", 0},
  };
  for (const auto& c : items) {
    EXPECT_EQ(utl_resolve_single_ext(c.item, static_cast<u32>(std::strlen(c.item)), ext.get()), c.rc) << c.item;
  }
  // Set by the third item and still there after the two badly quoted passwords that followed it.
  EXPECT_STREQ(ext->ssl_pwd, "a\"b");
  EXPECT_EQ(ext->fe_mode, 0);

  // SSL_PWD: 512 after unquoting; quoted inner up to 1024.
  std::string pw512(512, 'p');
  std::string item = "SSL_PWD=" + pw512;
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 0);
  item = "SSL_PWD=" + pw512 + "p";
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 2);
  std::string dq;
  // 512 pairs are 1024 inner characters and undo to exactly 512; the extra x below makes 1025 and
  // is refused.
  for (int i = 0; i < 512; ++i) dq += "\"\"";
  item = "SSL_PWD=\"" + dq + "\"";
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 0);
  EXPECT_EQ(std::strlen(ext->ssl_pwd), 512u);
  item = "SSL_PWD=\"" + dq + "x\"";
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 2);

  // A block needs both braces and something between them.
  for (const char* bad : {"{", "{}", "SSL_PATH=x}", "{SSL_PATH=x"}) {
    EXPECT_EQ(utl_resolve_uid_ext(bad, static_cast<u32>(std::strlen(bad)), ext.get()), 1) << bad;
  }
}

TEST(UserIdOptions, OtherItemsStayBelowLimit) {
  auto ext = std::make_unique<uid_ext>();
  utl_init_uid_ext(ext.get());
  std::string item = "K=" + std::string(16381, 'v');  // 16383 characters
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 0);
  // The joining comma counts: 16383 + 1 + 16383 = 32767. Another "K=" would make 32770, so it is
  // refused and the length stays.
  EXPECT_EQ(utl_resolve_single_ext(item.data(), static_cast<u32>(item.size()), ext.get()), 0);  // 32767
  EXPECT_EQ(ext->other_items_len, 32767u);
  EXPECT_EQ(utl_resolve_single_ext("K=", 2, ext.get()), 1);
  EXPECT_EQ(ext->other_items_len, 32767u);
}

TEST(UserIdOptions, ResetClearsWhole) {
  auto ext = std::make_unique<uid_ext>();
  // A non-zero fill makes any byte the reset misses visible. The enumerated fields reset to -1
  // because 0 can be a real value, as MPP_TYPE=GLOBAL shows.
  std::memset(ext.get(), 0x5A, sizeof *ext);
  utl_init_uid_ext(ext.get());
  EXPECT_EQ(ext->mpp_type, -1);
  EXPECT_EQ(ext->inet_type, -1);
  EXPECT_EQ(ext->os_auth_type, -1);
  EXPECT_EQ(ext->fe_mode, 0);
  EXPECT_EQ(ext->other_items_len, 0u);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(ext->ssl_path);
  // Covers everything from ssl_path up to other_items_len, padding included. This relies on
  // ssl_path being declared first; the other way round the unsigned difference would wrap.
  size_t n = offsetof(uid_ext, other_items_len) - offsetof(uid_ext, ssl_path);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(b[i], 0) << i;
}

// A bad item does not stop the walk: PROXY_CLIENT is stored although it comes after an unknown key
// and an over-long u, which stays empty.
TEST(UserIdServerOptions, EveryItemParsed) {
  auto es = std::make_unique<uid_esvr>();
  // Zeroed by hand because the reset inside utl_resolve_esvr_option leaves cmini as it was.
  std::memset(es.get(), 0, sizeof *es);
  std::string url(8188, 'u');
  std::string text = "NOPE=1,schema=s1,GWDSN=g,URL=" + url + ",u=" + std::string(129, 'x') + ",PROXY_CLIENT=p";
  EXPECT_EQ(utl_resolve_esvr_option(text.data(), static_cast<u32>(text.size()), es.get()), 128);
  EXPECT_STREQ(es->schema, "s1");
  EXPECT_EQ(std::string(es->url), url);
  EXPECT_STREQ(es->u, "");
  EXPECT_STREQ(es->proxy_client, "p");

  // Keys match in any letter case but only as a whole, so URLX is not URL. A missing "=", an empty
  // key and an empty URL value are refused too.
  struct {
    const char* item;
    i32 rc;
  } items[] = {{"CMINI=1", 0},  {"PARSE_TYPE=x", 0}, {"GWDSN=x", 0}, {"=x", -2206},
               {"URL=", -2206}, {"URLX=1", -2206},   {"url", -2206}, {"Schema=y", 0}};
  for (const auto& c : items) {
    EXPECT_EQ(utl_resolve_single_esvr(c.item, static_cast<u32>(std::strlen(c.item)), es.get()), c.rc) << c.item;
  }
  // 8189 characters, one more than the URL accepted above.
  std::string long_url = "URL=" + url + "u";
  EXPECT_EQ(utl_resolve_single_esvr(long_url.data(), static_cast<u32>(long_url.size()), es.get()), -2206);
  EXPECT_EQ(utl_resolve_esvr_option("schema=a", 8, es.get()), 0);
  EXPECT_STREQ(es->url, "");     // the reset empties it
  EXPECT_STREQ(es->cmini, "1");  // and keeps cmini
}

// The indent applies to every line but the first: with 4, headings start at column 4 + 2 = 6 and
// parameter lines at 4 + 4 = 8.
TEST(UserIdDesc, EnglishTextWithIndent) {
  char buf[UTL_USERID_DESC_SIZE];
  ASSERT_EQ(utl_get_userid_desc(buf, nullptr, 4, QZ_LANG_EN), 0);
  const char* want =
      "username/password\n"
      "      Format: {<username>[/<password>] | /}[@<connect_identifier>][<option>] [<os_auth>]\n"
      "      Parameters:\n"
      "        <connect_identifier> ::= [<svc_name> | host[:port] | <unixsocket_file>]\n"
      "        <option> ::= #{<extend_option>=<value>[,<extend_option>=<value>]...}\n"
      "        <os_auth> ::= AS { SYSDBA | SYSSSO | SYSAUDITOR | USERS | AUTO }\n"
      "      Example: TOOLUSER/password1@192.168.0.10:5236\n"
      "      ps. The outer layer {} is used to encapsulate parameters and should be retained when writing";
  EXPECT_STREQ(buf, want);
  ASSERT_EQ(utl_get_userid_desc_new(buf, nullptr, 0, QZ_LANG_EN), 0);
  EXPECT_NE(std::strstr(buf, "  Example: TOOLUSER/Pass_w0rd1@192.168.0.10:5236\n"), nullptr);
  // The widest indent fits the buffer; another language writes nothing.
  ASSERT_EQ(utl_get_userid_desc(buf, nullptr, 100000, QZ_LANG_CN), 0);
  EXPECT_LT(std::strlen(buf), sizeof buf);
  std::strcpy(buf, "kept");
  utl_get_userid_desc(buf, nullptr, 0, 7);
  EXPECT_STREQ(buf, "kept");
}
