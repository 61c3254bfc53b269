// User-id parsing: the AS clause, the word scanner and its state table, and
// the full parse with its defaults.  The text is read with lengths, never
// cut, except for the one blank the AS clause replaces (and puts back).
#include "util/utl_userid.h"

#include <pthread.h>
#include <strings.h>

#include <cstring>

#include "os/os_fork.h"

namespace {

constexpr u32 NAME_MAX_CHARS = 128;
// Twice NAME_MAX_CHARS, because a name of 128 quote characters takes 256 when each one is doubled.
constexpr u32 QUOTED_NAME_MAX = 256;
// Bounds the length only; the parser here does not check that the characters are digits.
constexpr u32 PORT_MAX_CHARS = 5;

// The host's default password for "U/" and "U@H"; empty while unset.
pthread_mutex_t g_default_pwd_mutex = PTHREAD_MUTEX_INITIALIZER;
// One byte longer than the longest password, for the terminator. Reads and writes hold the mutex.
char g_default_pwd[UTL_NAME_SLOT_SIZE];

// Held across a fork (a leaf), given back on both sides.
void fork_take() { pthread_mutex_lock(&g_default_pwd_mutex); }
void fork_give() { pthread_mutex_unlock(&g_default_pwd_mutex); }
// The constant exists for its initializer, which registers the handlers during static
// initialization. Without them a child forked while another thread held the mutex would inherit it
// locked.
[[maybe_unused]] const i32 FORK_STEPS_ENROLLED = os_fork_enrol(OS_FORK_UTIL, fork_take, fork_give, fork_give);

struct role_word {
  const char* word;
  i16 type;
};
const role_word ROLES[] = {{"SYSDBA", 1}, {"SYSSSO", 2}, {"SYSAUDITOR", 3}, {"AUTO", 4}, {"USERS", 5}};

// Matches the whole word without regard to case and returns -1 for an unknown one. Listed types
// are positive, so callers can tell them apart by sign.
i16 role_of(const char* word) {
  for (const auto& r : ROLES) {
    if (strcasecmp(word, r.word) == 0) return r.type;
  }
  return -1;
}

void copy_out(char* out, const char* src, u32 len) {
  std::memcpy(out, src, len);
  out[len] = '\0';
}

// A user name or password word: quoted (inner text at most 256, doubled
// quotes undone, result at most 128) or plain (at most 128).
i32 take_name(const char* word, u32 len, char* out) {
  if (len > 0 && word[0] == '"') {
    // utl_get_userid_word counts both quotes in len, so a quoted word has at least 2 characters
    // and this cannot wrap.
    u32 inner = len - 2;
    if (inner > QUOTED_NAME_MAX) return 2;
    char tmp[QUOTED_NAME_MAX];
    // Undoing doubled quotes never lengthens the text, so tmp is large enough for the longest
    // accepted inner text.
    u32 n = utl_userid_remove_filter(word + 1, inner, tmp);
    i32 rc = 0;
    if (n > NAME_MAX_CHARS) {
      rc = 2;
    } else {
      copy_out(out, tmp, n);
    }
    // tmp may hold a password, so it is cleared on the failing path as well.
    utl_uid_wipe(tmp, sizeof tmp);
    return rc;
  }
  if (len > NAME_MAX_CHARS) return 2;
  copy_out(out, word, len);
  return 0;
}

// A server or qualifier word: quotes removed (doubled ones kept); empty 1,
// more than 128 characters 2.
i32 take_server(const char* word, u32 len, char* out) {
  if (len > 0 && word[0] == '"') {
    ++word;
    len -= 2;
  }
  // Tested after the quotes are removed, so a quoted empty word is refused like a missing one.
  if (len == 0) return 1;
  if (len > NAME_MAX_CHARS) return 2;
  copy_out(out, word, len);
  return 0;
}

}  // namespace

void utl_uid_wipe(void* p, size_t n) {
  explicit_bzero(p, n);
}

// Null or empty text removes the default; text over 128 characters returns -1 and keeps the old
// one.
i32 utl_set_userid_default_pwd(const char* pwd) {
  size_t len = pwd == nullptr ? 0 : std::strlen(pwd);
  if (len > NAME_MAX_CHARS) return -1;
  pthread_mutex_lock(&g_default_pwd_mutex);
  // Clearing the whole array also supplies the terminator, which the copy below leaves out.
  utl_uid_wipe(g_default_pwd, sizeof g_default_pwd);
  if (len > 0) std::memcpy(g_default_pwd, pwd, len);
  pthread_mutex_unlock(&g_default_pwd_mutex);
  return 0;
}

// Returns 1 when p is at the end of a word. In mode 0 the characters '/', '@' and ':' separate; in
// mode 1 only '#' and the end do, so a server word can hold a path. The caller keeps mode and
// bracket between calls, because earlier characters change how later ones are read.
i32 utl_is_uid_sep(const char* p, u8* mode, u8* bracket) {
  char c = *p;
  if (c == '\0') return 1;
  if (c == '[') {
    *bracket = 1;
    return 0;
  }
  if (c == ']') {
    *bracket = 0;
    // After "[::1]" a '/' must separate again, but in "[::1]:5236" the next colon still belongs to
    // the word, so mode stays 1 until that colon resets it.
    if (*mode == 1 && p[1] != ':') *mode = 0;
    return 0;
  }
  // Inside brackets only the end of the text separates, which keeps the colons of an IPv6 address
  // together.
  if (*bracket != 0) return 0;
  if (c == '#') {
    *mode = 1;
    return 1;
  }
  if (c == '/' || c == '@' || c == ':') {
    if (*mode == 0) return 1;
    if (c == ':') *mode = 0;  // the port's colon belongs to the server word
    return 0;
  }
  return 0;
}

// Measures the word at text without changing it, and returns 1 for an unclosed quote or for text
// directly after a closing one. mode is passed by value, so changes made during the scan end with
// the word.
i32 utl_get_userid_word(const char* text, u8 mode, u32* word_len) {
  u8 bracket = 0;
  const char* p = text;
  if (*p == '"') {
    ++p;
    for (;;) {
      if (*p == '\0') return 1;
      if (*p == '"') {
        // A doubled quote is part of the word, so both characters are skipped and the scan goes
        // on.
        if (p[1] == '"') {
          p += 2;
          continue;
        }
        break;
      }
      ++p;
    }
    ++p;  // past the closing quote
    *word_len = static_cast<u32>(p - text);
    return utl_is_uid_sep(p, &mode, &bracket) ? 0 : 1;
  }
  while (!utl_is_uid_sep(p, &mode, &bracket)) ++p;
  *word_len = static_cast<u32>(p - text);
  return 0;
}

// Looks up the state that follows a word from the current state (row) and the separator after it
// (column). Returns 1 and leaves *next alone when the pair is not allowed. '/' leads to the
// password only from the first row; the next three rows take it as the start of the qualifier.
i32 utl_get_uid_cmd(u8 state, char sep, u8* next) {
  int col;
  switch (sep) {
    case '/':
      col = 0;
      break;
    case '@':
      col = 1;
      break;
    case ':':
      col = 2;
      break;
    case '#':
      col = 3;
      break;
    case '\0':
      col = 4;
      break;
    default:
      return 1;
  }
  constexpr u8 ERR = 0xFF;
  static const u8 table[6][5] = {
      {UTL_UID_STATE_PASSWORD, UTL_UID_STATE_SERVER, UTL_UID_STATE_PORT, UTL_UID_STATE_OPTIONS, UTL_UID_STATE_END},
      {UTL_UID_STATE_QUALIFIER, UTL_UID_STATE_SERVER, UTL_UID_STATE_PORT, UTL_UID_STATE_OPTIONS, UTL_UID_STATE_END},
      {UTL_UID_STATE_QUALIFIER, ERR, ERR, UTL_UID_STATE_OPTIONS, UTL_UID_STATE_END},
      {UTL_UID_STATE_QUALIFIER, ERR, ERR, UTL_UID_STATE_OPTIONS, UTL_UID_STATE_END},
      {ERR, ERR, ERR, UTL_UID_STATE_OPTIONS, UTL_UID_STATE_END},
      {ERR, ERR, ERR, ERR, UTL_UID_STATE_END},
  };
  if (state >= 6 || table[state][col] == ERR) return 1;
  *next = table[state][col];
  return 0;
}

u32 utl_userid_remove_filter(const char* in, u32 len, char* out) {
  u32 n = 0;
  for (u32 i = 0; i < len; ++i) {
    out[n++] = in[i];
    // The bound keeps the look-ahead inside the given length, so the closing quote after it is
    // never taken as half of a pair. The text a""b becomes a"b, with length 3.
    if (in[i] == '"' && i + 1 < len && in[i + 1] == '"') ++i;
  }
  return n;
}

// Alternates between measuring a word, storing it by state and choosing the next state from its
// separator. On an error the outputs may hold the parts read so far. *last_state lets
// utl_resolve_userid tell "U" from "U/".
i32 utl_resolve_userid_low(char* text, char* user, char* pwd, char* server, uid_ext* ext, u8* last_state) {
  user[0] = '\0';
  pwd[0] = '\0';
  server[0] = '\0';
  u8 state = UTL_UID_STATE_USER;
  const char* p = text;
  for (;;) {
    *last_state = state;
    u8 mode = (state == UTL_UID_STATE_USER || state == UTL_UID_STATE_PASSWORD || state == UTL_UID_STATE_PORT) ? 0 : 1;
    u32 len = 0;
    if (utl_get_userid_word(p, mode, &len) != 0) return 1;
    char sep = p[len];
    i32 rc = 0;
    switch (state) {
      case UTL_UID_STATE_USER:
        if (len == 0) {
          // An empty user is accepted only before '/', as in "/" or "/@H".
          rc = sep == '/' ? 0 : 1;
        } else {
          rc = take_name(p, len, user);
        }
        break;
      case UTL_UID_STATE_PASSWORD:
        rc = take_name(p, len, pwd);
        break;
      case UTL_UID_STATE_SERVER:
        rc = take_server(p, len, server);
        break;
      case UTL_UID_STATE_PORT:
        if (len == 0) {
          rc = 1;
        } else if (len > PORT_MAX_CHARS) {
          rc = 2;
        } else {
          // A port without a host means the local machine: "U/P:5236" gives "LOCALHOST:5236". The
          // server buffer needs up to 16 bytes for this.
          std::memcpy(server, "LOCALHOST:", 10);
          copy_out(server + 10, p, len);
        }
        break;
      case UTL_UID_STATE_QUALIFIER:
        rc = take_server(p, len, ext->qualifier);
        break;
      default:
        rc = utl_resolve_uid_ext(p, len, ext);
        break;
    }
    if (rc != 0) return rc;
    u8 next = 0;
    if (utl_get_uid_cmd(state, sep, &next) != 0) return 1;
    if (next == UTL_UID_STATE_END) return 0;
    state = next;
    // Steps over the word and its separator; the end of the text has already returned above, so p
    // stays inside it.
    p += len + 1;
  }
}

// Finds the first blank outside quotes and cuts the text there. With a known role after AS, *cut
// points at that blank and the caller must put it back; other words after the blank restore it
// here and return 1.
i32 utl_resolve_userid_osauth_type(char* text, char** cut, i16* os_auth_type) {
  *cut = nullptr;
  bool quoted = false;
  char* p = text;
  for (; *p != '\0'; ++p) {
    if (*p == '"') quoted = !quoted;  // a doubled quote toggles twice
    if (*p == ' ' && !quoted) break;
  }
  if (*p == '\0') return 0;
  char* blank = p;
  *blank = '\0';
  ++p;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;  // trailing blanks stay cut off
  if (strncasecmp(p, "AS ", 3) == 0) {
    p += 3;
    while (*p == ' ') ++p;
    i16 type = role_of(p);
    if (type > 0) {
      *os_auth_type = type;
      *cut = blank;
      return 0;
    }
  }
  *blank = ' ';
  return 1;
}

// Takes the clause as two separate words. A first word other than AS returns 0 with type -1; AS
// without a known role returns 2.
i32 utl_resolve_osauth_type(const char* word1, const char* word2, i16* os_auth_type) {
  *os_auth_type = -1;
  if (word1 == nullptr || strcasecmp(word1, "AS") != 0) return 0;
  i16 type = word2 == nullptr ? -1 : role_of(word2);
  if (type < 0) return 2;
  *os_auth_type = type;
  return 0;
}

// Returns 0 on success, 1 for malformed text and 3 when a password is still needed; a name or port
// that is too long gives 2. *password_defaulted starts at 1 and becomes 0 only when the host's
// default password is used.
i32 utl_resolve_userid(char* text, i32 allow_key, i32 allow_as, char* user, char* pwd, char* server, uid_ext* ext,
                       i32* password_defaulted) {
  if (password_defaulted != nullptr) *password_defaulted = 1;
  utl_init_uid_ext(ext);
  user[0] = '\0';
  pwd[0] = '\0';
  server[0] = '\0';
  if (text == nullptr) return 1;
  if (allow_key) {
    // Only an '=' at index 6 can end the key, so one later in a password or option does not count.
    // "USERID=U/P" continues at "U/P".
    const char* eq = std::strchr(text, '=');
    if (eq != nullptr && eq - text == 6 && strncasecmp(text, "USERID", 6) == 0) text += 7;
  }
  if (text[0] == '\0') return 1;
  char* cut = nullptr;
  if (allow_as && utl_resolve_userid_osauth_type(text, &cut, &ext->os_auth_type) != 0) return 1;
  u8 last_state = UTL_UID_STATE_USER;
  i32 rc = utl_resolve_userid_low(text, user, pwd, server, ext, &last_state);
  // Done before rc is tested, so the caller's text gets its blank back on errors too.
  if (cut != nullptr) *cut = ' ';
  if (rc != 0) return rc;
  if (server[0] == '\0') std::memcpy(server, UTL_UID_DEFAULT_SERVER, sizeof UTL_UID_DEFAULT_SERVER);
  // No user and no password is the "/" form and succeeds; a password without a user is malformed.
  if (user[0] == '\0') return pwd[0] != '\0' ? 1 : 0;
  if (pwd[0] != '\0') return 0;
  // A bare "U" asks for a password at once; "U/" and "U@H" moved past the user state and may take
  // the default.
  if (last_state == UTL_UID_STATE_USER) return 3;
  // Measuring and copying share one lock, so a concurrent change cannot mix two passwords.
  pthread_mutex_lock(&g_default_pwd_mutex);
  size_t n = std::strlen(g_default_pwd);
  std::memcpy(pwd, g_default_pwd, n + 1);
  pthread_mutex_unlock(&g_default_pwd_mutex);
  if (n == 0) return 3;  // no default configured: the tool asks
  if (password_defaulted != nullptr) *password_defaulted = 0;
  return 0;
}
