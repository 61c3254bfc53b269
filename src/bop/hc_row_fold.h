// Internals shared by the row-hash and key-batch routines of plan nodes:
// the temporary fold array and the resolution of a node's side.
#ifndef QZ_BOP_HC_ROW_FOLD_H
#define QZ_BOP_HC_ROW_FOLD_H

#include "qz/fold.h"

namespace qz::hc {

// The folds of the second and later key columns: on the stack up to
// STACK_ROWS rows, else from the memory object, given back on scope exit.
class temp_folds {
 public:
  static constexpr u32 STACK_ROWS = 1000;
  temp_folds() = default;
  temp_folds(const temp_folds&) = delete;
  temp_folds& operator=(const temp_folds&) = delete;
  ~temp_folds();
  // 0, or EC_OUT_OF_MEMORY when n rows need an allocation that fails.
  i32 get(struct qzenv* env, struct rt_memobj* mem, u32 n);
  u32* ptr = stack;

 private:
  u32 stack[STACK_ROWS];
  struct qzenv* owner_env = nullptr;
  struct rt_memobj* owner_mem = nullptr;
};

// One side of a plan node: its key list, its batch and its null-equal
// flags (NULL for node kinds without them).
struct side_keys {
  const hc_key_desc* keys = nullptr;
  bdta3* batch = nullptr;
  const u16* null_equ = nullptr;
};

// Resolves side ('L'/'l' left, else right) of a node by its code; with
// alt_right node 252's right side may be its alternative batch.  False for
// an unknown code or a missing list or batch.
bool node_side(const hc_plan_node* node, char side, bool alt_right, side_keys* out);

// Key column i of a side: the node's own key batch for a non-zero source.
bdta3_col* key_col(const hc_plan_node* node, const side_keys& s, u16 i);

}  // namespace qz::hc

#endif  // QZ_BOP_HC_ROW_FOLD_H
