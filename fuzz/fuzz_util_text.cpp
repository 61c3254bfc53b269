// Feeds arbitrary text to the parsers and checkers of outside text: number
// parsers, integer and range tests, path validation, splitting, joining and
// rewriting, address and domain checks, boolean words.  Every output must
// stay inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/os_num_parse.h"
#include "util/utl_addr.h"
#include "util/utl_check.h"
#include "util/utl_fmt.h"
#include "util/utl_path.h"
#include "util/utl_str.h"

namespace {

// A writable, terminated copy of the input, padded for in-place growth.
struct Text {
  std::string s;
  // The added bytes are all zero, so the text still ends at its old length; with pad 0 the
  // string's own terminator closes it.
  explicit Text(const std::string& in, size_t pad = 0) : s(in) { s.resize(in.size() + pad, '\0'); }
  char* p() { return s.data(); }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap stays well above the 256-character path limit checked below, so over-long paths are
  // still tried.
  if (size > 1024) return 0;
  std::string in(reinterpret_cast<const char*>(data), size);
  in = in.substr(0, in.find('\0'));
  // The text was cut at its first NUL, so in.size() equals strlen(t) and the calls taking a length
  // see the same text as those taking only a pointer.
  const char* t = in.c_str();
  i32 code = 0;

  qz_atoi_with_code(t, &code);
  qz_atoi64_with_code(t, &code);
  qz_atof_with_code(t, &code);
  utl_string_to_bool(0, t, static_cast<u32>(in.size()));
  utl_string_to_bool(4, t, static_cast<u32>(in.size()));
  utl_str_is_digit_include_and_sign(t);
  {
    // One copy per call, since each takes a writable pointer: an edit made by one must not change
    // what the next one reads.
    Text a(in, 1), b(in, 1), c(in, 1);
    utl_is_integer(a.p());
    utl_is_valid_usint(b.p());
    i32 ok = 0;
    utl_str_to_ulint64(c.p(), &ok);
  }

  utl_ip_is_valid(t);
  utl_is_valid_domain_name(t);
  utl_check_domain(t);
  utl_check_email(t);
  passwd_policy_check("user", t, 31, 8);
  passwd_policy_check_for_zb(t);

  is_valid_pathname_raw(t, 1);
  utl_is_valid_win_pathname(t, 0);
  utl_path_has_parent_ref(t);
  is_valid_absolute_path(t);
  char dir[QZ_PATH_BUF_SIZE], file[QZ_PATH_BUF_SIZE], out[QZ_PATH_BUF_SIZE];
  split_file_path_with_valid_check(t, dir, file, 0);
  // Checked whatever the split returned, so both buffers must hold terminated text even for a
  // refused path.
  check(std::strlen(dir) <= 256 && std::strlen(file) <= 256);
  if (utl_cut_path(t, file)) check(std::strlen(file) <= 256);
  if (utl_get_parent_dir(t, 2, out)) check(std::strlen(out) <= 256);
  // Here 0 is the result that makes out worth checking; for the two calls above it is non-zero.
  if (utl_fil_path_append("/base/dir", t, out) == 0) check(std::strlen(out) <= 256);
  if (in.size() <= 256) {
    Text a(in, 2);
    u32 n = utl_get_simplified_path(a.p());
    // Any result but UTL_PATH_TOO_LONG must be the length of the text rewritten in place.
    check(n == UTL_PATH_TOO_LONG || n == std::strlen(a.p()));
    Text b(in, 1);
    utl_file_path_dirchar_convert(b.p());
  }
  char slots[4][QZ_PATH_BUF_SIZE];
  u32 count = 0;
  utl_path_arg_decode(t, ',', 4, 0, &count, slots);
  check(count <= 4);

  {
    Text a(in, 1);
    char names[4][UTL_NAME_SLOT_SIZE];
    check(utl_str_to_name_arr(a.p(), 4, names) <= 4);
    Text b(in, 1);
    i32 nums[4];
    check(utl_str_to_num_arr(b.p(), 4, nums) <= 4);
    Text c(in, 1);
    u32 pos[4], npos = 0;
    utl_str_split_with_pos_arr(c.p(), ';', 16, 4, pos, &npos);
    check(npos <= 4);
    // Room for the text to double: 3 characters get 3 + 3 + 1 = 7 bytes, enough for 6 and a NUL.
    Text d(in, in.size() + 1);
    utl_process_string_with_single_quotes(d.p());
    Text e(in, 1);
    utl_process_space(e.p());
  }
  return 0;
}
