// The client's message tables: client errors -70000..-70118, client
// warnings 70000..70018, server warnings 100..128 and the server-state
// texts, each in three columns (simplified Chinese, traditional Chinese,
// English).  The Chinese columns are GB18030 (dpi_diag_msg_cn.inc, made by
// tools/gen_dpi_msgs.py) and are converted for the client: simplified
// Chinese to UTF-8 for a UTF-8 client, else as stored; traditional Chinese
// to UTF-8 for a UTF-8 client, else to BIG5.
#include "dpi/core/dpi_diag.h"

#include <cstring>

#include "qz/charset.h"

namespace {

// The index is -70000 minus the code, so position alone ties a text to its code: -70017 reads
// entry 17, "Out of memory". The Chinese table is indexed the same way, so a text inserted or
// removed in the middle of one table alone would give every later code the message of its
// neighbour.
const char* const DPI_ERR_INFO[119] = {
    "General error",
    "Invalid data buffer",
    "Invalid data length",
    "Invalid database type",
    "Invalid C type",
    "String truncated",
    "Invalid precision",
    "Invalid scale",
    "Data type can not be converted",
    "UTF string not integrated",
    "Invalid INTERVAL type",
    "Invalid convert string",
    "Data out of range",
    "Convert failure",
    "Illegal character",
    "Invalid date string",
    "Date overflow",
    "Out of memory",
    "Buffer not enough",
    "Network communication failure",
    "CRC check failure",
    "Invalid operation",
    "Transaction state unknown",
    "Invalid parameter value",
    "Connection in use",
    "Connection not opened",
    "Invalid function sequence",
    "Invalid cursor status",
    "Create SOCKET connection failure",
    "Create encrypt data failure",
    "Server version not support",
    "Encrypt system init failure",
    "Invalid indicate pointer",
    "Invalid column index",
    "Put data already",
    "Invalid use of NULL pointer",
    "Invalid handle status",
    "String not integrated",
    "Invalid parameter bind type",
    "Count of parameter incorrect",
    "Parameter type binded mismatch",
    "Invalid attribute",
    "Attribute readonly",
    "Ivalid descriptor type",
    "Operation not support",
    "Invalid describe index",
    "Invalid curosr position",
    "Invalid string or buffer length",
    "Cannot modify descriptor",
    "Invalid precision and scale",
    "Invalid descriptor field identifier",
    "Statement not a cursor query",
    "Invalid cursor type",
    "Invalid attribute value",
    "Optional feature not implemented",
    "Invalid fetch type",
    "Inconsistent descriptor information",
    "Associated statement is not prepared",
    "Resultset readonly",
    "Invalid bookmark value",
    "Row data too long",
    "Data not in buf",
    "Invalid schema name",
    "Invalid table name",
    "Invalid config value",
    "Connection exception, switch the current connection sucessful",
    "Connection exception, failed to switch the current connection",
    "Compress library not loaded",
    "Message compress error",
    "Message decompress error",
    "Init SSL context error",
    "INVALID FIELD IDENTIFIER",
    "CursorName already exists",
    "Kerberos authentication failed",
    "Unknown object type",
    "Invalid object descriptor",
    "Descriptor in used",
    "Object handle has been binded",
    "Invalid use of default parameter",
    "Invalid concurrency attribute value",
    "Error in row",
    "Row value out of range",
    "Message encrypt error",
    "Message decrypt error",
    "Invalid argument",
    "Attempt to concatenate a null value",
    "Object descriptor not assigned",
    "Invalid data type (BOOLEAN)",
    "RWseparate option supported by IPC",
    "Encryption module failed to load",
    "Encryption module version mismatch",
    "Autocommit must be turned off when working on global (XA) transactions",
    "Invalid ukey name",
    "Invalid ukey pin",
    "Invalid ukey certification",
    "Exceed max parameters permit(32767)",
    "Invalid user or password",
    "Invalid hexadecimal digits",
    "Invalid communication engine name",
    "Unknown data type",
    "ROWID version mismatch",
    "Invalid comm message",
    "Encryption and decryption device failre",
    "Statement handle is invalid",
    "SQL lexical analysis error",
    "The link status for primary and standby is inconsistent",
    "Internal error",
    "Failed to get FECK",
    "Failed to get FEMK",
    "Failed to do FE encryption",
    "Failed to do FE decryption",
    "FE data overflow",
    "FE_MODE is required",
    "LOB data is too long",
    "Communication message is too long",
    "UKEY is not configured",
    "The peer SSL cert has expired",
    "The peer SSL cert not yet valid",
    "The async execting can not switch stmt",
};

// Indexed by code - 70000. Entry 0 holds that alignment: both lookups ask for a code above 70000,
// so "Success" is not handed out as the text of a record.
const char* const DPI_WARN_INFO[19] = {
    "Success",
    "Empty string cast",
    "Buffer not enough",
    "String buffer not enough",
    "String truncate",
    "Convert lost scale",
    "Connection attribute changed",
    "Option value changed",
    "Server mode is primary stat is suspend",
    "Server mode is primary stat is mount",
    "Server mode is standby stat is mount",
    "Server mode is standby stat is open",
    "Character not integrated",
    "Cursor operation conflict",
    "Change password failure",
    "Connection switched",
    "",
    "Client date format is too long after transcoding",
    "The kill ended a call in progress",
};

// Indexed by code - 100: 104 reads entry 4, "Delete 0 row", and 128 the last one. The unused
// numbers in between keep their slots so that the later texts stay on their codes.
const char* const SVR_WARN_INFO[29] = {
    "Empty result",
    "String truncated",
    "NULL in set function",
    "Invalid table name",
    "Delete 0 row",
    "Insert 0 row",
    "Update 0 row",
    "More than one statement is involved in the Cursor",
    "User/role does not have revoked privilege",
    "Try convert empty string",
    "Not complete compiling",
    "No more resultset",
    "Not intergrated UTF8 charactor",
    "Resultset cache full",
    "Scale truncated",
    "Not integrated charactor",
    "",
    "Range partition not include maxvalue,partition may be not located",
    "",
    "List partition not include default,partition may be not located",
    "",
    "",
    "",
    "",
    "",
    "Object created with compilation errors",
    "Skip some corrupt pages",
    "The server IP address is not in the allowlist",
    "The server connection option error",
};

// Format strings, handed out with %s and %d unexpanded: whoever formats one supplies a string,
// then an int. After row 0 the rows go in threes by state (suspend, mount, open), each three in
// the order primary, standby, normal; standby and open is thus row 8.
const char* const DPI_SVR_MD_STAT[10] = {
    "Unknown stat",
    "Server[%s:%d]:mode is primary, state is suspend",
    "Server[%s:%d]:mode is standby, state is suspend",
    "Server[%s:%d]:mode is normal, state is suspend",
    "Server[%s:%d]:mode is primary, state is mount",
    "Server[%s:%d]:mode is standby, state is mount",
    "Server[%s:%d]:mode is normal, state is mount",
    "Server[%s:%d]:mode is primary, state is open",
    "Server[%s:%d]:mode is standby, state is open",
    "Server[%s:%d]:mode is normal, state is open",
};

const char* const DPI_LOGIN_MSG[2] = {"No matching server to login", "Only login control nodes are allowed"};

// Texts a record of a code takes instead of its table text.
const char* const DPI_NOTE_MSG[1] = {"Out of memory, the session was dropped"};

#include "dpi/core/dpi_diag_msg_cn.inc"

// Bytes of the GB18030 character at p (1, 2 or 4), within left bytes.
u32 gb18030_len(const u8* p, u32 left) {
  // The caller passes left of at least 1, since p[0] is read at once. A lone last byte counts as
  // one character, which keeps p[1] within the text.
  if (p[0] < 0x81 || p[0] == 0xFF || left < 2) return 1;
  // A second byte of 0x30..0x39 marks the four-byte form. When the text ends inside it, the 2 or 3
  // bytes left are the length, so a caller's position cannot pass the end.
  if (p[1] >= 0x30 && p[1] <= 0x39) return left >= 4 ? 4 : left;
  return 2;
}

// Copies GB18030 text cut at a character boundary within cap - 1 bytes.
void copy_cut(const char* text, char* out, u32 cap) {
  // Read as unsigned bytes: where plain char is signed, a lead byte such as 0xB0 would be negative
  // and pass for a single-byte character.
  const u8* p = reinterpret_cast<const u8*>(text);
  const u32 n = static_cast<u32>(std::strlen(text));
  u32 at = 0;
  while (at < n) {
    const u32 k = gb18030_len(p + at, n - at);
    // One byte is kept for the NUL, so cap must be at least 1. With cap 6 and three two-byte
    // characters, the third would end at 6, above 5: four bytes are copied and the NUL goes to
    // out[4].
    if (at + k > cap - 1) break;
    at += k;
  }
  std::memcpy(out, text, at);
  out[at] = '\0';
}

// GB18030 to UTF-8, or to BIG5 through UTF-8; the converters write whole
// characters only, so a cut output ends on a character boundary.
void convert(const char* text, i32 to_code, char* out, u32 cap) {
  // Only written is used afterwards; chars and used are there because the converters report them.
  u64 chars = 0, used = 0, written = 0;
  const u64 n = std::strlen(text);
  if (to_code == PG_UTF8) {
    qz_LocalToUtf(text, n, PG_GB18030, out, cap - 1, &chars, &used, &written);
    out[written] = '\0';
    return;
  }
  // The way to BIG5 goes through this buffer, so at most 4095 bytes of UTF-8 reach the second
  // step, whatever cap is. It needs no NUL, as its length is passed on.
  char utf8[4096];
  qz_LocalToUtf(text, n, PG_GB18030, utf8, sizeof utf8 - 1, &chars, &used, &written);
  const u64 m = written;
  // Cleared so that the terminator's place comes from the second conversion alone, not from the
  // UTF-8 length.
  written = 0;
  qz_UtfToLocal(utf8, m, to_code, out, cap - 1, &chars, &used, &written);
  out[written] = '\0';
}

// Points to a row of two columns, [0] simplified and [1] traditional Chinese. Its ranges must stay
// equal to those of dpi_diag_msg_of, or a code would have a text in one language and none in
// another.
const char* const (*cn_row(i32 code))[2] {
  if (code <= -70000 && code >= -70118) return &DPI_ERR_INFO_CN[-70000 - code];
  if (code > 70000 && code <= 70018) return &DPI_WARN_INFO_CN[code - 70000];
  if (code >= 100 && code <= 128) return &SVR_WARN_INFO_CN[code - 100];
  return nullptr;
}

}  // namespace

// Gives the English column whatever lang is. The result points into a static table and is not to
// be freed.
const char* dpi_diag_msg_of(i32 code, i32 lang) {
  (void)lang;
  if (code <= -70000 && code >= -70118) return DPI_ERR_INFO[-70000 - code];
  if (code > 70000 && code <= 70018) return DPI_WARN_INFO[code - 70000];
  if (code >= 100 && code <= 128) return SVR_WARN_INFO[code - 100];
  // Codes just outside the ranges, such as 99, 129, 70019 or -70119, end here.
  return nullptr;
}

void dpi_diag_lang_text(const char* zh, const char* tw, const char* en, i32 lang, i32 local_code, char* out,
                        u32 cap) {
  // Both helpers compute cap - 1 in unsigned arithmetic; a cap of 0 would wrap to 4294967295 and
  // lift the limit on writes. out stays untouched, without even a NUL.
  if (cap == 0) return;
  if (lang == 0) {
    if (local_code == PG_UTF8) convert(zh, PG_UTF8, out, cap);
    else copy_cut(zh, out, cap);
  } else if (lang == 2) {
    // Every code page other than UTF-8 gets BIG5 here, GB18030 included, whereas simplified
    // Chinese keeps its stored bytes in that case.
    convert(tw, local_code == PG_UTF8 ? PG_UTF8 : PG_BIG5, out, cap);
  } else {
    // Any language other than 0 and 2 lands here, not just 1.
    copy_cut(en, out, cap);
  }
}

i32 dpi_diag_msg_text(i32 code, i32 lang, i32 local_code, char* out, u32 cap) {
  const char* en = dpi_diag_msg_of(code, lang);
  const char* const(*cn)[2] = cn_row(code);
  // On 0 nothing has been written to out, so the caller must not read it as a string.
  if (en == nullptr || cn == nullptr) return 0;
  dpi_diag_lang_text((*cn)[0], (*cn)[1], en, lang, local_code, out, cap);
  return 1;
}

void dpi_svr_md_stat_cols(u32 n, const char** zh, const char** tw, const char** en) {
  // A row out of range becomes row 0, "Unknown stat", so the three pointers are set for any n.
  if (n > 9) n = 0;
  *zh = DPI_SVR_MD_STAT_CN[n][0];
  *tw = DPI_SVR_MD_STAT_CN[n][1];
  *en = DPI_SVR_MD_STAT[n];
}

void dpi_login_msg_cols(u32 n, const char** zh, const char** tw, const char** en) {
  // Here the fallback row is a real message, "No matching server to login", so a wrong n still
  // yields a plausible text.
  if (n > 1) n = 0;
  *zh = DPI_LOGIN_MSG_CN[n][0];
  *tw = DPI_LOGIN_MSG_CN[n][1];
  *en = DPI_LOGIN_MSG[n];
}

void dpi_note_msg_cols(u32 n, const char** zh, const char** tw, const char** en) {
  // With a single row every n ends at 0; a row added to both note tables is reached only once this
  // bound is raised too.
  if (n > 0) n = 0;
  *zh = DPI_NOTE_MSG_CN[n][0];
  *tw = DPI_NOTE_MSG_CN[n][1];
  *en = DPI_NOTE_MSG[n];
}
