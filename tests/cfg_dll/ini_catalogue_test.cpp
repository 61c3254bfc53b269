// The parameter catalogue: row counts per column, look-ups by name, value
// types against the line templates, slots and aliases, constant defaults,
// class names, the small tables and the MPP check message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"

namespace {

// Checks the parameter table qzini_alter_array_1 and the small tables beside it, partly through
// the accessors and partly on the rows themselves. Rows are addressed by their literal position,
// so a row inserted or moved shifts the numbers used in these tests. The first tests cover the
// table as data, the middle ones tie each row to its slot in the current, file and default
// records, and the last ones cover the small tables and the packed check message. Tests that write
// a parameter or a flag first declare an IniGuard.
u32 count_rows(bool (*pred)(const ini_para_desc&)) {
  u32 n = 0;
  for (const ini_para_desc& r : qzini_alter_array_1) n += pred(r) ? 1 : 0;
  return n;
}

// Gives the byte distance from the start of the record. The result is unsigned, so a slot lying
// before the record becomes a huge number and fails the comparison instead of passing as a small
// negative one.
size_t slot_offset(const void* slot, const ini_info& rec) {
  return static_cast<size_t>(static_cast<const u8*>(slot) - reinterpret_cast<const u8*>(&rec));
}

}  // namespace

TEST(IniCatalogue, ColumnCounts) {
  // The loops in these tests repeat 1144 as a literal, so a change in the number of rows has to be
  // carried into them too.
  EXPECT_EQ(ini_get_para_num(), 1144u);
  EXPECT_EQ(ini_get_qzini_count(), 1144u);
  EXPECT_EQ(count_rows([](const ini_para_desc& r) { return (r.item_flags & INI_ITEM_OBSOLETE) != 0; }), 46u);
  EXPECT_EQ(count_rows([](const ini_para_desc& r) { return (r.item_flags & INI_ITEM_HIDDEN) != 0; }), 182u);
  // sync_flags is compared as a whole value, while item_flags is tested bit by bit.
  EXPECT_EQ(count_rows([](const ini_para_desc& r) { return r.sync_flags == 3; }), 879u);
  // Only kinds 0, 1, 2 and 4 occur.
  EXPECT_EQ(count_rows([](const ini_para_desc& r) { return r.kind == 3 || r.kind > 4; }), 0u);
  // No row starts out local. The bit is set at run time by ini_item_set_local.
  EXPECT_EQ(count_rows([](const ini_para_desc& r) { return (r.item_flags & INI_ITEM_LOCAL) != 0; }), 0u);
  u32 doubles = 0, texts = 0;
  for (u32 i = 0; i < 1144; ++i) {
    doubles += ini_para_is_double(i);
    texts += ini_para_is_string(i);
    // The three predicates split the rows without gap or overlap. With 12 doubles and 68 texts,
    // 1144 - 80 = 1064 rows are integers.
    EXPECT_EQ(ini_para_is_integer(i) + ini_para_is_double(i) + ini_para_is_string(i), 1) << i;
  }
  EXPECT_EQ(doubles, 12u);
  EXPECT_EQ(texts, 68u);
}

TEST(IniCatalogue, LookUpByName) {
  // Case is ignored, but the rest of the name must match exactly: a trailing blank is not trimmed.
  // Failure is -1 because 0 is a valid row.
  EXPECT_EQ(ini_get_qzini_array_index("port_num"), 294);
  EXPECT_EQ(ini_get_qzini_array_index("PORT_NUM"), 294);
  EXPECT_EQ(ini_get_qzini_array_index("PORT_NUM "), -1);
  EXPECT_EQ(ini_get_qzini_array_index("NO_SUCH_PARAMETER"), -1);
  EXPECT_EQ(ini_get_qzini_array_index(nullptr), -1);
  EXPECT_EQ(ini_get_qzini_array_index(""), -1);
  EXPECT_EQ(ini_get_qzini_array_index("no_use_2"), 1143);
  // Every name finds its own row.
  for (u32 i = 0; i < 1144; ++i) EXPECT_EQ(ini_get_qzini_array_index(ini_get_para_name(i)), static_cast<i32>(i));
  EXPECT_EQ(ini_para_is_integer_from_name("dpc_mode"), 1);
  // UNDO_RETENTION exists but is a double, so the integer query gives 0. An unknown name gives 0
  // as well, so the answer alone does not tell the two apart.
  EXPECT_EQ(ini_para_is_integer_from_name("UNDO_RETENTION"), 0);
  EXPECT_EQ(ini_para_is_double_from_name("undo_retention"), 1);
  EXPECT_EQ(ini_para_is_double_from_name("nope"), 0);
}

TEST(IniCatalogue, TelledRowsKeepTheirColumns) {
  // The minimum is signed and the maximum unsigned because the table needs both: TIME_ZONE starts
  // at -780, and LARGE_OBJECT_THRESHOLD ends at 4294967294, which does not fit a signed 32-bit
  // value.
  struct Case {
    u32 index;
    const char* name;
    u8 kind, cls, item, sync;
    u32 infile;
    i32 min;
    u32 max;
  };
  const Case cases[] = {
      {2, "CTL_BAK_NUM", 2, 0, 0, 3, 1, 1, 100},
      {43, "MAIL_BUF_SIZE", 2, 2, 2, 3, 0, 0, 500000},
      {67, "COLDATA_POOL_SIZE", 1, 2, 1, 3, 0, 0, 0},
      {236, "SEL_RATE_EQU", 4, 5, 2, 3, 0, 0, 1},
      {294, "PORT_NUM", 1, 9, 0, 0, 1, 1024, 65534},
      {463, "PWD_POLICY", 2, 30, 0, 3, 0, 15, 31},
      {650, "TIME_ZONE", 0, 28, 0, 0, 0, -780, 780},
      {658, "QZX_NODE", 0, 27, 2, 0, 0, 2, 16},
      {720, "DPC_MODE", 0, 28, 0, 0, 0, 0, 4},
      {1106, "DPC_SWITCH_FLAG", 0, 28, 1, 0, 0, 0, 4},
      {1126, "LARGE_OBJECT_THRESHOLD", 2, 4, 0, 2, 1, 0, 4294967294u},
      {1143, "NO_USE_2", 2, 31, 2, 0, 2, 0, 4294967294u},
  };
  for (const Case& c : cases) {
    const ini_para_desc* r = ini_get_qzini_alterable_by_index(c.index);
    EXPECT_STREQ(r->name, c.name);
    EXPECT_EQ(r->kind, c.kind) << c.name;
    EXPECT_EQ(r->cls, c.cls) << c.name;
    EXPECT_EQ(r->item_flags, c.item) << c.name;
    EXPECT_EQ(r->sync_flags, c.sync) << c.name;
    EXPECT_EQ(r->infile, c.infile) << c.name;
    i32 min;
    u32 max;
    ini_get_integer_min_max_value(c.index, &min, &max);
    EXPECT_EQ(min, c.min) << c.name;
    EXPECT_EQ(max, c.max) << c.name;
  }
  // Pointers are compared here: the accessor hands out the table row itself, so writing through it
  // would change the table.
  EXPECT_EQ(ini_get_ini_info_by_index(294), &qzini_alter_array_1[294]);
  EXPECT_STREQ(qzini_alter_array_1[0].desc, "The path of qz.ctl");
  qzenv* no_env = nullptr;
  // The last argument picks the bound, 1 for the minimum and 2 for the maximum. No environment is
  // needed for that.
  EXPECT_EQ(ini_get_value_ex(no_env, 294, 1), 1024);
  EXPECT_EQ(ini_get_value_ex(no_env, 294, 2), 65534);
}

// Text rows print with a text conversion, doubles with "f", integers with
// "d" or "u"; the six key-text rows keep their "u".
TEST(IniCatalogue, LineTemplatesAgreeWithValueTypes) {
  for (u32 i = 0; i < 1144; ++i) {
    const std::string t = qzini_alter_array_1[i].line_fmt;
    const size_t pct = t.find('%');
    ASSERT_NE(pct, std::string::npos) << i;
    EXPECT_EQ(t.find('%', pct + 1), std::string::npos) << i << ": one conversion";
    // Searching from the percent sign skips any width or precision and stops at the conversion
    // letter.
    const size_t end = t.find_first_of("sdfu", pct);
    const char conv = t[end];
    const bool key_text = (i >= 626 && i <= 630) || i == 953;
    // The key-text rows are taken out before the value type is asked, otherwise the text branch
    // would demand an 's' of them.
    if (key_text) EXPECT_EQ(conv, 'u') << i;
    else if (ini_para_is_string(i)) EXPECT_EQ(conv, 's') << i;
    else if (ini_para_is_double(i)) EXPECT_EQ(conv, 'f') << i;
    else EXPECT_TRUE(conv == 'd' || conv == 'u') << i;
    // The last double tab before the conversion must be the one in front of the name. Searching
    // backwards lets a group heading come first: in row 11 the heading has its own pair at
    // position 1, while both searches give the pair at 27.
    EXPECT_EQ(t.find(std::string("\t\t") + qzini_alter_array_1[i].name), t.rfind("\t\t", pct)) << i;
    EXPECT_EQ(t.back(), '\n');
  }
  // rfind with position 0 is a starts-with test. Row 11 opens a group and carries the heading line
  // in its template; row 12 follows in the same group and starts directly with the tab.
  EXPECT_EQ(std::string(qzini_alter_array_1[11].line_fmt).rfind("\n\t\t#memory pool and buffer\n\t\tMAX_OS_MEMORY", 0),
            0u);
  EXPECT_EQ(qzini_alter_array_1[12].line_fmt[0], '\t');
}

TEST(IniCatalogue, SlotsAddressTheSameValueInEveryCopy) {
  for (u32 i = 0; i < 1144; ++i) {
    const ini_para_desc& r = qzini_alter_array_1[i];
    // The current record sets the reference offset. The file and default records must use the same
    // one, so that a row can be moved between records by offset.
    const size_t off = slot_offset(r.cur_slot, global_ini_info);
    EXPECT_EQ(slot_offset(r.file_slot, temp_ini_info), off) << i;
    EXPECT_EQ(slot_offset(r.def_slot, default_ini_info), off) << i;
    // The slot of a long text holds a pointer to a buffer inside its own record, and r.offset
    // locates that buffer, not the slot. A plain byte copy of one record over another would
    // therefore leave the pointers aimed at the source record.
    if (ini_is_long_text(i)) {
      EXPECT_NE(r.offset, off) << i;
      EXPECT_EQ(*static_cast<char**>(r.cur_slot), reinterpret_cast<char*>(&global_ini_info) + r.offset) << i;
      EXPECT_EQ(*static_cast<char**>(r.file_slot), reinterpret_cast<char*>(&temp_ini_info) + r.offset) << i;
    } else {
      EXPECT_EQ(r.offset, off) << i;
    }
  }
  // Slot widths of the text rows, NUL included.
  const std::pair<u32, u16> widths[] = {{0, 257},   {9, 129},   {627, 128}, {530, 76},  {295, 65},
                                        {953, 64},  {683, 325}, {685, 325}, {784, 512}, {506, 32767},
                                        {515, 32768}, {689, 32}, {970, 3},  {90, 512}};
  // A width of 257 leaves room for 256 characters. The 32768 of row 515 still fits because the
  // width is an unsigned 16-bit value.
  for (auto [i, w] : widths) EXPECT_EQ(ini_para_width_arr[i], w) << i;
}

TEST(IniCatalogue, AliasesShareOneSlot) {
  IniGuard guard;
  const std::pair<u32, u32> pairs[] = {{117, 118}, {399, 411}, {400, 412}, {575, 576}, {591, 592},
                                       {607, 608}, {660, 661}, {662, 663}, {665, 666}, {668, 669},
                                       {670, 671}, {672, 673}, {683, 685}, {684, 686}};
  for (auto [a, b] : pairs) {
    // Both rows of a pair lead to one value, yet the look-up by name still returns each row's own
    // index, so flags and limits stay separate per name.
    EXPECT_EQ(qzini_alter_array_1[a].offset, qzini_alter_array_1[b].offset) << a;
    EXPECT_EQ(qzini_alter_array_1[a].cur_slot, qzini_alter_array_1[b].cur_slot) << a;
    EXPECT_EQ(ini_get_qzini_array_index(ini_get_para_name(b)), static_cast<i32>(b));
  }
  // A write under one name must be visible under the other: 2048 goes in through LOG_BUF_SIZE and
  // comes out through RLOG_BUF_SIZE.
  ini_set_value(ini_get_qzini_array_index("LOG_BUF_SIZE"), 2048);
  EXPECT_EQ(ini_get_value2(nullptr, ini_get_qzini_array_index("RLOG_BUF_SIZE")), 2048);
  // The look-up result indexes the table directly, so each name listed here must exist in the
  // catalogue.
  for (const char* name : {"LOG_BUF_SIZE", "LOG_POOL_SIZE", "MONITOR_TIME", "MONITOR_SYNC_EVENT", "RAC_N_CTLS",
                           "RAC_N_POOLS", "RAC_USE_SBT", "RAC_TRX_CMT_LSN_SYNC", "RAC_ENABLE_MONITOR",
                           "RAC_GBS_REVOKE_OPT", "QZX_GBS_REVOKE_OPT"})
    EXPECT_TRUE(ini_item_is_obsolete(qzini_alter_array_1[ini_get_qzini_array_index(name)].item_flags)) << name;
}

TEST(IniCatalogue, ConstantDefaultsOfTelledRows) {
  // Despite its name the helper serves all kinds of default. The kind field tells which of ival,
  // dval and text holds the value.
  auto int_def = [](const char* name) { return ini_default_const_arr[ini_get_qzini_array_index(name)]; };
  EXPECT_EQ(int_def("PORT_NUM").ival, 5236);
  EXPECT_EQ(int_def("BDTA_SIZE").ival, 256);
  EXPECT_EQ(int_def("QZX_NODE").ival, 1);
  EXPECT_EQ(int_def("MAX_BLK_SIZE").ival, 29696);
  EXPECT_EQ(int_def("GLOBAL_PAGE_SIZE").ival, 8192);
  EXPECT_EQ(int_def("PARALLEL_POLICY").ival, 0);
  // The second integer is the default under DPC; IniDefaults.DpcModeToolSwitchAndKeptRows sees it
  // arrive in the record.
  EXPECT_EQ(int_def("PARALLEL_POLICY").dpc_ival, 1);
  EXPECT_EQ(int_def("DPC_MODE").kind, INI_DEF_INT);
  // A derived default is computed when the record is filled, for example TEMP_SIZE from the page
  // size, so no constant is checked for it.
  EXPECT_EQ(int_def("TEMP_SIZE").kind, INI_DEF_DERIVED);
  EXPECT_EQ(int_def("RS_CACHE_TABLES").kind, INI_DEF_DERIVED);
  EXPECT_EQ(int_def("UNDO_RETENTION").kind, INI_DEF_DOUBLE);
  EXPECT_EQ(int_def("UNDO_RETENTION").dval, 90.0);
  // Exact comparison of doubles works because the same decimal literal rounds to the same binary
  // value on both sides.
  EXPECT_EQ(int_def("QZX_RESERVE_PERCENT").dval, 0.08);
  EXPECT_STREQ(int_def("COMMIT_WRITE").text, "IMMEDIATE,WAIT");
  EXPECT_STREQ(int_def("SVR_LOG_FILE_PATH").text, "../log");
  EXPECT_STREQ(int_def("NLS_NUMERIC_CHARACTERS").text, ".,");
  EXPECT_EQ(int_def("HLDR_BUF_TOTAL_SIZE").ival, -2);
  EXPECT_EQ(int_def("SYSTEM_PATH").kind, INI_DEF_TEXT);
  EXPECT_EQ(int_def("INSTANCE_ADDR").kind, INI_DEF_NONE);
}

TEST(IniCatalogue, PredicatesAndClassNames) {
  EXPECT_STREQ(ini_get_class_str(0), "files location");
  EXPECT_STREQ(ini_get_class_str(27), "QZX");
  EXPECT_STREQ(ini_get_class_str(31), "no use");
  EXPECT_EQ(ini_get_class_str(32), nullptr);
  // The class number counts modulo 256: 260 becomes 4. 32 is unchanged by that and lies just past
  // the last class, 31, so it gives null.
  EXPECT_STREQ(ini_get_class_str(256 + 4), "query");
  EXPECT_EQ(ini_index_invalid_for_sp(0), 1);
  for (u32 i : {1u, 2u, 6u, 8u, 1129u}) EXPECT_EQ(ini_index_invalid_for_sp(i), 0) << i;
  EXPECT_EQ(ini_is_xbox(742), 1);
  EXPECT_EQ(ini_is_xbox(743), 0);
  // EXPECT_STRNE treats null and a real string as different, so this passes only when the name
  // contains the word.
  for (u32 i : {742u, 759u, 976u, 977u}) EXPECT_STRNE(std::strstr(ini_get_para_name(i), "XBOX"), nullptr);
  EXPECT_EQ(ini_is_sys_para(2), 1);
  EXPECT_EQ(ini_is_sys_para(294), 0);
  // These two take a flags value, not a row number: 2 is the hidden bit, and 3 does not contain
  // the local bit.
  EXPECT_EQ(ini_item_is_hiden(2), 1);
  EXPECT_EQ(ini_item_is_local(3), 0);
  IniGuard guard;
  // The flag sits in the shared table, and ColumnCounts expects no local row, so the old value is
  // put back by hand to keep the tests independent of their order.
  const u8 saved = qzini_alter_array_1[5].item_flags;
  ini_item_set_local(&qzini_alter_array_1[5]);
  EXPECT_EQ(ini_item_is_local(qzini_alter_array_1[5].item_flags), 1);
  qzini_alter_array_1[5].item_flags = saved;
}

TEST(IniCatalogue, SmallTables) {
  EXPECT_EQ(ini_get_desc_count(), 130u);
  EXPECT_STREQ(ini_get_desc_array_info()[0].name, "USE_PLN_POOL");
  EXPECT_STREQ(ini_get_desc_array_info()[129].name, "USE_SQL_PLAN_BASELINES");
  for (u32 i = 0; i < 130; ++i) {
    // The description table refers to parameters by name, so a renamed parameter would lose its
    // description unless both tables change.
    EXPECT_GE(ini_get_qzini_array_index(qzini_desc_array[i].name), 0) << i;
    EXPECT_NE(qzini_desc_array[i].desc_cn[0], '\0');
    EXPECT_NE(qzini_desc_array[i].desc_tw[0], '\0');
  }
  EXPECT_STREQ(qzini_desc_array[5].desc_en, "Resultset mode. 0: Row; 2: BDTA.");
  EXPECT_EQ(ini_get_option_paras_count(), 29u);
  EXPECT_EQ(ini_get_option_paras()[0].index, 0u);
  EXPECT_EQ(ini_get_option_paras()[0].type, 2u);
  EXPECT_EQ(ini_get_option_paras()[28].index, 1059u);
  EXPECT_EQ(ini_is_qzinit_option_ini(294), 1);
  EXPECT_EQ(ini_is_qzinit_option_ini(295), 0);
  EXPECT_EQ(ini_get_mpp_check_cnt(), 64u);
  const ini_mpp_check* c = ini_get_mpp_check_arr();
  EXPECT_EQ(c[0].index, 651u);
  EXPECT_EQ(c[0].code, -9517);
  // The type decides the size of the value in the check message: 0 takes 4 bytes, 1 takes 8, and 2
  // is text with its terminator.
  EXPECT_EQ(c[33].type, 1u);  // UNDO_RETENTION
  EXPECT_EQ(c[34].type, 2u);  // ALLOWED_CLIENT_VERSIONS
  EXPECT_EQ(c[23].code, 0);
  EXPECT_EQ(c[63].index, 453u);
}

// u16 count, then u16 index and value per entry; an empty text is 3 bytes.
TEST(IniCatalogue, MppCheckMessage) {
  IniGuard guard;
  // The filler byte shows where writing stopped, and the 16 spare bytes keep that position inside
  // the buffer.
  std::vector<u8> buf(INI_MPP_CHECK_MSG_MAX + 16, 0xEE);
  const u32 n = ini_get_mpp_check_build_msg(nullptr, buf.data());
  // Two bytes of count, 62 integers of 2 + 4, one double of 2 + 8 and one empty text of 2 + 1 make
  // 387.
  EXPECT_EQ(n, 2u + 62 * 6 + 10 + 3);
  // The low byte comes first, whatever the byte order of the host.
  EXPECT_EQ(buf[0] | buf[1] << 8, 64);
  u32 pos = 2;
  for (u32 k = 0; k < 64; ++k) {
    EXPECT_EQ(static_cast<u32>(buf[pos] | buf[pos + 1] << 8), mpp_qzini_check_arr[k].index);
    // Stepping over an entry relies on the text still being empty here, which is why the walk
    // comes before any text is set.
    pos += 2 + (mpp_qzini_check_arr[k].type == 0 ? 4 : mpp_qzini_check_arr[k].type == 1 ? 8 : 1);
  }
  EXPECT_EQ(pos, n);
  EXPECT_EQ(buf[n], 0xEE);

  ini_set_value(INI_COMPATIBLE_MODE, 2);
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, "8.1");
  const u32 m = ini_get_mpp_check_build_msg(nullptr, buf.data());
  // The text grows from its terminator alone to three characters and a terminator, so the message
  // grows by 3.
  EXPECT_EQ(m, n + 3);
  // COMPATIBLE_MODE is the eighth entry: 2 + 7 * 6 + 2.
  EXPECT_EQ(buf[2 + 7 * 6 + 2], 2);
  // The value starts at 212: the count, 33 integer entries, the double entry and the text's own
  // index. Building the string up to the NUL also proves that the terminator was sent.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 2 + 33 * 6 + 10 + 2), "8.1");

  // Every text at its full width stays within the stated maximum.
  std::string full(511, 'v');
  // 511 characters and the terminator fill the text: 387 + 511 = 898 bytes, which the stated
  // maximum must equal.
  ini_set_str_value(INI_ALLOWED_CLIENT_VERSIONS, full.c_str());
  EXPECT_EQ(ini_get_mpp_check_build_msg(nullptr, buf.data()), static_cast<u32>(INI_MPP_CHECK_MSG_MAX));
}
