// Diagnostic areas: the inline first record and a chain of three-record
// blocks, grown on demand through the client allocator.
#include "dpi/core/dpi_diag.h"

#include <cstring>

#include "qz/charset.h"
#include "qz/dpicodes.h"
#include "qz/mem.h"
#include "qz/os.h"
#include "qz/util.h"

namespace {

// Records of -70101 this thread added (dpi_diag_refusals).
thread_local u32 t_refusals = 0;
// The next -70017 record of this thread says the session was lost
// (dpi_diag_mark_session_lost).
thread_local bool t_session_lost = false;

// Overwrites the text pointer without freeing it, so it suits only new records or ones deinit_rec
// has just released. The pointer may aim into the record itself, so a plain struct copy would
// point at the source's buffer.
void init_rec(dpi_diag_rec* r) {
  r->code = 70000;
  r->text_inline[0] = '\0';
  r->text = r->text_inline;
  r->col = -1;
  r->row = -1;
}

void deinit_rec(dpi_diag_rec* r) {
  if (r->text != r->text_inline) di_free(&dpi_mem_mgmt, r->text);
  init_rec(r);
}

// Replaces r->text without freeing the old one, so the record must come fresh from next_rec. On
// failure the record is unchanged.
bool set_text(dpi_diag_rec* r, const char* text) {
  size_t n = std::strlen(text);
  if (n <= DPI_DIAG_TEXT_INLINE) {
    std::memcpy(r->text_inline, text, n + 1);
    r->text = r->text_inline;
    return true;
  }
  auto* p = static_cast<char*>(di_malloc(&dpi_mem_mgmt, n + 1, "dpi/src/diag", __LINE__));
  if (p == nullptr) return false;
  std::memcpy(p, text, n + 1);
  r->text = p;
  return true;
}

bool grow(dpi_diag* diag) {
  auto* blk = static_cast<dpi_diag_blk*>(di_malloc(&dpi_mem_mgmt, sizeof(dpi_diag_blk), "dpi/src/diag", __LINE__));
  if (blk == nullptr) return false;
  // next_rec runs deinit_rec on a slot before its first use, which would free a garbage pointer if
  // the records were not set up here.
  for (auto& r : blk->recs) init_rec(&r);
  blk->next = nullptr;
  dpi_diag_blk** at = &diag->blocks;
  while (*at != nullptr) at = &(*at)->next;
  *at = blk;
  diag->capacity += 3;
  return true;
}

void free_text(char** p) {
  di_free(&dpi_mem_mgmt, *p);
  *p = nullptr;
}

// The next record, growing the chain; NULL when it cannot grow.
dpi_diag_rec* next_rec(dpi_diag* diag) {
  // Capacity runs 1, 4, 7 and so on. The count is left to the caller, which raises it once the
  // record is filled.
  if (diag->count + 1 > diag->capacity && !grow(diag)) return nullptr;
  dpi_diag_rec* r = dpi_get_diag_nth_rec(diag, diag->count + 1);
  if (r != nullptr) deinit_rec(r);
  return r;
}

}  // namespace

// Frees nothing, so an area already in use must be released first or its blocks and texts leak.
void dpi_init_diag(dpi_diag* diag, u16 kind, void* owner) {
  diag->owner = owner;
  diag->kind = kind;
  diag->capacity = 1;
  diag->count = 0;
  diag->added = 0;
  diag->row_count = DPI_ROWS_NEVER;
  diag->fcode = 0;
  diag->fcode2 = 0;
  diag->print_text = nullptr;
  diag->explain_text = nullptr;
  std::memset(diag->rowid, 0xFF, sizeof diag->rowid);
  diag->exec_id = -1;
  init_rec(&diag->first);
  diag->blocks = nullptr;
}

// Returns the area to its single inline record but leaves count, print_text and explain_text
// alone; dpi_diag_clear handles those itself.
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
  diag->exec_id = -1;
  free_text(&diag->print_text);
  free_text(&diag->explain_text);
  // An area emptied by dpi_diag_drop_last keeps its blocks here, and later records reuse them. The
  // running total in added survives a clear.
  if (diag->count != 0) {
    dpi_deinit_diag(diag);
    diag->count = 0;
    std::memset(diag->rowid, 0xFF, sizeof diag->rowid);
  }
}

// Numbers start at 1, the inline record. Record 6 gives block (6-2)/3 = 1, the second, and index 4
// % 3 = 1. The number is not checked against count, which lets next_rec fetch the slot just past
// the end.
dpi_diag_rec* dpi_get_diag_nth_rec(dpi_diag* diag, u32 n) {
  if (n == 0) return nullptr;
  if (n == 1) return &diag->first;
  u32 blk = (n - 2) / 3;
  dpi_diag_blk* b = diag->blocks;
  for (u32 i = 0; b != nullptr && i < blk; ++i) b = b->next;
  return b == nullptr ? nullptr : &b->recs[(n - 2) % 3];
}

void dpi_diag_add_rec(dpi_diag* diag, i32 code, i32 col, i64 row, const char* text, i32 lang, i32 local_code) {
  // Counted even when the record itself cannot be stored afterwards.
  if (code == DPI_ERR_INVALID_COMM_MSG) ++t_refusals;
  char table_text[DPI_DIAG_TEXT_INLINE + 1];
  if (text == nullptr) {
    table_text[0] = '\0';
    // The mark is used up by the first such record without a text of its own; one given explicit
    // text leaves it set.
    if (code == DPI_ERR_OUT_OF_MEMORY && t_session_lost) {
      t_session_lost = false;
      const char *zh, *tw, *en;
      dpi_note_msg_cols(0, &zh, &tw, &en);
      dpi_diag_lang_text(zh, tw, en, lang, local_code, table_text, sizeof table_text);
    } else {
      dpi_diag_msg_text(code, lang, local_code, table_text, sizeof table_text);
    }
    text = table_text;
  }
  dpi_diag_rec* r = next_rec(diag);
  if (r == nullptr) return;
  // Code, position and counts are set only once the text is stored, so a failed allocation leaves
  // the slot uncounted and the next add takes it again.
  if (!set_text(r, text)) return;
  r->code = code;
  r->col = col;
  r->row = row;
  diag->count++;
  diag->added++;
}

void dpi_diag_mark_session_lost(i32 on) { t_session_lost = on != 0; }

u32 dpi_diag_refusals(void) {
  return t_refusals;
}

// Appends to what dst already holds, and texts are duplicated, so either area can be released
// first.
void dpi_copy_diag_info(dpi_diag* src, dpi_diag* dst) {
  if (src == dst) return;
  const u32 n = src->count;
  for (u32 i = 1; i <= n; ++i) {
    const dpi_diag_rec* s = dpi_get_diag_nth_rec(src, i);
    dpi_diag_rec* r = next_rec(dst);
    if (s == nullptr || r == nullptr) return;
    r->code = s->code;
    r->col = s->col;
    r->row = s->row;
    // Counted before the text is copied, so when memory runs out the code and position still
    // arrive, with a fixed text in place of the original.
    dst->count++;
    dst->added++;
    if (!set_text(r, s->text)) {
      set_text(r, "internal out of memory");
      return;
    }
  }
}

void dpi_diag_drop_last(dpi_diag* diag) {
  if (diag->count == 0) return;
  dpi_diag_rec* r = dpi_get_diag_nth_rec(diag, diag->count);
  if (r != nullptr) deinit_rec(r);
  // Only count goes back; added still includes the dropped record.
  --diag->count;
}

void dpi_add_os_errmsg_cnvt_diag(dpi_diag* diag, const char* text, i32 lang, i32 local_code) {
  i32 os_code = PG_GB18030, os_lang = 1;
  mout_get_os_code_ex(&os_code, &os_lang);
  char out[4096];
  const char* msg = text;
  // Converts only when exactly one side is UTF-8; text between two other code pages passes through
  // unchanged.
  if (os_code != local_code && (os_code == PG_UTF8 || local_code == PG_UTF8)) {
    u64 chars = 0, used = 0, written = 0;
    const u64 n = std::strlen(text);
    if (os_code == PG_UTF8) qz_UtfToLocal(text, n, local_code, out, sizeof out - 1, &chars, &used, &written);
    else qz_LocalToUtf(text, n, os_code, out, sizeof out - 1, &chars, &used, &written);
    out[written] = '\0';
    msg = out;
  }
  // The record takes its own copy of msg, so the local buffer may go out of scope.
  dpi_diag_add_rec(diag, DPI_ERR_INTERNAL, -1, -1, msg, lang, local_code);
}

