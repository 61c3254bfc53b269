// Checks of texts that name network endpoints (dotted IPv4 addresses,
// domain names, e-mail addresses, same-subnet test), the first local IPv4
// address, and the password policy.
#pragma once

#include "os/os_types.h"

#define EC_PWD_SAME_AS_LOGIN (-2160)  // "Password must be different from login name"
#define EC_PWD_LENGTH_INVALID (-2504)  // "Password length invalid"
#define EC_PWD_COMPLEXITY (-2502)      // "Password not accord with complexity rule"

#define PWD_POLICY_NOT_USER 1
#define PWD_POLICY_MIN_LEN 2
#define PWD_POLICY_MIXED_CASE 4
#define PWD_POLICY_DIGIT 8
#define PWD_POLICY_SPECIAL 16
#define PWD_MAX_LEN 48

#define UTL_IP_TEXT_SIZE 64

// "localhost" (any case) or a dotted IPv4 address.
QZ_API i32 utl_ip_is_valid(const char* text);
// Loose host/domain rule; NULL or empty is acceptable.
QZ_API i32 utl_is_valid_domain_name(const char* text);
// Strict domain rule: labels of at most 63, a last label of letters only.
QZ_API i32 utl_check_domain(const char* text);
QZ_API i32 utl_check_email(const char* text);
QZ_API i32 utl_is_same_subnet(const char* addr1, const char* addr2);
// "127.0.0.1", or the first IPv4 address of the host's own name, into out
// of UTL_IP_TEXT_SIZE bytes; returns out.
QZ_API char* ip_get_first_local_ip(char* out);
// Writes an empty text into out of `size` bytes.
QZ_API void utl_get_ip(const char* unused, char* out, u32 size);

// 0 or the first broken rule's code for a policy bit set.
QZ_API i32 passwd_policy_check(const char* user, const char* pwd, u32 policy, u32 min_len);
QZ_API i32 passwd_policy_check_for_zb(const char* pwd);
// 1 for the policies 15 and 31.
QZ_API i32 qz_check_passwd_policy(u32 policy);
