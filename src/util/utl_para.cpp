// Parameter and argument analysis of the server and its tools: decoding a
// command-line argument, testing a value against its parameter's type and
// range, storing it, and the first problem as a message.
#include "util/utl_para.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qz/errcodes.h"
#include "qz/os.h"
#include "util/utl_version_internal.h"

namespace {

// Turns "key=value" arguments into typed values stored through the rows of a caller's table. For a
// command line, every row's default is applied first; then each argument is decoded, its row is
// looked up without regard to case, and store_value tests and stores the value, until the first
// failure. The single-value entry reaches the same store_value through a private copy. A row's
// is_set mark links the steps and calls: a successful store sets it, a default does not, and it
// decides how a repeated name is treated.
constexpr i32 ERR = EC_INVALID_PROCEDURE_PARAMETER;

// Writes a message into msg, cut at its size.
__attribute__((format(printf, 3, 4))) void put_msg(char* msg, u32 size, const char* fmt, ...) {
  if (msg == nullptr || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, size, fmt, ap);
  va_end(ap);
}

// The finish of every message: terminated at its last byte, and replaced
// when it holds a "%".
void finish_msg(char* msg, u32 size) {
  // Size 0 must stop here, since size - 1 below would wrap around.
  if (msg == nullptr || size == 0) return;
  msg[size - 1] = '\0';
  // The replacement text holds a "%" itself, so it goes in as an argument and not as the format.
  if (std::strchr(msg, '%') != nullptr) put_msg(msg, size, "%s", "Parameter cannot contain %.\n");
}

bool contains_ci(const char* hay, const char* needle) {
  return hay != nullptr && strcasestr(hay, needle) != nullptr;
}

utl_para_desc* find_row(utl_para_desc* table, u32 n, const char* name) {
  for (u32 i = 0; i < n; ++i) {
    // Rows without a name are skipped, and the first of two equal names wins.
    if (table[i].name != nullptr && strcasecmp(table[i].name, name) == 0) return &table[i];
  }
  return nullptr;
}

// A writable copy of value (the tests cut blanks in place).
char* dup_text(const char* value) {
  size_t n = std::strlen(value);
  auto* p = static_cast<char*>(os_malloc(n + 1));
  if (p != nullptr) std::memcpy(p, value, n + 1);
  return p;
}

// Tests and stores one value; 0 or ERR with the message written.
i32 store_value(utl_para_desc* row, char* v, char* msg, u32 msg_size) {
  // Type 0 stands for text here and in apply_default alike.
  u32 type = row->type == 0 ? UTL_PARA_TEXT : row->type;
  bool ok = false;
  switch (type) {
    case UTL_PARA_U32:
    case UTL_PARA_U64: {
      i32 good = 0;
      u64 x = 0;
      // good stays 0 when the text is no integer, so the value is refused without a conversion.
      if (utl_is_integer(v)) x = utl_str_to_ulint64(v, &good);
      // Both bounds are inclusive. The range test also keeps the narrowing cast below exact, so a
      // U32 row needs a max of at most 4294967295.
      ok = good && x >= row->min && x <= row->max;
      if (ok) {
        if (type == UTL_PARA_U32) {
          *static_cast<u32*>(row->target) = static_cast<u32>(x);
        } else {
          *static_cast<u64*>(row->target) = x;
        }
      }
      break;
    }
    case UTL_PARA_BOOL:
      // Only the first character decides, so "yes" counts as Y. strchr also finds the terminator,
      // which is why an empty value needs its own test; "null" and "NULL" would otherwise pass as
      // N.
      ok = std::strchr("YyNn01", v[0]) != nullptr && v[0] != '\0' && std::strcmp(v, "null") != 0 &&
           std::strcmp(v, "NULL") != 0;
      if (ok) *static_cast<i32*>(row->target) = (v[0] == 'Y' || v[0] == 'y' || v[0] == '1') ? 1 : 0;
      break;
    case UTL_PARA_TEXT: {
      // This may shorten v in place, so it has to come before the length is taken.
      cut_path_end_dir(v);
      size_t n = std::strlen(v);
      // For text, max is a length without the terminator: the target needs max + 1 bytes. min is
      // not used.
      if (n > row->max) {
        put_msg(msg, msg_size, "Invalid parameter length\n");
        return ERR;
      }
      std::memcpy(row->target, v, n + 1);
      row->is_set = 1;
      return 0;
    }
    case UTL_PARA_U16:
      if (utl_is_valid_usint(v)) {
        // Base 0 lets the prefix choose the radix: "0x10" would read as 16.
        u64 x = std::strtoull(v, nullptr, 0);
        ok = x >= row->min && x <= row->max;
        if (ok) *static_cast<u16*>(row->target) = static_cast<u16>(x);
      }
      break;
    case UTL_PARA_U64_CHECKED:
      if (utl_is_valid_ulint64(v)) {
        i32 good = 0;
        u64 x = utl_str_to_ulint64(v, &good);
        ok = good && x >= row->min && x <= row->max;
        if (ok) *static_cast<u64*>(row->target) = x;
      }
      break;
    default:
      put_msg(msg, msg_size, "Invalid parameter[%s] \n", row->name);
      return ERR;
  }
  if (!ok) {
    put_msg(msg, msg_size, "Parameter [%s]'s value[%s] Invalid\n", row->name, v);
    return ERR;
  }
  // Reached only after a store, so a refused value leaves the mark as it was.
  row->is_set = 1;
  return 0;
}

i32 store_copy(utl_para_desc* row, const char* value, char* msg, u32 msg_size) {
  char* v = dup_text(value);
  // This failure comes back as a code alone, with no text in msg.
  if (v == nullptr) return EC_OUT_OF_MEMORY;
  i32 rc = store_value(row, v, msg, msg_size);
  os_free(v);
  return rc;
}

// Defaults skip the range tests and leave is_set alone, so an argument can still set the row.
// Without a default the target keeps what it held.
void apply_default(utl_para_desc* row) {
  const char* d = row->default_value;
  if (d == nullptr || d[0] == '\0') return;
  switch (row->type) {
    case UTL_PARA_U32:
      *static_cast<u32*>(row->target) = static_cast<u32>(std::strtoull(d, nullptr, 0));
      break;
    case UTL_PARA_U64:
      *static_cast<u64*>(row->target) = std::strtoull(d, nullptr, 0);
      break;
    case UTL_PARA_U16:
      *static_cast<u16*>(row->target) = static_cast<u16>(std::strtoull(d, nullptr, 0));
      break;
    case UTL_PARA_BOOL:
      *static_cast<i32*>(row->target) = (d[0] == 'Y' || d[0] == 'y' || d[0] == '1') ? 1 : 0;
      break;
    case 0:
    case UTL_PARA_TEXT:
      std::strcpy(static_cast<char*>(row->target), d);
      break;
    default:
      break;  // type 6 and above: no default
  }
}

// "QZ Database 64 <major> <compile text>" on the gated standard error.
void print_id() {
  const char* rel = qz_ver::release_text();
  char major[32];
  // A release text "3.10" would give "3"; one without a dot is taken whole, up to 31 characters.
  size_t n = std::strcspn(rel, ".");
  if (n >= sizeof major) n = sizeof major - 1;
  std::memcpy(major, rel, n);
  major[n] = '\0';
  char ssn[UTL_COMPILE_SSN_SIZE];
  utl_get_compile_ssn(ssn);
  aq_fprintf_inner(stderr, "QZ Database 64 %s %s\n", major, ssn);
}

}  // namespace

// Returns 1 with key and value filled, else 0. key needs UTL_PARA_KEY_SIZE bytes, and value must
// hold the whole argument and its terminator, because a bare path is copied complete. Text with a
// "=" is split at the first one; other text must be a known word or a recognised path.
i32 utl_decode_argv(const char* arg, char* key, char* value, const char* prog) {
  key[0] = '\0';
  value[0] = '\0';
  if (arg == nullptr) return 0;
  size_t len = std::strlen(arg);
  if (len > UTL_PARA_VALUE_MAX) return 0;
  const char* eq = std::strchr(arg, '=');
  if (eq != nullptr) {
    size_t klen = static_cast<size_t>(eq - arg);
    if (klen < 1 || klen > UTL_PARA_KEY_SIZE - 1) return 0;
    std::memcpy(key, arg, klen);
    key[klen] = '\0';
    // "KEY=" is refused after key has been written, so key means nothing on a 0 return.
    if (eq[1] == '\0') return 0;
    // The count includes the terminator: "A=xy" has len 4 and klen 1, so 3 bytes are copied.
    std::memcpy(value, eq + 1, len - klen);
    return 1;
  }
  // The key takes the spelling of this list, whatever case was typed.
  for (const char* word : {"HELP", "-NOCONSOLE", "MOUNT", "ENABLE_MAC"}) {
    if (strcasecmp(arg, word) == 0) {
      std::strcpy(key, word);
      std::strcpy(value, "1");
      return 1;
    }
  }
  if (len == 0) return 0;
  const char* path_key = nullptr;
  // A bare argument containing "qz.ini" is a path for any program; the later names count only when
  // the running program's name matches too.
  if (contains_ci(arg, "qz.ini")) {
    path_key = "PATH";
  } else if (contains_ci(arg, "qzwatcher") && contains_ci(prog, "qzwatcher")) {
    path_key = "PATH";
  } else if ((contains_ci(arg, "qzmonitor") || contains_ci(arg, "qzwmon")) && contains_ci(prog, "qzmonitor")) {
    path_key = "PATH";
  } else if (contains_ci(arg, "qzcssm") && contains_ci(prog, "qzcssm")) {
    path_key = "INI_PATH";
  } else if (contains_ci(arg, "qzgrpmon") && contains_ci(prog, "qzgrpmon")) {
    path_key = "PATH";
  }
  if (path_key == nullptr) return 0;
  std::strcpy(key, path_key);
  std::memcpy(value, arg, len + 1);
  return 1;
}

// A row already set is refused with a message in mode 0, left alone with result 100 in mode 2, and
// overwritten in any other mode.
i32 utl_analyse_para_value(utl_para_desc* table, u32 n_rows, const char* name, const char* value, i32 repeat_mode,
                           char* msg, u32 msg_size) {
  if (msg != nullptr && msg_size > 0) msg[0] = '\0';
  if (table == nullptr) {
    put_msg(msg, msg_size, "Invalid parameters array.\n");
    return ERR;
  }
  i32 rc = 0;
  utl_para_desc* row = name == nullptr ? nullptr : find_row(table, n_rows, name);
  if (row == nullptr) {
    put_msg(msg, msg_size, "Invalid parameter\n");
    rc = ERR;
  } else if (row->is_set == 1 && repeat_mode == 2) {
    rc = 100;
  } else if (row->is_set == 1 && repeat_mode == 0) {
    put_msg(msg, msg_size, "Parameter[%s] has setup, repeat setting is not allowed\n", row->name);
    rc = ERR;
  } else {
    rc = store_copy(row, value == nullptr ? "" : value, msg, msg_size);
  }
  finish_msg(msg, msg_size);
  return rc;
}

i32 utl_analyse_para_fun(utl_para_desc* table, u32 n_rows, i32 argc, char** argv, char* msg, u32 msg_size) {
  for (i32 i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "-id") == 0) {
      print_id();
      // The last argument fills the gap, so the caller's array changes order: prog, -id, A=1, B=2
      // becomes prog, B=2, A=1.
      argv[i] = argv[argc - 1];
      --argc;
      break;
    }
  }
  if (msg != nullptr && msg_size > 0) msg[0] = '\0';
  if (table == nullptr) {
    put_msg(msg, msg_size, "Invalid parameters array.\n");
    finish_msg(msg, msg_size);
    return ERR;
  }
  // Defaults go in before the arguments so that an argument overrides them.
  for (u32 i = 0; i < n_rows; ++i) apply_default(&table[i]);
  char key[UTL_PARA_KEY_SIZE];
  // A decoded value is never longer than its argument.
  size_t longest = 0;
  for (i32 i = 1; i < argc; ++i) {
    size_t n = argv[i] ? std::strlen(argv[i]) : 0;
    if (n > longest) longest = n;
  }
  // The cap is enough because utl_decode_argv refuses longer arguments before copying anything.
  if (longest > UTL_PARA_VALUE_MAX) longest = UTL_PARA_VALUE_MAX;
  auto* value = static_cast<char*>(os_malloc(longest + 1));
  if (value == nullptr) return EC_OUT_OF_MEMORY;
  const char* prog = argc > 0 ? argv[0] : nullptr;
  i32 rc = 0;
  for (i32 i = 1; i < argc && rc == 0; ++i) {
    if (!utl_decode_argv(argv[i], key, value, prog)) {
      put_msg(msg, msg_size, "Invalid input %s\n", argv[i] ? argv[i] : "");
      rc = ERR;
      break;
    }
    utl_para_desc* row = find_row(table, n_rows, key);
    if (row == nullptr) {
      put_msg(msg, msg_size, "Invalid parameter\n");
      rc = ERR;
    } else if (row->is_set == 1) {
      put_msg(msg, msg_size, "Parameter[%s] has setup, repeat setting is not allowed\n", row->name);
      rc = ERR;
    } else {
      // value is scratch memory rewritten for each argument, so store_value may edit it without a
      // copy.
      rc = store_value(row, value, msg, msg_size);
    }
  }
  os_free(value);
  finish_msg(msg, msg_size);
  return rc;
}
