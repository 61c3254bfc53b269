// Feeds arbitrary bytes (exact-size image, no terminator) to the parameter
// file reader into a private record and to the comparison reader; the first byte picks the file-copy
// switch and the DPC mode.  Checks that the reader's one-pass line scanner
// agrees with the line routines on every line, that the text slots stay terminated
// within their widths and the lists stay consistent, and frees what the
// read built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_diff.h"
#include "cfg_dll/ini_rules.h"
#include "support/ini_scan_ref.h"
#include "support/qzenv.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <typename L>
void check_list(const L& l) {
  u32 n = 0;
  for (auto* e = l.head; e != nullptr; e = e->next) n++;
  check(n == l.count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ini_info* rec = static_cast<ini_info*>(calloc(1, sizeof(ini_info)));
  if (size < 1 || size > (1u << 20)) return 0;
  qzenv env = qz_test::make_env();
  std::vector<char> image(data + 1, data + size);
  const i32 file_copy = data[0] & 1;
  const i32 dpc = (data[0] >> 1) % 5;
  check(qz_test::ini_scan_mismatch(image.data(), static_cast<u32>(image.size())).empty());
  ini_read_image(&env, "fuzz.ini", image.data(), static_cast<u32>(image.size()), rec, file_copy, dpc, 1);
  for (u32 i = 0; i < INI_N_PARAS; i++) {
    const u32 w = ini_para_width_arr[i];
    if (w == 0 || ini_is_long_text(i)) continue;
    check(memchr(ini_rec_slot(rec, i), 0, w) != nullptr);
  }
  check_list(rec->invited_ip_list);
  check_list(rec->excluded_ip_list);
  check_list(rec->load_list);
  check_list(rec->db_file_name_convert_list);
  check(rec->rs_cache_count <= 33 && rec->clt_cache_count <= 33);
  // The comparison reader over the same image.
  static ini_diff_entry* entries = static_cast<ini_diff_entry*>(calloc(INI_DIFF_ROWS, sizeof(ini_diff_entry)));
  if (ini_diff_scan_image(image.data(), static_cast<u32>(image.size()), entries)) {
    for (u32 i = 0; i < INI_DIFF_ROWS; i++) {
      check(entries[i].state <= 2 && memchr(entries[i].text, 0, sizeof entries[i].text) != nullptr);
      check(entries[i].state == 0 || ini_diff_ini_concerned(i) == 1);
    }
  }
  ini_clear_trash(rec);
  ini_file_access_directory_deinit();
  ini_set_infile_value();
  return 0;
}
