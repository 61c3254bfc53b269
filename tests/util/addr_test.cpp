// Address, domain, e-mail and password-policy checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "util/utl_addr.h"

// Runs tables of texts through the address, domain, e-mail and password checks and compares each
// return value with the one stored in the row. The address and domain checks answer 1 for an
// accepted text and 0 for a refused one, while the two password checks answer 0 for accepted and
// an EC_ code for refused. The loops use EXPECT_EQ and print the text, so one bad row does not
// hide the rows after it. Null and empty inputs are part of the contract, and their answers differ
// from check to check.
TEST(AddressChecks, DottedIpv4) {
  struct {
    const char* t;
    i32 want;
  } cases[] = {
      {"localhost", 1}, {"LOCALHOST", 1}, {"1.2.3.4", 1},     {"255.255.255.255", 1}, {"0.0.0.0", 1},
      {"10.0.01.1", 0}, {"256.1.1.1", 0}, {"1.2.3", 0},        {"1.2.3.4.5", 0},       {".1.2.3.4", 0},
      {"1..2.3.4", 0},  {"1.2.3.4a", 0},  {"1234.1.1.1", 0},   {"1.2.3.-4", 0},        {"1.2.3", 0},
      {"1.2.3.4.", 0},  {"local", 0},     {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utl_ip_is_valid(c.t), c.want) << c.t;
  EXPECT_EQ(utl_ip_is_valid(nullptr), 0);
}

// The strict check limits a label to 63 characters: ok63 has a label of 63 and passes both checks,
// bad64 passes the loose one alone. The strict one also refuses underscores, double hyphens, a
// final dot and a last label that is one letter long or holds a digit.
TEST(AddressChecks, DomainsLooseAndStrict) {
  std::string l63(63, 'a'), l64(64, 'a');
  std::string ok63 = l63 + ".bc", bad64 = l64 + ".bc";
  std::string long129 = std::string(125, 'a') + ".bcd";
  struct {
    const char* t;
    i32 loose, strict;
  } cases[] = {
      {"a.bc", 1, 1},    {"a.b", 1, 0},       {"a.b1", 1, 0},     {"a-.bc", 1, 0},    {"a.-bc", 0, 0},
      {"a..bc", 0, 0},   {"-a.bc", 0, 0},     {".a.bc", 0, 0},    {"a.bc.", 1, 0},    {"a.bc-", 1, 0},
      {"a--b.cd", 1, 0}, {"a-b.cd", 1, 1},    {"a_b.cd", 1, 0},   {"host", 1, 0},     {"a b.cd", 0, 0},
      {ok63.c_str(), 1, 1}, {bad64.c_str(), 1, 0}, {long129.c_str(), 1, 0}, {"x.y.example.org", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utl_is_valid_domain_name(c.t), c.loose) << c.t;
    EXPECT_EQ(utl_check_domain(c.t), c.strict) << c.t;
  }
  // The loose check accepts null and empty names, so a caller that needs a name has to test for
  // that itself. The strict check refuses the empty name.
  EXPECT_EQ(utl_is_valid_domain_name(nullptr), 1);
  EXPECT_EQ(utl_is_valid_domain_name(""), 1);
  EXPECT_EQ(utl_check_domain(""), 0);
}

TEST(AddressChecks, Email) {
  struct {
    const char* t;
    i32 want;
  } cases[] = {
      {"user@example.com", 1}, {"a+b%c_d.e-f@mail.example.org", 1}, {"a@b@example.com", 0},
      {"us!er@example.com", 0}, {"@example.com", 0},                 {"user@", 0},
      {"user@example.c", 0},    {"user@localhost", 0},               {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utl_check_email(c.t), c.want) << c.t;
  // 120 letters plus the 7 characters of "@ab.com" make 127, which passes. The two letters
  // inserted below make 129, which fails.
  std::string long_mail = std::string(120, 'u') + "@ab.com";  // 127 characters
  EXPECT_EQ(utl_check_email(long_mail.c_str()), 1);
  long_mail.insert(0, "uu");
  EXPECT_EQ(utl_check_email(long_mail.c_str()), 0);
}

TEST(AddressChecks, SubnetAndLocalAddress) {
  EXPECT_EQ(utl_is_same_subnet("192.168.1.10", "192.168.1.99"), 1);
  EXPECT_EQ(utl_is_same_subnet("192.168.1.10", "192.168.2.10"), 0);
  EXPECT_EQ(utl_is_same_subnet("Host.A", "host.b"), 1);
  EXPECT_EQ(utl_is_same_subnet(".x", "anything"), 1);
  EXPECT_EQ(utl_is_same_subnet("nodot", "nodot"), 0);
  EXPECT_EQ(utl_is_same_subnet("10.0.0.1", "10.0"), 0);

  // The address depends on the machine, so the test checks its form: inet_pton returns 1 for
  // dotted IPv4 text.
  char ip[UTL_IP_TEXT_SIZE];
  EXPECT_EQ(ip_get_first_local_ip(ip), ip);
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, ip, &a), 1) << ip;

  // The buffer starts as "keep", so an empty result shows that the call cleared it.
  char out[8] = "keep";
  utl_get_ip(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

// The policy is a set of bits. Bit 1 compares the password with the user name ignoring case, bit 2
// applies min_len, and 4 with 8 refuses both "abc123" and "Abc" but takes "Abc1". With 16, a text
// whose sole mark is a double quote or a blank fails, while "~" or "`" passes. The limit of 48
// characters holds even for policy 0. A null password passes policy 0 but is too short for a
// minimum of 1.
TEST(PasswordPolicy, RulesInOrder) {
  std::string p48(48, 'a'), p49(49, 'a');
  struct {
    const char* user;
    const char* pwd;
    u32 policy, min_len;
    i32 want;
  } cases[] = {
      {"u", p48.c_str(), 0, 0, 0},
      {"u", p49.c_str(), 0, 0, EC_PASSWORD_LENGTH_INVALID},
      {"u", nullptr, 0, 0, 0},
      {"Scott", "sCOTT", 1, 0, EC_PASSWORD_MUST_BE_DIFFERENT_FROM_LOGIN},
      {nullptr, "scott", 1, 0, 0},
      {"u", "short", 2, 9, EC_PASSWORD_LENGTH_INVALID},
      {"u", "longenough", 2, 9, 0},
      {"u", "abc123", 4 | 8, 0, EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"u", "Abc", 4 | 8, 0, EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"u", "Abc1", 4 | 8, 0, 0},
      {"u", "Abc1\"", 16, 0, EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"u", "Abc 1", 16, 0, EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"u", "Abc1~", 16, 0, 0},
      {"u", "a`", 16, 0, 0},
      {"abc", "ABC", 31, 10, EC_PASSWORD_MUST_BE_DIFFERENT_FROM_LOGIN},  // the user-name rule is tested first
      {"u", nullptr, 2, 1, EC_PASSWORD_LENGTH_INVALID},
  };
  for (const auto& c : cases)
    EXPECT_EQ(passwd_policy_check(c.user, c.pwd, c.policy, c.min_len), c.want)
        << (c.pwd ? c.pwd : "(null)") << " policy " << c.policy;
}

// The fixed rule wants at least 12 characters and a mix of two kinds among letters, digits and
// marks. Length is tested first: eleven letters break both rules and give the length code.
TEST(PasswordPolicy, FixedRuleAndPolicyValues) {
  struct {
    const char* pwd;
    i32 want;
  } cases[] = {
      {"abcdefghijk", EC_PASSWORD_LENGTH_INVALID},
      {"abcdefghijkl", EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"abcdefghij12", 0},
      {"123456789012", EC_PASSWORD_NOT_ACCORD_WITH_COMPLEXITY_RULE},
      {"12345678901!", 0},
      {"!!!!!!!!!!!a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(passwd_policy_check_for_zb(c.pwd), c.want) << c.pwd;
  EXPECT_EQ(passwd_policy_check_for_zb(std::string(49, 'a').c_str()), EC_PASSWORD_LENGTH_INVALID);
  EXPECT_EQ(passwd_policy_check_for_zb(nullptr), EC_PASSWORD_LENGTH_INVALID);

  // Of the values 0 to 63, 15 (1+2+4+8) and 31 (15+16) are accepted, so the four low bits go
  // together and 16 is optional.
  for (u32 p = 0; p < 64; ++p) EXPECT_EQ(qz_check_passwd_policy(p), (p == 15 || p == 31) ? 1 : 0) << p;
}
