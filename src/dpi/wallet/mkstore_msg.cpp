// The wallet codes and their texts, and how the reader reports them.
#include <cstdio>
#include <cstring>

#include "dpi/wallet/dpi_wallet.h"

namespace {

// Pairs a wallet code with its text and tells whether that text has a place for an argument. A
// report runs through mkstore_set_info, which records the code and picks the text, and then
// mkstore_print, which fills in the argument and writes the line. takes_arg must agree with the
// "%s" in the text, as it decides whether the caller's argument is kept or dropped.
struct msg_row {
  i32 code;
  i32 takes_arg;  // the text takes one %s argument
  const char* text;
};

// English is the one language given for these codes: it serves every
// message language.
constexpr msg_row ROWS[] = {
    {-86500, 0, "No wallet location specified."},
    {-86501, 1, "Invalid command: %s"},
    {-86502, 1, "Missing arguments in the command: %s"},
    {-86503, 1, "Unable to create directory.%s"},
    {-86504, 1, "%s (No such directory)"},
    {-86505, 1, "%s (Directory is too long)"},
    {-86506, 1, "%s (No such file)"},
    {-86507, 1, "A wallet already exists at: %s"},
    {-86508, 0,
     "Invalid password: Passwords length [8, 48], and contain uppercase and lowercase characters combined with numbers "
     "and special characters."},
    {-86509, 0, "Passwords did not match."},
    {-86510, 0, "Enter password:"},
    {-86511, 0, "Enter password again:"},
    {-86512, 0, "Enter wallet password:"},
    {-86513, 0, "Out of memory"},
    {-86514, 1, "%s (Failed to write file)"},
    {-86515, 1, "Unable to create file.%s"},
    {-86516, 1, "Unable to open file.%s"},
    {-86517, 1, "Unable to delete file.%s"},
    {-86518, 1, "Unable to copy file.%s"},
    {-86519, 1, "Unable to truncate file.%s"},
    {-86520, 0, "Encryption module failed to load."},
    {-86521, 0, "Failed to generate digest."},
    {-86522, 0, "Failed to check digest."},
    {-86523, 0, "Failed to encrypt."},
    {-86524, 0, "Failed to decrypt."},
    {-86525, 1, "Invalid arguments in the command: %s."},
    {-86526, 1, "Please set command: %s."},
    {-86527, 1, "Duplicate command: %s."},
    {-86528, 1, "Unable to close file.%s"},
    {-86529, 0, "Failed to check file."},
    {-86530, 0, "Please check encryption module."},
    {-86531, 0, "Invalid MAC for Wallet. Wallet verification failed."},
    {-86532, 1, "Credential already exists: %s."},
    {-86533, 1, "Credential does not exist: %s."},
    {-86534, 1, "%s (Can only be used before [-create])"},
    {-86535, 1, "File size up to 64M.%s"},
    {-86536, 0, "QZ Secret Store entries: "},
    {-86537, 0, "No entry found for the alias: "},
    {-86538, 0, "Failed to convert coding"},
    {-86539, 0, "Lengths did not match."},
    {-86540, 1, "File version too high. Version: %s."},
    {-86541, 0, "Password missing."},
    {-86542, 0, "Enter Credential password:"},
};

// Finds the row by position, not by search: -86513 gives index 13, "Out of memory". ROWS must
// therefore stay in descending code order without gaps, and a code added at the end also needs the
// lower bound here moved.
const msg_row* row_of(i32 code) {
  if (code > -86500 || code < -86542) return nullptr;
  return &ROWS[-86500 - code];
}

}  // namespace

// Ignores the check-password flag and returns the text with its "%s" still in place.
const char* mkstore_msg_text(i32 code) {
  const msg_row* r = row_of(code);
  return r != nullptr ? r->text : "";
}

// The code is recorded before the flag is tested, so silent failures still show in last_code. When
// NULL is returned, *arg is left as it was.
const char* mkstore_set_info(mkstore_ctl_info* ctl, i32 code, const char** arg) {
  ctl->last_code = code;
  const msg_row* r = ctl->check_pwd != 0 ? row_of(code) : nullptr;
  if (r == nullptr) return nullptr;
  // An empty argument makes the "%s" vanish: "Unable to open file.%s" prints as "Unable to open
  // file."
  if (r->takes_arg == 0) *arg = nullptr;
  else if (*arg == nullptr) *arg = "";
  return r->text;
}

// The text is never used as a format string, so a percent sign in it or in arg prints as it
// stands. The code brings its own minus sign, as in "mkstore-86513: ".
void mkstore_print(i32 code, const char* text, const char* arg, i32 error) {
  FILE* to = error != 0 ? stderr : stdout;
  (void)std::fprintf(to, "mkstore%d: ", static_cast<int>(code));
  // The argument goes where the text's one "%s" stands.
  const char* at = arg != nullptr ? std::strstr(text, "%s") : nullptr;
  // For "Invalid command: %s" this writes the 17 bytes before the mark, then arg, then what
  // follows the two mark characters. A text that starts with "%s" writes 0 bytes first.
  if (at != nullptr) {
    (void)std::fwrite(text, 1, static_cast<size_t>(at - text), to);
    (void)std::fputs(arg, to);
    (void)std::fputs(at + 2, to);
  } else {
    (void)std::fputs(text, to);
  }
  (void)std::fputc('\n', to);
}

// Returns the code even when nothing was printed, so a caller can report and return in one
// statement.
i32 mkstore_report_error(mkstore_ctl_info* ctl, i32 code, const char* arg) {
  const char* text = mkstore_set_info(ctl, code, &arg);
  if (text != nullptr) mkstore_print(code, text, arg, 1);
  return code;
}

// Also overwrites last_code, so an information message replaces an error code recorded earlier.
void mkstore_report_info(mkstore_ctl_info* ctl, i32 code, const char* arg) {
  const char* text = mkstore_set_info(ctl, code, &arg);
  if (text != nullptr) mkstore_print(code, text, arg, 0);
}
