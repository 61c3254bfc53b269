// The VM parameter block: a statement executor's flat copy of the
// parameters it reads, filled at VM start, kept in step with changes,
// changed for one statement by hints and corrected after every change.
// The block belongs to its VM's thread; the system-part version is a
// 64-bit atomic.
#include <cstddef>
#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "qz/mem.h"
#include "qz/os.h"

namespace {

enum : u8 { INI_VM_I32, INI_VM_U8, INI_VM_F64 };
// The start routine that fills the field: the session loop copies its fields at each call, the
// system loop when the version has moved, and both pass over the other two codes.
enum : u8 { INI_VM_SESS, INI_VM_SYS, INI_VM_SPECIAL, INI_VM_NONE };

// Ties a parameter index to a byte offset in ini_vm_ini, so one loop can fill fields of different
// widths. A zero in hint makes the hint setter leave the field alone.
struct vm_field {
  u32 index;
  size_t offset;
  u8 width;
  u8 start;
  u8 hint;
};

const vm_field vm_fields[] = {
#include "cfg_dll/ini_vm_gen.inc"
};
static_assert(sizeof vm_fields / sizeof vm_fields[0] == INI_VM_N_FIELDS, "one row per field");

// Starts at 1, so that a zeroed VM record loads its system part at its
// first start.
u64 global_vm_sysini_ver = 1;

constexpr u32 DETERMIN_UNIT = 1048576;  // megabytes to bytes

const vm_field* field_of(u32 index) {
  for (const vm_field& f : vm_fields)
    if (f.index == index) return &f;
  return nullptr;
}

u8* at(ini_vm_ini* b, const vm_field& f) { return reinterpret_cast<u8*>(b) + f.offset; }

// A one-byte field is widened without a sign, so a stored 255 reads back as 255. Callers must
// leave out double fields, since just four bytes would be copied for them.
i32 get(ini_vm_ini* b, const vm_field& f) {
  if (f.width == INI_VM_U8) return *at(b, f);
  i32 v;
  std::memcpy(&v, at(b, f), 4);
  return v;
}

// A one-byte field keeps the low eight bits, so 256 is stored as 0. A double field matches neither
// branch and stays as it was.
void put(ini_vm_ini* b, const vm_field& f, i32 v) {
  if (f.width == INI_VM_U8)
    *at(b, f) = static_cast<u8>(v);
  else if (f.width == INI_VM_I32)
    std::memcpy(at(b, f), &v, 4);
}

i32 rec_int(const ini_info* rec, u32 index) {
  return ini_slot_get_int(reinterpret_cast<const u8*>(rec) + qzini_alter_array_1[index].offset);
}

// Fields only the start fills or a hint changes.
bool start_only(u32 index) {
  return index == INI_DPRTSK_PARALLEL_NUM || index == INI_DPRTSK_EXTENT_MERGE || index == INI_DPR_EXTENT_OFF_RETRY ||
         index == INI_REGEXP_COMPILE_CACHE;
}

// ini_is_vm_hint answers from this list, while ini_set_vm_ini_hint_value goes by the hint column
// of vm_fields; a parameter added in one place has to be added in the other for the two to agree.
constexpr u32 HINT_ROWS[] = {
    INI_SORT_BUF_SIZE, INI_SORT_BLK_SIZE, INI_SORT_FLAG, INI_HAGR_HASH_SIZE, INI_HJ_BUF_SIZE, INI_HAGR_BUF_SIZE,
    INI_MTAB_MEM_SIZE, INI_FTAB_MEM_SIZE, INI_MMT_SIZE, INI_MMT_FLAG, INI_HAGR_DISTINCT_HASH_TABLE_SIZE,
    INI_CNNTB_HASH_TABLE_SIZE, INI_CTE_MAXRECURSION, INI_GROUP_OPT_FLAG, INI_HASH_PLL_OPT_FLAG,
    INI_SLCT_ERR_PROCESS_FLAG, INI_ORDER_BY_NULLS_FLAG, INI_TOP_ORDER_OPT_FLAG, INI_SPEED_SEMI_JOIN_PLAN,
    INI_MULTI_UPD_OPT_FLAG, INI_ENHANCE_BIND_PEEKING, INI_INVOCATION_OPT_FLAG, INI_QUERY_INFO_BITS,
    INI_HASH_JOIN_LOOP_TIMES, INI_ENABLE_NEST_LOOP_JOIN_CACHE, INI_BDTA_SIZE, INI_JOIN_HASH_SIZE,
    INI_ONE_GROUP_SIZE, INI_STAT_ALL, INI_SQL_SAFE_UPDATE_ROWS, INI_STR_LIKE_IGNORE_MATCH_END_SPACE,
    INI_MY_STRICT_TABLES, INI_AP_PARALLEL_DEGREE, INI_ENABLE_ECS_MSG_CHECK, INI_ENABLE_MONITOR, INI_TIMEOUT,
    INI_QZX_TABLESPACE_BALANCE, INI_ENABLE_BLOB_CMP_FLAG, INI_SORT_ADAPTIVE_FLAG, INI_PLAN_OP_FLAG,
    INI_LIKE_PATTERN_NUM, INI_HASH_OPT_FLAG, INI_INDEX_FINS_FLAG, INI_SORT_BUF_SINGLE_SIZE, INI_HYBRID_BATCH_NUM,
    INI_BF_SIZE, INI_BF_OPT_FLAG, INI_DIST_OPT_FLAG, INI_DIST_BATCH_NUM, INI_PARALLEL_DML, INI_SORT_BATCH_LEVEL,
    INI_SORT_BATCH_SHRINK, INI_SORT_BATCH_SIGN_DIVIDE, INI_HAGR_OPT_FLAG, INI_HAGR_BATCH_NUM,
};
static_assert(sizeof HINT_ROWS / sizeof HINT_ROWS[0] == 55, "55 hint rows");

}  // namespace

// Sizes are compared as unsigned, so a negative one counts as very large. The block is rewritten
// in place.
QZ_API void ini_adjust_vm_para_value(ini_vm_ini* b) {
  // Hash join.
  if (static_cast<u32>(b->hj_buf_size) < static_cast<u32>(b->hj_blk_size)) b->hj_blk_size = b->hj_buf_size;
  // A buffer as large as the global size is cut to half of it, or to 100000 once the global size
  // reaches 200000: 1000 against 1000 gives 500.
  if (static_cast<u32>(b->hj_buf_size) >= static_cast<u32>(b->hj_buf_global_size))
    b->hj_buf_size = static_cast<u32>(b->hj_buf_global_size) > 199999 ? 100000
                                                                      : static_cast<i32>(static_cast<u32>(b->hj_buf_global_size) / 2);
  // Hash aggregation.
  if (static_cast<u32>(b->hagr_buf_size) >= static_cast<u32>(b->hagr_buf_global_size))
    b->hagr_buf_size = static_cast<u32>(b->hagr_buf_global_size) > 999999
                           ? 500000
                           : static_cast<i32>(static_cast<u32>(b->hagr_buf_global_size) / 2);
  // Tested after the buffer was cut: with a global size of 1000, a buffer of 1200 becomes 500, and
  // a block of 800 then follows it down to 500.
  if (static_cast<u32>(b->hagr_blk_size) > static_cast<u32>(b->hagr_buf_size)) b->hagr_blk_size = b->hagr_buf_size;
  // Sort.
  u32 flag = static_cast<u32>(b->sort_flag);
  // Bit 8 brings bit 1 with it, so a flag of 8 is stored as 9 and the size corrections below run.
  if ((flag & 8) != 0) flag |= 1;
  b->sort_flag = static_cast<i32>(flag);
  if ((flag & 1) != 0) {
    const u32 global = static_cast<u32>(b->sort_buf_global_size);
    // Half the global size when that is below 4096, otherwise 2048, so 1000 gives 500 and 4096
    // gives 2048.
    if (static_cast<u32>(b->sort_buf_size) >= global) b->sort_buf_size = global < 4096 ? static_cast<i32>(global / 2) : 2048;
    if ((flag & 4) == 0 && static_cast<u32>(b->sort_blk_size) > static_cast<u32>(b->sort_buf_size))
      b->sort_blk_size = b->sort_buf_size;
    // First raised to the block size, then cut to the global size; the cut comes second, so the
    // global size wins when the two limits conflict.
    if (static_cast<u32>(b->sort_buf_single_size) < static_cast<u32>(b->sort_blk_size))
      b->sort_buf_single_size = b->sort_blk_size;
    if (static_cast<u32>(b->sort_buf_single_size) > global) b->sort_buf_single_size = static_cast<i32>(global);
  }
  if (ini_cur_int(INI_DPC_MODE) != 0 && static_cast<u32>(b->max_sql_level) > 128) b->max_sql_level = 128;
}

QZ_API void ini_init_vm_sess_ini(ini_info* record, ini_vm* vm) {
  if (record == nullptr) record = &global_ini_info;
  for (const vm_field& f : vm_fields) {
    if (f.start != INI_VM_SESS) continue;
    if (f.width == INI_VM_F64) {
      const double d = ini_slot_get_double(reinterpret_cast<const u8*>(record) + qzini_alter_array_1[f.index].offset);
      std::memcpy(at(&vm->ini, f), &d, 8);
      continue;
    }
    i32 v = rec_int(record, f.index);
    // A setting of 1 is run as 2; ini_set_vm_ini_value makes the same change, so a value set later
    // matches one loaded at the start.
    if (f.index == INI_USE_DHASH_FLAG && v == 1) v = 2;
    put(&vm->ini, f, v);
  }
}

QZ_API void ini_init_vm_sys_ini(qzenv* env, ini_vm* vm) {
  // These two are read at each call, ahead of the version test, so a change to them reaches the VM
  // even when the version has not moved.
  vm->ini.my_strict_tables = ini_get_value2(env, INI_MY_STRICT_TABLES);
  vm->ini.enable_monitor = static_cast<decltype(vm->ini.enable_monitor)>(ini_get_value2(env, INI_ENABLE_MONITOR));
  // Taken before the values are read: an increment during the loop leaves the stored version
  // behind, and the next start copies again. Taking it afterwards could mark old values as
  // current.
  const u64 ver = __atomic_load_n(&global_vm_sysini_ver, __ATOMIC_ACQUIRE);
  if (vm->sysini_ver == ver) return;
  for (const vm_field& f : vm_fields) {
    if (f.start != INI_VM_SYS || f.index == INI_MY_STRICT_TABLES || f.index == INI_ENABLE_MONITOR) continue;
    if (f.width == INI_VM_F64) {
      const double d = ini_get_double_value(env, f.index);
      std::memcpy(at(&vm->ini, f), &d, 8);
      continue;
    }
    i32 v = ini_get_value2(env, f.index);
    if (f.index == INI_DETERMIN_CACHE_SIZE) v = static_cast<i32>(static_cast<u32>(v) * DETERMIN_UNIT);
    put(&vm->ini, f, v);
  }
  vm->sysini_ver = ver;
}

QZ_API void ini_init_vm_special_ini(qzenv*, ini_vm* vm, i32 mode) {
  vm->ini.enable_audit = static_cast<u8>(global_cfg_hook.pha_vm_flag != nullptr ? global_cfg_hook.pha_vm_flag() : 0);
  vm->ini.enable_strict_check = 1;
  vm->ini.enable_tmp_tab_rollback = static_cast<u8>(mode == 2 ? 0 : ini_cur_int(INI_ENABLE_TMP_TAB_ROLLBACK));
  vm->ini.timeout = 0;
  vm->ini.ins_mode = 0;
}

// The order matters: the three fills come first, the two hagr fields are then taken from the
// record over whatever those left, and the correction runs last because it compares fields with
// each other.
QZ_API void ini_init_vm_para_value(qzenv* env, ini_info* record, ini_vm* vm, i32 mode) {
  if (record == nullptr) record = &global_ini_info;
  ini_init_vm_sess_ini(record, vm);
  ini_init_vm_sys_ini(env, vm);
  ini_init_vm_special_ini(env, vm, mode);
  vm->ini.hagr_opt_flag = rec_int(record, INI_HAGR_OPT_FLAG);
  vm->ini.hagr_batch_num = rec_int(record, INI_HAGR_BATCH_NUM);
  ini_adjust_vm_para_value(&vm->ini);
}

// Puts the stored version of each loaded VM out of date, so its next start copies the system part
// again; the blocks themselves are not touched here.
QZ_API void ini_inc_global_vm_sysini_ver(void) { __atomic_add_fetch(&global_vm_sysini_ver, 1, __ATOMIC_ACQ_REL); }
QZ_API u64 ini_get_global_vm_sysini_ver(void) { return __atomic_load_n(&global_vm_sysini_ver, __ATOMIC_ACQUIRE); }

QZ_API i32 ini_is_vm_ini(u32 index) {
  if (index == INI_IDLE_MEM_THRESHOLD || index == INI_IDLE_DISK_THRESHOLD) return 1;
  return field_of(index) != nullptr && !start_only(index) ? 1 : 0;
}

QZ_API void ini_set_vm_ini_value(ini_vm_ini* block, u32 index, i32 value, double dvalue) {
  if (block == nullptr) return;
  // Doubles end here: INI_UNDO_RETENTION is stored from dvalue, others are ignored, and value is
  // not used.
  if (ini_para_is_double(index)) {
    if (index == INI_UNDO_RETENTION) block->undo_retention = dvalue;
    return;
  }
  const vm_field* f = field_of(index);
  if (f == nullptr || start_only(index) || f->width == INI_VM_F64) return;
  if (index == INI_USE_DHASH_FLAG && value == 1) value = 2;
  if (index == INI_ENABLE_TMP_TAB_ROLLBACK && global_cfg_hook.tmp_tab_mode != nullptr &&
      global_cfg_hook.tmp_tab_mode() == 2)
    value = 0;
  if (index == INI_DETERMIN_CACHE_SIZE) value = static_cast<i32>(static_cast<u32>(value) * DETERMIN_UNIT);
  put(block, *f, value);
  // One changed size can put others out of bounds, so the whole block is corrected after a single
  // store.
  ini_adjust_vm_para_value(block);
}

QZ_API i32 ini_is_vm_hint(u32 index) {
  for (u32 r : HINT_ROWS)
    if (r == index) return 1;
  return 0;
}

// Stores without correcting the block, which is left to the caller once its hints are in. When a
// hint is refused, old is not written.
QZ_API void ini_set_vm_ini_hint_value(ini_vm_ini* block, u32 index, i32 value, i32* old) {
  const vm_field* f = field_of(index);
  if (f == nullptr || f->hint == 0 || f->width == INI_VM_F64) return;
  // A value outside the catalogue range leaves the field.
  const ini_para_desc& r = qzini_alter_array_1[index];
  if (static_cast<i64>(value) < r.min || static_cast<i64>(value) > static_cast<i64>(r.max)) return;
  if (old != nullptr) *old = get(block, *f);
  put(block, *f, value);
}

QZ_API void ini_set_vm_ini_value_from_hint_lst_with_set_org(qzenv* env, ini_vm* vm, rt_memobj* obj,
                                                           ini_vm_hint_lst* hints, ini_vm_hint_lst* restore,
                                                           i32 remove) {
  if (vm == nullptr || hints == nullptr || hints->first == nullptr) return;
  for (ini_vm_hint* h = hints->first; h != nullptr;) {
    // Read ahead, since h may be freed before the loop moves on.
    ini_vm_hint* next = h->next;
    i32 before = 0;
    const vm_field* f = field_of(h->index);
    const bool has_field = f != nullptr && f->hint != 0;
    ini_set_vm_ini_hint_value(&vm->ini, h->index, h->value, &before);
    if (restore != nullptr && has_field && obj != nullptr) {
      auto* r = static_cast<ini_vm_hint*>(obj->alloc(env, obj->ctx, sizeof(ini_vm_hint), __FILE__, __LINE__));
      if (r != nullptr) {
        r->index = h->index;
        r->value = before;
        r->next = nullptr;
        r->prev = restore->last;
        if (restore->last != nullptr)
          restore->last->next = r;
        else
          restore->first = r;
        restore->last = r;
        restore->count++;
      }
    }
    if (remove != 0) {
      if (h->prev != nullptr)
        h->prev->next = h->next;
      else
        hints->first = h->next;
      if (h->next != nullptr)
        h->next->prev = h->prev;
      else
        hints->last = h->prev;
      hints->count--;
      if (obj != nullptr && obj->free != nullptr) obj->free(env, obj->ctx, h);
    }
    h = next;
  }
  // Corrected once after the last hint, so a buffer hint and a block hint are judged together,
  // whichever came first in the list.
  ini_adjust_vm_para_value(&vm->ini);
}
