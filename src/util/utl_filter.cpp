// Configuration-value filter: refuses values that a monitor or cluster daemon
// would later run as a command when they hold a command separator or one of
// a fixed list of destructive commands.
#include "util/utl_filter.h"

#include <cstring>

#include "util/utl_str.h"

namespace {

constexpr size_t FILTER_MAX_LEN = 1024;

// Searched case-sensitively in the blank-normalised value framed by one
// blank on each side.
const char* const BLOCKED_WORDS[] = {
    " rm -rf ", " shutdown ", " mkfs ", " reboot ", " halt ", " format ", " dd if=", " del /f ", " rd /s ",
};

// Anything that starts another command: ";", "|", "&", a line break, a
// backquote, and a command substitution "$(".
bool holds_separator(const char* text) {
  if (std::strpbrk(text, ";|&\n\r`") != nullptr) return true;
  return std::strstr(text, "$(") != nullptr;
}

}  // namespace

i32 utl_validate_and_filter(const char* text) {
  if (text == nullptr) return 0;
  size_t len = std::strlen(text);
  if (len > FILTER_MAX_LEN) return 0;
  char copy[FILTER_MAX_LEN + 1];
  std::memcpy(copy, text, len + 1);
  utl_process_space(copy);
  char framed[FILTER_MAX_LEN + 3];
  size_t n = std::strlen(copy);
  framed[0] = ' ';
  std::memcpy(framed + 1, copy, n);
  framed[n + 1] = ' ';
  framed[n + 2] = '\0';
  for (const char* word : BLOCKED_WORDS) {
    if (std::strstr(framed, word) != nullptr) return 0;
  }
  return holds_separator(framed) ? 0 : 1;
}
