// Informational messages: ids 0..121 with their simplified and traditional
// Chinese formats (GB18030), which elog_info_report uses in place of the
// caller's English format when the host chose Chinese.  Rows whose texts
// are not filled in yet have null formats and fall back to English.
#include <cstring>

#include "elog/elog.h"

// Holds the log's Chinese message formats and re-encodes them at set-up into the code page the
// caller asks for. The source texts stay in GB18030; elog_info_arr_init runs them through the
// converter hooks in global_elog_hook into buffers inside each row, then points the row's
// current-text pointers at the result. The hooks therefore have to be in place before either
// set-up function runs. elog_set_header_prefix_cn does the same for the process and thread words,
// writing to two global prefix arrays. In the rows with text, the second number equals the count
// of conversions in the format: 3 in row 0 for %s, %d and %d.
elog_info_item elog_info_arr[ELOG_INFO_ARR_COUNT] = {
    {0, 3, "INI\xb2\xce\xca\xfd%s\xd6\xb5\xb8\xc4\xb1\xe4, \xd4\xad\xd6\xb5\xce\xaa%d, \xd0\xc2\xd6\xb5\xce\xaa%d\n", nullptr, {}, {}, {}, nullptr, nullptr},
    {1, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {2, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {3, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {4, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {5, 0, "\xce\xc4\xbc\xfe\xcf\xb5\xcd\xb3\xc6\xf4\xb6\xaf\n", nullptr, {}, {}, {}, nullptr, nullptr},
    {6, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {7, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {8, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {9, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {10, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {11, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {12, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {13, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {14, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {15, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {16, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {17, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {18, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {19, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {20, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {21, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {22, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {23, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {24, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {25, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {26, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {27, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {28, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {29, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {30, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {31, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {32, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {33, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {34, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {35, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {36, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {37, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {38, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {39, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {40, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {41, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {42, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {43, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {44, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {45, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {46, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {47, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {48, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {49, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {50, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {51, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {52, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {53, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {54, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {55, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {56, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {57, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {58, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {59, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {60, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {61, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {62, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {63, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {64, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {65, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {66, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {67, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {68, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {69, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {70, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {71, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {72, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {73, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {74, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {75, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {76, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {77, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {78, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {79, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {80, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {81, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {82, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {83, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {84, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {85, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {86, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {87, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {88, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {89, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {90, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {91, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {92, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {93, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {94, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {95, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {96, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {97, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {98, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {99, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {100, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {101, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {102, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {103, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {104, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {105, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {106, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {107, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {108, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {109, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {110, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {111, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {112, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {113, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {114, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {115, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {116, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {117, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {118, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {119, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {120, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
    {121, 0, nullptr, nullptr, {}, {}, {}, nullptr, nullptr},
};

namespace {

// Converts a NUL-terminated text into dst (terminated); false when there is
// no converter or it fails.
bool convert(elog_cvt_fn fn, const char* src, i32 code_page, char* dst, u32 dst_size) {
  // The null test on src lets callers pass rows without a text straight in. The zero test keeps
  // dst_size - 1 below from wrapping round to a huge unsigned size.
  if (fn == nullptr || src == nullptr || dst_size == 0) return false;
  u32 n_chars = 0, n_src = 0, n_dst = 0;
  // The converter is offered one byte less than dst holds, which leaves room for the terminator.
  // Only n_dst is used afterwards; the other two counts are there because the hook's signature
  // takes them.
  const i32 rc = fn(src, static_cast<u32>(std::strlen(src)), code_page, dst, dst_size - 1, &n_chars, &n_src, &n_dst);
  // Only a negative result counts as failure. dst is not terminated on this path, so callers must
  // not read it after false.
  if (rc < 0) return false;
  // The index is clamped to the last byte of dst. With dst_size 32, an n_dst of 12 puts the
  // terminator at 12, while 31 or more puts it at 31.
  dst[n_dst < dst_size - 1 ? n_dst : dst_size - 1] = '\0';
  return true;
}

// GB18030 text into `code_page`: UTF-8 directly, BIG5 by way of UTF-8.
bool from_gb18030(const char* src, i32 code_page, char* tmp, u32 tmp_size, char* dst, u32 dst_size) {
  // A single step is enough here, so tmp and tmp_size go unused.
  if (code_page == ELOG_CP_UTF8) return convert(global_elog_hook.cvt_from, src, ELOG_CP_GB18030, dst, dst_size);
  // Every code page other than UTF-8 ends up as BIG5, whatever value was passed. The second step
  // reads tmp as a terminated string, so it may run only after the first has succeeded, which the
  // && ensures. tmp and dst must be separate buffers.
  return convert(global_elog_hook.cvt_from, src, ELOG_CP_GB18030, tmp, tmp_size) &&
         convert(global_elog_hook.cvt_to, tmp, ELOG_CP_BIG5, dst, dst_size);
}

}  // namespace

// Sets the current-text pointers of every row for the chosen code page. A failed conversion leaves
// the row's pointer as it was, which is null in the table as initialized, and the loop goes on
// with the next row.
void elog_info_arr_init(i32 code_page) {
  // The rows are taken by reference because the pointers set below lead into the row's own
  // buffers. A copied row would still point into the row it was copied from.
  for (elog_info_item& r : elog_info_arr) {
    if (code_page == ELOG_CP_UTF8) {
      // The pointer is set only after success, so it does not expose a buffer that convert left
      // unterminated.
      if (convert(global_elog_hook.cvt_from, r.fmt_cn, ELOG_CP_GB18030, r.buf1, sizeof r.buf1)) r.cur_cn = r.buf1;
      // The initializers above give every row a null traditional format, so with those values
      // convert returns false and cur_tw is left alone.
      if (convert(global_elog_hook.cvt_from, r.fmt_tw, ELOG_CP_GB18030, r.buf2, sizeof r.buf2)) r.cur_tw = r.buf2;
    } else {
      // The GB18030 text is used in place, so the simplified form needs no converter and no buffer
      // in this branch.
      r.cur_cn = r.fmt_cn;
      // Here buf2 is only scratch space for the UTF-8 step, and the BIG5 result lands in buf3. In
      // the UTF-8 branch buf2 holds the final text instead.
      if (from_gb18030(r.fmt_tw, ELOG_CP_BIG5, r.buf2, sizeof r.buf2, r.buf3, sizeof r.buf3)) r.cur_tw = r.buf3;
    }
  }
}

// Chooses the Chinese words for process and thread and stores them as the header prefixes in the
// given code page. A code page other than UTF-8 or BIG5 gets the GB18030 bytes unchanged.
void elog_set_header_prefix_cn(i32 traditional, i32 code_page) {
  // "进程" / "线程", or "進程" / "線程", in GB18030.
  const char* proc = traditional ? "\xdf\x4d\xb3\xcc" : "\xbd\xf8\xb3\xcc";
  const char* thrd = traditional ? "\xbe\x80\xb3\xcc" : "\xcf\xdf\xb3\xcc";
  if (code_page == ELOG_CP_UTF8 || code_page == ELOG_CP_BIG5) {
    // Needed only for BIG5, to hold the UTF-8 form between the two steps: two characters of three
    // bytes each plus the terminator, 7 bytes of the 32.
    char tmp[32];
    char p[ELOG_PREFIX_SIZE], t[ELOG_PREFIX_SIZE];
    // Both words are converted into locals before either global is touched, so a failure in the
    // second cannot leave the two prefixes in different encodings.
    if (from_gb18030(proc, code_page, tmp, sizeof tmp, p, sizeof p) &&
        from_gb18030(thrd, code_page, tmp, sizeof tmp, t, sizeof t)) {
      // Copies the full ELOG_PREFIX_SIZE bytes, not just the string, so the global array must be
      // at least that large.
      std::memcpy(elog_process_name_prefix, p, sizeof p);
      std::memcpy(elog_thread_name_prefix, t, sizeof t);
    }
    // Returns even when a conversion failed, keeping the earlier prefixes. Falling through would
    // put GB18030 bytes into a header meant for UTF-8 or BIG5.
    return;
  }
  // Each word is two double-byte characters, so each copy writes 5 bytes with the terminator.
  std::strcpy(elog_process_name_prefix, proc);
  std::strcpy(elog_thread_name_prefix, thrd);
}
