// Diagnostic areas: the inline first record and a chain of three-record
// blocks, grown on demand through the client allocator.
#include "dpi/dpi_diag.h"

#include <cstring>

#include "qz/mem.h"

namespace {

// Stores diagnostic records so that the first needs no allocation and later ones come in chained
// blocks of three. Blocks are appended and never moved, which matters because a record's text
// pointer may point into the record itself. Adding a record finds the slot after the last counted
// one, fills it and only then raises the count; clearing frees blocks and heap texts.
void init_rec(dpi_diag_rec* r) {
  r->code = 70000;
  r->text_inline[0] = '\0';
  r->text = r->text_inline;
  r->col = -1;
  r->row = -1;
}

void deinit_rec(dpi_diag_rec* r) {
  // Only a text longer than the inline buffer is on the heap; the reset that follows points back
  // to the inline buffer, so a repeated call frees nothing twice.
  if (r->text != r->text_inline) di_free(&dpi_mem_mgmt, r->text);
  init_rec(r);
}

bool set_text(dpi_diag_rec* r, const char* text) {
  size_t n = std::strlen(text);
  if (n <= DPI_DIAG_TEXT_INLINE) {
    std::memcpy(r->text_inline, text, n + 1);
    r->text = r->text_inline;
    return true;
  }
  auto* p = static_cast<char*>(di_malloc(&dpi_mem_mgmt, n + 1, __FILE__, __LINE__));
  if (p == nullptr) return false;
  std::memcpy(p, text, n + 1);
  r->text = p;
  return true;
}

bool grow(dpi_diag* diag) {
  auto* blk = static_cast<dpi_diag_blk*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_diag_blk), __FILE__, __LINE__));
  if (blk == nullptr) return false;
  for (auto& r : blk->recs) init_rec(&r);
  blk->next = nullptr;
  dpi_diag_blk** at = &diag->blocks;
  while (*at != nullptr) at = &(*at)->next;
  *at = blk;
  diag->capacity += 3;
  return true;
}

}  // namespace

void dpi_init_diag(dpi_diag* diag, u16 kind, void* owner) {
  diag->owner = owner;
  diag->kind = kind;
  diag->capacity = 1;
  diag->count = 0;
  diag->row_count = -99;
  diag->fcode = 0;
  diag->fcode2 = 0;
  diag->exec_id = -1;
  init_rec(&diag->first);
  diag->blocks = nullptr;
}

void dpi_deinit_diag(dpi_diag* diag) {
  dpi_diag_blk* b = diag->blocks;
  while (b != nullptr) {
    dpi_diag_blk* next = b->next;
    for (auto& r : b->recs) deinit_rec(&r);
    di_free(&dpi_mem_mgmt, b);
    b = next;
  }
  diag->blocks = nullptr;
  deinit_rec(&diag->first);
  diag->capacity = 1;
}

void dpi_diag_clear(dpi_diag* diag) {
  // Reset even when there are no records to free.
  diag->exec_id = -1;
  if (diag->count != 0) {
    dpi_deinit_diag(diag);
    diag->count = 0;
  }
}

dpi_diag_rec* dpi_get_diag_nth_rec(dpi_diag* diag, u32 n) {
  if (n == 0) return nullptr;
  if (n == 1) return &diag->first;
  // Record 1 is the inline one, so blocks start at record 2. Record 6 gives block (6 - 2) / 3 = 1
  // and index 4 % 3 = 1, the second record of the second block.
  u32 blk = (n - 2) / 3;
  dpi_diag_blk* b = diag->blocks;
  for (u32 i = 0; b != nullptr && i < blk; ++i) b = b->next;
  return b == nullptr ? nullptr : &b->recs[(n - 2) % 3];
}

void dpi_diag_add_rec(dpi_diag* diag, i32 code, i32 col, i64 row, const char* text, i32 lang, i32 local_code) {
  (void)local_code;  // the Chinese tables and their conversion come with the client core
  if (diag->count + 1 > diag->capacity && !grow(diag)) return;
  dpi_diag_rec* r = dpi_get_diag_nth_rec(diag, diag->count + 1);
  if (r == nullptr) return;
  init_rec(r);
  if (text == nullptr) text = dpi_diag_msg_of(code, lang);
  // Returning before the count is raised drops the record, and the next add reuses the slot. A
  // code without a table text is still recorded, with an empty text.
  if (text != nullptr && !set_text(r, text)) return;
  r->code = code;
  r->col = col;
  r->row = row;
  diag->count++;
}
