// Finding the client's upward parts in its sources: the calls that run
// between rooms through a function pointer, which neither the include
// check nor the symbol check can see.  Two kinds:
//  - a member of a table that a room's header declares (a struct with
//    function-pointer members, spelled out or of a named pointer type,
//    such as the base floor's room table): the rooms whose code reads the
//    member through the table ("->member") or calls one of the declaring
//    header's inline wrappers of it call it; the rooms whose functions an
//    initializer of the table, or an assignment to the member, in another
//    room puts into it own it (a function the filling file defines itself,
//    or a lambda, is that file's room's);
//  - a hook: a function declared in a room's header that takes a function
//    pointer of a type the client names (typedef or using): the header's
//    room calls through it; every other room whose sources call the
//    setter fills it, and owns what it puts there.
// The sources are read as text with comments and literals blanked; the
// code keeps its top-level definitions at column 0.
#pragma once

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/source_text.h"

namespace room_parts {

inline bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

inline bool blank(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

inline size_t skip_space(const std::string& s, size_t p) {
  while (p < s.size() && blank(s[p])) ++p;
  return p;
}

inline std::string ident_at(const std::string& s, size_t p) {
  size_t e = p;
  while (e < s.size() && ident_char(s[e])) ++e;
  return s.substr(p, e - p);
}

// The position just past the bracket that closes the one at p.
inline size_t close_of(const std::string& s, size_t p) {
  int depth = 0;
  for (size_t i = p; i < s.size(); ++i) {
    if (s[i] == '(' || s[i] == '[' || s[i] == '{') ++depth;
    if ((s[i] == ')' || s[i] == ']' || s[i] == '}') && --depth == 0) return i + 1;
  }
  return s.size();
}

// Positions of the whole word w in s.
inline std::vector<size_t> words(const std::string& s, const std::string& w) {
  std::vector<size_t> at;
  for (size_t p = s.find(w); p != std::string::npos; p = s.find(w, p + 1))
    if ((p == 0 || !ident_char(s[p - 1])) && (p + w.size() >= s.size() || !ident_char(s[p + w.size()])))
      at.push_back(p);
  return at;
}

struct source {
  std::string rel;   // relative to src/
  std::string room;  // "dpi/con"
  std::string code;  // comments and literals blanked
  bool header = false;
  std::set<std::string> names;    // every identifier
  std::set<std::string> members;  // identifiers read as "->name" (not assigned)
  std::set<std::string> calls;    // identifiers followed by an argument list
  std::set<std::string> defined;  // functions defined at the top level

  // One pass over the identifiers.
  void index() {
    const std::string& s = code;
    for (size_t p = 0; p < s.size();) {
      if (!ident_char(s[p]) || (p > 0 && ident_char(s[p - 1]))) {
        ++p;
        continue;
      }
      const std::string w = ident_at(s, p);
      names.insert(w);
      size_t b = p;
      while (b > 0 && blank(s[b - 1])) --b;
      const size_t q = skip_space(s, p + w.size());
      const bool assigned = q + 1 < s.size() && s[q] == '=' && s[q + 1] != '=';
      if (b >= 2 && s[b - 1] == '>' && s[b - 2] == '-' && !assigned) members.insert(w);
      if (q < s.size() && s[q] == '(') {
        calls.insert(w);
        if (is_definition(p, q)) defined.insert(w);
      }
      p += w.size();
    }
  }

  // The name at p, its parameters at q: a definition when its line starts
  // at column 0 with nothing but the return type in front of it and a body
  // follows the parameters.
  bool is_definition(size_t p, size_t q) const {
    const std::string& s = code;
    const size_t nl = s.rfind('\n', p);
    const size_t bol = nl == std::string::npos ? 0 : nl + 1;
    if (p == bol || !ident_char(s[bol])) return false;
    for (size_t i = bol; i < p; ++i)
      if (!(ident_char(s[i]) || s[i] == ' ' || s[i] == '*' || s[i] == '&' || s[i] == ':' || s[i] == '<' || s[i] == '>'))
        return false;
    size_t r = skip_space(s, close_of(s, q));
    for (const char* word : {"const", "noexcept"})
      if (s.compare(r, std::strlen(word), word) == 0) r = skip_space(s, r + std::strlen(word));
    return r < s.size() && s[r] == '{';
  }
};

// (part, caller room, owner room)
using found_part = std::tuple<std::string, std::string, std::string>;

inline std::vector<source> client_sources(const std::filesystem::path& src) {
  std::vector<source> v;
  for (const auto& e : std::filesystem::recursive_directory_iterator(src / "dpi")) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
    const std::filesystem::path rel = e.path().lexically_relative(src);
    auto it = rel.begin();
    source f;
    f.rel = rel.string();
    f.room = "dpi/" + (++it)->string();
    f.code = code_only(slurp(e.path()));
    f.header = ext == ".h";
    f.index();
    v.push_back(std::move(f));
  }
  return v;
}

// The names of the function-pointer types a source declares.
inline std::set<std::string> pointer_types(const source& f) {
  std::set<std::string> names;
  for (size_t p : words(f.code, "typedef")) {
    const size_t end = f.code.find(';', p);
    const size_t star = f.code.find("(*", p);
    if (star < end) names.insert(ident_at(f.code, skip_space(f.code, star + 2)));
  }
  for (size_t p : words(f.code, "using")) {
    const size_t end = f.code.find(';', p);
    const size_t eq = f.code.find('=', p);
    if (eq < end && f.code.find("(*)", eq) < end) names.insert(ident_at(f.code, skip_space(f.code, p + 5)));
  }
  return names;
}

// The names of the function-pointer types the client's headers declare.
inline std::set<std::string> all_pointer_types(const std::vector<source>& all) {
  std::set<std::string> types;
  for (const auto& f : all)
    if (f.header) types.merge(pointer_types(f));
  return types;
}

// The tables a header declares: struct name -> its function-pointer
// members in their order, spelled out ("(*name)") or of a named
// function-pointer type ("type name;").
inline std::map<std::string, std::vector<std::string>> tables(const source& f, const std::set<std::string>& types) {
  std::map<std::string, std::vector<std::string>> out;
  for (size_t p : words(f.code, "struct")) {
    size_t q = skip_space(f.code, p + 6);
    const std::string name = ident_at(f.code, q);
    q = skip_space(f.code, q + name.size());
    if (name.empty() || q >= f.code.size() || f.code[q] != '{') continue;
    const std::string body = f.code.substr(q, close_of(f.code, q) - q);
    std::vector<std::string> members;
    std::map<size_t, std::string> at;  // position in the body -> member
    for (size_t s = body.find("(*"); s != std::string::npos; s = body.find("(*", s + 2)) {
      const std::string m = ident_at(body, skip_space(body, s + 2));
      if (!m.empty()) at[s] = m;
    }
    for (const auto& t : types)
      for (size_t s : words(body, t)) {
        const size_t n = skip_space(body, s + t.size());
        const std::string m = ident_at(body, n);
        if (!m.empty() && skip_space(body, n + m.size()) < body.size() && body[skip_space(body, n + m.size())] == ';')
          at[s] = m;
      }
    for (const auto& [pos, m] : at) members.push_back(m);
    if (!members.empty()) out[name] = members;
  }
  return out;
}

// The top-level entries of the braced initializer at open, each trimmed.
inline std::vector<std::string> entries(const std::string& s, size_t open) {
  std::vector<std::string> out;
  const size_t end = close_of(s, open) - 1;
  size_t start = open + 1;
  int depth = 0;
  for (size_t i = open + 1; i <= end; ++i) {
    const char c = s[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
      continue;
    }
    if ((c == ',' && depth == 0) || i == end) {
      const size_t a = skip_space(s, start);
      size_t b = i;
      while (b > a && blank(s[b - 1])) --b;
      if (b > a) out.push_back(s.substr(a, b - a));
      start = i + 1;
    }
  }
  return out;
}

// The rooms that define the function `name` put into a table by `filler`:
// the filler's own room when it defines it there (a helper of that file,
// whose name others may share), else every room that defines it.
inline std::set<std::string> rooms_defining(const std::vector<source>& all, const source& filler,
                                            const std::string& name) {
  if (filler.defined.count(name)) return {filler.room};
  std::set<std::string> rooms;
  for (const auto& f : all)
    if (f.defined.count(name)) rooms.insert(f.room);
  return rooms;
}

// The declaring header's inline wrappers of the table's members:
// wrapper -> member.
inline std::map<std::string, std::string> wrappers(const source& decl, const std::vector<std::string>& members) {
  std::map<std::string, std::string> out;
  const std::string& s = decl.code;
  for (size_t p : words(s, "inline")) {
    const size_t open = s.find('(', p);
    const size_t body = s.find('{', p);
    if (open == std::string::npos || body == std::string::npos || body < open) continue;
    size_t n = open;
    while (n > p && blank(s[n - 1])) --n;
    size_t b = n;
    while (b > p && ident_char(s[b - 1])) --b;
    const std::string text = s.substr(body, close_of(s, body) - body);
    for (const auto& m : members)
      for (size_t q : words(text, m))
        if (q >= 2 && text.compare(q - 2, 2, "->") == 0) out[s.substr(b, n - b)] = m;
  }
  return out;
}

// Every part of the table `type` (declared in decl) whose caller and owner
// are different rooms.  What the reading cannot place (a member that
// another room fills but nothing calls, a filling function defined
// nowhere) goes into problems.
inline std::set<found_part> table_parts(const std::vector<source>& all, const source& decl, const std::string& type,
                                        const std::vector<std::string>& members, std::vector<std::string>* problems) {
  std::map<std::string, std::set<std::string>> callers, owners;
  const std::map<std::string, std::string> wrapped = wrappers(decl, members);
  // What file f puts into a member: a lambda is its own room's, a
  // function the room of its definition's.
  auto fill = [&](const source& f, const std::string& member, std::string value) {
    if (value[0] == '&') value = value.substr(1);
    if (value[0] == '[') {
      owners[member].insert(f.room);
    } else if (value != "nullptr") {
      const std::set<std::string> rooms = rooms_defining(all, f, ident_at(value, 0));
      if (rooms.empty())
        problems->push_back(f.rel + " fills " + type + "." + member + " with " + value +
                            ", whose definition the reading does not find");
      owners[member].insert(rooms.begin(), rooms.end());
    }
  };
  for (const auto& f : all) {
    if (f.rel == decl.rel || !(f.names.count(type) || f.names.count(type + "_get") || !wrapped.empty())) continue;
    if (f.names.count(type) || f.names.count(type + "_get"))
      for (const auto& m : members)
        if (f.members.count(m)) callers[m].insert(f.room);
    for (const auto& [w, m] : wrapped)
      if (f.calls.count(w)) callers[m].insert(f.room);
    // The table's initializers outside its room: "type NAME = { ... }".
    if (f.room == decl.room || !f.names.count(type)) continue;
    for (size_t p : words(f.code, type)) {
      size_t q = skip_space(f.code, p + type.size());
      q = skip_space(f.code, q + ident_at(f.code, q).size());
      if (q >= f.code.size() || f.code[q] != '=') continue;
      q = skip_space(f.code, q + 1);
      if (q >= f.code.size() || f.code[q] != '{') continue;
      const std::vector<std::string> init = entries(f.code, q);
      for (size_t i = 0; i < init.size(); ++i) {
        std::string member = i < members.size() ? members[i] : "";
        std::string value = init[i];
        if (value[0] == '.') {
          member = ident_at(value, 1);
          value = value.substr(skip_space(value, value.find('=') + 1));
        }
        fill(f, member, value);
      }
    }
    // Assignments to a member outside its room: "x->member = value" or
    // "x.member = value".
    for (const auto& m : members)
      for (size_t p : words(f.code, m)) {
        size_t b = p;
        while (b > 0 && blank(f.code[b - 1])) --b;
        const bool through = (b >= 1 && f.code[b - 1] == '.') || (b >= 2 && f.code.compare(b - 2, 2, "->") == 0);
        const size_t q = skip_space(f.code, p + m.size());
        if (!through || q + 1 >= f.code.size() || f.code[q] != '=' || f.code[q + 1] == '=') continue;
        const size_t v = skip_space(f.code, q + 1);
        fill(f, m, f.code.substr(v, f.code.find_first_of(";,)", v) - v));
      }
  }
  std::set<found_part> out;
  for (const auto& m : members) {
    if (callers[m].empty() && !owners[m].empty())
      problems->push_back(type + "." + m + " is filled from another room, but nothing calls it");
    for (const auto& c : callers[m])
      for (const auto& o : owners[m])
        if (c != o) out.emplace(type + "." + m, c, o);
  }
  return out;
}

// Every part of every table the client's headers declare.
inline std::set<found_part> all_table_parts(const std::vector<source>& all, std::vector<std::string>* problems) {
  std::set<found_part> out;
  const std::set<std::string> types = all_pointer_types(all);
  for (const auto& f : all) {
    if (!f.header) continue;
    for (const auto& [type, members] : tables(f, types)) out.merge(table_parts(all, f, type, members, problems));
  }
  return out;
}

// The function whose parameter list holds position p, "" when p is not in
// one (a member, a return type, the typedef itself).
inline std::string function_around(const std::string& s, size_t p) {
  size_t b = p;
  while (b > 0 && blank(s[b - 1])) --b;
  if (b > 0 && s[b - 1] == '*') return "";
  int depth = 0;
  for (size_t q = p; q > 0;) {
    const char c = s[--q];
    if (c == ';' || c == '{' || c == '}') return "";
    if (c == ')') ++depth;
    if (c == '(' && depth-- == 0) {
      size_t n = q;
      while (n > 0 && blank(s[n - 1])) --n;
      size_t a = n;
      while (a > 0 && ident_char(s[a - 1])) --a;
      return s.substr(a, n - a);
    }
  }
  return "";
}

// Every hook filled from another room: (setter, its header's room, the
// room that calls it).
inline std::set<found_part> hooks(const std::vector<source>& all) {
  const std::set<std::string> types = all_pointer_types(all);
  std::map<std::string, std::string> setters;  // setter -> room
  for (const auto& f : all) {
    if (!f.header) continue;
    for (const auto& t : types)
      if (f.names.count(t))
        for (size_t p : words(f.code, t)) {
          const std::string setter = function_around(f.code, p);
          if (!setter.empty()) setters[setter] = f.room;
        }
  }
  std::set<found_part> out;
  for (const auto& [setter, room] : setters)
    for (const auto& f : all)
      if (f.room != room && f.calls.count(setter) && !f.defined.count(setter)) out.emplace(setter, room, f.room);
  return out;
}

}  // namespace room_parts
