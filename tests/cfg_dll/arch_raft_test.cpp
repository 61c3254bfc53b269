// Raft and learner membership: additions with their checks and limits,
// the text handed back, promotion, a new membership, removals, own
// settings, addresses and data centers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arch_fixture.h"
#include "qz/arch.h"
#include "qz/errcodes.h"
#include "support/temp_dir.h"

namespace {

using namespace arch_test;

const char* const kGlobals =
    "XMAL_IP = 1.1.1.1\nXMAL_PORT = 100\nXMAL_HB_INTERVAL = 10\nRAFT_HB_INTERVAL = 10\nRAFT_VOTE_INTERVAL = 20\n"
    "RAFT_SELF_ID = 0\n";

std::string member(const char* sect, const char* type, const char* inst, int id, const char* extra = "") {
  return dest(sect, type, inst,
              "ARCH_DEST_IP = 2.2.2." + std::to_string(id) + "\nARCH_DEST_PORT = 9\nARCH_DEST_ID = " +
                  std::to_string(id) + "\n" + extra);
}

// Packs the names at a fixed stride, zero-filled, as the membership calls take them. A name must
// be shorter than ARCH_ARR_ENTRY_SIZE to leave room for its terminator.
std::vector<char> names(std::initializer_list<const char*> list) {
  std::vector<char> out(list.size() * ARCH_ARR_ENTRY_SIZE, '\0');
  size_t i = 0;
  for (const char* n : list) std::strcpy(&out[(i++) * ARCH_ARR_ENTRY_SIZE], n);
  return out;
}

class ArchRaft : public ArchCfg {
 protected:
  // Filled with 'x' so that an empty text after a refused call was put there by the call. A `find`
  // on this string searches the whole buffer, beyond the terminator too.
  std::string text_ = std::string(ARCH_TEXT_MAX, 'x');
  char* text() { return &text_[0]; }
  i32 add(const char* inst, const char* ip, u16 port, u16 id, u32 type = ARCH_TYPE_RAFT) {
    arch_dest_cfg* out = nullptr;
    const i32 rc =
        arch_cfg_add_learner_or_raft(nullptr, inst, ip, port, id, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, type,
                                     &out, text());
    // The new destination is handed back exactly when the addition succeeds.
    EXPECT_EQ(rc == 0, out != nullptr);
    return rc;
  }
  // The current configuration as text, taken between enter and exit. Returning through `c_str()`
  // cuts the buffer at its terminator, so two results can be compared directly.
  std::string whole() {
    std::string buf(ARCH_TEXT_MAX, '\0');
    arch_cfg_sys_enter();
    EXPECT_EQ(arch_cfg_sys_write_to_rec(&buf[0]), 0);
    arch_cfg_sys_exit();
    return buf.c_str();
  }
};

TEST_F(ArchRaft, AdditionsWithChecksAndLimits) {
  ASSERT_EQ(load(kGlobals + local() + member("F", "RAFT", "INST5", 5)), 0);
  // The cases keep a pointer into this string, so it has to outlive them.
  const std::string long_ip(65, '1');
  // Each case breaks one rule and keeps the other values acceptable, so its code can be traced to
  // that rule.
  struct Case {
    const char* inst;
    const char* ip;
    u16 port;
    u16 id;
    i32 rc;
  } cases[] = {
      {"1bad", "3.3.3.3", 9, 1, EC_INVALID_ARCHIVE_CONFIG_DESTINATION},
      {"INST1", "3.3.3.3", 9, 1, EC_ARCHIVE_DESTINATION_CANNOT_BE_THE},
      {"I2", "1.1.1.1", 100, 1, EC_INVALID_INI_CONFIG_VALUE},   // the own address
      {"I2", "3.3.3.3", 9, 0, EC_INVALID_INI_CONFIG_VALUE},     // the own id
      {"I2", "2.2.2.5", 9, 1, EC_INVALID_INI_CONFIG_VALUE},     // a member's address
      {"I2", "3.3.3.3", 9, 5, EC_INVALID_INI_CONFIG_VALUE},     // a member's id
      {"INST5", "3.3.3.3", 9, 1, EC_DUPLICATE_ARCHIVE_DESTINATION},
      {"I2", long_ip.c_str(), 9, 1, EC_CAN_T_USE_SPECIAL_IP_ADDRESS},
  };
  // Taken before the refusals: none of them may leave a trace in the configuration.
  const std::string before = whole();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inst);
    EXPECT_EQ(add(c.inst, c.ip, c.port, c.id), c.rc);
    EXPECT_EQ(text_[0], '\0');
    EXPECT_EQ(whole(), before);
  }
  // The values used in the cases above, now without a conflict, are accepted.
  ASSERT_EQ(add("I2", "3.3.3.3", 9, 1), 0);
  EXPECT_EQ(text(), whole());
  EXPECT_NE(text_.find("[ARCHIVE_I2]"), std::string::npos);
  // Address and id are free, so the section name ARCHIVE_I2 is what clashes. INST5 above sits in
  // section F, which is why it met the destination check instead.
  EXPECT_EQ(add("I2", "3.3.3.4", 9, 2), EC_DUPLICATE_CONFIGURATION_NAME);
  EXPECT_EQ(arch_cfg_get_raft_cnt() & 0xFFFF, 1u);  // counts only what was read
  // Eight RAFT members at most while this instance votes.
  for (int i = 3; i <= 8; i++)
    ASSERT_EQ(add(num("I", i).c_str(), num("4.4.4.", i).c_str(), 9, static_cast<u16>(10 + i)), 0) << i;
  // INST5, I2 and I3 to I8 make 1 + 1 + 6 = 8, so I9 would be the ninth.
  EXPECT_EQ(add("I9", "4.4.4.9", 9, 19), EC_THE_NUMBER_OF_RAFT_ARCHIVE);
  // The same address and id pass as a learner, so learners do not count towards the limit.
  EXPECT_EQ(add("L9", "4.4.4.9", 9, 19, ARCH_TYPE_LEARNER), 0);

  // With this instance a learner, a ninth RAFT member is taken.
  ASSERT_EQ(load(std::string(kGlobals) + "RAFT_LEARNER = 1\n" + local()), 0);
  for (int i = 1; i <= 9; i++)
    ASSERT_EQ(add(num("I", i).c_str(), num("4.4.4.", i).c_str(), 9, static_cast<u16>(i)), 0) << i;
  EXPECT_EQ(add("I10", "4.4.4.10", 9, 10), EC_THE_NUMBER_OF_RAFT_ARCHIVE);
  // Another kind of destination forbids members.
  ASSERT_EQ(load(kGlobals + local() + dest("S", "SYNC", "inst2")), 0);
  // These arguments succeeded earlier; the SYNC destination is the only new obstacle.
  EXPECT_EQ(add("I2", "3.3.3.3", 9, 1), EC_INVALID_INI_CONFIG_VALUE);
}

TEST_F(ArchRaft, PromotionNewMembershipAndRemovals) {
  ASSERT_EQ(load(std::string(kGlobals) + "RAFT_LEARNER = 1\n" + local() + member("A", "RAFT", "A", 1) +
                 member("B", "RAFT", "B", 2) + member("C", "RAFT", "C", 3) + member("L1", "LEARNER", "L1", 4) +
                 member("L2", "LEARNER", "L2", 5)),
            0);
  EXPECT_EQ(arch_cfg_check_raft_dest_validate("L1", ARCH_TYPE_RAFT), EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3874);
  EXPECT_EQ(arch_cfg_check_raft_dest_validate("A", ARCH_TYPE_LEARNER), EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3873);
  // Type 0 asks only whether the name exists: A passes whatever its type, while Z below fails.
  EXPECT_EQ(arch_cfg_check_raft_dest_validate("A", 0), 0);
  EXPECT_EQ(arch_cfg_check_raft_dest_validate("inst1", ARCH_TYPE_LEARNER), EC_ARCHIVE_TYPE_IS_INVALID_ARCHIVE_TYPE_3874);
  EXPECT_EQ(arch_cfg_check_raft_dest_validate("Z", 0), EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST);

  // An unknown name stops the promotion; those before it stay promoted.
  const auto promote = names({"INST1", "L1", "NOPE", "L2"});
  u32 n = 99;
  u16 ids[ARCH_RAFT_ID_COUNT] = {};
  EXPECT_EQ(arch_cfg_change_learner_to_raft(4, promote.data(), text(), &n, ids), EC_THE_ARCHIVE_DESTINATION_IS_NOT_EXIST);
  // Two were promoted but one id is returned, L1's 4: the own instance changes its role without
  // being listed.
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(arch_cfg_check_self_is_learner(), 0u);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L1")->arch_type, ARCH_TYPE_RAFT);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L2")->arch_type, ARCH_TYPE_LEARNER);

  // A new membership of A, B and this instance drops C and the promoted L1.
  const auto members = names({"A", "b", "INST1"});
  ASSERT_EQ(arch_cfg_change_to_new(3, members.data(), text()), 0);
  // Counts A and B but not this instance, and is already up to date without a separate recount.
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 2u);
  EXPECT_EQ(arch_cfg_find_by_dest_low("C"), nullptr);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L1"), nullptr);
  // A new membership replaces RAFT members only; the learner L2 is left alone although it was not
  // named.
  EXPECT_NE(arch_cfg_find_by_dest_low("L2"), nullptr);
  EXPECT_EQ(text(), whole());

  EXPECT_EQ(arch_cfg_delete_learner("A", text()), 0);  // not a learner: nothing removed
  EXPECT_NE(arch_cfg_find_by_dest_low("A"), nullptr);
  EXPECT_EQ(arch_cfg_delete_learner("L2", text()), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L2"), nullptr);
  EXPECT_EQ(text_.find("[L2]"), std::string::npos);
  EXPECT_EQ(arch_cfg_delete_raft("A"), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("A"), nullptr);
  // Recounts after the single removal, from A and B down to B, before the count is read.
  arch_cfg_set_raft_cnt();
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 1u);

  // Clearing everything rewrites the file with the LOCAL destination alone.
  ASSERT_EQ(arch_delete_raft_info(), 0);
  const std::string file = read_file(dir_ + "/qzarch.ini");
  EXPECT_EQ(file.find("[B]"), std::string::npos);
  EXPECT_EQ(file.find("RAFT_SELF_ID"), std::string::npos);
  EXPECT_EQ(file.find("XMAL_IP"), std::string::npos);
  EXPECT_NE(file.find("[ARCHIVE_LOCAL1]"), std::string::npos);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
}

TEST_F(ArchRaft, OwnSettingsAddressesAndCenters) {
  ASSERT_EQ(load(kGlobals + local() + member("A", "RAFT", "A", 1, "ARCH_CENTER_ID = 2\nARCH_CENTER_COMMIT = 0\n") +
                 member("B", "LEARNER", "B", 2, "ARCH_CENTER_ID = 2\n")),
            0);
  // No destination belongs to center 5, which is an error and not an empty update.
  EXPECT_EQ(arch_cfg_update_raft_center_commit(5, 1), EC_DATA_CENTER_NOT_FOUND);
  ASSERT_EQ(arch_cfg_update_raft_center_commit(2, 1), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("A")->center_commit, 1u);
  // The commit reaches every destination of center 2, the learner included.
  EXPECT_EQ(arch_cfg_find_by_dest_low("B")->center_commit, 1u);
  EXPECT_NE(read_file(dir_ + "/qzarch.ini").find("ARCH_CENTER_COMMIT"), std::string::npos);
  u16 centers[ARCH_RAFT_ID_COUNT];
  // The fill marks slots the call leaves untouched. The array is indexed by Raft id: A has id 1
  // and center 2, so slot 1 becomes 2.
  std::fill(centers, centers + ARCH_RAFT_ID_COUNT, 0xEEEE);
  arch_cfg_get_raft_center_arr(centers);
  EXPECT_EQ(centers[1], 2);       // the committed RAFT member
  EXPECT_EQ(centers[2], 0xEEEE);  // a learner is not listed
  EXPECT_EQ(centers[0], 0xEEEE);  // the own center is not committed

  EXPECT_EQ(arch_cfg_update_raft_center_info(nullptr, "NOPE", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
            EC_INSTANCE_ARCHIVE_CONFIG_ITEM_NOT_FOUND);
  // Updating the own instance, found here in lower case, is what makes slot 0, its own id, appear
  // in the list.
  ASSERT_EQ(arch_cfg_update_raft_center_info(nullptr, "inst1", 3, 4, 1, 0xFFFFFFFFu), 0);
  arch_cfg_get_raft_center_arr(centers);
  EXPECT_EQ(centers[0], 3);
  // The writer's failure is reported, not hidden.
  ASSERT_EQ(unlink((dir_ + "/qzarch.ini").c_str()), 0);
  EXPECT_EQ(arch_cfg_update_raft_center_info(nullptr, "A", 4, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu),
            EC_CAN_NOT_ACCESS_INI_FILE);
  EXPECT_EQ(arch_cfg_update_raft_center_commit(4, 0), EC_CAN_NOT_ACCESS_INI_FILE);

  // Addresses: a member's change is stamped, the own one goes to XMAL.
  arch_dest_cfg* a = arch_cfg_find_by_dest_low("A");
  // Address and port are the ones A already has, so nothing changes and no tick is set.
  EXPECT_EQ(arch_cfg_update_raft_info("A", "2.2.2.1", 9), 0);
  EXPECT_EQ(a->addr_change_tick, 0u);
  EXPECT_EQ(arch_cfg_update_raft_info("a", "9.9.9.9", 77), 0);
  EXPECT_STREQ(a->dest_ip, "9.9.9.9");
  EXPECT_EQ(a->dest_port, 77);
  EXPECT_NE(a->addr_change_tick, 0u);
  EXPECT_EQ(arch_cfg_update_raft_info("INST1", "8.8.8.8", 88), 0);
  EXPECT_STREQ(arch_cfg_sys_get()->xmal_ip, "8.8.8.8");
  arch_cfg_sys_release();

  // Own settings that do not validate clear every Raft setting.
  EXPECT_EQ(arch_cfg_sys_update_raft_info(nullptr, 10, 15, 10, "1.1.1.1", 100, 0, 0xFFFF), EC_INVALID_INI_CONFIG_VALUE);
  const arch_cfg_sys_t* r = arch_cfg_sys_get();
  EXPECT_EQ(r->xmal_ip[0], '\0');
  EXPECT_EQ(r->raft_self_id, 0xFFFFu);
  EXPECT_EQ(r->raft_vote_interval, 0u);
  arch_cfg_sys_release();
}

}  // namespace
