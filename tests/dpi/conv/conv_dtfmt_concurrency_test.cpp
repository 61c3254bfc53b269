// Date formats set on a connection while other threads convert with its
// lent models: the read side of the date-format lock keeps every model a
// conversion reads alive, and every text comes out whole in one of the
// formats set.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "dpi/conv_fixture.h"
#include "dpi/con/dpi_dtfmt.h"

namespace {

TEST(ConvDateFormatsConcurrency, FormatsSetWhileThreadsConvert) {
  conv_con cc;
  dpi_con& con = cc.con;
  ASSERT_EQ(dpi_set_dtfmt_str(0, &con, "YYYY-MM-DD", 10, '.'), DPI_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      dpi_cnvt_ctx ctx;
      dpi_init_zone_info_low(&ctx, &con);
      const dpi_dtype date = dtype_of(14, 3);
      const bytes v = time_bytes(14, 2024, 2, 29);
      while (!stop.load()) {
        dpi_set_dynamic_zone_info(&ctx, &con, nullptr);
        const auto r = d2c(&ctx, date, v, DSQL_C_NCHAR, 32);
        dpi_release_dynamic_zone_info(&ctx, &con);
        const std::string s(reinterpret_cast<const char*>(r.out.data()));
        if (r.rc != DPI_SUCCESS || (s != "2024-02-29" && s != "29.02.2024" && s != "29-FEB-24")) ++bad;
      }
    });
  }
  const char* formats[] = {"DD.MM.YYYY", "DD-MON-YY", "YYYY-MM-DD"};
  for (int i = 0; i < 300; ++i) {
    const char* f = formats[i % 3];
    ASSERT_EQ(dpi_set_dtfmt_str(0, &con, f, static_cast<u32>(std::strlen(f)), '.'), DPI_SUCCESS);
  }
  stop = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
