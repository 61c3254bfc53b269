// The test peer's own codec of object type trees: the describe form it
// sends, the parameter form it reads back and the type signature of a
// class value stored as BLOB.  Written from the layouts alone, sharing
// nothing with the library's tree code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer_codec.h"

namespace qzp {

// A type: a scalar (code, prec, scale) or a composite node.  kids holds a
// record's fields, a class's attributes, an array's element; an index
// table (class kind 4) holds the key (key kind 3) then the element.
struct ptype {
  int32_t code = 7;
  int32_t prec = 4;
  int32_t scale = 0;
  std::string name;
  int32_t schema_id = -1;
  int32_t cls_kind = 0;
  int32_t cls_word = 0;
  int32_t it_w1 = 0, it_w2 = 0, it_w4 = 0;
  uint16_t it_w3 = 0, key_kind = 0;
  int32_t elem_count = 0;
  std::vector<ptype> kids;
};

ptype pt_scalar(int32_t code, int32_t prec, int32_t scale = 0);
ptype pt_array(const std::string& name, ptype elem);
ptype pt_sarray(const std::string& name, int32_t count, ptype elem);
ptype pt_record(const std::string& name, std::vector<ptype> fields);
ptype pt_class(const std::string& name, std::vector<ptype> attrs, int32_t kind = 0);
// Index table: key kind 3 with a key type, or 1/2 by position.
ptype pt_indtab(const std::string& name, uint16_t key_kind, const ptype* key, ptype elem, int32_t w4 = 0);

// Describe form (server to client).
void put_describe(writer& w, const ptype& t);
bytes describe_form(const ptype& t);
// Parameter form (client to server): the tree read back (class attributes
// are not sent; an index table brings back only its first three words).
// ok false when the bytes end early.
ptype read_param_form(reader& r, bool& ok);
// The signature of a type; the length word of CHAR/VARCHAR types with
// scale 7 or 8 is char_len.
bytes signature_of(const ptype& t, int32_t char_len = -1);

}  // namespace qzp
