// Whether text is valid in its code page (qz_text_is_valid), and where it
// is cut: the walks of the character-set layer's own sequences (cs_seq.h),
// for the library's other readers of text (not exported).
#pragma once

#include "qz/charset.h"

namespace cs {

// The byte length of the valid characters at the start of text[0..len) of
// code page id (len when all are), as qz_text_is_valid judges them; ~0 for
// an id without a rule.
u64 valid_prefix(const u8* text, u64 len, i32 id);

// The byte length of text[0..len) of code page id before a character that
// the end of the text cuts off (len when none is): invalid sequences count
// as whole, as the converters replace them.  PG_UTF16 gives its whole
// units; ids without sequences of more than one byte give len.
u64 whole_prefix(const u8* text, u64 len, i32 id);

}  // namespace cs
