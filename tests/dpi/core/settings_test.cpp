// The settings record filled from the client service file at start: every
// key of the settings table, the values the reader refuses, keyword lists,
// reconnect errors, SSL users, per-service lists and the re-read of a
// changed file at the next service resolution.
#include <sys/time.h>

#include <cstring>

#include "dpi/core_restart.h"
#include "dpi/con/dpi_addr.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_init.h"

namespace {

// Passes the word with its length and accepts only a result of exactly 1. The case of the word
// does not matter to the lookup: the tests find both "A" and "bb" in a list written in lower case.
bool keyword(hash_table* h, const char* w) { return dpi_mdl_key_word_exists(h, w, static_cast<u32>(std::strlen(w))) == 1; }

// The library-wide list is the entry without a service name. Only the head of the chain is looked
// at, so the result is null when there is no entry or when a service's own list comes first.
hash_table* library_keywords() {
  dpi_kw_ent* e = dpi_mdl_get()->kw_first;
  return e != nullptr && e->name == nullptr ? e->hash : nullptr;
}

}  // namespace

TEST(Settings, EveryKeyOfTheTableReachesItsSetting) {
  restart_with_file lib(
      "LANGUAGE=(CNT_HK)\nCHAR_CODE=(PG_UTF8)\nTIME_ZONE=(-779)\nCOMPRESS_MSG=(0)\nSWITCH_TIMES=(3)\n"
      "SWITCH_INTERVAL=(50)\nEP_SELECTOR=(2)\nAUTO_RECONNECT=(1)\nDEC2DOUB=(1)\nCHAR_CHK=(0)\nLOGIN_MODE=(1)\n"
      "LOGIN_ENCRYPT=(0)\nUSER_ENCRYPT=(0)\nRW_SEPARATE=(4)\nRW_PERCENT=(60)\nUDP_MODE=(1)\nPROTOCOL_TYPE=(UDP)\n"
      "UDP_TRACE_MODE=(1)\nCONNECT_TIMEOUT=(1234)\nIPV6_ZID_FLAG=(0)\nLOGIN_CERTIFICATE=(/x/c.pem)\n"
      "SHAKE_CRYPTO=(eng)\nLOGIN_QZX_CTRL=(TRUE)\nMSG_VALIDATE=(0)\nPREPARE_OPTIMIZE=(1)\nVARCHAR_MAXSZ_DESC=(100)\n"
      "C2P_REBUILD_MODE=(1)\nUKEY_LOGIN=(1)\nTLS=(1)\nSERVER_OPTION=(K1=v1)\nUSE_CON_POOL=(1)\nUDP_MAX_IDLE=(30)\n"
      "UDP_BTU_COUNT=(16)\nWALLET_LOCATION=(/w)\nDPI_TCP_DETECT=(0)\nFNUM2CHAR_MODE=(2)\nDETECT_TIMEOUT=(9)\n");
  // Both values are held as i64 so that getters of different widths and signs fit one table, and
  // the key is printed with a mismatch to show which setting failed.
  struct row {
    const char* key;
    i64 got, want;
  } rows[] = {
      {"LANGUAGE", dpi_mdl_get_langid(), 2},
      {"CHAR_CODE", dpi_mdl_get_local_coding(), 1},
      {"TIME_ZONE", dpi_mdl_get_tz(), -779},
      {"COMPRESS_MSG", dpi_mdl_get_compress_msg(), 0},
      {"SWITCH_TIMES", dpi_mdl_get_switch_time(), 3},
      {"SWITCH_INTERVAL", dpi_mdl_get_switch_intv(), 50},
      {"EP_SELECTOR", dpi_mdl_get_ep_selection(), 2},
      {"AUTO_RECONNECT", dpi_mdl_get_auto_reconnect(), 1},
      {"DEC2DOUB", dpi_mdl_get_dec2doub(), 1},
      {"CHAR_CHK", dpi_mdl_get_chr_chk(), 0},
      {"LOGIN_MODE", dpi_mdl_get_login_mode(), 1},
      {"LOGIN_ENCRYPT", dpi_mdl_get_login_encrypt(), 0},
      {"USER_ENCRYPT", dpi_mdl_get_user_encrypt(), 0},
      {"RW_SEPARATE", dpi_mdl_get_rw_sep(), 4},
      {"RW_PERCENT", dpi_mdl_get_rw_sep_percent(), 60},
      {"UDP_MODE", dpi_mdl_get_enable_udp(), 1},
      {"PROTOCOL_TYPE", dpi_mdl_get_inet_type(), 1},
      {"UDP_TRACE_MODE", dpi_mdl_get_udp_trace_mode(), 1},
      {"CONNECT_TIMEOUT", dpi_mdl_get_connect_timeout(), 1234},
      {"IPV6_ZID_FLAG", dpi_mdl_get_ipv6_zid_flag(), 0},
      {"LOGIN_QZX_CTRL", dpi_mdl_get_login_qzx_ctrl(), 1},
      {"MSG_VALIDATE", dpi_mdl_get_msg_chk(), 0},
      {"PREPARE_OPTIMIZE", dpi_mdl_get_prepare_opt(), 1},
      {"VARCHAR_MAXSZ_DESC", dpi_mdl_get_vchr_mxsz_desc(), 100},
      {"C2P_REBUILD_MODE", dpi_mdl_get_c2p_rebuild_mode(), 1},
      {"UKEY_LOGIN", dpi_mdl_get_ukey_login(), 1},
      {"TLS", dpi_mdl_get_tls(), 1},
      {"USE_CON_POOL (never pools)", dpi_mdl_get_use_sess_pool(), 0},
      {"USE_CON_POOL cache limit", dpi_mdl_get_sess_cache_num(), 20},
      {"UDP_MAX_IDLE", dpi_mdl_get_udp_max_idle(), 30},
      {"UDP_BTU_COUNT", dpi_mdl_get_udp_btu_count(), 16},
      {"DPI_TCP_DETECT", dpi_mdl_get_tcp_detect(), 0},
      {"FNUM2CHAR_MODE", dpi_mdl_get_fnum2char_mode(), 2},
      {"DETECT_TIMEOUT", dpi_mdl_get_detect_timeout(), 9},
      {"TCP_ACK_TIMEOUT (no service section)", dpi_mdl_get_tcp_ack_timeout(), 0},
  };
  for (const row& r : rows) EXPECT_EQ(r.got, r.want) << r.key;
  EXPECT_STREQ(dpi_mdl_get_login_cert(), "/x/c.pem");
  EXPECT_STREQ(dpi_mdl_get_shake_crypto(), "eng");
  EXPECT_STREQ(dpi_mdl_get_server_option(), "K1=v1");
  // Room for 256 characters and the terminator; the getter is given no size, so the buffer has to
  // be large enough beforehand.
  char wallet[257];
  dpi_mdl_get_wallet_dir(wallet);
  EXPECT_STREQ(wallet, "/w");
}

TEST(Settings, ValuesOutsideTheAcceptedSetLeaveTheDefaults) {
  // Each value is refused on its own and its default stays: 101 is past a full percentage, and 841
  // is refused as a time zone where -779 is taken by the test above. TCP_ACK_TIMEOUT stands here
  // outside any service section, so it stays 0.
  restart_with_file lib("TIME_ZONE=(841)\nCOMPRESS_MSG=(10)\nLOGIN_MODE=(5)\nRW_PERCENT=(101)\nTCP_ACK_TIMEOUT=(5)\n");
  EXPECT_EQ(dpi_mdl_get_tz(), utl_get_local_tz());
  // The default depends on the libraries found at start: with function id 255 no compression was
  // chosen and the switch is 0, otherwise it is 1. The refused 10 must not alter either outcome.
  EXPECT_EQ(dpi_mdl_get_compress_msg(), dpi_mdl_get_msgcpr_fun_id() == 255 ? 0 : 1);
  EXPECT_EQ(dpi_mdl_get_login_mode(), 4);
  EXPECT_EQ(dpi_mdl_get_rw_sep_percent(), 25);
  EXPECT_EQ(dpi_mdl_get_tcp_ack_timeout(), 0);
}

TEST(Settings, KeywordListsTrimUpperCaseAndDropEmptyAndLongWords) {
  // Five items go in: "a", "bb" with blanks around it, an empty one between two commas, one of 33
  // characters and one of 32. The last two sit on either side of the length limit, so three words
  // remain.
  restart_with_file lib("KEYWORDS=(a, bb ,,aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa,cccccccccccccccccccccccccccccccc)\n");
  hash_table* h = library_keywords();
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(keyword(h, "A"));
  EXPECT_TRUE(keyword(h, "bb"));
  EXPECT_FALSE(keyword(h, ""));
  EXPECT_FALSE(keyword(h, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));  // 33 characters
  EXPECT_TRUE(keyword(h, "cccccccccccccccccccccccccccccccc"));    // 32 characters
}

TEST(Settings, ReconnectErrorsKeepOneOfEachNegativeCode) {
  // Of the three items the second -6001 is a duplicate and 5 is not negative, which leaves one
  // code.
  restart_with_file lib("RECONNECTERRORS=(-6001,-6001,5)\n");
  i32* codes = nullptr;
  u32 n = 0;
  dpi_mdl_get_reconnect_errors(&codes, &n);
  // This has to stop the test on a wrong count, because codes starts as null and is read on the
  // next line.
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(codes[0], -6001);
}

TEST(Settings, SslConfigKeepsTheCompleteGroups) {
  // The group of u2 has an empty SSL_PWD and still counts as complete, while the group of u3 has
  // no SSL_PWD at all and is dropped. That makes two groups out of three.
  restart_with_file lib(
      "SSL_CONFIG=((USER=(u1)SSL_PATH=(/p1)SSL_PWD=(w1))(USER=(U2)SSL_PATH=(/p2)SSL_PWD=())"
      "(USER=(u3)SSL_PATH=(/p3)))\n");
  EXPECT_EQ(dpi_mdl_get()->ssl_count, 2u);
  char pwd[129], path[257];
  // The file spells this user "U2", so finding "u2" also shows that user names are matched without
  // regard to case.
  ASSERT_EQ(dpi_mdl_get_ssl_user("u2", pwd, path), 1);
  EXPECT_STREQ(path, "/p2");
  EXPECT_STREQ(pwd, "");
  EXPECT_EQ(dpi_mdl_get_ssl_user("u3", pwd, path), 0);
}

TEST(Settings, AServiceWithoutKeywordsUsesTheLibraryWideList) {
  // Both services have an address, but only S1 has a section with keywords of its own; S2 has to
  // fall back on kw0.
  restart_with_file lib("KEYWORDS=(kw0)\nS1=(127.0.0.1:1)\nS2=(127.0.0.1:2)\n[S1]\nKEYWORDS=(kw1)\n");
  // The connection is never logged in. Zeroed memory, the defaults and a service name are all the
  // keyword lookup needs here, and dpi_con_deinit must run before the memory is freed.
  auto* con = static_cast<dpi_con*>(std::calloc(1, sizeof(dpi_con)));
  dpi_con_init_defaults(con);
  hash_table* h = nullptr;
  std::strcpy(con->svr_lst.name, "s1");
  ASSERT_EQ(dpi_mdl_get_enable_keyword_replace(con, &h), 1);
  EXPECT_TRUE(keyword(h, "KW1"));
  // A service's own list replaces the library-wide one and is not merged with it, so kw0 is not
  // found through S1.
  EXPECT_FALSE(keyword(h, "KW0"));
  std::strcpy(con->svr_lst.name, "S2");
  ASSERT_EQ(dpi_mdl_get_enable_keyword_replace(con, &h), 1);
  EXPECT_TRUE(keyword(h, "KW0"));
  dpi_con_deinit(con);
  std::free(con);
}

TEST(Settings, AChangedFileIsReadAgainAtTheNextResolutionKeepingKeywordLists) {
  restart_with_file lib("S1=(127.0.0.1:1)\n[S1]\nKEYWORDS=(old)\n");
  // Resolves a service name and gives back the port of its first address, or 0 when it has none.
  // Each call is a point at which a changed service file can be noticed.
  auto resolve = [](const char* name) {
    dpi_svr_lst lst;
    dpi_init_con_svc(&lst);
    conf_svc_node* node = nullptr;
    EXPECT_EQ(dpi_resolve_svc_name(&lst, name, 5236, &node, 0), 70000);
    // The resolution returns with refresh_lock held for reading, so the caller has to release it;
    // a lock left held would stand in the way of the re-read at the next call.
    dpi_rw_unlock_r(&dpi_mdl_get()->refresh_lock);
    // The port is copied out before dpi_reset_con_svc clears the list it comes from.
    const u16 port = lst.count != 0 ? lst.addrs[0].port : 0;
    dpi_reset_con_svc(&lst);
    return port;
  };
  EXPECT_EQ(resolve("S1"), 1);
  write_file(lib.file(), "S1=(127.0.0.1:2)\n[S1]\nKEYWORDS=(new)\n");
  struct timeval later[2];
  gettimeofday(&later[0], nullptr);
  // The file time is moved ten seconds ahead so that the rewrite shows as a change even when both
  // writes fall within the same clock step.
  later[0].tv_sec += 10;
  // utimes takes the access time first and the modification time second, so both are set to the
  // later value.
  later[1] = later[0];
  ASSERT_EQ(utimes(lib.file().c_str(), later), 0);
  // Port 2 proves that the new file was read, so the old keywords found below were kept on purpose
  // and are not a sign of a missed re-read.
  EXPECT_EQ(resolve("S1"), 2);
  // S1's list is the only one in either file, so it is the head of the chain.
  dpi_kw_ent* e = dpi_mdl_get()->kw_first;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(keyword(e->hash, "OLD"));
  EXPECT_FALSE(keyword(e->hash, "NEW"));
}
