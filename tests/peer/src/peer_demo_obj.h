// The demo store's composite types: the four named types it describes for
// SF_DESCRIBE_TYPE and takes as column types, the class schema name query,
// and a reader of stored composite values (the byte form) into text, all
// with the peer's own codec.
//
//   SYSDBA.QZ_REC2    RECORD of A INT, B VARCHAR(20)
//   SYSDBA.QZ_INTARR  ARRAY of INT
//   SYSDBA.QZ_POINT   class of X INT, Y INT (schema id 150, named SYSDBA
//                     by SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=150)
//   SYSDBA.QZ_MAP     index table of INT keyed by VARCHAR(10)
//   SYSDBA.QZ_WIDE    RECORD of sixty INT fields F1..F60 (a describe form
//                     longer than 512 bytes)
#pragma once

#include <string>
#include <vector>

#include "peer_obj.h"

namespace qzp {

// The demo type of a name (any case), or NULL.  A composite column of the
// store keeps the type's code and, as its precision, the type's id.
const ptype* demo_type(const std::string& name);
int32_t demo_type_id(const std::string& name);
const ptype* demo_type_of(uint32_t code, int32_t id);
// The name inside SELECT SF_DESCRIBE_TYPE('...'): true for such a query,
// with the quoted parts undone ("a"."b" -> {a, b}).
bool describe_type_query(const std::string& sql, std::vector<std::string>* parts);
// SELECT NAME INTO ? FROM SYSOBJECTS WHERE ID=n: true with the id.
bool sysobjects_query(const std::string& sql, int32_t* id);
// SELECT col INTO ? FROM tab: true with the column and table named.
bool into_query(const std::string& sql, std::string* col, std::string* tab);
// A stored value of type t as text: INT as a number, texts quoted, a
// record or class as {a,b}, an array as [a,b], a keyed table as
// {key:value,...}, NULL as NULL; ok false for bytes that do not make one.
std::string value_text(const ptype& t, const bytes& v, bool* ok);

}  // namespace qzp
