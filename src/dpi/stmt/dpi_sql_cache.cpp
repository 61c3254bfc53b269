// The statement's SQL buffer and the rewriting record's text: caching a
// text with the service's reserved words quoted, growing the buffer, and
// the rewritten-text buffer of quote replacement.
//
// Keyword quoting scans the text itself (no lexer): a word is a run of
// letters, digits, "_" and bytes above 0x7F since the last other byte or
// the last closing quote; quoted runs ('...' and "...", doubled quotes
// inside) are copied as they stand; a word of 1 to 32 bytes found in the
// keyword set is replaced in place by itself upper-cased between double
// quotes.  Comments are not recognised.
#include <cctype>
#include <cstring>

#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_con.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_sql.h"
#include "dpi/stmt/dpi_c2p.h"
#include "qz/mem.h"

namespace {

constexpr u32 GROW_STEP = 256;
constexpr u32 C2P_EXTRA = 1024;
constexpr u32 C2P_GROW = 2048;

// Character classes: 1 word byte, 2 single quote, 3 double quote, 0 other.
u8 kw_class(u8 c) {
  if (c == '\'') return 2;
  if (c == '"') return 3;
  return (std::isalnum(c) != 0 || c == '_' || c >= 0x80) ? 1 : 0;
}

struct sql_writer {
  dpi_stmt* stmt;
  u32 w;  // write position
};

// Room for extra more bytes at the write position (and the NUL).
bool room(sql_writer* o, u32 extra) {
  while (o->w + extra >= o->stmt->sql_cap)
    if (dpi_extend_stmt_sql_buf(o->stmt, o->stmt->sql_cap + GROW_STEP, 1) != DPI_SUCCESS) return false;
  return true;
}

// The word out[start..w): when it is a keyword, quoted and upper-cased.
bool check_word(sql_writer* o, hash_table* set, u32 start) {
  const u32 n = o->w - start;
  if (n < 1 || n > DPI_KW_MAX) return true;
  char up[DPI_KW_MAX + 1];
  for (u32 i = 0; i < n; i++) up[i] = static_cast<char>(std::toupper(static_cast<u8>(o->stmt->sql_buf[start + i])));
  up[n] = '\0';
  if (dpi_key_word_get(set, up) == 0) return true;
  if (!room(o, 2)) return false;
  char* b = o->stmt->sql_buf;
  b[start] = '"';
  std::memcpy(b + start + 1, up, n);
  b[start + 1 + n] = '"';
  o->w += 2;
  return true;
}

// Copies the quoted run that starts at sql[*i] (quote q); *i ends on its
// closing quote (or the last byte).
bool copy_quoted(sql_writer* o, const char* sql, u32 n, u32* i) {
  const char q = sql[*i];
  if (!room(o, 2)) return false;
  o->stmt->sql_buf[o->w++] = q;
  for (u32 k = *i + 1; k < n; k++) {
    if (!room(o, 2)) return false;
    o->stmt->sql_buf[o->w++] = sql[k];
    *i = k;
    if (sql[k] != q) continue;
    if (k + 1 < n && sql[k + 1] == q) {
      o->stmt->sql_buf[o->w++] = sql[++k];
      *i = k;
      continue;
    }
    return true;
  }
  return true;
}

i32 copy_with_keywords(dpi_stmt* stmt, const char* sql, u32 n, hash_table* set) {
  sql_writer o{stmt, 0};
  u32 start = 0;
  for (u32 i = 0; i < n; i++) {
    const u8 c = static_cast<u8>(sql[i]);
    const u8 k = kw_class(c);
    if (k == 1) {
      if (!room(&o, 1)) return DPI_ERR_OUT_OF_MEMORY;
      stmt->sql_buf[o.w++] = static_cast<char>(c);
    } else if (k != 0) {
      if (!copy_quoted(&o, sql, n, &i)) return DPI_ERR_OUT_OF_MEMORY;
      start = o.w;
    } else {
      if (!check_word(&o, set, start) || !room(&o, 1)) return DPI_ERR_OUT_OF_MEMORY;
      stmt->sql_buf[o.w++] = static_cast<char>(c);
      start = o.w;
    }
  }
  if (!check_word(&o, set, start)) return DPI_ERR_OUT_OF_MEMORY;
  stmt->sql_buf[o.w] = '\0';
  return DPI_SUCCESS;
}

}  // namespace

i32 dpi_extend_stmt_sql_buf(dpi_stmt* stmt, u32 cap, i32 keep) {
  auto* b = static_cast<char*>(di_malloc(&dpi_mem_mgmt, static_cast<u64>(cap) + 1, "dpi/src/stmt", __LINE__));
  if (b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  if (keep != 0) std::memcpy(b, stmt->sql_buf, (stmt->sql_cap < cap ? stmt->sql_cap : cap) + 1);
  else b[0] = '\0';
  if (stmt->sql_buf != stmt->sql_inline) di_free(&dpi_mem_mgmt, stmt->sql_buf);
  stmt->sql_buf = b;
  stmt->sql_cap = cap;
  return DPI_SUCCESS;
}

i32 dpi_key_word_get(hash_table* set, const char* word) {
  return dpi_mdl_key_word_exists(set, word, static_cast<u32>(std::strlen(word)));
}

i32 dpi_stmt_cache_sql(dpi_stmt* stmt, const char* sql) {
  const size_t n = std::strlen(sql);
  if (n > 0xC4EC4EC4u) return DPI_ERR_OUT_OF_MEMORY;  // 1.3 x n must fit 32 bits
  const u32 need = static_cast<u32>(n * 13 / 10);
  if (stmt->sql_cap < need && dpi_extend_stmt_sql_buf(stmt, need, 0) != DPI_SUCCESS) return DPI_ERR_OUT_OF_MEMORY;
  hash_table* set = nullptr;
  i32 rc = DPI_SUCCESS;
  if (dpi_mdl_get_enable_keyword_replace(stmt->con, &set) == 0 || set == nullptr)
    std::memcpy(stmt->sql_buf, sql, n + 1);
  else
    rc = copy_with_keywords(stmt, sql, static_cast<u32>(n), set);
  stmt->sql = stmt->sql_buf;
  stmt->sql_text_code = stmt->sql_charset;
  return rc;
}

i32 dpi_c2p_prepare(dpi_stmt* stmt) {
  dpi_c2p_info* c = &stmt->c2p;
  c->made = 1;
  c->text_len = 0;
  if (c->text_buf != nullptr) c->text_buf[0] = '\0';
  c->n_params = 0;
  c->vals_used = c->types_used = 0;
  c->kind = 0;
  c->text = nullptr;
  c->code = stmt->sql_charset;
  return DPI_SUCCESS;
}

void dpi_c2p_destroy(dpi_stmt* stmt) { dpi_destroy_c2p_info(&stmt->c2p); }

i32 dpi_c2p_add_word(dpi_c2p_info* c, const char* text, u32 len) {
  if (static_cast<u64>(c->text_len) + len + 1 >= c->text_cap) {
    const u64 cap = static_cast<u64>(c->text_len) + len + C2P_GROW;
    if (cap > UINT32_MAX) return DPI_ERR_OUT_OF_MEMORY;
    auto* b = static_cast<char*>(di_malloc(&dpi_mem_mgmt, cap, "dpi/src/c2p", __LINE__));
    if (b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
    if (c->text_len != 0) std::memcpy(b, c->text_buf, c->text_len);
    di_free(&dpi_mem_mgmt, c->text_buf);
    c->text_buf = b;
    c->text_cap = static_cast<u32>(cap);
  }
  if (len != 0) std::memcpy(c->text_buf + c->text_len, text, len);
  c->text_len += len;
  c->text_buf[c->text_len] = '\0';
  return DPI_SUCCESS;
}

// The rewritten-text buffer of quote replacement: the text's length plus
// 1,024 bytes.
i32 dpi_c2p_alloc_text(dpi_c2p_info* c, u64 len) {
  const u64 cap = len + C2P_EXTRA;
  if (cap > UINT32_MAX) return DPI_ERR_OUT_OF_MEMORY;
  auto* b = static_cast<char*>(di_malloc(&dpi_mem_mgmt, cap, "dpi/src/c2p", __LINE__));
  if (b == nullptr) return DPI_ERR_OUT_OF_MEMORY;
  di_free(&dpi_mem_mgmt, c->text_buf);
  b[0] = '\0';
  c->text_buf = b;
  c->text_cap = static_cast<u32>(cap);
  c->text_len = 0;
  return DPI_SUCCESS;
}
