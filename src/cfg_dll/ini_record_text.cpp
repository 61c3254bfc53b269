// Text setters of the parameter record, the long-text rows included.
//
// Invariant: a text slot always holds a NUL-terminated text within its
// width; a text that does not fit leaves the slot as it was.  A long-text
// slot points at its record's 512-byte inline area or at a heap buffer the
// record copy owns (os_malloc), which is never shorter than the text.
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "os/os_mem.h"

namespace {

const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

// Copies a text into a fixed slot of `width` bytes; false (slot unchanged)
// when it does not fit.
bool put_text(char* slot, u32 width, const char* text) {
  if (text == nullptr) {
    slot[0] = '\0';
    return true;
  }
  const size_t n = strnlen(text, width);
  if (n >= width) return false;
  std::memcpy(slot, text, n + 1);
  return true;
}

void set_fixed_text(void* slot, u32 index, const char* text) {
  const u32 width = ini_para_width_arr[index];
  if (width == 0 || !put_text(static_cast<char*>(slot), width, text)) return;
  if (index == INI_SVR_LOG_FILE_PATH) {
    char* s = static_cast<char*>(slot);
    const size_t n = std::strlen(s);
    if (n > 1 && s[n - 1] == '/') s[n - 1] = '\0';
  }
}

bool is_cache_row(u32 index) { return index == INI_RS_CACHE_TABLES || index == INI_CLT_CACHE_TABLES; }

constexpr u32 CACHE_BUF = 32768;  // heap buffer of the two cache rows

// Where the chosen copy's long text lives now, and the copy's inline area.
struct long_slot {
  char** ptr;
  char* area;
};

long_slot long_slot_of(u32 index, i32 to_file) {
  ini_info* rec = to_file ? &temp_ini_info : &global_ini_info;
  void* slot = to_file ? row(index).file_slot : row(index).cur_slot;
  return {static_cast<char**>(slot), reinterpret_cast<char*>(ini_rec_slot(rec, index))};
}

// A record whose pointer was never set (a cleared copy) uses its area.
char* current_buffer(const long_slot& s) {
  if (*s.ptr == nullptr) *s.ptr = s.area;
  return *s.ptr;
}

}  // namespace

QZ_API void ini_set_long_str_value(u32 index, i32 to_file, const char* bytes, u32 len) {
  if (!ini_is_long_text(index)) return;
  if (bytes == nullptr) len = 0;
  const long_slot s = long_slot_of(index, to_file);
  char* cur = current_buffer(s);
  char* dst = cur;
  if (is_cache_row(index)) {
    if (len >= CACHE_BUF) return;
    if (len >= INI_LONG_AREA && cur == s.area) {
      dst = static_cast<char*>(os_malloc(CACHE_BUF));
      if (dst == nullptr) return;
      *s.ptr = dst;
    }
  } else if (len >= INI_LONG_AREA && len >= std::strlen(cur)) {
    dst = static_cast<char*>(os_malloc(static_cast<u64>(len) + 1));
    if (dst == nullptr) return;
    *s.ptr = dst;
    if (cur != s.area) os_free(cur);
  }
  if (len != 0) std::memmove(dst, bytes, len);
  dst[len] = '\0';
}

QZ_API void ini_set_str_value(u32 index, const char* text) {
  if (ini_is_long_text(index)) {
    ini_set_long_str_value(index, 0, text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text)));
    return;
  }
  set_fixed_text(row(index).cur_slot, index, text);
}

QZ_API void ini_set_str_value_with_len(u32 index, const char* bytes, u32 len) {
  if (ini_is_long_text(index)) {
    ini_set_long_str_value(index, 0, bytes, len);
    return;
  }
  if (len > ini_para_width_arr[index]) return;
  if (len != 0) std::memcpy(row(index).cur_slot, bytes, len);
}

QZ_API void ini_set_str_file_value(u32 index, const char* text) {
  if (ini_is_long_text(index)) return;
  set_fixed_text(row(index).file_slot, index, text);
}

QZ_API void ini_set_tmp_para_value(u32 index, const void* value) {
  switch (ini_para_type_arr[index]) {
    case INI_TYPE_TEXT: {
      const char* text = static_cast<const char*>(value);
      if (ini_is_long_text(index))
        ini_set_long_str_value(index, 1, text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text)));
      else
        set_fixed_text(row(index).file_slot, index, text);
      return;
    }
    case INI_TYPE_DOUBLE: {
      double d;
      std::memcpy(&d, value, sizeof d);
      ini_slot_set_double(row(index).file_slot, d);
      return;
    }
    default:
      ini_slot_set_int(row(index).file_slot, static_cast<i32>(reinterpret_cast<intptr_t>(value)));
  }
}

QZ_API i32 ini_set_ini_info_value_string(qzenv* env, ini_info* record, u32 index, const char* text) {
  i32 rc = 0;
  switch (index) {
    case INI_BLOCK_ENCRYPTION_MODE:
    case INI_DW_NAME:
    case INI_UDB_PATH:
    case INI_QZLSNR_UXSOCK_PATHNAME:
      break;
    case INI_COMMIT_WRITE: {
      i32 mode = 1;
      rc = ini_commit_write_str_validate(env, text, &mode);
      if (rc != 0) break;
      char* slot = reinterpret_cast<char*>(ini_rec_slot(record, index));
      std::memset(slot, 0, ini_para_width_arr[index]);
      std::memcpy(slot, text, std::strlen(text));
      record->commit_write_mode = mode;
      break;
    }
    case INI_INVITED_IP:
    case INI_EXCLUDED_IP:
      rc = ini_invited_excluded_ip_validate(env, text, reinterpret_cast<char*>(ini_rec_slot(record, index)),
                                            index == INI_INVITED_IP ? &record->invited_ip_list
                                                                    : &record->excluded_ip_list);
      break;
    default: {
      const u32 width = ini_para_width_arr[index];
      if (width == 0) break;
      const size_t n = text == nullptr ? 0 : strnlen(text, width);
      if (n >= width) break;
      char* slot = reinterpret_cast<char*>(ini_rec_slot(record, index));
      std::memset(slot, 0, width);
      if (n != 0) std::memcpy(slot, text, n);
    }
  }
  ini_dynamic_version_inc();
  return rc;
}
