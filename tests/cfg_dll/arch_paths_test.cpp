// Archive paths across a shared-storage cluster: the encoded list (bytes
// and its length), the check of a received list on one node and on two,
// lying lists, the path lists and the growing path arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arch_fixture.h"
#include "qz/arch.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/mem.h"
#include "support/temp_dir.h"

namespace {

using namespace arch_test;

// A received body built here from the layout: (path, name) entries.
std::vector<u8> body(const std::vector<std::pair<std::string, std::string>>& entries, bool names) {
  // Each text goes in as a two-byte length followed by its bytes, with no total in front, because
  // `check` takes the body alone. Without `names` the second half of each pair is ignored.
  std::vector<u8> out;
  auto text = [&](const std::string& s) {
    // Low byte first: a path of 257 characters gets the length bytes 1, 1, and "/a" gets 2, 0.
    out.push_back(static_cast<u8>(s.size()));
    out.push_back(static_cast<u8>(s.size() >> 8));
    out.insert(out.end(), s.begin(), s.end());
  };
  for (const auto& e : entries) {
    text(e.first);
    if (names) text(e.second);
  }
  return out;
}

class ArchPaths : public ArchCfg {
 protected:
  std::vector<u8> encode(i32 names) {
    // Encoding starts at offset 3 in a buffer filled with 0xEE, so a writer that ignored the
    // offset would overwrite the first byte. The returned bytes still begin with the four-byte
    // length.
    std::vector<u8> buf(3 + arch_cfg_info_len_calc(names), 0xEE);
    const u32 n = arch_cfg_info_encode(buf.data(), 3, names);
    EXPECT_EQ(n, arch_cfg_info_len_calc(names));
    EXPECT_EQ(buf[0], 0xEE);
    return std::vector<u8>(buf.begin() + 3, buf.begin() + 3 + n);
  }
  // `b` must not carry the four-byte length that `encode` returns; callers strip it first.
  i32 check(const std::vector<u8>& b, u32 node, i32 names) {
    return arch_cfg_info_decode_and_check(nullptr, b.data(), static_cast<u32>(b.size()), node, names);
  }
};

TEST_F(ArchPaths, OneNodeEncodingAndCheck) {
  ASSERT_EQ(load(dest("L", "LOCAL", "/a")), 0);
  // The leading four bytes count what follows them, not themselves: 2 length bytes plus 2 path
  // bytes give 4.
  EXPECT_EQ(encode(0), (std::vector<u8>{4, 0, 0, 0, 2, 0, '/', 'a'}));
  // With names the entry grows by 2 length bytes and the 5 of INST1, so 4 becomes 11.
  EXPECT_EQ(encode(1), (std::vector<u8>{11, 0, 0, 0, 2, 0, '/', 'a', 5, 0, 'I', 'N', 'S', 'T', '1'}));
  set_int(INI_QZX_NODE, 1);
  EXPECT_EQ(check(body({{"/a", ""}}, false), 0, 0), EC_THE_SAME_ARCHIVE_PATH_IS_NOT_ALLOWED);
  EXPECT_EQ(check(body({{"/A", ""}, {"/b", ""}}, false), 0, 0), 0);  // paths compare with case
  EXPECT_EQ(check({}, 0, 0), 0);
  // Entries past the body or longer than a node holds read nothing outside it.
  std::vector<u8> cut = body({{"/b", ""}}, false);
  // The length still says 2 but only '/' is left, so the entry runs one byte past the body.
  cut.pop_back();
  EXPECT_EQ(check(cut, 0, 0), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  // One byte cannot even hold an entry's length.
  EXPECT_EQ(check({1}, 0, 0), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  // 257 characters with a correct length: the entry lies inside the body and is refused for its
  // size alone.
  EXPECT_EQ(check(body({{"/" + std::string(256, 'p'), ""}}, false), 0, 0), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  EXPECT_EQ(check(body({{"/b", std::string(129, 'n')}}, true), 0, 1), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  set_int(INI_QZX_NODE, 2);
  EXPECT_EQ(check(body({{"/b", ""}}, false), 0, 0), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
}

TEST_F(ArchPaths, TwoNodesAgreeOnTheirPaths) {
  set_text(INI_INSTANCE_NAME, "ALPHA");
  set_int(INI_QZX_NODE, 2);
  ASSERT_EQ(load(dest("L", "LOCAL", local_ + "_alpha") +
                 dest("M", "REMOTE", "beta", "ARCH_INCOMING_PATH = " + local_ + "_beta\n")),
            0);
  const std::string a = local_ + "_alpha", b = local_ + "_beta";
  // Names match without case, since "alpha" is accepted for ALPHA, unlike paths.
  EXPECT_EQ(check(body({{b, "BETA"}, {a, "alpha"}}, true), 1, 1), 0);
  // The next three bodies each miss one thing: BETA's path, ALPHA's path, and the right name
  // beside ALPHA's path.
  EXPECT_EQ(check(body({{a, "ALPHA"}}, true), 1, 1), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  EXPECT_EQ(check(body({{b, "BETA"}}, true), 1, 1), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  EXPECT_EQ(check(body({{b, "BETA"}, {a, "GAMMA"}}, true), 1, 1), EC_REMOTE_LOCAL_ARCHIVE_PATH_IS_NOT_EQUAL);
  // The own encoding is what the other node expects to receive.
  const std::vector<u8> own = encode(1);
  // Skips the four-byte length to leave the bare body.
  EXPECT_EQ(check(std::vector<u8>(own.begin() + 4, own.end()), 1, 1), 0);

  arch_path_lst l = {};
  ASSERT_EQ(arch_cfg_get_all_remote_dest(nullptr, &l), 0);
  ASSERT_EQ(l.count, 1u);
  EXPECT_EQ(l.first->path, b);
  EXPECT_STREQ(l.first->name, "BETA");
  // The same list is filled again. A call that appended would give 3 entries with BETA's path
  // first; 2 entries starting with the local path show that it starts over.
  ASSERT_EQ(arch_cfg_get_all_local_and_remote_dest(nullptr, &l, 1, 1), 0);
  ASSERT_EQ(l.count, 2u);
  EXPECT_EQ(l.first->path, a);
  EXPECT_STREQ(l.first->name, "ALPHA");
  arch_path_lst_free(nullptr, &l);
  EXPECT_EQ(l.first, nullptr);

  u32 n = 0;
  char* arr = nullptr;
  // The paths come back in one block, each at a multiple of ARCH_PATH_ENTRY_SIZE, and the caller
  // frees the block.
  ASSERT_EQ(rarch_cfg_arch_path_get(nullptr, &n, &arr), 0);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::string(arr), a);
  EXPECT_EQ(std::string(arr + ARCH_PATH_ENTRY_SIZE), b);
  mem_free(nullptr, arr);
}

// A registry of one group: ALPHA (node 0) and BETA (node 1) listed by
// hook 39, GAMMA (node 2) by hook 36; node 3 cannot be read.
int g_nodes[4] = {0, 1, 2, 3};
// How many of its two nodes `second_kind` reports: 1 gives GAMMA alone, 2 adds node 3, whose read
// fails. It is a global, so a test that raises it must set it back.
u32 g_second_count = 1;
// Each failing hook has a code of its own, so a test can tell from the result which hook stopped
// the check.
i32 find_group(i32 kind, const char* name, void*, i32* node, void** group) {
  if (kind != 4 || std::strcmp(name, "ALPHA") != 0) return -1234;
  *node = 0;
  *group = g_nodes;
  return 0;
}
// `count` carries the room in `nodes` on entry and the number filled on return. The handles point
// into `g_nodes`, which is what `node_number` reads back.
i32 first_kind(void* group, u32* count, void** nodes, void* work) {
  if (group != g_nodes || work == nullptr || *count < 2) return -1;
  nodes[0] = &g_nodes[0];
  nodes[1] = &g_nodes[1];
  *count = 2;
  return 0;
}
i32 second_kind(void*, u32* count, void** nodes, void*) {
  nodes[0] = &g_nodes[2];
  nodes[1] = &g_nodes[3];
  *count = g_second_count;
  return 0;
}
i32 node_number(void* node, void*) { return *static_cast<int*>(node); }
// The name goes 4 bytes into the record. Refusing nodes above 2 also keeps the index inside NAMES.
// "beta" is in lower case on purpose: it still has to match the destination BETA.
i32 read_instance(i32 kind, i32 node, void* rec) {
  static const char* const NAMES[] = {"ALPHA", "beta", "GAMMA"};
  if (kind != 4 || node > 2) return -4321;
  std::strcpy(static_cast<char*>(rec) + 4, NAMES[node]);
  return 0;
}

TEST_F(ArchPaths, EveryOtherNodeNeedsARemoteDestination) {
  set_text(INI_INSTANCE_NAME, "ALPHA");
  set_int(INI_QZX_NODE, 3);
  global_cfg_hook.dcr_find_group = find_group;
  global_cfg_hook.dcr_groups = first_kind;
  global_cfg_hook.dcr_group_eps = second_kind;
  global_cfg_hook.dcr_ep_group = node_number;
  global_cfg_hook.dcr_ep_read = read_instance;
  const std::string remote_beta = dest("M", "REMOTE", "BETA", "ARCH_INCOMING_PATH = " + local_ + "_beta\n");
  const std::string remote_gamma = dest("N", "REMOTE", "gamma", "ARCH_INCOMING_PATH = " + local_ + "_gamma\n");
  ASSERT_EQ(load(dest("L", "LOCAL", local_ + "_alpha") + remote_beta), 0);
  // The error system may already be running, so the test shuts it down at the end only if it
  // started it here.
  const bool loaded = qzerr_sys_is_inited() == 1;
  if (!loaded) {
    ASSERT_EQ(qzerr_sys_init(0, 0), 0);
  }
  char text[QZERR_DESC_SIZE];
  // A value no answer would leave by chance, so the comparison below proves that the length was
  // written.
  u32 len = 99;
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, &len, text), EC_REMOTE_ARCHIVE_DOES_NOT_CONFIG_FROM_QZX);
  EXPECT_EQ(len, std::strlen(text));
  // Node 0 is this instance and BETA has its REMOTE destination, which leaves GAMMA, node 2, as
  // the one named.
  EXPECT_NE(std::strstr(text, "EP[2]"), nullptr) << text;
  // The length and text are optional: null for both gives the same code.
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), EC_REMOTE_ARCHIVE_DOES_NOT_CONFIG_FROM_QZX);
  ASSERT_EQ(load(dest("L", "LOCAL", local_ + "_alpha") + remote_beta + remote_gamma), 0);
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, &len, text), 0);
  EXPECT_EQ(len, 0u);
  if (!loaded) qzerr_sys_deinit();
  // A hook's failure is the answer; so is an unknown own instance.
  g_second_count = 2;
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), -4321);
  g_second_count = 1;
  set_text(INI_INSTANCE_NAME, "DELTA");
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), -1234);
  // Nothing to check on one node or with the distributed file system.
  ASSERT_EQ(load(dest("L", "LOCAL", local_ + "_alpha")), 0);
  // The instance is still DELTA, which `find_group` refuses, so 0 here and below means the check
  // ended before asking the hooks.
  set_int(INI_QZX_NODE, 1);
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), 0);
  set_int(INI_QZX_NODE, 3);
  set_int(INI_DFS_INI, 1);
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), 0);
  set_int(INI_DFS_INI, 0);
  // The missing hook is noticed before the group is looked up; otherwise DELTA would give -1234.
  global_cfg_hook.dcr_ep_read = nullptr;
  EXPECT_EQ(arch_cfg_remote_all_other_ep_check(nullptr, 0, nullptr, nullptr), EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION);
}

TEST_F(ArchPaths, ArraysGrowBySixteen) {
  ASSERT_EQ(load(dest("S", "SYNC", "inst2")), 0);
  // Junk in both outputs shows that a failure resets them to 0 and null, the empty state the fill
  // loop then starts from.
  u32 n = 7;
  char* arr = reinterpret_cast<char*>(1);
  EXPECT_EQ(rarch_cfg_arch_path_get(nullptr, &n, &arr), EC_ARCHIVE_LOG_NOT_EXIST);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(arr, nullptr);
  u32 cap = 0;
  std::vector<u32> caps;
  // Sixteen entries fit the first allocation; the 17th raises the capacity from 16 to 32, and the
  // entries already stored must survive the move.
  for (int i = 0; i < 17; i++) {
    ASSERT_EQ(rarch_cfg_arch_path_arr_fill(nullptr, &cap, &n, &arr, num("/p", i).c_str()), 0);
    caps.push_back(cap);
  }
  EXPECT_EQ(caps.front(), 16u);
  EXPECT_EQ(caps.back(), 32u);
  EXPECT_EQ(n, 17u);
  for (int i = 0; i < 17; i++) EXPECT_EQ(std::string(arr + i * ARCH_PATH_ENTRY_SIZE), num("/p", i));
  // The array still holds 17 entries, yet the count comes back as 1: this call starts over instead
  // of appending. For SYNC the entry is the instance name, in upper case.
  ASSERT_EQ(arch_cfg_sys_get_path_by_type(nullptr, ARCH_TYPE_SYNC, &cap, &n, &arr), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(arr, "INST2");
  mem_free(nullptr, arr);
}

}  // namespace
