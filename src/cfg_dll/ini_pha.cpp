// The optimizer parameter block: filled before every planning from a
// parameter record (the session's values) and the current values, with
// the derived words and the cluster corrections.  Reads only.
#include <cstddef>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"

namespace {

// Fills an ini_pha_para in three steps whose order matters. A generated table first copies single
// parameters to their byte offsets, then ini_init_pha_para_value computes the words that combine
// several parameters, and ini_reset_pha_ini_for_dpc last overrides some of both. The record has to
// be filled beforehand, as its values are taken without range checks.
enum : u8 { INI_PHA_I32 = 0, INI_PHA_F64 = 1, INI_PHA_U2D = 2 };
enum : u8 { INI_PHA_RECORD = 0, INI_PHA_CURRENT = 1 };

// The width names the stored form: four bytes for INI_PHA_I32 and eight for the other two. A wrong
// offset or width would overwrite neighbouring fields, as the copy works on raw bytes.
struct pha_field {
  u32 index;
  size_t offset;
  u8 width;
  u8 source;
};

const pha_field PHA_FIELDS[] = {
#include "cfg_dll/ini_pha_gen.inc"
};

i32 rec_int(ini_info* rec, u32 index) { return ini_slot_get_int(ini_rec_slot(rec, index)); }

// Clears the bit as well as setting it: with_bit(5, 4, false) gives 1.
i32 with_bit(i32 word, i32 bit, bool on) { return on ? (word | bit) : (word & ~bit); }

}  // namespace

QZ_API i32 ini_parallel_policy_need_adjust(void) {
  return ini_cur_int(INI_ENABLE_ECS) != 0 || ini_cur_int(INI_MPP_INI) != 0 || ini_cur_int(INI_MPP_FILE_INI) != 0 ||
                 ini_cur_int(INI_DFS_INI) != 0 || is_dpc_sys() != 0
             ? 1
             : 0;
}

// Without dpc and without bit 4 of parallel_policy only dpc_opt_flag is cleared. It reads fields
// of the block, so these have to be filled first; repeating the call changes nothing more.
QZ_API void ini_reset_pha_ini_for_dpc(ini_pha_para* b) {
  const bool dpc = is_dpc_sys() != 0;
  if (!dpc && (b->parallel_policy & 4) == 0) {
    b->dpc_opt_flag = 0;
    return;
  }
  b->new_motion = 0;
  b->optimizer_mode = 1;
  b->hash_pll_opt_flag &= ~64;
  b->hash_cmp_opt_flag = 0;
  b->use_md_stat = 0;
  if (dpc && (b->merge_opt_flag & 1) != 0) b->merge_opt_flag |= 8;
  b->cnntb_opt_flag |= 128;
}

QZ_API void ini_init_pha_para_value(qzenv* env, ini_info* rec, ini_pha_para* b) {
  u8* base = reinterpret_cast<u8*>(b);
  for (const pha_field& f : PHA_FIELDS) {
    u8* dst = base + f.offset;
    // A null slot stands for "take the current value through env" in the two reads below.
    const void* slot = f.source == INI_PHA_RECORD ? static_cast<const void*>(ini_rec_slot(rec, f.index)) : nullptr;
    if (f.width == INI_PHA_F64) {
      const double d = slot != nullptr ? ini_slot_get_double(slot) : ini_get_double_value(env, f.index);
      std::memcpy(dst, &d, sizeof d);
      continue;
    }
    const i32 v = slot != nullptr ? ini_slot_get_int(slot) : ini_get_value2(env, f.index);
    if (f.width == INI_PHA_U2D) {
      // The step through u32 keeps values with the top bit set positive: -1 is stored as
      // 4294967295.0.
      const double d = static_cast<double>(static_cast<u32>(v));
      std::memcpy(dst, &d, sizeof d);
    } else {
      std::memcpy(dst, &v, sizeof v);
    }
  }
  const bool dpc = is_dpc_sys() != 0;
  // Join methods: hash 4, index 2, merge 8 over the enforced mode (1 when 0).
  i32 join = rec_int(rec, INI_PHC_MODE_ENFORCE);
  if (join == 0) join = 1;
  // A switch that is not 1 removes its bit even if the enforced mode had it. Mode 0 with hash and
  // merge on and index off goes 1, 5, 5, 13.
  join = with_bit(join, 4, rec_int(rec, INI_ENABLE_HASH_JOIN) == 1);
  join = with_bit(join, 2, rec_int(rec, INI_ENABLE_INDEX_JOIN) == 1);
  b->join_method = with_bit(join, 8, rec_int(rec, INI_ENABLE_MERGE_JOIN) == 1);
  b->sql_log_mask = static_cast<i32>(ini_get_sql_log_mask());
  const i32 policy = rec_int(rec, INI_PARALLEL_POLICY) & 3;
  // Policy 1 uses the configured degree everywhere, policy 2 only under dpc; the other policies
  // get 1.
  b->parallel_degree = policy == 1 || (policy == 2 && dpc) ? rec_int(rec, INI_MAX_PARALLEL_DEGREE) : 1;
  i32 subq = rec_int(rec, INI_SUBQ_CVT_SPL_FLAG);
  subq = with_bit(subq, 1, rec_int(rec, INI_ENABLE_RQ_TO_SPL) == 1);
  subq = with_bit(subq, 4, rec_int(rec, INI_MULTI_IN_CVT_EXISTS) == 1);
  subq |= 8;
  subq = with_bit(subq, 16, rec_int(rec, INI_ENABLE_RQ_TO_INV) == 1);
  b->subq_cvt_word = with_bit(subq, 2, rec_int(rec, INI_ENABLE_DBLINK_TO_INV) == 1);
  // Has to be set before the mode below, which tests bit 64 of it. Outside dpc the word is 0, so
  // mpp then forces mode 1.
  b->query_info_bits = dpc ? (rec_int(rec, INI_QUERY_INFO_BITS) & ~256) : 0;
  const bool mpp = ini_get_value2(env, INI_MPP_INI) != 0;
  i32 mode = rec_int(rec, INI_OPTIMIZER_MODE);
  if (rec_int(rec, INI_NEW_MOTION) != 0) mode = 1;
  if (mpp && (b->query_info_bits & 64) == 0) mode = 1;
  b->optimizer_mode = mode;
  i32 record_values = 0;
  b->calc_as_decimal = ini_seam_env_value(env, INI_ENV_RECORD_VALUES, &record_values) && record_values == 1
                           ? rec_int(rec, INI_CALC_AS_DECIMAL)
                           : ini_get_value2(env, INI_CALC_AS_DECIMAL);
  if (!mpp) b->merge_opt_flag = rec_int(rec, INI_MERGE_OPT_FLAG);
  if (global_cfg_hook.pha_vm_flag != nullptr) b->vm_flag = static_cast<u8>(global_cfg_hook.pha_vm_flag() & 0xFF);
  b->zero1 = b->zero2 = b->zero3 = b->zero4 = b->zero5 = 0;
  b->zero6 = b->zero7 = 0.0;
  // Comes last because it tests merge_opt_flag and overrides the optimizer_mode set above.
  ini_reset_pha_ini_for_dpc(b);
}
