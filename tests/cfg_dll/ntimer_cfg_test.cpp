// The timer file: reading, the validation table over fake date services,
// the file the writer produces, run-time changes and the cluster message.
#include <cstdio>

#include "cfg_dll/ini_svc.h"
#include "ctl_fixture.h"
#include "qz/dbcfg.h"
#include "qz/mem.h"
#include "support/fake_dates.h"

using namespace ctl_test;

namespace {

using fake_dates::from_char;
int g_once_calls = 0;
// Accepts a fraction strictly between 0.0006 and 0.0007, a window because equality is unreliable
// for a double.
i32 fake_once(qzenv*, const qztime*, const qztime*, double frac) {
  ++g_once_calls;
  return frac > 0.0006 && frac < 0.0007 ? 0 : -1;
}
// Refuses just the text "bad". An empty text passes here, so the -849 for an empty repeat in the
// table comes from the validator itself.
i32 fake_repeat(qzenv*, const char* text, void*, const qztime*) { return std::strcmp(text, "bad") == 0 ? -1 : 0; }

// Gives a test an empty timer module that looks for its file in the test's directory. It loads
// nothing: the test calls ntimer_cfg_sys_init once the file is as it wants it.
struct TimerEnv : CtlEnv {
  TimerEnv() {
    // The module's state is global, so whatever an earlier test left is dropped first.
    ntimer_cfg_sys_destroy();
    fake_dates::install();
    // The hook table holds one generic function type. The cast switches off the compiler's check,
    // so the fakes must keep exactly the signature the module calls them with.
    global_cfg_hook.dt_add_minutes = reinterpret_cast<cfg_hook_fn>(fake_once);
    global_cfg_hook.timer_check = reinterpret_cast<cfg_hook_fn>(fake_repeat);
    ini_set_str_value(INI_CONFIG_PATH, dir.path.c_str());
  }
  ~TimerEnv() { ntimer_cfg_sys_destroy(); }
  std::string file() const { return dir / "qztimer.ini"; }
};

// Month 13 and hour 25 still parse with result 1, which lets the table hand impossible dates to
// the validator. ASSERT cannot be used here because the function returns a value.
qztime at(const char* text) {
  qztime t;
  EXPECT_EQ(from_char(nullptr, text, 0, &t), 1);
  return t;
}

}  // namespace

TEST(Timer, AMissingFileIsCreatedAndRepeatedSectionsAreRefused) {
  TimerEnv env;
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  EXPECT_TRUE(path_exists(env.file()));
  EXPECT_EQ(ntimer_cfg_sys_get(nullptr)->n_timer, 0u);
  ntimer_cfg_sys_destroy();
  // Section names are compared without regard to case, so T1 and t1 collide.
  write_file(env.file(), "TYPE = 2\n[T1]\nTYPE = 1\n[t1]\nTYPE = 2\n");
  EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), -828);
  // In the file a type of 11 is refused while it is read, with -803; the same value in a filled
  // structure gets -824 from the validator.
  write_file(env.file(), "[T1]\nTYPE = 11\n");
  EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), -803);
  // An unknown key gives -802, while a known key with a bad value gives -803.
  write_file(env.file(), "[T1]\nTIMER_NAME = x\n");
  EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), -802);
  write_file(env.file(), "[T1]\nSTART_TIME = never\n");
  EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 0), -803);
  // A key before the first section is skipped.
  write_file(env.file(), "TYPE = 2\n[T1]\nTYPE = 2\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\n"
                         "FREQ_MINUTE_INTERVAL = 0\n");
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  ASSERT_NE(ntimer_cfg_find_by_name("t1"), nullptr);
  EXPECT_EQ(ntimer_cfg_find_by_name("t1")->type, 2);
  // Without a timer to receive the value the call fails with -104, even though the key and value
  // are valid.
  EXPECT_EQ(ntimer_cfg_add_value(nullptr, nullptr, "TYPE", "1"), -104);
  EXPECT_EQ(ntimer_cfg_add_value(nullptr, ntimer_cfg_find_by_name("T1"), "DESCRIBE", std::string(129, 'd').c_str()),
            -803);
}

TEST(Timer, ValidationTable) {
  TimerEnv env;
  struct Case {
    const char* what;
    // These go to type, month_week_interval, sub_interval and minute_interval; -1 means the
    // interval is not set.
    i16 type, mw, sub, minute;
    const char* start;
    const char* end;
    const char* dstart;
    const char* dend;
    // 0 and 1 are the valid values. With 1 the end date is not checked, so month 13 passes; with 0
    // it gives -830.
    u32 no_end;
    const char* repeat;
    i32 rc;
  };
  const char* d0 = "2024-01-01 00:00:00";
  const char* d1 = "2024-12-31 00:00:00";
  // The first failing check decides the code: with no intervals set, type 2 reports the month-week
  // interval (-832), while type 1 does not need it and reports the sub interval (-833).
  // Neighbouring rows mark limits, such as month day 31 against 32. With minute 0 the times and
  // dates may be reversed; with minute 10, a start of 10:00 and an end of 09:00 give -821.
  const Case cases[] = {
      {"bad start time", 2, 1, 0, 10, "2000-13-01 00:00:00", "18:00:00", d0, d1, 0, "", -821},
      {"bad start date", 2, 1, 0, 10, "08:00:00", "18:00:00", "2024-13-01 00:00:00", d1, 0, "", -822},
      {"repeat ok", 10, -1, -1, -1, "08:00:00", "18:00:00", d0, d1, 0, "FREQ=DAILY", 0},
      {"repeat empty", 10, -1, -1, -1, "08:00:00", "18:00:00", d0, d1, 0, "", -849},
      {"repeat refused by host", 10, -1, -1, -1, "08:00:00", "18:00:00", d0, d1, 0, "bad", -849},
      {"type 0", 0, 1, 1, 10, "08:00:00", "18:00:00", d0, d1, 0, "", -824},
      {"type 11", 11, 1, 1, 10, "08:00:00", "18:00:00", d0, d1, 0, "", -824},
      {"once, all intervals absent", 1, -1, -1, -1, "08:00:00", "18:00:00", d0, d1, 0, "", -833},
      {"once, minute 1441", 1, -1, 0, 1441, "08:00:00", "18:00:00", d0, d1, 0, "", -820},
      {"once, no-end flag 2", 1, -1, 0, 0, "08:00:00", "18:00:00", d0, d1, 2, "", -820},
      {"once", 1, -1, 0, 0, "08:00:00", "18:00:00", d0, d1, 1, "", 0},
      {"daily, intervals absent", 2, -1, -1, -1, "08:00:00", "18:00:00", d0, d1, 0, "", -832},
      {"daily, month-week 101", 2, 101, 0, 0, "08:00:00", "18:00:00", d0, d1, 0, "", -832},
      {"daily, sub 128", 2, 1, 128, 0, "08:00:00", "18:00:00", d0, d1, 0, "", -833},
      {"daily, minute 1441", 2, 1, 0, 1441, "08:00:00", "18:00:00", d0, d1, 0, "", -820},
      {"daily, sub 0", 2, 1, 0, 0, "08:00:00", "18:00:00", d0, d1, 0, "", 0},
      {"weekly, sub 0", 3, 1, 0, 0, "08:00:00", "18:00:00", d0, d1, 0, "", -820},
      {"weekly", 3, 1, 127, 0, "08:00:00", "18:00:00", d0, d1, 0, "", 0},
      {"month day 32", 4, 1, 32, 0, "08:00:00", "18:00:00", d0, d1, 0, "", -820},
      {"month day 31", 4, 1, 31, 0, "08:00:00", "18:00:00", d0, d1, 0, "", 0},
      {"month week, day 8", 7, 1, 8, 0, "08:00:00", "18:00:00", d0, d1, 0, "", -820},
      {"no-end flag 2", 2, 1, 1, 0, "08:00:00", "18:00:00", d0, d1, 2, "", -820},
      {"minute 0 skips the day window", 2, 1, 1, 0, "10:00:00", "09:00:00", d1, d0, 0, "", 0},
      {"bad end time", 2, 1, 1, 10, "08:00:00", "2000-01-01 25:00:00", d0, d1, 0, "", -831},
      {"start after end", 2, 1, 1, 10, "10:00:00", "09:00:00", d0, d1, 0, "", -821},
      {"no end date", 2, 1, 1, 10, "08:00:00", "18:00:00", d0, "2024-13-01 00:00:00", 1, "", 0},
      {"bad end date", 2, 1, 1, 10, "08:00:00", "18:00:00", d0, "2024-13-01 00:00:00", 0, "", -830},
      {"dates reversed", 2, 1, 1, 10, "08:00:00", "18:00:00", d1, d0, 0, "", -822},
      {"daily window", 2, 1, 1, 10, "08:00:00", "18:00:00", d0, d1, 0, "", 0},
  };
  for (const Case& c : cases) {
    ntimer_cfg t;
    // A newly initialised timer for each row keeps values of the previous row out of this one.
    ntimer_cfg_init(nullptr, &t, "T");
    t.type = c.type;
    t.month_week_interval = c.mw;
    t.sub_interval = c.sub;
    t.minute_interval = c.minute;
    t.start_time = at(c.start);
    t.end_time = at(c.end);
    t.during_start_date = at(c.dstart);
    t.during_end_date = at(c.dend);
    t.no_end_date_flag = c.no_end;
    std::snprintf(t.repeat_interval, sizeof t.repeat_interval, "%s", c.repeat);
    EXPECT_EQ(ntimer_cfg_validate(nullptr, &t), c.rc) << c.what;
  }
  ntimer_cfg t;
  ntimer_cfg_init(nullptr, &t, "T");
  t.type = 10;
  // Type 10 leaves its repeat text to the host's check, so without a hook it passes. The next
  // TimerEnv installs the hook again.
  global_cfg_hook.timer_check = nullptr;
  EXPECT_EQ(ntimer_cfg_validate(nullptr, &t), 0) << "no host check: valid";
}

TEST(Timer, GoldenFileMessageAndChanges) {
  TimerEnv env;
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  ntimer_cfg* out = nullptr;
  const qztime s = at("08:00:00"), e = at("18:30:00"), d0 = at("2024-01-01 00:00:00"), d1 = at("2024-06-30 00:00:00");
  // After the name come the type, the month-week, sub and minute intervals, the repeat text, two
  // times, two dates, the no-end flag, the description and the valid flag.
  ASSERT_EQ(ntimer_cfg_add_timer(nullptr, &out, "ONCE1", 1, -1, 0, 0, "", &s, &e, &d0, &d1, 0, "first", 1), 0);
  ASSERT_EQ(ntimer_cfg_add_timer(nullptr, &out, "DAY1", 2, 1, 0, 30, "", &s, &e, &d0, &d1, 1, "", 0), 0);
  ASSERT_EQ(ntimer_cfg_add_timer(nullptr, &out, "WEEK1", 3, 2, 5, 0, "", &s, &e, &d0, &d1, 0, "w", 0), 0);
  ASSERT_EQ(ntimer_cfg_add_timer(nullptr, &out, "REP1", 10, -1, -1, -1, "FREQ=DAILY", &s, &e, &d0, &d1, 0, "", 0), 0);
  // Names are unique without regard to case, so day1 clashes with DAY1. The failed call also
  // clears out, which still pointed to REP1.
  EXPECT_EQ(ntimer_cfg_add_timer(nullptr, &out, "day1", 2, 1, 0, 30, "", &s, &e, &d0, &d1, 0, "", 0), -828);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ntimer_cfg_add_timer(nullptr, &out, "BAD NAME", 2, 1, 0, 0, "", &s, &e, &d0, &d1, 0, "", 0), -803);
  // The file uses # for its comment lines, and a description containing one is refused.
  EXPECT_EQ(ntimer_cfg_add_timer(nullptr, &out, "X", 2, 1, 0, 0, "", &s, &e, &d0, &d1, 0, "a#b", 0), -803);
  // The three refused timers leave no trace. ONCE1 has no month-week line and REP1 no FREQ lines
  // at all. DAY1 was given 2024-06-30 as its end, but its no-end flag makes the writer store
  // 9999-12-31 23:59:59. The padding after each value is part of the comparison.
  const std::string golden =
      "#VelDor Database Timer Configuration file\n#this is comments\n\n"
      "[ONCE1]\n\tTYPE                 = 1        \n\tFREQ_SUB_INTERVAL    = 0        \n"
      "\tFREQ_MINUTE_INTERVAL = 0        \n\tREPEAT_INTERVAL      =         \n"
      "\tSTART_TIME           =  08:00:00        \n\tEND_TIME             =  18:30:00        \n"
      "\tDURING_START_DATE    = 2024-01-01 00:00:00        \n\tDURING_END_DATE      = 2024-06-30 00:00:00        \n"
      "\tNO_END_DATE_FLAG     = 0        \n\tDESCRIBE             = first        \n\tIS_VALID             = 1        \n\n"
      "[DAY1]\n\tTYPE                 = 2        \n\tFREQ_MONTH_WEEK_INTERVAL        = 1        \n"
      "\tFREQ_SUB_INTERVAL    = 0        \n\tFREQ_MINUTE_INTERVAL = 30        \n\tREPEAT_INTERVAL      =         \n"
      "\tSTART_TIME           =  08:00:00        \n\tEND_TIME             =  18:30:00        \n"
      "\tDURING_START_DATE    = 2024-01-01 00:00:00        \n\tDURING_END_DATE      = 9999-12-31 23:59:59        \n"
      "\tNO_END_DATE_FLAG     = 1        \n\tDESCRIBE             =         \n\tIS_VALID             = 0        \n\n"
      "[WEEK1]\n\tTYPE                 = 3        \n\tFREQ_MONTH_WEEK_INTERVAL        = 2        \n"
      "\tFREQ_SUB_INTERVAL    = 5        \n\tFREQ_MINUTE_INTERVAL = 0        \n\tREPEAT_INTERVAL      =         \n"
      "\tSTART_TIME           =  08:00:00        \n\tEND_TIME             =  18:30:00        \n"
      "\tDURING_START_DATE    = 2024-01-01 00:00:00        \n\tDURING_END_DATE      = 2024-06-30 00:00:00        \n"
      "\tNO_END_DATE_FLAG     = 0        \n\tDESCRIBE             = w        \n\tIS_VALID             = 0        \n\n"
      "[REP1]\n\tTYPE                 = 10        \n\tREPEAT_INTERVAL      = FREQ=DAILY        \n"
      "\tSTART_TIME           =  08:00:00        \n\tEND_TIME             =  18:30:00        \n"
      "\tDURING_START_DATE    = 2024-01-01 00:00:00        \n\tDURING_END_DATE      = 2024-06-30 00:00:00        \n"
      "\tNO_END_DATE_FLAG     = 0        \n\tDESCRIBE             =         \n\tIS_VALID             = 0        \n\n";
  EXPECT_EQ(read_file(env.file()), golden);

  // The cluster message: 2 + sum of (70 + n + d + r).
  u8* msg = nullptr;
  const u32 len = ntimer_build_timer_msg_for_qzx(nullptr, &msg);
  // The four timers take 80, 74, 76 and 84 bytes; with the two-byte count in front the message has
  // 316.
  EXPECT_EQ(len, 2u + (70 + 5 + 5) + (70 + 4) + (70 + 5 + 1) + (70 + 4 + 10));
  EXPECT_EQ(ntimer_calc_timer_for_qzx(ntimer_cfg_sys_get(nullptr)), len);
  // The low byte of the timer count. The first name follows at offset 4, after the count and its
  // own two-byte length.
  EXPECT_EQ(msg[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(msg + 4), 5), "ONCE1");
  // The offsets move with the name: two bytes of count, two of name length and five of ONCE1 put
  // the type at 9, the description length at 73 and the start time at 23.
  EXPECT_EQ(msg[2 + 2 + 5], 1) << "type";
  EXPECT_EQ(msg[2 + 66 + 5], 5) << "describe length";
  EXPECT_EQ(std::memcmp(msg + 2 + 7 + 14, &s, 12), 0) << "start time, 12 bytes";
  // The builder allocates the message and the caller has to release it.
  mem_free(nullptr, msg);

  // Changes, each rewriting the file, and the file reading back.
  EXPECT_EQ(ntimer_cfg_open_timer_cfg(nullptr, "ONCE1"), -826);
  EXPECT_EQ(ntimer_cfg_close_timer_cfg(nullptr, "DAY1"), -827);
  EXPECT_EQ(ntimer_cfg_open_timer_cfg(nullptr, "day1"), 0);
  EXPECT_EQ(ntimer_cfg_drop(nullptr, "WEEK1"), 0);
  // The second drop no longer finds the timer; -823 is also what an unknown name gets.
  EXPECT_EQ(ntimer_cfg_drop(nullptr, "WEEK1"), -823);
  EXPECT_EQ(ntimer_cfg_open_timer_cfg(nullptr, "NONE"), -823);
  // Kept from before the reload, to compare with what the module writes after reading it back.
  const std::string after = read_file(env.file());
  ntimer_cfg_sys_destroy();
  ASSERT_EQ(ntimer_cfg_sys_init(nullptr, 1), 0);
  EXPECT_EQ(ntimer_cfg_sys_get(nullptr)->n_timer, 3u);
  EXPECT_EQ(ntimer_cfg_find_by_name("DAY1")->is_valid, 1u);
  // The section has no line for this interval, so it loads as -1. That lets the writer leave the
  // line out again.
  EXPECT_EQ(ntimer_cfg_find_by_name("REP1")->month_week_interval, -1);
  ntimer_cfg_sys_enter();
  ASSERT_EQ(ntimer_cfg_sys_write_to_file(nullptr), 0);
  ntimer_cfg_sys_exit();
  EXPECT_EQ(read_file(env.file()), after) << "what loads is written again unchanged";
  // No file with the .new suffix may stay behind after the writes.
  EXPECT_FALSE(path_exists(env.file() + ".new"));
  // A failing validation at start removes the module.
  write_file(env.file(), "[W]\nTYPE = 3\nFREQ_MONTH_WEEK_INTERVAL = 1\nFREQ_SUB_INTERVAL = 0\n");
  ntimer_cfg_sys_destroy();
  // The file parses, but type 3 needs a sub interval above 0, so validation stops the start with
  // -820.
  EXPECT_EQ(ntimer_cfg_sys_init(nullptr, 1), -820);
  // The getter still returns a usable pointer after the failure; inited tells whether the module
  // is up.
  EXPECT_EQ(ntimer_cfg_sys_get(nullptr)->inited, 0u);
}
