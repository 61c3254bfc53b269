// Configuration-value filter: destructive commands and command separators.
#include <gtest/gtest.h>

#include <string>

#include "util/utl_filter.h"

TEST(ValidateAndFilter, Table) {
  struct {
    const char* text;
    i32 ok;
  } cases[] = {
      {"/usr/bin/monitor --interval 5", 1},
      {"rm  -rf /data", 0},  // blanks collapse before the search
      {"rm -r /tmp/x", 1},
      {"shutdown", 0},
      {"shutdown now", 0},
      {"now shutdown", 0},
      {"SHUTDOWN", 1},  // case-sensitive
      {"  mkfs   /dev/sda", 0},
      {"reboot", 0},
      {"xreboot", 1},
      {"halt", 0},
      {"format c:", 0},
      {"dd if=/dev/zero", 0},
      {"dd of=/x", 1},
      {"del /f x", 0},
      {"rd /s d", 0},
      {"a && b", 0},
      {"a & b", 0},
      {"a | b", 0},
      {"a;b", 0},
      {"a\nb", 0},
      {"a\rb", 0},
      {"echo `id`", 0},
      {"echo $(id)", 0},
      {"echo $HOME", 1},
      {"", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(utl_validate_and_filter(c.text), c.ok) << c.text;
  EXPECT_EQ(utl_validate_and_filter(nullptr), 0);
}

TEST(ValidateAndFilter, LengthBound) {
  std::string t(1024, 'a');
  EXPECT_EQ(utl_validate_and_filter(t.c_str()), 1);
  t.push_back('a');
  EXPECT_EQ(utl_validate_and_filter(t.c_str()), 0);
  // A blocked word at the very end of a full-length value is still found.
  std::string u(1024 - 9, 'a');
  u += " shutdown";
  EXPECT_EQ(utl_validate_and_filter(u.c_str()), 0);
}
