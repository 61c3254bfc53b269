// The scanner object and its input buffers: creation and destruction,
// buffers over copies of texts, over callers' areas and over streams, the
// buffer stack (grown 8 entries at a time) and restarts.  Allocation goes
// through dclalloc, the C allocator; where a generated scanner would end
// the process, these functions keep the fatal message in the scanner and
// return (the next dcllex answers the fatal code).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qzclientlex/clex_internal.h"

namespace {

// The scanner keeps its input buffers in a stack of pointers, and the slot at stack_top is the one
// being scanned. The scan functions build a record with new_buffer, attach the bytes and install
// it through dcl_switch_to_buffer, while dcl_create_buffer leaves installing to its caller. The
// ours flag decides whether dcl_delete_buffer frees the bytes along with the record. Popping
// deletes the current buffer and goes back to the slot below, and dcllex_destroy repeats that
// before it frees the stack.
dcl_buffer* new_buffer(dcl_scanner* sc, const char* msg) {
  auto* b = static_cast<dcl_buffer*>(dclalloc(sizeof(dcl_buffer), sc));
  if (b == nullptr) {
    if (sc != nullptr) clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, msg);
    return nullptr;
  }
  std::memset(b, 0, sizeof *b);
  b->lineno = 1;
  return b;
}

// Room for one more entry on the stack; false without memory.
bool ensure_stack(dcl_scanner* sc) {
  if (sc->stack == nullptr) {
    sc->stack = static_cast<dcl_buffer**>(dclalloc(CLEX_STACK_STEP * sizeof(dcl_buffer*), sc));
    if (sc->stack == nullptr) return false;
    std::memset(sc->stack, 0, CLEX_STACK_STEP * sizeof(dcl_buffer*));
    sc->stack_max = CLEX_STACK_STEP;
    sc->stack_top = 0;
    return true;
  }
  // One slot above the top must stay free, because dclpush_buffer_state may step up right after
  // this call. With 8 slots, top 6 passes (7 < 8), while top 7 grows the stack to 16.
  if (sc->stack_top + 1 < sc->stack_max) return true;
  u64 grown = sc->stack_max + CLEX_STACK_STEP;
  auto* s = static_cast<dcl_buffer**>(dclrealloc(sc->stack, grown * sizeof(dcl_buffer*), sc));
  if (s == nullptr) return false;
  // New slots must be NULL, since a NULL slot is how the push and the callers of clex_cur_buffer
  // tell that no buffer is there. A failed realloc has already returned with the old stack and its
  // size intact.
  std::memset(s + sc->stack_max, 0, CLEX_STACK_STEP * sizeof(dcl_buffer*));
  sc->stack = s;
  sc->stack_max = grown;
  return true;
}

void init_scanner(dcl_scanner* sc, void* extra) {
  // Clearing stops at tok_inline to spare its 2048 bytes; a field placed after that array would
  // stay uninitialised.
  std::memset(sc, 0, offsetof(dcl_scanner, tok_inline));
  sc->tok_inline[0] = '\0';
  sc->extra = extra;
  sc->state = CLEX_S_INITIAL;
}

}  // namespace

QZ_API void* dclalloc(uint64_t size, dcl_scanner*) { return std::malloc(size); }
QZ_API void* dclrealloc(void* ptr, uint64_t size, dcl_scanner*) { return std::realloc(ptr, size); }
QZ_API void dclfree(void* ptr, dcl_scanner*) { std::free(ptr); }

QZ_API int32_t dcllex_init(dcl_scanner** out) { return dcllex_init_extra(nullptr, out); }

// Failure shows in errno and the result 1, as there is no scanner yet to hold a fatal message;
// *out is written only on success.
QZ_API int32_t dcllex_init_extra(void* extra, dcl_scanner** out) {
  if (out == nullptr) {
    errno = EINVAL;
    return 1;
  }
  auto* sc = static_cast<dcl_scanner*>(dclalloc(sizeof(dcl_scanner), nullptr));
  if (sc == nullptr) {
    errno = ENOMEM;
    return 1;
  }
  init_scanner(sc, extra);
  *out = sc;
  return 0;
}

QZ_API int32_t dcllex_destroy(dcl_scanner* sc) {
  if (sc == nullptr) return 0;
  while (clex_cur_buffer(sc) != nullptr) dclpop_buffer_state(sc);
  // The stack is freed after the loop because each pop reads it, and the scanner last because it
  // holds the other pointers.
  dclfree(sc->stack, sc);
  dclfree(sc->tok_area, sc);
  dclfree(sc, nullptr);
  return 0;
}

dcl_buffer* clex_scan_bytes(const char* bytes, u64 len, dcl_scanner* sc) {
  if (sc == nullptr || (bytes == nullptr && len != 0)) return nullptr;
  // The two extra bytes are the closing NULs: a text of 5 bytes takes 7, with NULs at 5 and 6,
  // while len and cap stay 5.
  u8* copy = static_cast<u8*>(dclalloc(len + 2, sc));
  if (copy == nullptr) {
    clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of dynamic memory in dcl_scan_bytes()");
    return nullptr;
  }
  if (len != 0) std::memcpy(copy, bytes, len);
  copy[len] = copy[len + 1] = 0;
  dcl_buffer* b = new_buffer(sc, "out of dynamic memory in dcl_scan_buffer()");
  if (b == nullptr) {
    dclfree(copy, sc);
    return nullptr;
  }
  b->bytes = copy;
  b->len = b->cap = len;
  b->ours = 1;
  b->loaded = 1;
  dcl_switch_to_buffer(b, sc);
  return b;
}

// Since ours stays 0 from new_buffer, deleting this buffer frees the record and leaves the text to
// its owner.
dcl_buffer* clex_borrow_bytes(const char* text, u64 len, dcl_scanner* sc) {
  dcl_buffer* b = new_buffer(sc, "out of dynamic memory in dcl_scan_buffer()");
  if (b == nullptr) return nullptr;
  b->bytes = reinterpret_cast<u8*>(const_cast<char*>(text));
  b->len = b->cap = len;
  b->loaded = 1;
  dcl_switch_to_buffer(b, sc);
  return b;
}

QZ_API dcl_buffer* dcl_scan_bytes(const char* bytes, int32_t len, dcl_scanner* sc) {
  // Tested before the cast, which would turn -1 into a huge unsigned length.
  if (len < 0) {
    if (sc != nullptr) clex_fatal(sc, DPI_ERR_SQL_LEX, "bad buffer in dcl_scan_bytes()");
    return nullptr;
  }
  return clex_scan_bytes(bytes, static_cast<u64>(len), sc);
}

QZ_API dcl_buffer* dcl_scan_string(const char* text, dcl_scanner* sc) {
  return text == nullptr ? nullptr : clex_scan_bytes(text, std::strlen(text), sc);
}

QZ_API dcl_buffer* dcl_scan_buffer(char* base, uint64_t size, dcl_scanner* sc) {
  // The size test comes first so that size - 2 cannot wrap. An area of 10 bytes ending in two NULs
  // gives 8 bytes of text; a refused area returns NULL without a fatal message.
  if (sc == nullptr || base == nullptr || size < 2 || base[size - 2] != '\0' || base[size - 1] != '\0')
    return nullptr;
  dcl_buffer* b = new_buffer(sc, "out of dynamic memory in dcl_scan_buffer()");
  if (b == nullptr) return nullptr;
  b->bytes = reinterpret_cast<u8*>(base);
  b->len = b->cap = size - 2;
  b->loaded = 1;
  dcl_switch_to_buffer(b, sc);
  return b;
}

QZ_API dcl_buffer* dcl_create_buffer(FILE* file, int32_t size, dcl_scanner* sc) {
  if (sc == nullptr) return nullptr;
  u64 cap = size > 0 ? static_cast<u64>(size) : CLEX_STREAM_SIZE;
  dcl_buffer* b = new_buffer(sc, "out of dynamic memory in dcl_create_buffer()");
  if (b == nullptr) return nullptr;
  b->bytes = static_cast<u8*>(dclalloc(cap + 2, sc));
  if (b->bytes == nullptr) {
    dclfree(b, sc);
    clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of dynamic memory in dcl_create_buffer()");
    return nullptr;
  }
  b->bytes[0] = b->bytes[1] = 0;
  b->cap = cap;
  b->file = file;
  b->ours = 1;
  // loaded is still 0 here, which marks the stream as not yet read.
  return b;
}

QZ_API void dcl_delete_buffer(dcl_buffer* b, dcl_scanner* sc) {
  if (b == nullptr) return;
  // The slot is emptied before the record is freed, so the stack never points at a dead buffer.
  if (sc != nullptr && clex_cur_buffer(sc) == b) sc->stack[sc->stack_top] = nullptr;
  if (sc != nullptr && sc->tok != nullptr && sc->tok >= b->bytes && sc->tok <= b->bytes + b->len) {
    sc->tok = nullptr;  // the last match goes with its buffer
    sc->tok_len = 0;
  }
  if (b->ours) dclfree(b->bytes, sc);
  dclfree(b, sc);
}

QZ_API void dcl_flush_buffer(dcl_buffer* b, dcl_scanner*) {
  if (b == nullptr) return;
  b->len = 0;
  b->pos = 0;
  if (b->bytes != nullptr) b->bytes[0] = b->bytes[1] = 0;
  // A buffer without a stream has nothing more to read and counts as loaded; one with a stream
  // will be read again. Line and column keep their values.
  b->loaded = b->file == nullptr ? 1 : 0;
}

QZ_API void dcl_switch_to_buffer(dcl_buffer* b, dcl_scanner* sc) {
  if (sc == nullptr) return;
  if (!ensure_stack(sc)) {
    clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of dynamic memory in dclensure_buffer_stack()");
    return;
  }
  // The buffer that was in this slot is replaced, not freed.
  sc->stack[sc->stack_top] = b;
}

QZ_API void dclpush_buffer_state(dcl_buffer* b, dcl_scanner* sc) {
  if (sc == nullptr || b == nullptr) return;
  if (!ensure_stack(sc)) {
    clex_fatal(sc, DPI_ERR_OUT_OF_MEMORY, "out of dynamic memory in dclensure_buffer_stack()");
    return;
  }
  // The top moves only when its slot is taken, so the first push onto an empty stack lands in slot
  // 0.
  if (sc->stack[sc->stack_top] != nullptr) sc->stack_top++;
  sc->stack[sc->stack_top] = b;
}

QZ_API void dclpop_buffer_state(dcl_scanner* sc) {
  dcl_buffer* b = sc != nullptr ? clex_cur_buffer(sc) : nullptr;
  if (b == nullptr) return;
  dcl_delete_buffer(b, sc);
  if (sc->stack_top > 0) sc->stack_top--;
}

QZ_API void dclrestart(FILE* file, dcl_scanner* sc) {
  if (sc == nullptr) return;
  dcl_buffer* b = clex_cur_buffer(sc);
  if (b == nullptr) {
    b = dcl_create_buffer(file != nullptr ? file : (sc->in != nullptr ? sc->in : stdin), CLEX_STREAM_SIZE, sc);
    if (b == nullptr) return;
    dcl_switch_to_buffer(b, sc);
    return;
  }
  // The stream must be set before the flush, which derives loaded from it.
  b->file = file;
  dcl_flush_buffer(b, sc);
}
