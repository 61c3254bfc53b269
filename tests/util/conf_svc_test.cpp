// Service-file record: unset values, key classification, value rules,
// services and remap pairs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "util/conf_svc.h"

namespace {

// Each test feeds text to the setters of a conf_global and then reads the fields straight back.
// Record ties conf_init_global_conf to conf_destroy_global_conf, so a record is set up before its
// first key and torn down when the scope ends. Parameters go through set(), which passes 1 as the
// first argument of conf_set_global_value, while the service test passes 2 itself. A refused value
// is recognised by its field still holding the unset marker or the earlier value, so the order of
// calls on one Record matters.
struct Record {
  conf_global g;
  Record() { conf_init_global_conf(&g); }
  ~Record() { conf_destroy_global_conf(&g); }
  // The length travels beside the pointer, so a value with an embedded NUL reaches the setter
  // whole, as the second USER_REMAP case needs.
  void set(const char* key, const std::string& value, u32 flags = CONF_FLAG_DPI) {
    conf_set_global_value(1, flags, &g, key, value.data(), static_cast<i32>(value.size()));
  }
};

TEST(ConfRecord, EveryFieldStartsUnset) {
  conf_global g;
  // The fill gives every byte a value that is no unset marker, so a field the initialiser skips
  // cannot pass by happening to be zero.
  memset(&g, 0xAB, sizeof g);
  conf_init_global_conf(&g);
  const conf_svc_conf& s = g.svc;
  // The marker lies outside the accepted range of -779 to 840, which leaves 0 and negative offsets
  // usable as real values.
  EXPECT_EQ(s.time_zone, 0x7FFF);
  EXPECT_EQ(s.language, 0x7FFFFFFF);
  EXPECT_EQ(s.char_code, 0x7FFFFFFF);
  // Switches use 2 for unset because 0 and 1 are both real settings.
  for (i32 v : {s.compress_msg, s.login_encrypt, s.user_encrypt, s.enable_rs_cache, s.dec2doub, s.char_chk,
                s.rw_separate, s.ipv6_zid_flag, s.login_qzx_ctrl, s.prepare_optimize, s.msg_validate, s.ukey_login,
                s.tls, g.use_con_pool, g.dpi_tcp_detect, g.dummy, g.direct, g.xa_trace, g.ssl_verify})
    EXPECT_EQ(v, 2);
  // Braces widen the narrower fields to i64 so that the list has one element type; switch_times
  // and switch_interval already have it.
  for (i64 v : {i64{s.rs_cache_size}, i64{s.rs_refresh_freq}, i64{s.login_mode}, i64{s.auto_reconnect},
                s.switch_times, s.switch_interval, i64{s.rw_percent}, i64{s.protocol_type}, i64{s.udp_mode},
                i64{s.udp_trace_mode}, i64{s.tcp_ack_timeout}, i64{s.varchar_maxsz_desc}, i64{s.c2p_rebuild_mode},
                i64{s.oci_mode}, i64{s.batch_errors_adaptive}, i64{g.udp_max_idle}, i64{g.udp_btu_count},
                i64{g.fnum2char_mode}, i64{g.oci_errcode_mode}, i64{g.oci_errmsg_mode}, i64{g.oci_version}})
    EXPECT_EQ(v, -1);
  // An explicit 0 stays distinct from unset here, as the CONNECT_TIMEOUT row with "0" relies on.
  for (u32 v : {s.ep_selection, s.connect_timeout, g.con_cache_size, g.detect_timeout}) EXPECT_EQ(v, 0xFFFFFFFFu);
  // EXPECT_STREQ tells null from empty, so these texts must be present but empty, unlike the
  // pointers below, which must be null.
  for (const char* t : {(const char*)s.ipv6_zid, (const char*)s.login_certificate, (const char*)s.shake_crypto,
                        (const char*)g.wallet_location, (const char*)g.libssl_load_path})
    EXPECT_STREQ(t, "");
  for (const void* p : {(const void*)s.keywords, (const void*)s.reconnect_errors, (const void*)s.server_option,
                        (const void*)g.dpi_trace, (const void*)g.ssl_config, (const void*)g.address_remap,
                        (const void*)g.user_remap, (const void*)g.oci_trace, (const void*)g.oci_err_map,
                        (const void*)g.dump_conn_str, (const void*)g.dump_password, (const void*)g.dpc_trace,
                        (const void*)g.cipher_path, (const void*)g.auto_login, (const void*)g.logmnr_trace,
                        (const void*)g.svcs.first, (const void*)g.svcs.last})
    EXPECT_EQ(p, nullptr);
  EXPECT_EQ(s.n_reconnect_errors, 0u);
  EXPECT_EQ(g.svcs.count, 0u);
}

// The classifier has three answers: 1 for a recognised key, 0 for a known key that is ignored, and
// 2 for any other name.
TEST(ConfRecord, NamesClassifyCaseInsensitively) {
  const char* recognised[] = {
      "address_remap", "auto_login", "auto_reconnect", "batch_errors_adaptive", "con_cache_size", "cipher_path",
      "char_code", "compress_msg", "char_chk", "connect_timeout", "c2p_rebuild_mode", "dpi_trace", "dci_trace",
      "dci_mode", "dci_err_map", "dci_errcode_mode", "dci_errmsg_mode", "dummy", "direct", "dpc_trace", "dec2doub",
      "dpi_tcp_detect", "detect_timeout", "dump_conn_str", "dump_password", "dci_version", "enable_rs_cache",
      "ep_selection", "ep_selector", "fnum2char_mode", "ipv6_zid_flag", "ipv6_zid", "keywords", "key_words",
      "language", "login_encrypt", "login_mode", "login_primary", "login_certificate", "login_qzx_ctrl",
      "logmnr_trace", "libssl_load_path", "msg_validate", "oci_trace", "oci_mode", "oci_err_map", "oci_errcode_mode",
      "oci_errmsg_mode", "oci_version", "primary_key", "protocol_type", "prepare_optimize", "rs_cache_size",
      "rs_refresh_freq", "rw_separate", "rw_percent", "reconnecterrors", "ssl_config", "ssl_verify", "switch_time", "switch_times",
      "switch_interval", "shake_crypto", "server_option", "time_zone", "tls", "use_con_pool", "user_remap",
      "udp_max_idle", "udp_btu_count", "udp_mode", "udp_trace_mode", "ukey_login", "user_encrypt",
      "varchar_maxsz_desc", "wallet_location", "xa_trace"};
  const char* ignored[] = {
      "always_allow_commit", "app_name", "auto_commit", "batch_allow_max_errors", "batch_continue_on_error",
      "batch_not_on_call", "batch_type", "buf_prefetch", "buffer_type", "continue_batch_on_error", "clob_as_string",
      "cluster", "column_name_case", "column_name_upper_case", "compatible_mode", "compress", "compress_id",
      "command_timeout", "conn_pooling", "conn_poolsize", "conn_pool_check", "doswitch", "do_switch",
      "database_product_name", "db_alive_check_freq", "dbmd_chk_prv", "escape_process", "host", "ignore_case",
      "is_bdta_rs", "kerberos_login_conf_path", "lob_mode", "log_dir", "log_flush_freq", "log_level",
      "login_status", "log_size", "mark_conf", "max_rows", "mpp_local", "mpp_opt", "os_auth_type", "os_name",
      "password", "port", "pstmt_pool_size", "pstmt_pool_valid_time", "pstmt_pooling", "result_set_type",
      "rw_auto_distribute", "rw_filter_type", "rw_ha", "rw_ignore_sql", "rw_standby_recover_time", "schema",
      "sess_encode", "session_timeout", "socket_timeout", "ssl_files_path", "ssl_keystore_pass", "stat_dir",
      "stat_enable", "stat_flush_freq", "stat_high_freq_sql_count", "stat_slow_sql_count", "stat_sql_max_count",
      "stat_sql_remove_mode", "stmt_pool_size", "server", "stmt_pooling"};
  // The counts catch a slip in the lists: a lost comma would join two neighbouring literals into
  // one name and lower the size by one.
  ASSERT_EQ(std::size(recognised), 77u);
  ASSERT_EQ(std::size(ignored), 70u);
  // Upper-cases the even positions and leaves the rest, so "tls" becomes "TlS"; an underscore
  // passes through unchanged.
  auto mixed = [](std::string s) {
    for (size_t i = 0; i < s.size(); i += 2) s[i] = static_cast<char>(toupper(s[i]));
    return s;
  };
  for (const char* n : recognised) {
    EXPECT_EQ(conf_is_preset_item_name(n), 1) << n;
    EXPECT_EQ(conf_is_preset_item_name(mixed(n).c_str()), 1) << n;
  }
  for (const char* n : ignored) {
    EXPECT_EQ(conf_is_preset_item_name(mixed(n).c_str()), 0) << n;
    EXPECT_EQ(conf_is_unsupport_preset_item_name(n), 1) << n;
  }
  // Near misses on both sides of a real key, such as "LANGUAG" and "LANGUAGES", show that the
  // whole name must match. TCP_ACK_TIMEOUT counts as unknown here even though conf_set_svc_value
  // takes it from a direct caller.
  for (const char* n : {"", "TCP_ACK_TIMEOUT", "tcp_ack_timeout", "MYDB", "LANGUAGES", "LANGUAG", "TIME_ZONE_"})
    EXPECT_EQ(conf_is_preset_item_name(n), 2) << n;
  // Unknown names of every length probe the name table without reading
  // past a shorter entry (checked under the address sanitizer).
  u32 seed = 1;
  // Lengths cycle from 1 to 40, so each one is tried 500 times.
  for (int i = 0; i < 20000; i++) {
    std::string n(1 + i % 40, 'A');
    // Unsigned wrap-around drives the generator, and the shift drops its weaker low bits. The mask
    // gives an index from 0 to 31, reaching A to Z, the underscore and 0 to 4. From seed 1 the
    // first state is 1103527590; shifted it is 16838, masked it is 6, so the first letter is G.
    for (char& c : n) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789"[(seed = seed * 1103515245 + 12345) >> 16 & 31];
    // Only the answer 1 is ruled out, since a random name could spell an ignored key and rightly
    // give 0. The fixed seed makes every run try the same names.
    EXPECT_NE(conf_is_preset_item_name(n.c_str()), 1) << n;
  }
}

// One value rule: key, value, reader flags, the field read back, expected.
struct Rule {
  const char* key;
  std::string value;
  u32 flags;
  // Returning i64 keeps an unsigned 0xFFFFFFFF as 4294967295 instead of -1, so one comparison
  // serves signed and unsigned fields.
  std::function<i64(const conf_global&)> field;
  // For a refused value this is the field's unset marker, for example 0x7FFF for a TIME_ZONE of
  // 841.
  i64 want;
};

TEST(ConfRecord, ValueRulesAndRanges) {
  auto tz = [](const conf_global& g) { return i64{g.svc.time_zone}; };
  auto lang = [](const conf_global& g) { return i64{g.svc.language}; };
  // Names match without regard to case but are not trimmed: "PG_UTF8 " with its trailing space
  // leaves the field unset.
  auto cc = [](const conf_global& g) { return i64{g.svc.char_code}; };
  // Being equal to 1 as a number is not enough: "01" is refused where "1" is stored.
  auto comp = [](const conf_global& g) { return i64{g.svc.compress_msg}; };
  auto cto = [](const conf_global& g) { return i64{g.svc.connect_timeout}; };
  auto dto = [](const conf_global& g) { return i64{g.detect_timeout}; };
  // EP_SELECTOR and EP_SELECTION both write this field.
  auto eps = [](const conf_global& g) { return i64{g.svc.ep_selection}; };
  auto ccs = [](const conf_global& g) { return i64{g.con_cache_size}; };
  // The upper limit is 65535, and blanks around the number are accepted, unlike those after a
  // character set name.
  auto rcs = [](const conf_global& g) { return i64{g.svc.rs_cache_size}; };
  auto rws = [](const conf_global& g) { return i64{g.svc.rw_separate}; };
  auto udp = [](const conf_global& g) { return i64{g.svc.udp_mode}; };
  // This switch also takes the words true and false in either case, while "yes" leaves it at 2.
  auto qzx = [](const conf_global& g) { return i64{g.svc.login_qzx_ctrl}; };
  auto proto = [](const conf_global& g) { return i64{g.svc.protocol_type}; };
  auto sw = [](const conf_global& g) { return g.svc.switch_times; };
  auto dummy = [](const conf_global& g) { return i64{g.dummy}; };
  auto mode = [](const conf_global& g) { return i64{g.svc.login_mode}; };
  // OCI_MODE and DCI_MODE share this field, but each needs its own flag: OCI_MODE under
  // CONF_FLAG_DCI leaves it at -1.
  auto oci = [](const conf_global& g) { return i64{g.svc.oci_mode}; };
  auto bea = [](const conf_global& g) { return i64{g.svc.batch_errors_adaptive}; };
  auto idle = [](const conf_global& g) { return i64{g.udp_max_idle}; };
  auto msg = [](const conf_global& g) { return i64{g.oci_errmsg_mode}; };
  const u32 D = CONF_FLAG_DPI;
  // Some rows read the same whether the value was stored or refused, because the value equals the
  // marker: 4294967295 for the u32 fields and 2 for RW_SEPARATE. Boundary rows come in pairs where
  // possible, such as -780 refused beside -779 taken.
  std::vector<Rule> rules = {
      {"TIME_ZONE", "-780", D, tz, 0x7FFF},     {"TIME_ZONE", "-779", D, tz, -779},
      {"TIME_ZONE", "840", D, tz, 840},         {"TIME_ZONE", "841", D, tz, 0x7FFF},
      {"TIME_ZONE", "+480", 0, tz, 0x7FFF},     // needs the client flag
      {"LANGUAGE", "en", 0, lang, 1},           {"LANGUAGE", "ENG", D, lang, 0x7FFFFFFF},
      {"language", "CNT_HK", D, lang, 2},       {"LANGUAGE", "Cn", D, lang, 0},
      {"CHAR_CODE", "pg_gb18030", 0, cc, 10},   {"CHAR_CODE", "PG_SQL_ASCII", D, cc, 0x7FFFFFFF},
      {"CHAR_CODE", "PG_UTF8 ", D, cc, 0x7FFFFFFF},
      {"COMPRESS_MSG", "01", D, comp, 2},       {"COMPRESS_MSG", "1", D, comp, 1},
      {"COMPRESS_MSG", "2", D, comp, 2},        {"COMPRESS_MSG", "1", 0x20, comp, 2},
      {"CONNECT_TIMEOUT", "4294967295", D, cto, 0xFFFFFFFF},
      {"CONNECT_TIMEOUT", "4294967296", D, cto, 0xFFFFFFFF},
      {"CONNECT_TIMEOUT", "0", D, cto, 0},      {"DETECT_TIMEOUT", "4294967295", D, dto, 0xFFFFFFFF},
      {"EP_SELECTOR", "4294967295", D, eps, 0xFFFFFFFF}, {"EP_SELECTION", "3", D, eps, 3},
      {"CON_CACHE_SIZE", "0", D, ccs, 0xFFFFFFFF}, {"CON_CACHE_SIZE", "4294967295", D, ccs, 0xFFFFFFFF},
      {"CON_CACHE_SIZE", "1", D, ccs, 1},
      {"RS_CACHE_SIZE", "65536", D, rcs, -1},   {"RS_CACHE_SIZE", " 65535 ", D, rcs, 65535},
      {"RW_SEPARATE", "4", D, rws, 4},          {"RW_SEPARATE", "2", D, rws, 2},
      {"UDP_MODE", "0", D, udp, -1},            {"UDP_MODE", "2", D, udp, 2},
      {"LOGIN_QZX_CTRL", "true", D, qzx, 1},    {"LOGIN_QZX_CTRL", "0", D, qzx, 0},
      {"LOGIN_QZX_CTRL", "FALSE", D, qzx, 0},   {"LOGIN_QZX_CTRL", "yes", D, qzx, 2},
      {"PROTOCOL_TYPE", "rdma", D, proto, 3},   {"PROTOCOL_TYPE", "TCPX", D, proto, -1},
      {"SWITCH_TIMES", "0", D, sw, -1},         {"SWITCH_TIME", "9223372036854775807", D, sw, INT64_MAX},
      {"DUMMY", "y", CONF_FLAG_DUMP, dummy, 1}, {"DUMMY", "n", CONF_FLAG_DUMP, dummy, 0},
      {"DUMMY", "Y", D, dummy, 2},              {"LOGIN_PRIMARY", "4", D, mode, 4},
      {"LOGIN_MODE", "5", D, mode, -1},         {"OCI_MODE", "3", CONF_FLAG_OCI, oci, 3},
      {"OCI_MODE", "3", CONF_FLAG_DCI, oci, -1}, {"DCI_MODE", "2", CONF_FLAG_DCI, oci, 2},
      {"BATCH_ERRORS_ADAPTIVE", "1", CONF_FLAG_DCI, bea, 1}, {"BATCH_ERRORS_ADAPTIVE", "1", D, bea, -1},
      {"UDP_MAX_IDLE", "4", D, idle, -1},       {"UDP_MAX_IDLE", "60", D, idle, 60},
      {"DCI_ERRMSG_MODE", "1", CONF_FLAG_DCI, msg, 1},
  };
  for (auto& r : rules) {
    // A fresh record for each row keeps an earlier row's value from hiding a refusal.
    Record rec;
    rec.set(r.key, r.value, r.flags);
    EXPECT_EQ(r.field(rec.g), r.want) << r.key << "=(" << r.value << ") flags " << r.flags;
  }
}

TEST(ConfRecord, TextValues) {
  Record r;
  r.set("IPV6_ZID", std::string(128, 'z'), 0);
  EXPECT_EQ(std::string(r.g.svc.ipv6_zid), std::string(128, 'z'));
  r.set("IPV6_ZID", std::string(129, 'y'), 0);  // too long: the earlier text stays
  EXPECT_EQ(std::string(r.g.svc.ipv6_zid), std::string(128, 'z'));
  r.set("KEYWORDS", "LEVEL,SIZE");
  // An alias of KEYWORDS: it writes the same field and replaces the text instead of adding to it.
  r.set("primary_key", "ROWID");
  EXPECT_STREQ(r.g.svc.keywords, "ROWID");
  r.set("DPI_TRACE", "trace1");
  // One character over the limit is refused before the old text is touched; the same length for
  // LOGMNR_TRACE below leaves null instead.
  r.set("DPI_TRACE", std::string(257, 't'));
  EXPECT_STREQ(r.g.dpi_trace, "trace1");
  r.set("LOGMNR_TRACE", "m1", CONF_FLAG_LOGMNR);
  EXPECT_STREQ(r.g.logmnr_trace, "m1");
  r.set("LOGMNR_TRACE", std::string(257, 'm'), CONF_FLAG_LOGMNR);
  EXPECT_EQ(r.g.logmnr_trace, nullptr);  // the earlier text goes first
  r.set("CIPHER_PATH", "/opt/cipher", CONF_FLAG_DPI);
  EXPECT_EQ(r.g.cipher_path, nullptr);  // only the plug-in loader's flag takes it
  r.set("CIPHER_PATH", "/opt/cipher", CONF_FLAG_CIPHER);
  EXPECT_STREQ(r.g.cipher_path, "/opt/cipher");
  r.set("SSL_VERIFY", "0", CONF_FLAG_DPI);
  EXPECT_EQ(r.g.ssl_verify, 2);  // only the TLS start's flag takes it
  r.set("SSL_VERIFY", "0", CONF_FLAG_SSL_VERIFY);
  EXPECT_EQ(r.g.ssl_verify, 0);
  r.set("SSL_VERIFY", "7", CONF_FLAG_SSL_VERIFY);  // not a switch: the value stays
  EXPECT_EQ(r.g.ssl_verify, 0);
  // A direct caller may clear a heap text with the length -1.
  EXPECT_EQ(conf_set_svc_value(CONF_FLAG_DPI, &r.g.svc, "SERVER_OPTION", "x", 1), 1);
  EXPECT_EQ(conf_set_svc_value(CONF_FLAG_DPI, &r.g.svc, "SERVER_OPTION", nullptr, -1), 1);
  EXPECT_EQ(r.g.svc.server_option, nullptr);
  // Fields kept only for direct callers, and global-only keys, per setter.
  EXPECT_EQ(conf_set_svc_value(CONF_FLAG_DPI, &r.g.svc, "TCP_ACK_TIMEOUT", "50", 2), 1);
  EXPECT_EQ(r.g.svc.tcp_ack_timeout, 50);
  // The result 1 says that this setter owns the key, not that the value was stored: 101 is refused
  // and 50 stays.
  EXPECT_EQ(conf_set_svc_value(CONF_FLAG_DPI, &r.g.svc, "TCP_ACK_TIMEOUT", "101", 3), 1);
  EXPECT_EQ(r.g.svc.tcp_ack_timeout, 50);
  // The answer is 0 when the key belongs to the global record, and also, on the next call, when a
  // known key lacks its flag.
  EXPECT_EQ(conf_set_svc_value(CONF_FLAG_DPI, &r.g.svc, "DPI_TRACE", "x", 1), 0);
  EXPECT_EQ(conf_set_svc_value(0, &r.g.svc, "TIME_ZONE", "1", 1), 0);
}

TEST(ConfRecord, ReconnectErrors) {
  Record r;
  // Of the four items, "x" is skipped as no number and the second -70019 as a duplicate, which
  // leaves two codes in order of first appearance.
  r.set("RECONNECTERRORS", "-70019, x, -70028,-70019");
  ASSERT_EQ(r.g.svc.n_reconnect_errors, 2u);
  EXPECT_EQ(r.g.svc.reconnect_errors[0], -70019);
  EXPECT_EQ(r.g.svc.reconnect_errors[1], -70028);
  Record r2;
  r2.set("RECONNECTERRORS", "-70019,x");
  ASSERT_EQ(r2.g.svc.n_reconnect_errors, 1u);
  // The first two items do not fit in an i32 and are dropped. INT32_MIN and 1 to 8 join the stored
  // -70019, making ten entries.
  r2.set("RECONNECTERRORS", "2147483648,-2147483649,-2147483648,1,2,3,4,5,6,7,8");
  // Adds 9, 10 and 11 and drops the duplicate, giving 13 entries with 11 at index 12.
  r2.set("RECONNECTERRORS", "9,10,11,-70019");  // lines accumulate; the array grows past 10
  ASSERT_EQ(r2.g.svc.n_reconnect_errors, 13u);
  EXPECT_EQ(r2.g.svc.reconnect_errors[1], INT32_MIN);
  EXPECT_EQ(r2.g.svc.reconnect_errors[12], 11);
}

TEST(ConfRecord, RemapPairs) {
  Record r;
  // None of these has text on both sides of a comma; " , " fails because its sides are blank once
  // trimmed.
  for (const char* bad : {"nocomma", "a,", ",b", " , ", ""}) r.set("ADDRESS_REMAP", bad);
  EXPECT_EQ(r.g.address_remap, nullptr);  // created on the first usable pair
  r.set("ADDRESS_REMAP", " 10.0.0.1 , 192.168.0.1 ");
  r.set("ADDRESS_REMAP", "host2,h2");
  r.set("address_remap", "10.0.0.1,172.16.0.9");  // same FROM: replaced, moved to the end
  ASSERT_NE(r.g.address_remap, nullptr);
  EXPECT_EQ(r.g.address_remap->count, 2u);
  EXPECT_STREQ(r.g.address_remap->first->from, "host2");
  EXPECT_STREQ(r.g.address_remap->last->from, "10.0.0.1");
  EXPECT_STREQ(r.g.address_remap->last->to, "172.16.0.9");
  // The lookup ignores case and returns the list's own node, so the pointers can be compared.
  EXPECT_EQ(conf_rempa_obj_exist(r.g.address_remap, "HOST2"), r.g.address_remap->first);
  r.set("USER_REMAP", std::string(129, 'u') + ",v");  // a side over 128 bytes
  // The explicit length 4 keeps the leading NUL; built from the bare literal, the string would be
  // empty and would test something else.
  r.set("USER_REMAP", std::string("\0u,v", 4));      // a side that is no text
  EXPECT_EQ(r.g.user_remap, nullptr);
}

TEST(ConfRecord, IntegerText) {
  struct Case {
    const char* text;
    i32 ok;
    i64 value;
  } cases[] = {
      {" -0042\t", 1, -42}, {"+7", 1, 7}, {"000", 1, 0}, {"-", 0, 0}, {"+", 0, 0}, {"1 2", 0, 0}, {"", 0, 0},
      {"   ", 0, 0}, {"12a", 0, 0}, {"9223372036854775807", 1, INT64_MAX}, {"9223372036854775808", 0, 0},
      {"-9223372036854775808", 1, INT64_MIN}, {"-9223372036854775809", 0, 0}, {"00000000000000000000001", 1, 1},
      {"12345678901234567890", 0, 0},
  };
  // The output is compared only on success, so these cases promise nothing about it after a
  // failure.
  for (auto& c : cases) {
    i64 v = 99;
    EXPECT_EQ(conf_str2int64(c.text, static_cast<i32>(strlen(c.text)), &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::string long_text(66, '0');  // 65 characters after trimming
  long_text[0] = ' ';
  long_text[65] = '1';
  i64 v;
  // The value would be just 1, yet it is refused, so the limit counts characters and not
  // magnitude; the shorter zero-padded 1 in the table passes.
  EXPECT_EQ(conf_str2int64(long_text.c_str(), static_cast<i32>(long_text.size()), &v), 0);
  char dst[8];
  const char* s = "  abc\t ";
  // The third argument is the most characters allowed, without the terminator: "abc" fits in 3.
  // With 2 the answer is 0 and the output is emptied, and a range of blanks alone gives 2.
  EXPECT_EQ(conf_trim_str(s, s + 6, 3, dst), 1);
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(conf_trim_str(s, s + 6, 2, dst), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(conf_trim_str(s, s + 1, 3, dst), 2);
}

TEST(ConfRecord, ServicesKeepTheLaterPosition) {
  Record r;
  conf_set_global_value(2, 0, &r.g, "A", "h:1", 3);  // flags 0 take no services
  EXPECT_EQ(r.g.svcs.count, 0u);
  conf_set_global_value(2, CONF_FLAG_DPI, &r.g, "db1", "h1:5236", 7);
  conf_set_global_value(2, CONF_FLAG_DPI, &r.g, "db2", "h2:5236", 7);
  // Matches db1 despite the case, so the count stays at 2 while the entry moves to the end with
  // its new spelling and address.
  conf_set_global_value(2, CONF_FLAG_OCI, &r.g, "DB1", "h3:5236,h4:5236", 15);
  ASSERT_EQ(r.g.svcs.count, 2u);
  EXPECT_STREQ(r.g.svcs.first->name, "db2");
  EXPECT_STREQ(r.g.svcs.last->name, "DB1");
  EXPECT_STREQ(r.g.svcs.last->addr, "h3:5236,h4:5236");
  // Removing the old head must also leave the backward links right.
  EXPECT_EQ(r.g.svcs.last->prev, r.g.svcs.first);
  EXPECT_EQ(conf_get_svc_node(&r.g.svcs, "Db1"), r.g.svcs.last);
  // A null name becomes empty text, and the length 2 takes only "ab" from the address. This node
  // joins no list, so the test frees it itself.
  conf_svc_node* n = conf_svc_node_create(nullptr, "abc", 2);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->name, "");
  EXPECT_STREQ(n->addr, "ab");
  conf_svc_node_free(n);
}

}  // namespace
