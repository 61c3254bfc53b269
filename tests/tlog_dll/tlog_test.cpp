// The trace log: the catalogue, the message tests, lines byte for byte,
// synchronous and forced lines, file switching, naming, pruning, the idle
// close, an unopenable file, and the pool changes.
#include <thread>

#include "tlog_fixture.h"

namespace {

using namespace tlog_test;

TEST(TlogNotStarted, EveryCallReturnsAtOnce) {
  qzenv env = qz_test::make_env();
  EXPECT_EQ(global_tlog_sys.opened, 0);
  EXPECT_EQ(tlog_need_trc_ex(7000), 0);
  EXPECT_EQ(tlog_need_trc(0, 15), 0);
  EXPECT_EQ(tlog_need_print(0, 15), 0);
  tlog_trace_ex(&env, __FILE__, __LINE__, "T", 0, 1, 7000);
  tlog_trace_inner_ex(&env, 1, 0, 0, 0, 0, __FILE__, __LINE__, nullptr, "%d", 5);
  tlog_trace_estk_ex(&env, 0, 0, __FILE__, __LINE__, nullptr);
  tlog_notify_and_wait_flush(&env, &global_tlog_sys);
  tlog_notify_config_changed(&env, &global_tlog_sys, TLOG_CONFIG_OPEN);
  tlog_sys_deinit(&env);
  EXPECT_EQ(tlog_sys_free_lst_count(&env), 0);
  EXPECT_EQ(tlog_sys_get(), &global_tlog_sys);
}

TEST(TlogCatalogue, IdsLevelsAndQuotedTexts) {
  const i32 counts[TLOG_MDL_COUNT] = {2, 9, 16, 13, 1, 1, 8, 3};
  i32 total = 0;
  for (i32 m = 0; m < TLOG_MDL_COUNT; m++) {
    EXPECT_EQ(g_tlog_mdl_arr[m].module, m);
    for (i32 n = 0; n < 1000; n++) {
      const tlog_trcinfo* t = tlog_trcinfo_get(m * 1000 + n);
      if (n < counts[m]) {
        ASSERT_NE(t, nullptr) << m * 1000 + n;
        EXPECT_EQ(t->id, m * 1000 + n);
        total++;
      } else {
        EXPECT_EQ(t, nullptr) << m * 1000 + n;
      }
    }
  }
  EXPECT_EQ(total, 53);
  EXPECT_EQ(tlog_trcinfo_get(-1), nullptr);
  EXPECT_EQ(tlog_trcinfo_get(8000), nullptr);
  // Classes and bits by module.
  const u16 cls[] = {TLOG_ANY, 1, 1, 1, 0, TLOG_ANY, 0, 0};
  const u16 bit[] = {TLOG_ANY, 2, 3, 1, 0, 11, 14, 15};
  for (i32 m = 0; m < TLOG_MDL_COUNT; m++) {
    EXPECT_EQ(g_tlog_mdl_arr[m].cls, cls[m]);
    EXPECT_EQ(g_tlog_mdl_arr[m].bit, bit[m]);
  }
  // Levels by module.
  for (i32 n = 0; n < 9; n++) EXPECT_EQ(tlog_trcinfo_get(1000 + n)->level, TLOG_LEVEL_INF);
  for (i32 n = 0; n < 16; n++) {
    i32 l = tlog_trcinfo_get(2000 + n)->level;
    EXPECT_TRUE(l == TLOG_LEVEL_DBG || l == TLOG_LEVEL_INF);
  }
  for (i32 n = 0; n < 13; n++) EXPECT_EQ(tlog_trcinfo_get(3000 + n)->level, TLOG_LEVEL_DBG);
  for (i32 n = 0; n < 8; n++) EXPECT_EQ(tlog_trcinfo_get(6000 + n)->level, TLOG_LEVEL_INF);
  struct Quoted {
    i32 id, level;
    const char* text;
  } quoted[] = {
      {0, TLOG_LEVEL_INF, "QZ Database Server x64 %s %s startup... "},
      {1, TLOG_LEVEL_INF, "server shutdown!"},
      {4000, TLOG_LEVEL_DBG, "rt_heap_reclaim %d object(s) [%p, %p, %p]."},
      {5000, TLOG_LEVEL_ERR, " Error stack:\n %s"},
      {6000, TLOG_LEVEL_INF, "[SCP] scp_clear_pln_cache by %s."},
      {7000, TLOG_LEVEL_WARN,
       "ENFILE error! The system limit on the total number of open files has been reached."},
      {7001, TLOG_LEVEL_WARN, "EMFILE error! The per-process limit of open file descriptors has been reached."},
      {7002, TLOG_LEVEL_ERR, "comm_lsnr_accept_sock getsockname failed! error code [%d], err_desc [%s]."},
  };
  for (const Quoted& q : quoted) {
    EXPECT_EQ(tlog_trcinfo_get(q.id)->level, q.level);
    EXPECT_STREQ(tlog_trcinfo_get(q.id)->format, q.text);
  }
  const char* names[] = {"[DBG]", "[INF]", "[WARN]", "[ERR]", "[FATL]"};
  for (i32 i = 0; i < 5; i++) EXPECT_STREQ(global_tlog_level_desc[i], names[i]);
}

class Tlog : public TlogFixture {};

TEST_F(Tlog, MessageTestsFollowTheMasks) {
  start(3);
  tlog_cfg* c = tlog_get_cfg();
  EXPECT_EQ(tlog_need_trc_ex(7000), 1);  // all modules
  tlog_cfg_decode_module(c, "0:14:15,1:2");
  EXPECT_EQ(tlog_need_trc_ex(7000), 1);  // class 0 bit 15
  EXPECT_EQ(tlog_need_trc_ex(6000), 1);
  EXPECT_EQ(tlog_need_trc_ex(4000), 1);  // class 0 bit 0
  EXPECT_EQ(tlog_need_trc_ex(1000), 1);  // class 1 bit 2
  EXPECT_EQ(tlog_need_trc_ex(2000), 0);  // class 1 bit 3
  EXPECT_EQ(tlog_need_trc_ex(5000), 0);  // any class, bit 11
  EXPECT_EQ(tlog_need_trc_ex(0), 1);     // any, any: a mask is not empty
  EXPECT_EQ(tlog_need_trc_ex(9), 0);     // not in the catalogue
  EXPECT_EQ(tlog_need_trc(0, 64 + 14), 1);
  tlog_cfg_decode_module(c, "");
  EXPECT_EQ(tlog_need_trc_ex(0), 0);
  tlog_cfg_decode_module(c, "ALL");
  EXPECT_EQ(tlog_need_print(0, 15), 0);
  c->print_class0 = 1u << 15;
  c->print_any = 1u << 15;
  EXPECT_EQ(tlog_need_print(0, 15), 1);
  EXPECT_EQ(tlog_need_print(1, 15), 0);
  EXPECT_EQ(tlog_need_print(TLOG_ANY, TLOG_ANY), 1);
  c->enabled = 0;
  EXPECT_EQ(tlog_need_trc_ex(7000), 0);
  c->enabled = 1;
}

TEST_F(Tlog, SynchronousLinesAreInTheFileByteForByte) {
  start(1);  // synchronous, no switching
  tlog_trace_ex(&env, "/src/comm/comm_lsnr.cpp", 42, "TAG", 0, 1, 5000, "boom");
  auto fl = files();
  ASSERT_EQ(fl.size(), 1u);
  EXPECT_EQ(fl[0].filename().string(), "qztrc_INST.log");
  std::string want = header("[ERR]") + "[TAG] Error stack:\n boom [comm_lsnr.cpp:42]\n";
  EXPECT_EQ(read(fl[0]), want);

  // A final newline is written over; no tag without the flag; no file
  // part without a file.
  tlog_trace_inner_ex(&env, TLOG_LEVEL_INF, 0, 1, 0, 0, "x/y.c", 7, "TAG", "v=%d\n", 5);
  want += header("[INF]") + "v=5 [y.c:7]\n";
  tlog_trace_inner_ex(&env, TLOG_LEVEL_WARN, 0, 1, 0, 0, nullptr, 7, nullptr, "plain");
  want += header("[WARN]") + "plain\n";
  // tag_always writes the tag without the flag; file_and_line off.
  tlog_cfg* c = tlog_get_cfg();
  c->tag_always = 1;
  c->file_and_line = 0;
  tlog_trace_inner_ex(&env, TLOG_LEVEL_DBG, 0, 1, 0, 0, "x/y.c", 7, "T2", "d");
  want += header("[DBG]") + "[T2]d\n";
  c->tag_always = 0;
  c->file_and_line = 1;
  // 3,000 characters are cut to 2,048 (the file part is cut away too).
  std::string big(3000, 'q');
  tlog_trace_inner_ex(&env, TLOG_LEVEL_FATL, 0, 1, 0, 0, "f.c", 1, nullptr, "%s", big.c_str());
  want += header("[FATL]") + std::string(2048, 'q') + "\n";
  // The tag and the source part as snprintf writes them, cut where the
  // message buffer (2056) or the line's 2048 characters end: a negative
  // line, a source part cut inside, a tag that fills the buffer.
  struct {
    size_t msg;
    size_t tag;
    i32 line;
  } cuts[] = {{10, 0, -12}, {2040, 0, -12}, {2050, 0, 77}, {2060, 0, 5}, {5, 2100, 9}, {0, 2052, 123456}};
  for (const auto& k : cuts) {
    std::string m(k.msg, 'm'), t(k.tag, 't');
    char ref[2056];
    int r = std::snprintf(ref, sizeof ref, "%s%s%s%s", k.tag ? "[" : "", t.c_str(), k.tag ? "]" : "", m.c_str());
    size_t n = std::min(static_cast<size_t>(r), sizeof ref - 1);
    std::snprintf(ref + n, sizeof ref - n, " [%s:%d]", "s.c", k.line);
    std::string text(ref);
    if (text.size() > 2048) text.resize(2048);
    tlog_trace_inner_ex(&env, TLOG_LEVEL_FATL, 0, 1, 0, k.tag ? 1 : 0, "d/s.c", k.line, k.tag ? t.c_str() : nullptr,
                        "%s", m.c_str());
    want += header("[FATL]") + text + "\n";
  }
  // No format: nothing.
  tlog_trace_inner_ex(&env, TLOG_LEVEL_FATL, 0, 1, 0, 0, "f.c", 1, nullptr, nullptr);
  EXPECT_EQ(read(fl[0]), want);

  u64 bytes = 0, bufs = 0;
  i32 opened = 0;
  char path[TLOG_PATH_SIZE];
  tlog_get_info(&env, sys, &opened, nullptr, nullptr, nullptr, path, &bytes, &bufs);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(bytes, want.size());
  EXPECT_EQ(bufs, 11u);
  EXPECT_EQ(std::string(path), dir.string());
}

TEST_F(Tlog, AsyncLinesWaitButFatalLinesGoAtOnce) {
  start(3);
  tlog_trace_ex(&env, "a.c", 1, nullptr, 0, 0, 7001);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(all_text(), "");  // still in the buffer
  tlog_trace_inner_ex(&env, TLOG_LEVEL_FATL, 0, 1, 0, 0, "b.c", 2, nullptr, "fatal");
  std::string got;
  for (int i = 0; i < 200 && got.find("fatal") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = all_text();
  }
  EXPECT_EQ(got, header("[WARN]") + tlog_trcinfo_get(7001)->format + " [a.c:1]\n" + header("[FATL]") +
                     "fatal [b.c:2]\n");
  // The periodic pass writes a waiting buffer once the writer has not
  // flushed for five seconds.
  tlog_trace_ex(&env, "a.c", 3, nullptr, 0, 0, 1);
  g_tick += 6000;
  tlog_notify_config_changed(&env, sys, 0);  // a wake-up without a change
  for (int i = 0; i < 200 && got.find("shutdown") == std::string::npos; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = all_text();
  }
  EXPECT_NE(got.find("server shutdown! [a.c:3]\n"), std::string::npos);
}

TEST_F(Tlog, EverySwitchOpensANewFileAlsoWithinOneSecond) {
  start(7);  // asynchronous, by lines; the clock stands still
  sys->switch_limit = 3;  // the flush thread reads it between passes
  // A file of this second left by an earlier run is not written into.
  const std::string stem = "qztrc_INST_" + [] {
    time_t t = static_cast<time_t>(g_sec.load());
    tm lt{};
    localtime_r(&t, &lt);
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d_%H%M%S", &lt);
    return std::string(b);
  }();
  std::ofstream(dir / (stem + ".log")) << "earlier\n";
  auto line = [&](int n) { tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "line %d", n); };
  for (int n = 1; n <= 20; n += 2) {  // ten buffers of two lines
    line(n);
    line(n + 1);
    tlog_notify_and_wait_flush(&env, sys);
  }
  // A switch is due once a file holds 3 lines: two buffers a file, each
  // file a new sequence of the second, in the order the names sort.
  auto fl = files();
  ASSERT_EQ(fl.size(), 6u);
  EXPECT_EQ(read(fl[0]), "earlier\n");
  for (size_t i = 1; i < fl.size(); i++) {
    char seq[32];  // room for any size_t, as the compiler checks
    std::snprintf(seq, sizeof seq, "_%06zu.log", i);
    EXPECT_EQ(fl[i].filename().string(), stem + seq);
    std::string text = read(fl[i]);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_NE(text.find("line " + std::to_string(4 * i - 3) + "\n"), std::string::npos) << i;
    EXPECT_NE(text.find("line " + std::to_string(4 * i) + "\n"), std::string::npos) << i;
  }
  // The next second starts with its plain name again; pruning counts the
  // sequenced files by age and keeps the newest.
  sys->max_files = 2;
  g_sec += 1;
  for (int n = 21; n <= 28; n += 2) {
    line(n);
    line(n + 1);
    tlog_notify_and_wait_flush(&env, sys);
  }
  fl = files();
  ASSERT_EQ(fl.size(), 3u);  // the two newest and the one written now
  EXPECT_EQ(fl[0].filename().string(), stem + "_000005.log");
  EXPECT_NE(read(fl[1]).find("line 21\n"), std::string::npos);
  EXPECT_NE(read(fl[2]).find("line 28\n"), std::string::npos);
  EXPECT_EQ(fl[2].filename().string(), fl[1].stem().string() + "_000001.log");
}

TEST_F(Tlog, SwitchByTimeAndPruning) {
  start(15);  // asynchronous, by time: 60 minutes, 72 files
  sys->max_files = 64;
  // 70 older files of the instance, two of another instance, one hidden.
  for (int i = 0; i < 70; i++) {
    char name[64];
    std::snprintf(name, sizeof name, "qztrc_INST_20200101_00%02d00.log", i);
    std::ofstream(dir / name) << "old";
  }
  std::ofstream(dir / "qztrc_OTHER_20200101_000000.log") << "x";
  std::ofstream(dir / "qztrc_OTHER_20200101_000001.log") << "x";
  std::ofstream(dir / ".qztrc_INST_20200101_000000.log") << "x";
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "first");
  tlog_notify_and_wait_flush(&env, sys);
  std::set<std::string> names;
  for (auto& f : files()) names.insert(f.filename().string());
  // 64 newest old files + the new one + the others, untouched.
  EXPECT_EQ(names.size(), 64u + 1 + 3);
  EXPECT_EQ(names.count("qztrc_INST_20200101_000000.log"), 0u);
  EXPECT_EQ(names.count("qztrc_INST_20200101_000500.log"), 0u);
  EXPECT_EQ(names.count("qztrc_INST_20200101_000600.log"), 1u);
  EXPECT_EQ(names.count("qztrc_OTHER_20200101_000000.log"), 1u);
  EXPECT_EQ(names.count(".qztrc_INST_20200101_000000.log"), 1u);

  // An hour later the next buffer goes to a new file; the oldest goes.
  g_tick += 60u * 60000u;
  g_sec += 3600;
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "second");
  tlog_notify_and_wait_flush(&env, sys);
  names.clear();
  for (auto& f : files()) names.insert(f.filename().string());
  EXPECT_EQ(names.size(), 64u + 1 + 3);
  EXPECT_EQ(names.count("qztrc_INST_20200101_000600.log"), 0u);
}

TEST_F(Tlog, IdleFileIsClosedAndReopenedAtTheKeptOffset) {
  start(3);
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "one");
  tlog_notify_and_wait_flush(&env, sys);
  EXPECT_GE(sys->writer.fd, 0);
  g_tick += 6000;
  tlog_notify_and_wait_flush(&env, sys);
  EXPECT_EQ(sys->writer.fd, -1);
  // Bytes added behind the log's back are written over: the kept offset
  // is used, not the file's size.
  auto f = files().at(0);
  { std::ofstream(f, std::ios::app) << "GARBAGE"; }
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "two-two-two");
  tlog_notify_and_wait_flush(&env, sys);
  EXPECT_EQ(read(f), header("[INF]") + "one\n" + header("[INF]") + "two-two-two\n");
}

TEST_F(Tlog, UnopenableFileDropsTheLinesAndFreesWaiters) {
  // The directory lies under a regular file: it can never be made.
  std::ofstream(dir / "plain") << "x";
  std::snprintf(g_vals.path, sizeof g_vals.path, "%s", (dir / "plain" / "sub").c_str());
  start(1);  // synchronous: the caller waits for its buffer
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "lost");
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "lost too");
  u64 bytes = 0, bufs = 0;
  tlog_get_info(&env, sys, nullptr, nullptr, nullptr, nullptr, nullptr, &bytes, &bufs);
  EXPECT_EQ(bufs, 2u);
  EXPECT_GT(bytes, 0u);
  EXPECT_EQ(files().size(), 1u);  // only "plain"
}

TEST_F(Tlog, CloseAndOpenThroughConfigurationChanges) {
  start(3);
  tlog_notify_config_changed(&env, sys, TLOG_CONFIG_CLOSE);
  tlog_notify_and_wait_flush(&env, sys);
  i32 opened = 1, alloc = -1, free_count = -1;
  tlog_get_info(&env, sys, &opened, &alloc, &free_count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(alloc, 0);
  EXPECT_EQ(tlog_need_trc_ex(7000), 0);
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "while closed");
  g_vals.count = 2;
  tlog_notify_config_changed(&env, sys, TLOG_CONFIG_OPEN);
  tlog_notify_and_wait_flush(&env, sys);
  tlog_get_info(&env, sys, &opened, &alloc, &free_count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(free_count, 2);
  tlog_trace_inner_ex(&env, 1, 0, 1, 0, 0, nullptr, 0, nullptr, "while open");
  tlog_notify_and_wait_flush(&env, sys);
  EXPECT_EQ(all_text(), header("[INF]") + "while open\n");
  // Free-list callbacks of the pool memory manager.
  EXPECT_EQ(tlog_sys_free_lst_count(&env), 2);
  tlog_sys_free_lst_clear(&env);
  EXPECT_EQ(tlog_sys_free_lst_count(&env), 0);
  tlog_get_info(&env, sys, &opened, &alloc, &free_count, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(alloc, 0);
}

// Pool changes on a system of its own (no thread: the test holds the lock).
class TlogPool : public ::testing::Test {
 protected:
  qzenv env = qz_test::make_env();
  tlog_sys s{};
  static inline std::atomic<i32> refuse{0};

  void SetUp() override {
    ASSERT_EQ(os_mutex2_create(&s.mutex), 1);
    os_event2_create(&s.wake);
    tlog_init_default_single(&s, &s.writer);
    ASSERT_EQ(tlog_sys_open_inner(&env, &s, "/tmp", 8, 64, 3, 1, 0, 0, -1), 0);
    tlog_impl::seam().refuse_alloc = [](u32) { return refuse.load(); };
  }
  void TearDown() override {
    tlog_impl::seam_reset();
    refuse = 0;
    tlog_buf* rel = nullptr;
    tlog_impl::free_list_to(&s, &rel);
    tlog_impl::queue_cur_always(&s);
    while (tlog_buf* b = s.queue_first) {
      tlog_impl::buf_unlink(s.queue_first, s.queue_last, b);
      b->next = rel;
      rel = b;
    }
    while (rel) {
      tlog_buf* n = rel->next;
      tlog_buf_destory(&env, &s, rel);
      rel = n;
    }
    EXPECT_EQ(s.alloc_count, 0);
    EXPECT_EQ(s.alloc_bytes, 0);
    os_event2_free(&s.wake);
    os_mutex2_free(&s.mutex);
  }
  static i32 count(tlog_buf* b) {
    i32 n = 0;
    for (; b; b = b->next) n++;
    return n;
  }
  // Two non-pooled standard buffers in the queue.
  void queue_two_plain() {
    for (int i = 0; i < 2; i++) {
      tlog_buf* b = tlog_buf_create(&env, &s, static_cast<u32>(s.buffer_size), 0);
      tlog_impl::queue_buf(&s, b);
    }
  }
};

TEST_F(TlogPool, OpenSizesAndLimits) {
  EXPECT_EQ(s.buffer_size, 8 * 1024 - 576);
  EXPECT_EQ(s.total_limit, 64 * 1024);
  EXPECT_EQ(s.free_count, 3);
  EXPECT_EQ(s.alloc_count, 3);
  EXPECT_EQ(s.alloc_bytes, 3 * s.buffer_size);
  tlog_sys t{};
  tlog_init_default_single(&t, &t.writer);
  // total_kb below buffer_kb: ten buffers' worth.
  ASSERT_EQ(tlog_sys_open_inner(&env, &t, "/tmp", 8, 4, 0, 1, 0, 0, -1), 0);
  EXPECT_EQ(t.total_limit, 8 * 10240);
  // A buffer of no bytes refuses to open.
  tlog_sys u{};
  EXPECT_EQ(tlog_sys_open_inner(&env, &u, "/tmp", 0, 4, 1, 1, 0, 0, -1), -1);
  EXPECT_EQ(u.opened, 0);
}

TEST_F(TlogPool, MoreBuffersKeepTheQueuedOnes) {
  queue_two_plain();
  i32 before = s.alloc_count;
  tlog_buf* rel = nullptr;
  EXPECT_EQ(tlog_process_buf_change(&env, &s, 5, s.buffer_size, nullptr, &rel), 0);
  EXPECT_EQ(s.alloc_count, before);  // the two queued ones became pooled
  EXPECT_EQ(s.queue_first->pooled + s.queue_last->pooled, 2);
  EXPECT_EQ(tlog_process_buf_change(&env, &s, 7, s.buffer_size, nullptr, &rel), 0);
  EXPECT_EQ(s.free_count, 5);
  EXPECT_EQ(rel, nullptr);
  // Fewer: free buffers go first, then queued ones lose their mark.
  EXPECT_EQ(tlog_process_buf_change(&env, &s, 1, s.buffer_size, nullptr, &rel), 0);
  EXPECT_EQ(s.free_count, 0);
  EXPECT_EQ(count(rel), 5);
  EXPECT_EQ(s.queue_first->pooled + s.queue_last->pooled, 1);
  tlog_impl::destroy_list(&env, &s, rel);
}

TEST_F(TlogPool, NewSizeReplacesThePoolAndFailureKeepsTheOld) {
  tlog_buf* cur = tlog_buf_get(&env, &s.writer, 100);
  ASSERT_NE(cur, nullptr);
  cur->used = 100;
  tlog_buf* rel = nullptr;
  ASSERT_EQ(tlog_process_buf_change(&env, &s, 4, 16 * 1024 - 576, nullptr, &rel), 0);
  EXPECT_EQ(s.buffer_size, 16 * 1024 - 576);
  EXPECT_EQ(s.free_count, 4);
  for (tlog_buf* b = s.free_first; b; b = b->next) EXPECT_EQ(b->capacity, static_cast<u32>(s.buffer_size));
  EXPECT_EQ(count(rel), 2);           // the old free buffers
  EXPECT_EQ(s.queue_first, cur);      // the current buffer was queued
  for (const tlog_copy_stripe& st : s.stripes) EXPECT_EQ(st.cur, nullptr);
  tlog_impl::destroy_list(&env, &s, rel);
  rel = nullptr;

  // Out of memory: the old size, target and free list stay.
  refuse = 1;
  i32 alloc = s.alloc_count;
  EXPECT_EQ(tlog_process_buf_change(&env, &s, 4, 32 * 1024 - 576, nullptr, &rel), -503);
  EXPECT_EQ(s.buffer_size, 16 * 1024 - 576);
  EXPECT_EQ(s.buffer_target, 4u);
  EXPECT_EQ(s.free_count, 4);
  EXPECT_EQ(rel, nullptr);
  EXPECT_EQ(s.alloc_count, alloc);
  // Same size, more wanted: what can be made is kept.
  EXPECT_EQ(tlog_process_buf_change(&env, &s, 6, s.buffer_size, nullptr, &rel), -503);
  EXPECT_EQ(s.free_count, 4);
}

TEST_F(TlogPool, BuffersStopAtTheLimitAndLongLinesCount) {
  // Take every buffer the limit allows: 64 KiB of 7,616-byte buffers.
  i32 got = 0;
  while (tlog_buf* b = tlog_buf_get(&env, &s.writer, static_cast<u32>(s.buffer_size))) {
    b->used = b->capacity;
    if (++got > 100) break;
  }
  EXPECT_EQ(got, (64 * 1024 + s.buffer_size - 1) / s.buffer_size);
  EXPECT_LE(s.alloc_bytes, s.total_limit + s.buffer_size);
  // A long line waits too while the limit is reached.
  EXPECT_EQ(tlog_buf_get(&env, &s.writer, static_cast<u32>(s.buffer_size) + 10), nullptr);
}

}  // namespace
