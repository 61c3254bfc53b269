// The usage text of the user-id form in the three message languages (the
// Chinese texts are GB18030 bytes; each says what the English line says).
#include <cstring>

#include "util/utl_userid.h"

namespace {

constexpr u32 INDENT_MAX = 256;

// Per language: the first line, the "Format", "Parameters" and "Example"
// words, and the closing note.
struct desc_words {
  const char* first;
  const char* format;
  const char* params;
  const char* example;
  const char* note;
};

const desc_words WORDS[3] = {
    // simplified Chinese: "user name/password", "format", "parameters", "example",
    // "note: the outer {} encapsulates the parameters and must be kept when writing"
    {"\xd3\xc3\xbb\xa7\xc3\xfb/\xbf\xda\xc1\xee", "\xb8\xf1\xca\xbd", "\xb2\xce\xca\xfd", "\xca\xbe\xc0\xfd",
     "\xd7\xa2: \xcd\xe2\xb2\xe3\xb5\xc4{}\xd3\xc3\xd3\xda\xb7\xe2\xd7\xb0\xb2\xce\xca\xfd, "
     "\xca\xe9\xd0\xb4\xca\xb1\xd0\xe8\xb1\xa3\xc1\xf4"},
    {"username/password", "Format", "Parameters", "Example",
     "ps. The outer layer {} is used to encapsulate parameters and should be retained when writing"},
    // traditional Chinese, the same words
    {"\xd3\xc3\x91\xf4\xc3\xfb/\xbf\xda\xc1\xee", "\xb8\xf1\xca\xbd", "\x85\xa2\x94\xb5", "\xb9\xa0\xc0\xfd",
     "\xd4]: \xcd\xe2\x8c\xd3\xb5\xc4{}\xd3\xc3\xec\xb6\xb7\xe2\xd1"
     "b\x85\xa2\x94\xb5, \x95\xf8\x8c\x91\x95r\xd0\xe8\xb1\xa3\xc1\xf4"},
};

const char* const EXAMPLE_OLD = "TOOLUSER/password1@192.168.0.10:5236";
const char* const EXAMPLE_NEW = "TOOLUSER/Pass_w0rd1@192.168.0.10:5236";

struct writer {
  char* out;
  u32 pos;
  void put(const char* s) {
    size_t n = std::strlen(s);
    std::memcpy(out + pos, s, n);
    pos += static_cast<u32>(n);
  }
  void blanks(u32 n) {
    std::memset(out + pos, ' ', n);
    pos += n;
  }
};

i32 write_desc(char* out, u32 indent, i32 lang, const char* example) {
  if (out == nullptr || lang < 0 || lang > 2) return 0;
  if (indent > INDENT_MAX) indent = INDENT_MAX;
  const desc_words& w = WORDS[lang];
  writer wr{out, 0};
  auto line = [&](const char* a, const char* b, const char* c) {
    wr.put("\n");
    wr.blanks(indent);
    wr.put(a);
    wr.put(b);
    wr.put(c);
  };
  wr.put(w.first);
  line("  ", w.format, ": {<username>[/<password>] | /}[@<connect_identifier>][<option>] [<os_auth>]");
  line("  ", w.params, ":");
  line("    <connect_identifier> ::= [<svc_name> | host[:port] | <unixsocket_file>]", "", "");
  line("    <option> ::= #{<extend_option>=<value>[,<extend_option>=<value>]...}", "", "");
  line("    <os_auth> ::= AS { SYSDBA | SYSSSO | SYSAUDITOR | USERS | AUTO }", "", "");
  line("  ", w.example, ": ");
  wr.put(example);
  line("  ", w.note, "");
  out[wr.pos] = '\0';
  return 0;
}

}  // namespace

i32 utl_get_userid_desc(char* out, void* /*reserved*/, u32 indent, i32 lang) {
  return write_desc(out, indent, lang, EXAMPLE_OLD);
}

i32 utl_get_userid_desc_new(char* out, void* /*reserved*/, u32 indent, i32 lang) {
  return write_desc(out, indent, lang, EXAMPLE_NEW);
}
