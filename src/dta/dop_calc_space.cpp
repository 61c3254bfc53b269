// The value space of a calculation: one node pointer per column entry of a
// host plan node, NULL nodes made for the entries the calculation needs.
#include "qz/dop.h"
#include "qz/mem.h"
#include "qz/errcodes.h"
#include "qz/nstr.h"

namespace {

constexpr u16 PSEUDO_BLOB = 0xFFF1;
constexpr u16 PSEUDO_BIN = 0xFFF2;

// Create, free and clear share this test, so the plan's flags and column numbers must stay the
// same between them. A pseudo column needs both the plan's flag and its own needed bit.
bool selected(const dop_calc_plan* plan, const dop_calc_col* c) {
  const bool pseudo = c->col_no == PSEUDO_BLOB || c->col_no == PSEUDO_BIN;
  if (pseudo && (plan->flags & DOP_CALC_WITH_PSEUDO) == 0) return false;
  return (c->col_no & DOP_CALC_COL_NEEDED) != 0;
}

bool is_nstr(u16 code) { return code < 123 && ntype_represent_nstr_flag_arr[code] != 0; }

}  // namespace

// space, and flags if given, need one slot for each column of the plan. Slots of unselected
// columns are not written.
QZ_API i32 dop_data_space_create_for_calc_with_free_flag(qzenv* env, rt_memobj* mo, dop_data** space,
                                                         const dop_calc_plan* plan, u16* count_out, u8* flags) {
  u32 pos = 0;
  for (const dop_calc_col* c = plan->cols; c != nullptr; c = c->next, ++pos) {
    // Cleared before the selection test, so a skipped entry reads as not created when the space is
    // freed.
    if (flags != nullptr) flags[pos] = 0;
    if (!selected(plan, c)) continue;
    space[pos] = dop_null_data_create(env, mo, c->code);
    if (space[pos] == nullptr) return EC_OUT_OF_MEMORY;
    if (flags != nullptr) flags[pos] = static_cast<u8>(DOP_CALC_CREATED | (is_nstr(c->code) ? DOP_CALC_IS_NSTR : 0));
  }
  // The count covers skipped entries too: five columns with two selected give 5, the n that the
  // matching free call must walk.
  if (count_out != nullptr) *count_out = static_cast<u16>(pos);
  return 0;
}

QZ_API i32 dop_data_space_create_for_calc(qzenv* env, rt_memobj* mo, dop_data** space, const dop_calc_plan* plan) {
  return dop_data_space_create_for_calc_with_free_flag(env, mo, space, plan, nullptr, nullptr);
}

// Works from the flags alone, so the plan is not needed any more.
QZ_API void dop_data_space_free_for_calc_with_free_flag(qzenv* env, rt_memobj* mo, dop_data** space, u16 n,
                                                        const u8* flags) {
  for (u32 i = 0; i < n; ++i) {
    if ((flags[i] & DOP_CALC_CREATED) == 0) continue;
    // The string's own bytes go first, because they are reached through the node that the next
    // step frees.
    if ((flags[i] & DOP_CALC_IS_NSTR) != 0) nstr_clear(env, mo, reinterpret_cast<nstr*>(space[i]));
    if (mo != nullptr && mo->ctx != nullptr && mo->free != nullptr) mo->free(env, mo->ctx, space[i]);
  }
}

// Without flags, the plan is walked again to find the nodes that create made.
QZ_API void dop_data_space_free_for_calc(qzenv* env, rt_memobj* mo, dop_data** space, const dop_calc_plan* plan) {
  u32 pos = 0;
  for (const dop_calc_col* c = plan->cols; c != nullptr; c = c->next, ++pos)
    if (selected(plan, c)) dop_data_free(env, mo, space[pos], c->code);
}

// Empties the values but leaves the nodes in space for another round; null slots are passed over.
QZ_API void dop_data_space_clear_for_calc(qzenv* env, rt_memobj* mo, dop_data** space, const dop_calc_plan* plan) {
  u32 pos = 0;
  for (const dop_calc_col* c = plan->cols; c != nullptr; c = c->next, ++pos)
    if (selected(plan, c) && space[pos] != nullptr) dop_data_clear_ex(env, mo, space[pos], c->code);
}
