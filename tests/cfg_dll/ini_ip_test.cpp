// Address allow and deny lists against a table made with Python's
// ipaddress module (tools/gen_ip_list_cases.py): code by code and entry by
// entry; a failure keeps the old slot and list; copies and allocation
// failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qz/errcodes.h"
#include "qz/ini.h"
#include "support/os_mem_refused.h"
#include "support/qzenv.h"

namespace {

// One expected list entry: the address bytes in memory order as lower-case hex, the prefix length,
// and nonzero v6 for IPv6.
struct WantEntry {
  const char* hex;
  u32 prefix;
  u32 v6;
};
// One row of the generated table. Up to 20 entries fit, and count says how many of them are meant.
struct ListCase {
  const char* text;
  i32 code;
  u32 count;
  WantEntry entries[20];
};

const ListCase kCases[] = {
#include "data/ip_list_cases.inc"
};

// Dumps an entry's address as hex. For IPv6 the address field holds a pointer to 16 bytes; for
// IPv4 the address itself sits in the low 32 bits. v4 is declared outside the branch because bytes
// still points at it in the loop.
std::string entry_hex(const ini_ip_entry* e) {
  const u8* bytes;
  u32 n = 4;
  u32 v4;
  if ((e->prefix_kind & INI_IP_ENTRY_IPV6) != 0) {
    bytes = reinterpret_cast<const u8*>(static_cast<uintptr_t>(e->address));
    n = 16;
  } else {
    v4 = static_cast<u32>(e->address);
    bytes = reinterpret_cast<const u8*>(&v4);
  }
  std::string out;
  char b[3];
  for (u32 i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", bytes[i]);
    out += b;
  }
  return out;
}

// Walks the list forward and checks the back links on the way. For an empty list the loop is
// skipped, and head and tail must both be null.
void expect_list(const ini_ip_lst& l, const ListCase& c) {
  ASSERT_EQ(l.count, c.count);
  const ini_ip_entry* prev = nullptr;
  const ini_ip_entry* e = l.head;
  for (u32 i = 0; i < c.count; i++, prev = e, e = e->next) {
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->prev, prev);
    EXPECT_EQ(entry_hex(e), c.entries[i].hex) << i;
    // The low byte of prefix_kind is the prefix length; the IPv6 mark is a separate bit of the
    // same field.
    EXPECT_EQ(e->prefix_kind & 0xFFu, c.entries[i].prefix) << i;
    EXPECT_EQ((e->prefix_kind & INI_IP_ENTRY_IPV6) != 0, c.entries[i].v6 != 0) << i;
  }
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(l.tail, prev);
}

}  // namespace

TEST(IniIpList, AgainstThePythonTable) {
  qzenv env = qz_test::make_env();
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.text);
    char slot[257];
    // The slot and the list start with different contents, so a failing call that touched either
    // one shows.
    std::strcpy(slot, "9.9.9.9");
    ini_ip_lst list = {0, nullptr, nullptr};
    // With a null slot the call builds the list and stores no text.
    ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "9.9.9.9,fe80::/10", nullptr, &list), 0);
    const ini_ip_entry* old_head = list.head;
    const i32 rc = ini_invited_excluded_ip_validate(&env, c.text, slot, &list);
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(ini_invited_excluded_ip_validate(&env, c.text, nullptr, nullptr), c.code);  // pure validation
    if (rc == 0) {
      EXPECT_STREQ(slot, c.text);
      expect_list(list, c);
      // A copy reads back the same list, in new entries.
      ini_ip_lst copy = {0, nullptr, nullptr};
      ASSERT_EQ(ini_ip_lst_copy(&env, &list, &copy), 0);
      expect_list(copy, c);
      // Two empty lists both have a null head, so distinct entries can be asked for only when
      // there are some.
      if (c.count != 0) {
        EXPECT_NE(copy.head, list.head);
      }
      ini_ip_lst_destroy(&copy);
    } else {
      EXPECT_STREQ(slot, "9.9.9.9");
      EXPECT_EQ(list.count, 2u);
      EXPECT_EQ(list.head, old_head);
    }
    ini_ip_lst_destroy(&list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.head, nullptr);
  }
}

TEST(IniIpList, EmptyTextSplitAndAllocationFailures) {
  qzenv env = qz_test::make_env();
  char slot[257] = "1.2.3.4";
  ini_ip_lst list = {0, nullptr, nullptr};
  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "1.2.3.4,::1", slot, &list), 0);
  // Empty text is valid and clears the slot and the list.
  EXPECT_EQ(ini_invited_excluded_ip_validate(&env, "", slot, &list), 0);
  EXPECT_STREQ(slot, "");
  EXPECT_EQ(list.count, 0u);

  char addr[64], prefix[64];
  const char entry[] = "  010.001.000.001/8  tail";
  EXPECT_EQ(ini_ip_cidr_split(&env, entry, 20, addr, prefix), 0);
  EXPECT_STREQ(addr, "10.1.0.1");
  EXPECT_STREQ(prefix, "8");
  EXPECT_EQ(ini_ip_cidr_split(&env, " /8", 3, addr, prefix), EC_CAN_T_USE_SPECIAL_IP_ADDRESS);

  ASSERT_EQ(ini_invited_excluded_ip_validate(&env, "1.2.3.4,fe80::/10", slot, &list), 0);
  {
    // Allocations are refused until the end of this block. "::1" is valid text, so the error is
    // purely one of memory, and the old slot and list must outlast it.
    mem_test::OsMemRefused refused;
    ini_ip_lst copy = {0, nullptr, nullptr};
    EXPECT_EQ(ini_ip_lst_copy(&env, &list, &copy), EC_OUT_OF_MEMORY);
    EXPECT_EQ(copy.count, 0u);
    EXPECT_EQ(ini_invited_excluded_ip_validate(&env, "::1", slot, &list), EC_OUT_OF_MEMORY);
  }
  EXPECT_STREQ(slot, "1.2.3.4,fe80::/10");
  EXPECT_EQ(list.count, 2u);
  ini_ip_lst_destroy(&list);
  // A null list is accepted.
  ini_ip_lst_destroy(nullptr);
}
