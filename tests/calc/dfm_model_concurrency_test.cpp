// One compiled model shared by threads: each formats and parses through its
// own shallow copy with other name and fraction settings; the shared model
// and its nodes are only read (ThreadSanitizer checks that nothing writes).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "calc/dfm.h"
#include "knl/mem_heap.h"

namespace {

// What one thread changes in its own copy; two threads share lang 0 but use different name
// charsets.
struct setting {
  i32 lang;
  i32 name_charset;
  i16 frac_prec;
};

}  // namespace

TEST(DfmModelConcurrency, ThreadsUseOneModelThroughTheirOwnCopies) {
  // Runs before the threads start, so the name tables are not being set up while they are read.
  qztime_init_date_str();
  mem_heap* heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 4096, nullptr, __FILE__, __LINE__, 1, 0);
  dfm* model = nullptr;
  const char* fmt = "DD-MON-YYYY HH24:MI:SS.FF";
  ASSERT_EQ(0, parse_date_fmt_with_len(nullptr, fmt, static_cast<u32>(strlen(fmt)), heap, DFM_NO_PREC, '.',
                                       DFM_KIND_DATETIME, 6, &model));
  // Matched to want by index. Fractions are cut, not rounded: .123456789 with six digits prints
  // .123456.
  const setting settings[4] = {{1, 0, 3}, {0, 1, 6}, {3, 0, 9}, {0, 1000, 1}};
  const char* want[4] = {"15-JAN-2024 10:20:30.123", "15-1\xE6\x9C\x88-2024 10:20:30.123456",
                         "15-JAN-2024 10:20:30.123456789", "15-1\xA4\xEB-2024 10:20:30.1"};
  std::vector<std::thread> threads;
  // One counter per thread, sized in advance, so the threads never write to the same element.
  std::vector<i32> errors(4, 0);
  for (i32 t = 0; t < 4; t++) {
    // t is captured by value because the loop goes on changing it; the references stay valid until
    // the joins below.
    threads.emplace_back([&, t] {
      dfm mine = *model;
      dfm_set_lang(&mine, settings[t].lang, settings[t].name_charset);
      dfm_set_msec(&mine, settings[t].frac_prec);
      qztime_info info;
      qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
      qztime v;
      qztime_encode_without_check(&v, 2024, 1, 15, 10, 20, 30, 123456789, QZ_TZ_NONE);
      char buf[256];
      for (i32 i = 0; i < 2000; i++) {
        if (dfm_char_get(nullptr, &info, &v, &mine, buf) != 0 || strcmp(buf, want[t]) != 0) errors[t]++;
        qztime back;
        qztime_info_set(nullptr, &info, QZ_DT_DATETIME2);
        // The fraction is not compared, since the fourth setting prints just one digit of it.
        if (char_to_date_simple_with_alen(nullptr, buf, static_cast<u32>(strlen(buf)), &mine, &info, &back) != 0 ||
            back.day != 15 || back.month != 1 || back.second != 30)
          errors[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (i32 t = 0; t < 4; t++) EXPECT_EQ(0, errors[t]) << t;
  // The setters changed the copies, so the shared model must still hold its compiled values.
  EXPECT_EQ(1, model->lang);
  EXPECT_EQ(-1, model->frac_prec);
  // The model lives on this heap, so it goes after the joins and the last reads.
  mem_heap_free(nullptr, heap);
}
