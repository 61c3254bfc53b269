/*
 * Builds trees of type descriptions and turns them into bytes. The pt_ functions make the nodes,
 * with nested types as kids; put_describe writes a tree in the describe form, and signature_of
 * writes a shorter form without names. read_param_form goes the other way, from a parameter's
 * bytes to a tree, but its layout differs from the describe form, so the two are no round trip.
 * All three recurse over the kids, and the type code decides which fields follow.
 */
#include "peer_obj.h"

namespace qzp {

ptype pt_scalar(int32_t code, int32_t prec, int32_t scale) {
  ptype t;
  t.code = code;
  t.prec = prec;
  t.scale = scale;
  return t;
}

namespace {
// Sets prec to 0 as read_param_form does for these codes, so a built and a read tree agree in that
// field.
ptype named(int32_t code, const std::string& name) {
  ptype t;
  t.code = code;
  t.prec = 0;
  t.name = name;
  return t;
}
void zeros(writer& w, int n) {
  for (int i = 0; i < n; ++i) w.u8(0);
}
}  // namespace

ptype pt_array(const std::string& name, ptype elem) {
  ptype t = named(117, name);
  t.kids.push_back(std::move(elem));
  return t;
}
ptype pt_sarray(const std::string& name, int32_t count, ptype elem) {
  ptype t = named(122, name);
  t.elem_count = count;
  t.kids.push_back(std::move(elem));
  return t;
}
ptype pt_record(const std::string& name, std::vector<ptype> fields) {
  ptype t = named(121, name);
  t.kids = std::move(fields);
  return t;
}
// A kind of 4 would make put_describe and signature_of use the layout of pt_indtab, which shares
// code 119.
ptype pt_class(const std::string& name, std::vector<ptype> attrs, int32_t kind) {
  ptype t = named(119, name);
  t.cls_kind = kind;
  t.cls_word = 9;
  t.schema_id = 150;
  t.kids = std::move(attrs);
  return t;
}
// The key type becomes a kid only for key_kind 3 with a key given. The element is then kids[1],
// otherwise kids[0].
ptype pt_indtab(const std::string& name, uint16_t key_kind, const ptype* key, ptype elem, int32_t w4) {
  ptype t = named(119, name);
  t.cls_kind = 4;
  t.schema_id = 150;
  t.it_w1 = 11;
  t.it_w2 = 12;
  t.it_w3 = 13;
  t.key_kind = key_kind;
  t.it_w4 = w4;
  if (key_kind == 3 && key != nullptr) t.kids.push_back(*key);
  t.kids.push_back(std::move(elem));
  return t;
}

// Array types need one kid: at(0) throws when there is none.
void put_describe(writer& w, const ptype& t) {
  w.i32(t.code);
  switch (t.code) {
    case 117:
      w.u16(static_cast<uint16_t>(t.name.size())).raw(t.name);
      zeros(w, 20);
      put_describe(w, t.kids.at(0));
      return;
    case 122:
      w.u16(static_cast<uint16_t>(t.name.size())).raw(t.name);
      zeros(w, 16);
      w.i32(t.elem_count);
      put_describe(w, t.kids.at(0));
      return;
    case 121:
      w.u16(static_cast<uint16_t>(t.name.size())).raw(t.name);
      zeros(w, 16);
      w.u16(static_cast<uint16_t>(t.kids.size()));
      for (const ptype& k : t.kids) put_describe(w, k);
      return;
    case 119:
      w.u16(static_cast<uint16_t>(t.name.size())).raw(t.name);
      w.i32(t.schema_id).u32(0xDEADBEEF).i32(t.cls_kind).i32(t.cls_word);
      if (t.cls_kind == 4) {
        // No kid count is written for this kind; a reader has to tell from key_kind whether a key
        // type comes before the element.
        w.i32(t.it_w1).i32(t.it_w2).u16(t.it_w3).u16(t.key_kind).i32(t.it_w4);
      } else {
        w.u16(static_cast<uint16_t>(t.kids.size()));
      }
      for (const ptype& k : t.kids) put_describe(w, k);
      return;
    default:
      w.i32(t.prec).i32(t.scale);
  }
}

bytes describe_form(const ptype& t) {
  writer w;
  put_describe(w, t);
  return w.b;
}

// Only ever clears ok, so the caller must set it to true first. For code 119 it reads no kids, and
// schema_id, key_kind and it_w4 keep their defaults.
ptype read_param_form(reader& r, bool& ok) {
  ptype t;
  t.code = r.i32();
  if (t.code == 117 || t.code == 119 || t.code == 121 || t.code == 122) {
    t.prec = 0;
    t.name = r.text(r.u16());
    if (t.code == 119) {
      t.cls_kind = r.i32();
      t.cls_word = r.i32();
      if (t.cls_kind == 4) {
        t.it_w1 = r.i32();
        t.it_w2 = r.i32();
        t.it_w3 = r.u16();
      }
    } else if (t.code == 117) {
      // These 12 bytes must be zero. A bad word clears ok but reading goes on, so the reader stays
      // in step.
      for (int i = 0; i < 3; ++i)
        if (r.i32() != 0) ok = false;
      t.kids.push_back(read_param_form(r, ok));
    } else {
      for (int i = 0; i < 2; ++i)
        if (r.i32() != 0) ok = false;
      if (t.code == 122) {
        t.elem_count = r.i32();
        t.kids.push_back(read_param_form(r, ok));
      } else {
        const uint16_t n = r.u16();
        // Testing r.ok stops the loop on a cut-off request, whatever count it claims.
        for (uint16_t i = 0; i < n && r.ok; ++i) t.kids.push_back(read_param_form(r, ok));
      }
    }
  } else {
    t.prec = r.i32();
    t.scale = r.i32();
  }
  if (!r.ok) ok = false;
  return t;
}

// Nested types are appended with no length or end mark: an array of code 7 with prec and scale 0
// gives the u16 values 117, 7, 0, 0. char_len counts for the outermost type only, as the inner
// calls do not pass it on.
bytes signature_of(const ptype& t, int32_t char_len) {
  writer w;
  // A named type of code 12 with scale 5 is written as a class too, under 119 instead of its own
  // code.
  const bool cls = t.code == 119 || (t.code == 12 && t.scale == 5 && !t.name.empty());
  if (cls) {
    w.u16(119);
    if (t.cls_kind == 4) {
      w.u8(1).u16(t.key_kind).i32(t.it_w4);
    } else {
      w.u8(0).u16(static_cast<uint16_t>(t.kids.size()));
    }
    for (const ptype& k : t.kids) w.raw(signature_of(k));
    return w.b;
  }
  w.u16(static_cast<uint16_t>(t.code));
  switch (t.code) {
    case 117:
      w.raw(signature_of(t.kids.at(0)));
      return w.b;
    case 122:
      w.i32(t.elem_count).raw(signature_of(t.kids.at(0)));
      return w.b;
    case 121:
      w.u16(static_cast<uint16_t>(t.kids.size()));
      for (const ptype& k : t.kids) w.raw(signature_of(k));
      return w.b;
    case 12:
      w.u16(0).u16(0);
      return w.b;
    default: {
      // For codes up to 2 with scale 7 or 8, a char_len of 0 or more replaces prec: prec 50 with
      // char_len 20 writes 20, with -1 it writes 50.
      const bool declared = t.code <= 2 && (t.scale == 7 || t.scale == 8);
      w.u16(static_cast<uint16_t>(declared ? (char_len >= 0 ? char_len : t.prec) : t.prec)).u16(static_cast<uint16_t>(t.scale));
      return w.b;
    }
  }
}

}  // namespace qzp
