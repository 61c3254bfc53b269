// Message tables and help texts of the command-line tools.  Every text
// exists in simplified Chinese, traditional Chinese (both GB18030) and
// English; a table shows its Chinese texts converted once to the output
// encoding (UTF-8, or GB18030 and BIG5).
#pragma once

#include "os/os_types.h"
#include "pub/hash_table.h"

#define MOUT_BUF_SIZE 1024

// One message of a tool; a tool hands a table of these to mout_init.
struct mout_msg {
  u32 no;
  u32 n_args;             // printf arguments of its format
  const char* cn;         // simplified Chinese (GB18030 or ASCII format)
  const char* tw;         // traditional Chinese
  const char* en;         // English
  mout_msg* next;         // hash chain
  char buf1[MOUT_BUF_SIZE];
  char buf2[MOUT_BUF_SIZE];
  char buf3[MOUT_BUF_SIZE];
  const char* cn_shown;
  const char* tw_shown;
};

// One keyword of a tool's help (GB18030 texts).
struct mout_keyword {
  char name[32];
  char instruction[1024];
  char dflt[256];
  char required[64];
};

// Builds the table of count entries (utf8 1: Chinese shown in UTF-8;
// otherwise simplified as stored and traditional in BIG5).  Stops the
// process when the table cannot be created.
QZ_API void mout_init(hash_table** table, mout_msg* entries, u32 count, i32 utf8);
QZ_API void mout_deinit(hash_table* table);
// The text of number, else of fallback, as shown in lang (0, 2 Chinese,
// else English); an "unknown error" text when neither is known.
QZ_API const char* mout_lookup_str(hash_table* table, u32 no, u32 fallback, i32 lang);
// Its argument count; 0 when unknown.
QZ_API u32 mout_lookup_inf_count(hash_table* table, u32 no);
// Formats the text with the arguments into buf (which must hold the
// result); returns the length.
QZ_API i32 mout_lookup(char* buf, hash_table* table, u32 no, u32 fallback, i32 lang, ...);

// Help texts, appended to buf (which must hold them); each returns the
// bytes it wrote.  examples and notes are arrays of 256-byte texts.
QZ_API i32 mout_build_format_help_info(char* buf, const char* command, const char* syntax, const char* note,
                                       i32 lang);
QZ_API i32 mout_build_example_help_info(char* buf, const char* command, const char (*examples)[256],
                                        const char (*notes)[256], u32 count, i32 lang);
QZ_API i32 mout_build_format_and_example_help_info(char* buf, const char* command, const char* syntax,
                                                   const char* note, const char (*examples)[256],
                                                   const char (*notes)[256], u32 count, i32 lang);
// A four-column table of the keywords; their names are upper-cased in place.
QZ_API i32 mout_build_keyword_help_info(char* buf, mout_keyword* entries, u32 count, i32 lang);
// A GB18030 help text for output in code page `code` (1 UTF-8, 3 BIG5,
// other: unchanged) into dst of cap bytes, NUL-terminated; returns its length.
QZ_API i32 mout_build_help_info_with_local(const char* text, char* dst, u32 cap, i32 code);
QZ_API void mout_show_help_info_with_local(const char* text, i32 code);
