// Red-black tree: an ordered map from byte-string keys to value pointers.
// Invariants: the root is black, no red node has a red child, every path
// from a node to its leaves holds the same number of black nodes, parent
// links match child links, and count is the number of nodes not marked
// deleted.  Nodes never move once allocated, so value-field addresses
// handed out stay valid until the node is removed.
#include "pub/qzrbt.h"

#include <cstring>

#include "qz/errcodes.h"

// Keeps an ordered map in a red-black tree whose nodes come from the tree's memory object.
// Lookups, inserts and single deletes share one descent, which also reports where a missing key
// would hang; inserting and unlinking then rotate and recolor until the invariants hold again.
// Range deletion only marks nodes and clears their values, so a later insert of the same key
// revives the node. Ordered walks skip nodes without a value and record their position in the
// tree's cursor. The global hooks release structured values and must be installed before such
// values can be freed.
strt_hook global_strt_hook = {nullptr, nullptr};

namespace {

constexpr const char* SRC_TAG = "pub/qzrbt";

void* mem_alloc(qzenv* env, rt_memobj* mem, u64 n) {
  // The line reported is this one, whichever function asked for the memory.
  return mem->alloc(env, mem->ctx, n, SRC_TAG, __LINE__);
}

void mem_free(qzenv* env, rt_memobj* mem, void* p) {
  if (p != nullptr && mem->free != nullptr) mem->free(env, mem->ctx, p);
}

bool is_red(const qzrbt_node* n) {
  // NULL children count as black, so the fix-up code can test a missing uncle or nephew directly.
  return n != nullptr && n->color == QZRBT_RED;
}

void rotate_left(qzrbt_node* x, qzrbt_node** root) {
  // x->right must exist. The left subtree of y lies between x and y in key order, so it can become
  // the right subtree of x.
  qzrbt_node* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    *root = y;
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void rotate_right(qzrbt_node* x, qzrbt_node** root) {
  // Mirror image of rotate_left: x->left must exist.
  qzrbt_node* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (x->parent == nullptr) {
    *root = y;
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

qzrbt_node* leftmost(qzrbt_node* n) {
  while (n->left) n = n->left;
  return n;
}

qzrbt_node* rightmost(qzrbt_node* n) {
  while (n->right) n = n->right;
  return n;
}

qzrbt_node* successor(qzrbt_node* n) {
  if (n->right) return leftmost(n->right);
  qzrbt_node* p = n->parent;
  // Climbing out of a right subtree only meets smaller keys; the first step up from a left child
  // reaches the next greater one. After the greatest node p ends as NULL.
  while (p && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p;
}

qzrbt_node* predecessor(qzrbt_node* n) {
  if (n->left) return rightmost(n->left);
  qzrbt_node* p = n->parent;
  while (p && n == p->left) {
    n = p;
    p = p->parent;
  }
  return p;
}

// The node with the key (deleted or not), or NULL; *parent receives the
// last node walked and *cmp its comparison.
qzrbt_node* find(qzrbt_tree* tree, const void* key, i32 len, qzrbt_node** parent, i32* cmp) {
  qzrbt_node* n = tree->root;
  qzrbt_node* last = nullptr;
  i32 c = 0;
  while (n) {
    c = tree->compare(n->key, key, len);
    // A hit leaves both outputs unwritten; they mean something only after a miss.
    if (c == 0) return n;
    last = n;
    // The node's key is the first argument, so a positive result means the wanted key is smaller
    // and lies to the left.
    n = c > 0 ? n->left : n->right;
  }
  if (parent) *parent = last;
  if (cmp) *cmp = c;
  return nullptr;
}

// Links a new node for the key below parent; 0 or -503 (nothing changed).
i32 add_node(qzenv* env, qzrbt_tree* tree, const void* key, i32 len, void* value, qzrbt_node* parent, i32 cmp,
             qzrbt_node** out) {
  void* kcopy = const_cast<void*>(key);
  // With a negative length the caller's pointer itself becomes the key. qzrbt_delete1 goes by the
  // same sign when it decides whether to free the key.
  if (len >= 0) {
    kcopy = indtab_copy_key(env, tree->mem, key, len);
    if (kcopy == nullptr) return EC_OUT_OF_MEMORY;
  }
  auto* n = static_cast<qzrbt_node*>(mem_alloc(env, tree->mem, sizeof(qzrbt_node)));
  if (n == nullptr) {
    if (len >= 0) mem_free(env, tree->mem, kcopy);
    return EC_OUT_OF_MEMORY;
  }
  n->left = n->right = nullptr;
  n->parent = parent;
  n->key = kcopy;
  n->value = value;
  // A red node leaves the black count of every path unchanged; at worst its parent is red too,
  // which the rebalance repairs.
  n->color = QZRBT_RED;
  n->deleted = 0;
  if (parent == nullptr) {
    tree->root = n;
  } else if (cmp <= 0) {
    parent->right = n;
  } else {
    parent->left = n;
  }
  tree->count++;
  tree->root = qzrbt_insert_rebalance(n, tree->root);
  *out = n;
  return 0;
}

// Releases a value's contents and block as its kind asks; a value whose
// contents need a host hook that is not installed is left alone.
void free_value(qzenv* env, rt_memobj* mem, void* value, i32 kind, i32 type, void* extra) {
  if (value == nullptr) return;
  // The kind is tested first, so a struct value goes to free_kind1 whatever its type code.
  if (kind == QZRBT_VALUE_KIND_STRUCT) {
    if (global_strt_hook.free_kind1 == nullptr) return;
    global_strt_hook.free_kind1(env, mem, value);
  } else if (type == QZRBT_TYPE_RECORD || type == QZRBT_TYPE_SARRAY) {
    if (global_strt_hook.free_struct == nullptr) return;
    global_strt_hook.free_struct(env, extra, mem, value);
  }
  mem_free(env, mem, value);
}

// Replaces subtree u by v in u's parent.
void transplant(qzrbt_tree* tree, qzrbt_node* u, qzrbt_node* v) {
  // u keeps its own pointers and v its children; unlink_node still reads z's links after this and
  // joins the subtrees itself.
  if (u->parent == nullptr) {
    tree->root = v;
  } else if (u == u->parent->left) {
    u->parent->left = v;
  } else {
    u->parent->right = v;
  }
  if (v) v->parent = u->parent;
}

// The deletion fix-up: x (maybe NULL) under xp carries an extra black.
void delete_fixup(qzrbt_tree* tree, qzrbt_node* x, qzrbt_node* xp) {
  qzrbt_node** root = &tree->root;
  // A red x absorbs the extra black by turning black at the end, and at the root the extra black
  // is simply dropped. xp is tracked separately because a NULL x has no parent link.
  while (x != *root && !is_red(x)) {
    if (x == xp->left) {
      qzrbt_node* w = xp->right;
      if (is_red(w)) {
        // A red sibling has black children, so this rotation gives x a black sibling and leads to
        // one of the cases below.
        w->color = QZRBT_BLACK;
        xp->color = QZRBT_RED;
        rotate_left(xp, root);
        w = xp->right;
      }
      if (!is_red(w->left) && !is_red(w->right)) {
        // Both nephews are black: with the sibling red, both sides of xp are one black short, and
        // the problem moves up to xp.
        w->color = QZRBT_RED;
        x = xp;
        xp = x->parent;
      } else {
        if (!is_red(w->right)) {
          // Only the near nephew is red; rotating it up makes the far nephew red, as the last step
          // needs.
          w->left->color = QZRBT_BLACK;
          w->color = QZRBT_RED;
          rotate_right(w, root);
          w = xp->right;
        }
        // The sibling takes xp's place and color, while xp and the far nephew turn black. That
        // restores the missing black on x's side without changing the other, so the loop can end.
        w->color = xp->color;
        xp->color = QZRBT_BLACK;
        if (w->right) w->right->color = QZRBT_BLACK;
        rotate_left(xp, root);
        x = *root;
        break;
      }
    } else {
      // The same cases with left and right exchanged.
      qzrbt_node* w = xp->left;
      if (is_red(w)) {
        w->color = QZRBT_BLACK;
        xp->color = QZRBT_RED;
        rotate_right(xp, root);
        w = xp->left;
      }
      if (!is_red(w->left) && !is_red(w->right)) {
        w->color = QZRBT_RED;
        x = xp;
        xp = x->parent;
      } else {
        if (!is_red(w->left)) {
          w->right->color = QZRBT_BLACK;
          w->color = QZRBT_RED;
          rotate_left(w, root);
          w = xp->left;
        }
        w->color = xp->color;
        xp->color = QZRBT_BLACK;
        if (w->left) w->left->color = QZRBT_BLACK;
        rotate_right(xp, root);
        x = *root;
        break;
      }
    }
  }
  if (x) x->color = QZRBT_BLACK;
}

// Unlinks z; returns the node that took its place (maybe NULL).
qzrbt_node* unlink_node(qzrbt_tree* tree, qzrbt_node* z) {
  qzrbt_node* x = nullptr;
  qzrbt_node* xp = nullptr;
  qzrbt_node* replacement = nullptr;
  u32 removed_color = z->color;
  if (z->left == nullptr) {
    x = z->right;
    xp = z->parent;
    transplant(tree, z, z->right);
    replacement = z->right;
  } else if (z->right == nullptr) {
    x = z->left;
    xp = z->parent;
    transplant(tree, z, z->left);
    replacement = z->left;
  } else {
    // The successor y has no left child. It is relinked into z's place rather than having its
    // contents copied, so the address of its value field stays valid.
    qzrbt_node* y = leftmost(z->right);
    removed_color = y->color;
    x = y->right;
    // y moves up together with its right subtree, so x hangs below y, not below the departing z.
    if (y->parent == z) {
      xp = y;
    } else {
      xp = y->parent;
      transplant(tree, y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    transplant(tree, z, y);
    y->left = z->left;
    y->left->parent = y;
    // With z's color on y, the black count changes only where y used to be, hence removed_color
    // comes from y.
    y->color = z->color;
    replacement = y;
  }
  if (removed_color == QZRBT_BLACK) delete_fixup(tree, x, xp);
  return replacement;
}

}  // namespace

// Sets both slots at once; a NULL slot makes free_value keep the values that need it.
void strt_dll_hook_init(strt_free_kind1_fn slot0, strt_free_struct_fn slot1) {
  global_strt_hook.free_kind1 = slot0;
  global_strt_hook.free_struct = slot1;
}

qzrbt_tree* qzrbt_create(qzenv* env, rt_memobj* mem, void*, qzrbt_cmp_fn compare, void*) {
  auto* t = static_cast<qzrbt_tree*>(mem_alloc(env, mem, sizeof(qzrbt_tree)));
  if (t == nullptr) return nullptr;
  t->count = 0;
  t->root = nullptr;
  t->cursor = nullptr;
  // Later allocations and releases go through this object, so it must outlive the tree.
  t->mem = mem;
  t->compare = compare;
  return t;
}

void* indtab_copy_key(qzenv* env, rt_memobj* mem, const void* key, i32 len) {
  auto* p = static_cast<char*>(mem_alloc(env, mem, static_cast<u64>(len) + 1));
  if (p == nullptr) return nullptr;
  // For length 0 the key is not read and the copy is an empty text.
  if (len > 0) std::memcpy(p, key, static_cast<size_t>(len));
  p[len] = '\0';
  return p;
}

// Works on its own copy of the root, so the caller must store the result. Inserting 10, 20, 30
// puts red 30 under red 20 with no uncle: 20 turns black, 10 red, and rotating left at 10 makes 20
// the root.
qzrbt_node* qzrbt_insert_rebalance(qzrbt_node* x, qzrbt_node* root) {
  // A red parent is never the root, which is black, so the grandparent exists.
  while (x != root && is_red(x->parent)) {
    qzrbt_node* p = x->parent;
    qzrbt_node* g = p->parent;
    if (p == g->left) {
      qzrbt_node* u = g->right;
      if (is_red(u)) {
        // Moving the black from g down to both children keeps the path counts, but g is now red
        // and may clash with its own parent.
        p->color = u->color = QZRBT_BLACK;
        g->color = QZRBT_RED;
        x = g;
        continue;
      }
      // An inner child is first turned into an outer one. For 30, 10, 20 the rotation at 10 puts
      // 20 above it, and the rotation at 30 then makes 20 the root.
      if (x == p->right) {
        rotate_left(p, &root);
        x = p;
        p = x->parent;
      }
      p->color = QZRBT_BLACK;
      g->color = QZRBT_RED;
      rotate_right(g, &root);
    } else {
      qzrbt_node* u = g->left;
      if (is_red(u)) {
        p->color = u->color = QZRBT_BLACK;
        g->color = QZRBT_RED;
        x = g;
        continue;
      }
      if (x == p->left) {
        rotate_right(p, &root);
        x = p;
        p = x->parent;
      }
      p->color = QZRBT_BLACK;
      g->color = QZRBT_RED;
      rotate_left(g, &root);
    }
  }
  // Recoloring may have reached the root; blackening it adds one black to every path alike.
  root->color = QZRBT_BLACK;
  return root;
}

i32 qzrbt_insert(qzenv* env, qzrbt_tree* tree, const void* key, i32 key_len, void* value, void** old_value) {
  qzrbt_node* parent = nullptr;
  i32 cmp = 0;
  qzrbt_node* n = find(tree, key, key_len, &parent, &cmp);
  if (n != nullptr) {
    if (n->deleted) {
      n->deleted = 0;
      tree->count++;
    }
    // The old value is handed back, not freed; for a node marked deleted by qzrbt_delete2 it is
    // NULL. The node keeps its existing key.
    if (old_value) *old_value = n->value;
    n->value = value;
    return 0;
  }
  if (old_value) *old_value = nullptr;
  qzrbt_node* added = nullptr;
  // If memory runs out, the tree is unchanged and *old_value is already NULL.
  return add_node(env, tree, key, key_len, value, parent, cmp, &added);
}

i32 qzrbt_search(qzenv*, qzrbt_tree* tree, const void* key, i32 key_len, void*** slot) {
  qzrbt_node* n = find(tree, key, key_len, nullptr, nullptr);
  if (n == nullptr || n->deleted) return EC_NO_DATA_FOUND;
  *slot = &n->value;
  return 0;
}

i32 qzrbt_search_anyway(qzenv* env, qzrbt_tree* tree, const void* key, i32 key_len, void*** slot) {
  qzrbt_node* parent = nullptr;
  i32 cmp = 0;
  qzrbt_node* n = find(tree, key, key_len, &parent, &cmp);
  if (n == nullptr) {
    // The new node starts with a NULL value and is skipped by the ordered walks until the caller
    // stores something through the slot.
    i32 rc = add_node(env, tree, key, key_len, nullptr, parent, cmp, &n);
    if (rc != 0) return rc;
  } else if (n->deleted) {
    n->deleted = 0;
    tree->count++;
  }
  *slot = &n->value;
  return 0;
}

qzrbt_node* qzrbt_get_node_by_key(qzenv*, qzrbt_tree* tree, const void* key, i32 key_len) {
  // Trying the cursor first saves the descent when a walk has just stopped at this key. Unlike
  // qzrbt_search, this function can also return a node marked deleted.
  if (tree->cursor && tree->compare(tree->cursor->key, key, key_len) == 0) return tree->cursor;
  return find(tree, key, key_len, nullptr, nullptr);
}

qzrbt_node* qzrbt_get_first_node(qzrbt_tree* tree) {
  qzrbt_node* n = tree->root ? leftmost(tree->root) : nullptr;
  while (n && n->value == nullptr) n = successor(n);
  // The cursor becomes NULL when no node has a value.
  tree->cursor = n;
  return n;
}

qzrbt_node* qzrbt_get_last_node(qzrbt_tree* tree) {
  qzrbt_node* n = tree->root ? rightmost(tree->root) : nullptr;
  while (n && n->value == nullptr) n = predecessor(n);
  tree->cursor = n;
  return n;
}

qzrbt_node* qzrbt_get_next_node(qzrbt_tree* tree, qzrbt_node* node) {
  // A NULL node gives NULL and clears the cursor; it does not restart the walk.
  qzrbt_node* n = node ? successor(node) : nullptr;
  while (n && n->value == nullptr) n = successor(n);
  tree->cursor = n;
  return n;
}

qzrbt_node* qzrbt_get_prev_node(qzrbt_tree* tree, qzrbt_node* node) {
  qzrbt_node* n = node ? predecessor(node) : nullptr;
  while (n && n->value == nullptr) n = predecessor(n);
  tree->cursor = n;
  return n;
}

u32 qzrbt_get_count(qzrbt_tree* tree) {
  return tree->count;
}

void qzrbt_free_node(qzenv* env, qzrbt_node* node, rt_memobj* mem, i32 free_key, i32 free_val, i32 value_kind,
                     i32 type_code, void* extra) {
  // Key and value go first, as their pointers are read from the node.
  if (free_key) mem_free(env, mem, node->key);
  if (free_val) free_value(env, mem, node->value, value_kind, type_code, extra);
  mem_free(env, mem, node);
}

i32 qzrbt_delete1(qzenv* env, qzrbt_tree* tree, void* extra, const void* key, i32 key_len, i32 free_val, i32 type_code,
                  i32 value_kind) {
  qzrbt_node* z = find(tree, key, key_len, nullptr, nullptr);
  // A missing key counts as success.
  if (z == nullptr) return 0;
  qzrbt_node* repl = unlink_node(tree, z);
  // The cursor must not point at freed memory. The replacement is the node now in z's place, not
  // necessarily the next in order.
  if (tree->cursor == z) tree->cursor = repl;
  // A marked node already left the count in qzrbt_delete2.
  if (!z->deleted) tree->count--;
  qzrbt_free_node(env, z, tree->mem, key_len >= 0, free_val, value_kind, type_code, extra);
  return 0;
}

i32 qzrbt_delete2(qzenv* env, qzrbt_tree* tree, void* extra, const void* low, i32 low_len, const void* high,
                  i32 high_len, i32 free_val, i32 type_code, i32 value_kind) {
  // The compare's first argument is a node key: a NUL-terminated text.
  void* low_copy = nullptr;
  const void* low_key = low;
  if (low_len != high_len && low_len >= 0) {
    low_copy = indtab_copy_key(env, tree->mem, low, low_len);
    if (low_copy == nullptr) return EC_OUT_OF_MEMORY;
    low_key = low_copy;
  }
  // If low is greater than high the range is empty and nothing is touched.
  if (tree->compare(low_key, high, high_len) <= 0) {
    // The start: the node equal to low, else the smallest greater one.
    qzrbt_node* n = tree->root;
    qzrbt_node* start = nullptr;
    while (n) {
      i32 c = tree->compare(n->key, low, low_len);
      if (c == 0) {
        start = n;
        break;
      }
      if (c > 0) {
        // This node is greater than low, but a smaller candidate may still lie to its left. With
        // keys 10, 20, 30 and low 15, the descent notes 20, tries 10 and ends with 20.
        start = n;
        n = n->left;
      } else {
        n = n->right;
      }
    }
    for (n = start; n && tree->compare(n->key, high, high_len) <= 0;) {
      if (!n->deleted) tree->count--;
      if (free_val) free_value(env, tree->mem, n->value, value_kind, type_code, extra);
      // The node stays linked with its key, so no rebalancing is needed and the successor walk can
      // go on from it.
      n->deleted = 1;
      n->value = nullptr;
      do {
        n = successor(n);
      } while (n && n->value == nullptr);
    }
  }
  mem_free(env, tree->mem, low_copy);
  return 0;
}

i32 qzrbt_delete(qzenv* env, qzrbt_tree* tree, i32 type_code, i32 free_keys, i32 free_values, i32 value_kind,
                 void* extra, i32 free_tree) {
  // The header is emptied first, so with free_tree 0 the tree remains as an empty one that can be
  // filled again.
  qzrbt_node* n = tree->root;
  tree->root = nullptr;
  tree->cursor = nullptr;
  tree->count = 0;
  // Post-order without a stack: descend to a leaf, release it, climb.
  while (n) {
    if (n->left) {
      n = n->left;
    } else if (n->right) {
      n = n->right;
    } else {
      qzrbt_node* p = n->parent;
      if (p) {
        // Clearing the parent's link keeps the climb from descending into the freed node again;
        // once both links are gone the parent is a leaf itself.
        if (p->left == n) {
          p->left = nullptr;
        } else {
          p->right = nullptr;
        }
      }
      qzrbt_free_node(env, n, tree->mem, free_keys, free_values, value_kind, type_code, extra);
      n = p;
    }
  }
  if (free_tree) mem_free(env, tree->mem, tree);
  return 0;
}
