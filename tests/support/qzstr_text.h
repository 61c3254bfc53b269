// The text of a string builder, read chunk by chunk without joining.
#pragma once

#include <string>

#include "pub/qzstr.h"

namespace qz_test {

inline std::string text_of(const qzstr_builder* sb) {
  std::string out;
  for (qzstr_chunk* c = sb->first; c && sb->current; c = c->next) {
    if (c == sb->current) {
      out.append(c->text, sb->fill);
      break;
    }
    out.append(c->text, c->capacity);
  }
  return out;
}

}  // namespace qz_test
