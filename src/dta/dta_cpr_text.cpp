// Light compression of short text: 6-bit codes packed least significant
// bit first (letters, digits and blank in 6 bits; other printable ASCII and
// control bytes behind an escape in 12; any other byte raw in 20), and the
// decoder of the dictionary text form, whose words come from the built
// vocabulary.
//
// Invariant: a packed text ends with at most 6 zero padding bits, and every
// code is an even number of bits, so padding never reads as a code.
#include <cstring>

#include "qz/dta_cpr.h"
#include "qz/errcodes.h"

namespace {

constexpr i32 BAD = EC_INTERNAL_ERROR_OCCURRED_DURING_EXECUTION;
// The longest packed text, and the longest text, that the 16-bit signed
// out lengths of dta_compress and dta_decompress can tell.
constexpr u32 OUT_LEN_MAX = 0x7FFF;

struct code_entry {
  u32 bits;  // the code's bits, low first
  u32 n;     // 6, 12 or 20
};

constexpr code_entry entry_of(u32 c) {
  if (c == ' ') return {1, 6};
  if (c >= '0' && c <= '9') return {c - '0' + 2, 6};
  if (c >= 'A' && c <= 'Z') return {c - 'A' + 12, 6};
  if (c >= 'a' && c <= 'z') return {c - 'a' + 38, 6};
  u32 second = 0;
  if (c >= 33 && c <= 47) second = c - 32;
  else if (c >= 58 && c <= 64) second = c - 42;
  else if (c >= 91 && c <= 96) second = c - 68;
  else if (c >= 123 && c <= 126) second = c - 94;
  else if (c >= 1 && c <= 31) second = c + 32;
  if (second != 0) return {second << 6, 12};
  return {c << 12, 20};
}

struct code_table {
  code_entry e[256];
  constexpr code_table() : e() {
    for (u32 c = 0; c < 256; ++c) e[c] = entry_of(c);
  }
};
constexpr code_table CODES;

// Characters of the escaped second codes 1..63.
struct escape_table {
  u8 c[64];
  constexpr escape_table() : c() {
    for (u32 b = 1; b < 256; ++b) {
      const code_entry x = entry_of(b);
      if (x.n == 12) c[x.bits >> 6] = static_cast<u8>(b);
    }
  }
};
constexpr escape_table ESCAPES;

}  // namespace

// Code to character of the plain 6-bit codes (0: the escape).
extern const u8 bit_tbl[64];
const u8 bit_tbl[64] = {0,   ' ', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
                        'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T',
                        'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                        'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};

QZ_API i32 dta_compress(const u8* text, u16 len, u8* out, i16* out_len, u8* form) {
  *form = DTA_CPR_FORM_6BIT;
  *out_len = 0;
  if (len == 0) return 1;
  if (len > OUT_LEN_MAX) return 0;  // it would not read back: not compressible
  // The room: 20 bits a character at most, rounded up to whole bytes.
  const u32 room = (static_cast<u32>(len) * 5 + 1) / 2;
  u64 acc = 0;
  u32 held = 0, pos = 0, i = 0;
  // Whole words are stored without branches while they stay within the
  // room.  Eight 6-bit characters in a row (the common case) are combined
  // side by side, off the chain of bit positions; their 8-byte store ends
  // at most 2.5 x i + 8 bytes in, well inside the room of i + 8 characters.
  while (i + 8 <= len) {
    const u8* t = text + i;
    u32 n_all = 0;
    u64 block = 0;
    for (u32 k = 0; k < 8; ++k) {
      const code_entry e = CODES.e[t[k]];
      n_all |= e.n;
      block |= static_cast<u64>(e.bits) << (6 * k);
    }
    if (n_all == 6) {
      acc |= block << held;
      held += 48;
      i += 8;
      std::memcpy(out + pos, &acc, 8);
      pos += held >> 3;
      acc >>= (held & ~7u);
      held &= 7;
      continue;
    }
    // An escaped character among them: the eight one by one.  Each 4-byte
    // store holds 32 bits of codes, so it ends within the packed text.
    for (u32 k = 0; k < 8; ++k) {
      const code_entry e = CODES.e[t[k]];
      acc |= static_cast<u64>(e.bits) << held;
      held += e.n;
      if (held >= 32) {
        std::memcpy(out + pos, &acc, 4);
        pos += 4;
        acc >>= 32;
        held -= 32;
      }
    }
    // Under 32 bits are left: a 4-byte store where the room allows one
    // (near the end of a text of wide codes it may not), else byte by byte.
    if (pos + 4 <= room) {
      std::memcpy(out + pos, &acc, 4);
      pos += held >> 3;
      acc >>= (held & ~7u);
      held &= 7;
    } else {
      for (; held >= 8; held -= 8, acc >>= 8) out[pos++] = static_cast<u8>(acc);
    }
    i += 8;
  }
  for (; i < len; ++i) {
    const code_entry e = CODES.e[text[i]];
    acc |= static_cast<u64>(e.bits) << held;
    held += e.n;
    while (held >= 8) {
      out[pos++] = static_cast<u8>(acc);
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out[pos++] = static_cast<u8>(acc);
  if (pos > OUT_LEN_MAX) return 0;  // the out length cannot tell it
  *out_len = static_cast<i16>(pos);
  return static_cast<i32>(pos);
}

namespace {

// Codes from a 64-bit window: at least 57 bits are valid after the shift,
// enough for two 20-bit codes and more.  Returns the bits used.
inline u32 decode_window(u64 w, u32 limit, u8* out, u32* n) {
  u32 used = 0;
  while (used + 20 <= limit) {
    const u32 code = static_cast<u32>(w >> used) & 63;
    if (code != 0) {
      out[(*n)++] = bit_tbl[code];
      used += 6;
      continue;
    }
    const u32 second = static_cast<u32>(w >> (used + 6)) & 63;
    if (second != 0) {
      out[(*n)++] = ESCAPES.c[second];
      used += 12;
    } else {
      out[(*n)++] = static_cast<u8>(w >> (used + 12));
      used += 20;
    }
  }
  return used;
}

i32 unpack_6bit(const u8* in, u32 len, u8* out, u32 cap, u32* out_len) {
  const u64 total = static_cast<u64>(len) * 8;
  u64 p = 0;
  u32 n = 0;
  // Fast road: 8 input bytes at the read position and room for the up to
  // 9 characters one window holds; eight plain codes in a row (no escape)
  // are looked up side by side.
  while ((p >> 3) + 8 <= len && cap - n >= 9) {
    u64 w;
    std::memcpy(&w, in + (p >> 3), 8);
    w >>= (p & 7);
    u32 c[8];
    bool plain = true;
    for (u32 k = 0; k < 8; ++k) {
      c[k] = static_cast<u32>(w >> (6 * k)) & 63;
      plain = plain && c[k] != 0;
    }
    if (plain) {
      for (u32 k = 0; k < 8; ++k) out[n + k] = bit_tbl[c[k]];
      n += 8;
      p += 48;
      continue;
    }
    p += decode_window(w, 57 - 6, out, &n);
  }
  // The tail, code by code within the input's bits; windows past the end
  // of the input read from a zero-padded copy of its last bytes.
  const u32 base = len >= 8 ? len - 8 : 0;
  u8 pad[24] = {};
  std::memcpy(pad, in + base, len - base);
  while (p + 6 <= total) {
    const u32 at = static_cast<u32>(p >> 3);
    u64 w;
    std::memcpy(&w, at + 8 <= len ? in + at : pad + (at - base), 8);
    w >>= (p & 7);
    const u32 code = static_cast<u32>(w) & 63;
    u32 step = 6;
    u8 c;
    if (code != 0) {
      c = bit_tbl[code];
    } else {
      if (p + 12 > total) break;
      const u32 second = static_cast<u32>(w >> 6) & 63;
      if (second != 0) {
        c = ESCAPES.c[second];
        step = 12;
      } else {
        if (p + 20 > total) break;
        c = static_cast<u8>(w >> 12);
        step = 20;
      }
    }
    if (n >= cap) return BAD;
    out[n++] = c;
    p += step;
  }
  *out_len = n;
  return 0;
}

constexpr u8 FLAG_ONE_BYTE = 0x08, FLAG_BLANK = 0x04, FLAG_CASE = 0x03;

u8 upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 32) : c; }

i32 put_word(const dta_cpr_word* w, u8 flag, u8* out, u32 cap, u32* n) {
  const u32 need = w->len + ((flag & FLAG_BLANK) != 0 ? 1u : 0u);
  if (need > cap - *n) return BAD;
  const u8* t = reinterpret_cast<const u8*>(w->text);
  const u32 mode = flag & FLAG_CASE;
  for (u32 i = 0; i < w->len; ++i) out[*n + i] = mode == 1 || (mode >= 2 && i == 0) ? upper(t[i]) : t[i];
  *n += w->len;
  if ((flag & FLAG_BLANK) != 0) out[(*n)++] = ' ';
  return 0;
}

i32 unpack_dict(const u8* in, u32 len, u8* out, u32 cap, u32* out_len) {
  u32 i = 0, n = 0;
  bool words = false;
  u8 flag = 0;
  while (i < len) {
    const u8 b = in[i];
    if (!words) {
      if ((b & 0xF0) == 0xF0 && i + 1 < len) {
        if (in[i + 1] == 0) {
          if (n >= cap) return BAD;
          out[n++] = b;
        } else {
          words = true;
          flag = b;
          // The byte after the flag starts the words: read it in word mode.
          i += 1;
          continue;
        }
        i += 2;
        continue;
      }
      if (n >= cap) return BAD;
      out[n++] = b;
      ++i;
      continue;
    }
    if (b == 0) {
      words = false;
      ++i;
      continue;
    }
    if ((b & 0xF0) == 0xF0) {
      flag = b;
      ++i;
      continue;
    }
    u32 code = b;
    if ((flag & FLAG_ONE_BYTE) == 0) {
      if (i + 1 >= len) return BAD;
      code = static_cast<u32>(b) << 8 | in[i + 1];
      ++i;
    }
    ++i;
    const dta_cpr_word* w = code < DTA_CPR_WORD_SLOTS ? dta_cpr_words_array[code] : nullptr;
    if (w == nullptr) return BAD;
    const i32 rc = put_word(w, flag, out, cap, &n);
    if (rc < 0) return rc;
  }
  *out_len = n;
  return 0;
}

}  // namespace

QZ_API i32 dta_decompress_low(const u8* packed, u32 len, u8* out, u32 cap, u32* out_len, u8 form) {
  *out_len = 0;
  return form == DTA_CPR_FORM_6BIT ? unpack_6bit(packed, len, out, cap, out_len)
                                   : unpack_dict(packed, len, out, cap, out_len);
}

QZ_API void dta_decompress(const u8* packed, u16 len, u8* out, i16* out_len, u8 form) {
  // Form 1 yields at most one character per 6 bits; the dictionary form at
  // most the longest word and a blank per input byte.
  const u32 cap = form == DTA_CPR_FORM_6BIT ? static_cast<u32>(len) * 4 / 3 + 1 : 0xFFFFu;
  u32 n = 0;
  if (dta_decompress_low(packed, len, out, cap, &n, form) < 0) n = 0;
  *out_len = static_cast<i16>(n);
}
