// One message value into a batch cell: the declared type (code, length,
// scale), the empty-as-NULL flag and the value bytes all come from the
// input.  The value is copied to a block of exactly its length, so a read
// past it is caught; every call must end in 0 or a negative code, and every
// block the batch took must go back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dta/bdta3.h"
#include "qz/batch_msg.h"

#include "fuzz_mem_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  ntype type{};
  std::memcpy(&type.code, data, 2);
  std::memcpy(&type.len, data + 2, 2);
  std::memcpy(&type.scale, data + 4, 2);
  const i32 empty_as_null = data[6] & 1;
  const bool null_len = (data[6] & 2) != 0;
  const std::vector<u8> value(data + 7, data + size);
  if (value.size() > 0xFFFD) return 0;
  rt_memobj mem{};
  mem.alloc = fz_alloc;
  mem.free = fz_free;
  mem.ctx = &mem;
  mem.kind = RT_MEMOBJ_POOL;
  qzenv env{};
  env.sess_id = -1;
  // A column of the declared code's class (an INT column for codes without one).
  const u16 col_type = bdta3_class_of(type.code) != BDTA3_CLS_NONE ? type.code : NTYPE_INT;
  bdta3* b = bdta3_create_with_col_data_ex(&env, &mem, 1, &col_type, 2, __FILE__, __LINE__);
  if (b == nullptr) std::abort();
  const u16 len = null_len ? 0xFFFE : static_cast<u16>(value.size());
  const i32 rc = bdta3_from_msg(&env, &mem, value.data(), len, b, 1, 0, &type, empty_as_null);
  if (rc > 0) std::abort();
  if (rc < 0 && b->cols[0].data->null_flags[1] != 0) std::abort();
  bdta3_free2(&env, &mem, b);
  if (!g_live.empty()) std::abort();
  return 0;
}
