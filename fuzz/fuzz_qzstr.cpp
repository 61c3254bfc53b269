// The string builder driven by arbitrary operations against a plain string
// model, its serialised form round trip, and the bounded decoder over the
// whole input.
#include <cstdlib>
#include <cstring>
#include <string>

#include "knl/rt_memobj.h"
#include "pub/qzstr.h"
#include "qz/errcodes.h"
#include "support/qzstr_text.h"
#include "support/qzenv.h"

namespace {

using qz_test::text_of;

using qz_test::make_env;

void check(bool ok) {
  if (!ok) abort();
}

// Cursor over the fuzz input. Both readers move p and lower n together, so p never passes the end.
// Once the input is spent byte() gives 0 and piece() an empty string, which lets an operation cut
// short still get its operands.
struct Input {
  const u8* p;
  size_t n;
  u8 byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  std::string piece(size_t max) {
    // The length byte is reduced first and clamped to what is left second: with max 40 a byte of
    // 100 asks for 100 % 41 = 18, and gets 5 if only 5 bytes remain.
    size_t len = byte() % (max + 1);
    if (len > n) len = n;
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  qzenv env = make_env();
  rt_memobj* obj = rt_memobj_vpool_create_ex(&env, nullptr, nullptr, 1 << 16, __FILE__, __LINE__, 0);
  check(obj != nullptr);
  Input in{data, size};
  // The last argument is drawn from the input and stays within 1 to 16, never 0.
  qzstr_builder* sb = qzstr_create(&env, obj, in.byte() % 16 + 1);
  check(sb != nullptr);
  std::string model;
  // Each step uses up at least its operation byte, so the loop would end by itself; the cap of 200
  // bounds the cost, since the whole text is compared after each step.
  for (int steps = 0; in.n > 0 && steps < 200; steps++) {
    u8 op = in.byte() % 10;
    switch (op) {
      case 0:
      case 1: {
        std::string s = in.piece(40);
        auto f = op == 0 ? qzstr_append_with_length : qzstr_append_with_length_ex;
        check(f(&env, obj, sb, s.data(), static_cast<u32>(s.size())) == 0);
        model += s;
        break;
      }
      case 2:
      case 3: {
        char ch = static_cast<char>(in.byte());
        u32 count = in.byte() % 50;
        auto f = op == 2 ? qzstr_append_n_const_char : qzstr_append_n_const_char_ex;
        check(f(&env, obj, sb, ch, count) == 0);
        model.append(count, ch);
        break;
      }
      case 4: {
        // The range reaches two past the current length, so cutting more than there is gets tried
        // too. From 5 characters, n = 3 leaves 2, while n = 5 or 7 leaves none.
        u32 n = in.byte() % (model.size() + 3);
        qzstr_trunc(sb, n);
        model.resize(n >= model.size() ? 0 : model.size() - n);
        break;
      }
      case 5: {
        u32 n = in.byte() % 20;
        // Read before the call, which may change the chunks. Only a builder with a single current
        // chunk is expected to lose its first n characters; in the other states the comparison
        // below requires the text to be unchanged.
        bool one = sb->n_chunks == 1 && sb->current != nullptr;
        qzstr_ltrunc(sb, n);
        if (one) model.erase(0, n);
        break;
      }
      case 6:
        qzstr_init(sb);
        model.clear();
        break;
      case 7: {
        char* s = qzstr_getstr(&env, obj, sb);
        // The copy is made by length because the text may hold NUL bytes; the terminator is
        // checked apart, just behind the text.
        check(s != nullptr && model == std::string(s, model.size()) && s[model.size()] == '\0');
        break;
      }
      case 8: {
        std::string s = in.piece(20);
        u32 pad = in.byte() % 4;
        check(qzstr_node_append(&env, obj, sb, s.data(), static_cast<u32>(s.size()), pad) == 0);
        model += s + std::string(pad, ' ');
        break;
      }
      case 9: {
        std::string s = in.piece(20);
        // The call takes a C string without a length, so the model must also stop at the first
        // NUL.
        s = s.substr(0, std::strlen(s.c_str()));
        check(qzstr_append_with_process_single_quotes(&env, obj, sb, s.c_str()) == 0);
        for (char c : s) {
          model += c;
          // A single quote counts twice: it's becomes it''s.
          if (c == '\'') model += c;
        }
        break;
      }
    }
    check(text_of(sb) == model);
    check(static_cast<size_t>(sb->length) == model.size());
  }
  // The serialised form carries the text.
  u32 len = qzstr_enet_msg_encode_len(&env, sb);
  std::string buf(len, '\0');
  u32 off = 0;
  qzstr_enet_msg_encode(&env, reinterpret_cast<u8*>(&buf[0]), &off, sb);
  check(off == len);
  off = 0;
  qzstr_builder* back = nullptr;
  check(qzstr_enet_msg_decode(&env, obj, reinterpret_cast<const u8*>(buf.data()), &off, &back) == 0);
  // The decoder may succeed without making a builder; that is accepted only for an empty text or a
  // source without chunks.
  check(back == nullptr ? model.empty() || sb->n_chunks == 0 : text_of(back) == model);
  // The whole input as one item for the bounded decoder: whatever its
  // counts claim, it reads only the input's bytes.
  off = 0;
  qzstr_builder* any = nullptr;
  i32 rc = qzstr_enet_msg_decode_low(&env, obj, data, size, &off, &any);
  check(rc == 0 || rc == EC_INVALID_PARAMETER_VALUE);
  if (size < 8) check(rc == EC_INVALID_PARAMETER_VALUE && off == 0);
  // Success implies at least 8 input bytes by the check above, so the 4-byte copy stays inside
  // data. That first word is the item's full size: the offset must land on it, and the text plus 8
  // bytes must fit in it.
  if (rc == 0) {
    u32 total;
    std::memcpy(&total, data, 4);
    check(off == total && total <= size);
    if (any) check(static_cast<u32>(any->length) + 8 <= total);
  }
  rt_memobj_destroy(&env, obj);
  return 0;
}
