// Catalog calls: the rules they share (catalog names refused, name copies
// of at most 128 bytes cut at a whole character, search patterns and
// their escape character, literals that cannot end early) and the
// statement texts, built apart from their execution so that each text
// can be checked on its own.
#pragma once

#include "qz/base.h"
#include "qzdpi.h"

#define DCATA_NAME_MAX 128u
#define DCATA_SQL_CAP 32769u

// The catalog call ids the asynchronous check and the execution use.
#define DCATA_FID_TABLES 4
#define DCATA_FID_COLUMNS 5
#define DCATA_FID_STATISTICS 6
#define DCATA_FID_SPECIAL 7

// One name argument after copying: absent (NULL), or its text.
struct dcata_name {
  bool null;
  char text[DCATA_NAME_MAX + 1];
};

// How a name is compared: no condition, "=" or LIKE.
enum dcata_match { DCATA_ALL, DCATA_EQ, DCATA_LIKE };

// What a statement text depends on besides its names.
struct dcata_ctx {
  u8 view_mode;    // protocol level above 21 and catalog privilege mode 1
  u8 metadata_id;  // names are identifiers
  u8 ver89;        // server version text begins with 8 or 9
  u8 str_escape;   // the server reads backslash escapes in literals
};

// A bounded text under construction; ok false once a piece did not fit.
struct dcata_sql {
  char* p;
  u32 len;
  u32 cap;
  bool ok;
};

// True when text holds a '%' or '_' not preceded by a backslash.
bool dcata_is_func_pv(const char* text);

// Copies a name argument (len -3: up to its NUL) into out: at most 128
// bytes, cut after the last whole character of the code page.
void dcata_take_name(const udbyte* p, sdint2 len, i32 code, dcata_name* out);

// The comparison a name gets, and its value (escapes removed from a
// plain name): metadata-id names are always "=" as given.
dcata_match dcata_classify(const dcata_ctx* ctx, const char* name, char* value);

// Statement texts (NUL-terminated in sql): true when they fit.
bool dcata_build_tables(const dcata_ctx* ctx, const char* schema, const char* table, const char* type,
                        dcata_sql* sql);
bool dcata_build_statistics(const dcata_ctx* ctx, const char* schema, const char* table, udint2 unique,
                            dcata_sql* sql);
