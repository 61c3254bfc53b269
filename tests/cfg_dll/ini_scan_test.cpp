// The reader's one-pass line scanner gives, line by line, what the line
// routines give: on the grammar's hard cases, on the file the rewriter
// writes, and on random images made of the bytes the grammar turns on.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cfg_dll/ini_catalogue.h"
#include "ini_guard.h"
#include "os/os_mem.h"
#include "support/ini_scan_ref.h"

namespace {

// Mismatches come back as text and agreement as the empty string, so a failing EXPECT_EQ prints
// the returned text. The length travels beside the pointer, which lets an image hold NUL bytes.
std::string check(const std::string& image) {
  return qz_test::ini_scan_mismatch(image.data(), static_cast<u32>(image.size()));
}

// N counts the literal's closing NUL, so N - 1 bytes are kept, embedded NULs included. A
// std::string built from a bare pointer would stop at the first NUL.
template <size_t N>
std::string with_nuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

TEST(IniScan, HardCases) {
  const std::string pad(40, ' ');
  // Several lines lie close to 4096 bytes: 4095 and 4100 blanks before a name, and a Y whose
  // equals sign is at offset 4094 of its line.
  const std::string cases[] = {
      "CTL_PATH = /opt/data/qz.ctl   # control\n",
      "\t\tBUFFER" + pad + "= 100       \t\t#Buffer\r\n",
      "X = 'a;b#c'\nX = 'it''s' trailing\nX = 'keep  blanks  '\nX = it's\n",
      "X =\nX =   \nX = ;c\nX = #c\nX = 'unterminated\nX = '\n= 5\nno equals\n[S]\n\n",
      "A B\t = v\t \nA" + pad + "B = v" + pad + "w" + pad + "#c\nX = a = b\n",
      "lower_case_name = 1\nmIxEd = 2",
      "A=1\rB=2\r\rC=3\r\n\r\nD=4\r",
      with_nuls("A\0B = 1\nC = x\0y\nD = 'p\0q'\n\0E=1\n"),
      "  X = " + std::string(4994, 'v') + "\nNEXT=1\n",
      std::string(4100, ' ') + "X=1\n",
      std::string(4095, ' ') + "X=1",
      std::string(70, 'N') + " = long name\n" + std::string(64, 'N') + " = at the limit\n",
      "X = '" + std::string(5000, 'q') + "'\nY" + std::string(4093, ' ') + "= 2\n",
      "\t;c\n  #c\n;\n'",
  };
  for (const std::string& c : cases) EXPECT_EQ(check(c), "") << c.substr(0, 80);
}

TEST(IniScan, TheWrittenFile) {
  IniGuard guard;
  // The catalogue rows are process-wide, so their flags are saved here and put back at the end for
  // later tests.
  u8 flags[INI_N_PARAS];
  for (u32 i = 0; i < INI_N_PARAS; i++) flags[i] = qzini_alter_array_1[i].item_flags;
  ini_set_default_value_low(&default_ini_info, 0, 0);
  ini_set_default_value_low(&temp_ini_info, 0, 0);
  for (u32 i = 0; i < INI_N_PARAS; i++) ini_item_set_local(&qzini_alter_array_1[i]);
  ini_text text = {nullptr, 0, 0};
  ASSERT_EQ(ini_gen_ini_cache_in_mem(nullptr, nullptr, &text), 0);
  EXPECT_EQ(qz_test::ini_scan_mismatch(text.data, text.len), "");
  // The caller owns the generated text and releases it with os_free.
  os_free(text.data);
  for (u32 i = 0; i < INI_N_PARAS; i++) qzini_alter_array_1[i].item_flags = flags[i];
}

TEST(IniScan, RandomImages) {
  // Repeated entries weight the draw: a blank has 3 chances in 19, an equals sign, a quote or a
  // newline 2.
  static const char alphabet[] = {' ', ' ', ' ', '\t', '=', '=', ';', '#', '\'', '\'', '\r', '\n', '\n',
                                  '\0', 'a', 'Z', '_', '1', '0'};
  // The fixed seed makes each run build the same images, so a round number identifies a failing
  // one.
  std::mt19937 rng(36);
  for (int round = 0; round < 3000; round++) {
    std::string img;
    const int parts = static_cast<int>(rng() % 40);
    for (int p = 0; p < parts; p++) {
      switch (rng() % 4) {
        case 0:  // a run of padding, long enough for the word-wide skip
          img.append(rng() % 24, ' ');
          break;
        case 1:
          img += "NAME_" + std::to_string(rng() % 100) + " = " + std::to_string(rng() % 1000);
          break;
        default:
          img += alphabet[rng() % sizeof alphabet];
      }
    }
    // The + 1 allows insertion at the end and keeps the modulus above zero for an empty image. The
    // run is 4090 to 4101 bytes long.
    if (round % 100 == 0) img.insert(rng() % (img.size() + 1), std::string(4090 + rng() % 12, rng() % 2 ? ' ' : 'x'));
    ASSERT_EQ(check(img), "") << "round " << round;
  }
}

}  // namespace
