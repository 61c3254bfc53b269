// Session parameter values: a session's own values of the session-level
// rows (kinds 3 and 4), kept in a block with the layout of the parameter
// record.  The block belongs to its session and is written without a lock;
// the by-name operations take the parameter mutex around the look-up and
// the copy, and the host's pre-set step runs before the mutex is taken.
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "qz/err.h"

namespace {

// Reads and writes single parameter values in a session's block, by row index or by name. The
// by-index setters check the row's level and type, write the slot, and with file_flag 0 write the
// same slot of temp_ini_info too. They pass over an unsuitable row without an error. The by-name
// operations turn the name into an index, check type and value under the parameter mutex, then
// hand over to the by-index ones; errors found there are pushed after the mutex is left.
constexpr u32 SESS_TEXT_MAX = 128;  // inline text area: 128 bytes and the NUL

// There is no bounds check here, so the index must be below INI_N_PARAS. ini_is_sess_para tests
// that first and stops at the && for a larger one.
const ini_para_desc& row(u32 index) { return qzini_alter_array_1[index]; }

// These two rows keep their characters in the slot itself. For other text rows the setter stores a
// pointer there, so the two kinds must not be copied the same way.
bool inline_text(u32 index) { return index == INI_SQLTUNE_CATEGORY || index == INI_BLOCK_ENCRYPTION_MODE; }

bool valid_index(u32 index) { return index < INI_N_PARAS; }

u8* block_slot(ini_info* block, u32 index) { return ini_rec_slot(block, index); }

i32 fail(qzenv* env, i32 code, const char* func) {
  qzerr_stk_push(env, code, func, QZERR_TYPE_QZ);
  return code;
}

// The look-up common to the by-name operations, under the parameter mutex:
// the session-level row of `name`, or a negative code.
i32 find_sess_row(const char* name, u32* index) {
  const i32 i = ini_get_qzini_array_index(name);
  if (i < 0) return EC_PARAMETER_NOT_EXISTED;
  if (ini_is_sess_para(static_cast<u32>(i)) == 0) return EC_PARAMETER_IS_NOT_A_SESSION_LEVEL_INI;
  *index = static_cast<u32>(i);
  return 0;
}

// Clears 129 bytes, then copies at most 128, so the last byte stays NUL and a short text leaves
// nothing of a longer earlier one. A text of 200 characters keeps its first 128; a null text
// leaves the slot empty.
void put_text(u8* slot, const char* text) {
  std::memset(slot, 0, SESS_TEXT_MAX + 1);
  if (text != nullptr) {
    const size_t len = strnlen(text, SESS_TEXT_MAX);
    std::memcpy(slot, text, len);
  }
}

}  // namespace

QZ_API i32 ini_is_sess_para(u32 index) {
  return valid_index(index) && (row(index).kind == 3 || row(index).kind == INI_KIND_SESSION) ? 1 : 0;
}

QZ_API void ini_set_sess_value_ex(qzenv*, ini_info* block, u32 index, i32 value, i32 file_flag) {
  if (ini_is_sess_para(index) == 0 || ini_para_type_arr[index] == INI_TYPE_TEXT) return;
  ini_slot_set_int(block_slot(block, index), value);
  if (file_flag == 0) ini_slot_set_int(block_slot(&temp_ini_info, index), value);
}

QZ_API void ini_set_sess_value(qzenv* env, ini_info* block, u32 index, i32 value) {
  ini_set_sess_value_ex(env, block, index, value, 1);
}

QZ_API void ini_set_sess_value_double_ex(qzenv*, ini_info* block, u32 index, i32 file_flag, double value) {
  if (ini_is_sess_para(index) == 0 || ini_para_type_arr[index] != INI_TYPE_DOUBLE) return;
  ini_slot_set_double(block_slot(block, index), value);
  if (file_flag == 0) ini_slot_set_double(block_slot(&temp_ini_info, index), value);
}

QZ_API void ini_set_sess_value_double(qzenv* env, ini_info* block, u32 index, double value) {
  ini_set_sess_value_double_ex(env, block, index, 1, value);
}

QZ_API void ini_set_sess_value_string_ex(ini_info* block, u32 index, const char* text, i32 file_flag) {
  if (ini_is_sess_para(index) == 0 || ini_para_type_arr[index] != INI_TYPE_TEXT) return;
  if (inline_text(index)) {
    put_text(block_slot(block, index), text);
    if (file_flag == 0) put_text(block_slot(&temp_ini_info, index), text);
  } else {
    // The slot receives the pointer, not the characters, so the text must stay valid for as long
    // as this slot or the temp_ini_info slot refers to it.
    std::memcpy(block_slot(block, index), &text, sizeof text);
    if (file_flag == 0) std::memcpy(block_slot(&temp_ini_info, index), &text, sizeof text);
  }
  ini_dynamic_version_inc();
}

QZ_API void ini_set_sess_value_string(ini_info* block, u32 index, const char* text) {
  ini_set_sess_value_string_ex(block, index, text, 1);
}

QZ_API i32 ini_get_sess_value(ini_info* block, u32 index) { return ini_slot_get_int(block_slot(block, index)); }

QZ_API double ini_get_sess_value_double(ini_info* block, u32 index) {
  return ini_slot_get_double(block_slot(block, index));
}

QZ_API char* ini_get_sess_value_string(ini_info* block, u32 index) {
  // The result points into the block itself, so a later set changes the text under the caller.
  if (inline_text(index)) return reinterpret_cast<char*>(block_slot(block, index));
  return ini_get_str_value(nullptr, index);
}

QZ_API void ini_set_sess_para_value(i32* out) {
  ini_enter();
  *out = ini_cur_int(INI_DDL_AUTO_COMMIT);
  ini_leave();
}

// ---- by name ------------------------------------------------------------------

QZ_API i32 ini_set_sess_ini_para_value(qzenv* env, void* session, ini_info* block, const char* name, i64 value,
                                       i32 file_flag) {
  static const char* const func = "ini_set_sess_ini_para_value";
  i32 result = 0;
  const bool skip = g_ini_seam.sess_pre_set_off != nullptr && g_ini_seam.sess_pre_set_off(session) != 0;
  if (!skip && global_cfg_hook.sess_para_pre_set != nullptr) {
    i32 out1 = 0;
    i32 out2 = 0;
    // The hook gets the address of value, so the checks below see whatever it leaves there. A
    // negative result ends the call; any other is kept and returned when the set succeeds, so
    // success need not be 0.
    result = global_cfg_hook.sess_para_pre_set(session, 0, name, &value, 0, 0, &out1, &out2, -1);
    if (result < 0) return fail(env, result, func);
  }
  ini_enter();
  u32 index = 0;
  i32 rc = find_sess_row(name, &index);
  if (rc == 0 && ini_para_type_arr[index] != INI_TYPE_INT) rc = EC_INVALID_PARAMETER_VALUE_838;
  // The 64-bit value is compared before it is narrowed: in a row limited to 1..100, 4294967297 is
  // refused here, while narrowing first would have made it 1. In the same row 0 fails the range
  // and passes just when ini_maybe_zero answers 1.
  if (rc == 0 && !(value >= row(index).min && value <= static_cast<i64>(row(index).max)) &&
      !(value == 0 && ini_maybe_zero(index, 0) == 1))
    rc = EC_INVALID_PARAMETER_VALUE_838;
  if (rc == 0) ini_set_sess_value_ex(env, block, index, static_cast<i32>(value), file_flag);
  ini_leave();
  return rc == 0 ? result : fail(env, rc, func);
}

QZ_API i32 ini_set_sess_ini_para_value_string(qzenv* env, ini_info* block, const char* name, const char* text,
                                              i32 file_flag) {
  static const char* const func = "ini_set_sess_ini_para_value_string";
  ini_enter();
  u32 index = 0;
  i32 rc = find_sess_row(name, &index);
  // The inline area holds 128 bytes: a longer text is refused, not cut.
  if (rc == 0 && (ini_para_type_arr[index] != INI_TYPE_TEXT ||
                  (text != nullptr && strnlen(text, SESS_TEXT_MAX + 1) > SESS_TEXT_MAX)))
    rc = EC_INVALID_PARAMETER_VALUE_838;
  // A null text passes the checks; the setter then empties an inline row or stores a null pointer
  // in another.
  if (rc == 0) ini_set_sess_value_string_ex(block, index, text, file_flag);
  ini_leave();
  return rc == 0 ? 0 : fail(env, rc, func);
}

QZ_API i32 ini_set_sess_ini_para_value_double(qzenv* env, ini_info* block, const char* name, i32 file_flag,
                                              double value) {
  static const char* const func = "ini_set_sess_ini_para_value_double";
  ini_enter();
  i32 rc = 0;
  const i32 i = ini_get_qzini_array_index(name);
  u32 index = static_cast<u32>(i);
  // index means nothing when i is negative, so this test comes before any use of it. The type is
  // tested ahead of the level, so a row that is neither double nor session-level reports the type
  // error. The negated range test refuses a NaN too.
  if (i < 0)
    rc = EC_PARAMETER_NOT_EXISTED;
  else if (ini_para_is_double(index) == 0)
    rc = EC_INVALID_PARAMETER_VALUE;
  else if (ini_is_sess_para(index) == 0)
    rc = EC_PARAMETER_IS_NOT_A_SESSION_LEVEL_INI;
  else if (!(value >= static_cast<double>(static_cast<u32>(row(index).min)) &&
             value <= static_cast<double>(row(index).max)))
    rc = EC_INVALID_PARAMETER_VALUE_843;
  if (rc == 0) ini_set_sess_value_double_ex(env, block, index, file_flag, value);
  ini_leave();
  return rc == 0 ? 0 : fail(env, rc, func);
}

namespace {

// Common body of the three typed getters by name.
i32 get_by_name(qzenv* env, const char* name, u8 type, u32* index, const char* func) {
  ini_enter();
  i32 rc = find_sess_row(name, index);
  if (rc == 0 && ini_para_type_arr[*index] != type) rc = EC_INVALID_PARAMETER_VALUE_838;
  if (rc != 0) {
    // A failure gives the mutex back here, while success returns with it held: a caller must leave
    // it once after a 0 and not at all after an error.
    ini_leave();
    return fail(env, rc, func);
  }
  return 0;  // the caller copies and leaves
}

}  // namespace

QZ_API i32 ini_get_sess_ini_para_value(qzenv* env, ini_info* block, const char* name, i32* out) {
  u32 index = 0;
  const i32 rc = get_by_name(env, name, INI_TYPE_INT, &index, "ini_get_sess_ini_para_value");
  if (rc != 0) return rc;
  *out = ini_get_sess_value(block, index);
  ini_leave();
  return 0;
}

QZ_API i32 ini_get_sess_ini_para_value_double(qzenv* env, ini_info* block, const char* name, double* out) {
  u32 index = 0;
  const i32 rc = get_by_name(env, name, INI_TYPE_DOUBLE, &index, "ini_get_sess_ini_para_value_double");
  if (rc != 0) return rc;
  *out = ini_get_sess_value_double(block, index);
  ini_leave();
  return 0;
}

QZ_API i32 ini_get_sess_ini_para_value_string(qzenv* env, ini_info* block, const char* name, char* out) {
  u32 index = 0;
  const i32 rc = get_by_name(env, name, INI_TYPE_TEXT, &index, "ini_get_sess_ini_para_value_string");
  if (rc != 0) return rc;
  const char* text = ini_get_sess_value_string(block, index);
  const size_t len = strnlen(text, SESS_TEXT_MAX);
  // out must have room for 129 bytes, up to 128 characters and the NUL. The copy is made with the
  // mutex still held from get_by_name.
  std::memcpy(out, text, len);
  out[len] = '\0';
  ini_leave();
  return 0;
}

QZ_API i32 ini_reset_sess_ini_para_value(qzenv* env, ini_info* block, const char* name) {
  ini_enter();
  u32 index = 0;
  const i32 rc = find_sess_row(name, &index);
  if (rc == 0) {
    // The row's type picks the matching getter and setter, with integer as the fallback. The plain
    // setters pass file_flag 1, so temp_ini_info keeps its value.
    if (ini_para_is_double(index) != 0)
      ini_set_sess_value_double(env, block, index, ini_get_double_value(env, index));
    else if (ini_para_is_string(index) != 0)
      ini_set_sess_value_string(block, index, ini_get_str_value(env, index));
    else
      ini_set_sess_value(env, block, index, ini_get_value2(env, index));
  }
  ini_leave();
  return rc == 0 ? 0 : fail(env, rc, "ini_reset_sess_ini_para_value");
}
