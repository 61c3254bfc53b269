// Formats compiled once per thread and kept: every call gives what a fresh
// compilation gives, whatever was kept before (other numeric characters,
// another local currency, the other direction, more formats than are kept,
// formats with many groups), and threads keep their own.
#include <string>
#include <thread>
#include <vector>

#include "num_fmt_test_util.h"
#include "xdec_test_util.h"

namespace {

std::string write(const char* value, const char* fmt, const char* num_chars = nullptr) {
  xdec v = D(value);
  char out[NUM_FMT_OUT_SIZE];
  const i32 rc = xdec_to_char_with_fmt(nullptr, &v, out, fmt, static_cast<i32>(std::strlen(fmt)), num_chars);
  if (rc != 0) return std::string("error ").append(std::to_string(rc));
  return out;
}

std::string read(const char* text, const char* fmt, const char* num_chars = nullptr) {
  xdec v;
  const i32 rc = char_to_dec_with_fmt(nullptr, text, static_cast<i32>(std::strlen(text)), fmt,
                                      static_cast<i32>(std::strlen(fmt)), &v, num_chars);
  if (rc != 0) return std::string("error ").append(std::to_string(rc));
  return S(v);
}

}  // namespace

TEST(NumFmtKept, EveryCallAsIfCompiledAfresh) {
  for (i32 round = 0; round < 3; ++round) {
    EXPECT_EQ(" 1,234.50", write("1234.5", "9G999D99"));
    EXPECT_EQ(" 1.234,50", write("1234.5", "9G999D99", ",."));
    EXPECT_EQ(" 1 234,50", write("1234.5", "9G999D99", ", "));
    // The same text read instead of written, with and without characters.
    EXPECT_EQ("1234.5", read("1,234.50", "9G999D99"));
    EXPECT_EQ("1234.5", read("1.234,50", "9G999D99", ",."));
    EXPECT_EQ("error -6128", read("1.234,50", "9G999D99"));
    // More formats than are kept, in turn.
    const char* fmts[] = {"999", "0999", "9.9", "99.99", "FM999.9", "S999", "999MI", "XX"};
    const char* want[] = {" 255", " 0255", "####", "######", "255.", "+255", "255 ", " FF"};
    for (i32 i = 0; i < 8; ++i) EXPECT_EQ(want[i], write("255", fmts[i])) << fmts[i];
    // A format with more groups than an entry holds.
    EXPECT_EQ(" 1,2,3,4,5,6,7,8", write("12345678", "9,9,9,9,9,9,9,9"));
    EXPECT_EQ("12345678", read("1,2,3,4,5,6,7,8", "9,9,9,9,9,9,9,9"));
    // A failing format is reported on every call.
    EXPECT_EQ("error -6129", write("1", "99Q"));
  }
}

TEST(NumFmtKept, LocalCurrencyIsPartOfTheKey) {
  char saved[sizeof(local_currency)];
  std::memcpy(saved, local_currency, sizeof(saved));
  std::memcpy(local_currency, "#", 2);
  EXPECT_EQ("          #12", write("12", "L99"));
  EXPECT_EQ("12", read("#12", "L99"));
  std::memcpy(local_currency, "@", 2);
  EXPECT_EQ("          @12", write("12", "L99"));
  EXPECT_EQ("error -6128", read("#12", "L99"));
  std::memcpy(local_currency, saved, sizeof(saved));
}

TEST(NumFmtKept, ThreadsKeepTheirOwn) {
  const char* fmts[4] = {"9,999.99", "FM9.99EEEE", "0XXX", "99V99"};
  const char* want[4] = {" 1,234.50", "1.23E+03", " 04D3", "#####"};
  std::vector<std::thread> threads;
  std::vector<i32> wrong(4, 0);
  for (i32 t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (i32 i = 0; i < 2000; ++i) {
        const i32 k = (t + i) % 4;
        if (write("1234.5", fmts[k]) != want[k]) wrong[static_cast<size_t>(t)]++;
      }
    });
  for (std::thread& th : threads) th.join();
  for (i32 t = 0; t < 4; ++t) EXPECT_EQ(0, wrong[static_cast<size_t>(t)]) << t;
}
