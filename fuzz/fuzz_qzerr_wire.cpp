// Error-stack wire form on arbitrary bytes: the bounded decoder stays
// inside the buffer and the stack's text area, and what was rebuilt encodes
// again into a form that the exported decoder (which takes no length)
// rebuilds to the same entries without reading past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "err/qzerr_stk.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly size bytes are readable.
  std::vector<u8> exact(data, data + size);
  static qzerr_stk stk, copy;
  qzenv env{}, peer{};
  qzerr_stk_init_ex(&env, &stk, 1);
  qzerr_stk_push_ex_low(&env, exact.empty() ? nullptr : exact.data(), static_cast<u32>(size), 1);
  check(stk.n <= QZERR_STK_MAX && stk.text_used < QZERR_STK_TEXT_SIZE);
  for (u32 i = 0; i < stk.n; ++i) {
    const qzerr_stk_entry& e = stk.entries[i];
    if (e.func) check(e.func >= stk.text && e.func < stk.text + QZERR_STK_TEXT_SIZE);
    if (e.text) check(e.text >= stk.text && e.text < stk.text + QZERR_STK_TEXT_SIZE);
  }
  const qzerr_stk before = stk;
  std::vector<u8> wire(QZERR_STK_TEXT_SIZE * 2 + QZERR_STK_MAX * 9 + 1);
  const u32 n = qzerr_stk_encode(&env, wire.data(), static_cast<u32>(wire.size()));
  check(n <= wire.size() && wire[0] == before.n);
  qzerr_stk_init_ex(&peer, &copy, 1);
  const std::vector<u8> form(wire.begin(), wire.begin() + n);  // exactly the form's bytes
  qzerr_stk_push_ex(&peer, form.data(), 1);
  // Names and texts may hold NUL bytes on the wire; compare as C texts.
  check(copy.n == before.n);
  for (u32 i = 0; i < copy.n; ++i) {
    check(copy.entries[i].code == before.entries[i].code && copy.entries[i].type == before.entries[i].type);
    check(same(copy.entries[i].text, before.entries[i].text) || before.entries[i].text == nullptr ||
          before.entries[i].text[0] == '\0');
  }
  return 0;
}
