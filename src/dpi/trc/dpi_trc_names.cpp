// The names the API call trace prints after numeric ids: one table per
// kind of id, each with the text an unknown id gets.
#include "dpi/trc/dpi_trc_names.h"

namespace {

// Pairs one numeric id with the text printed for it. The tables below are constexpr arrays of
// these pairs, so a lookup needs no setup or lock and can run at any moment of a traced call.
// Names are string literals: a returned pointer stays valid for the whole run and must not be
// freed.
struct trc_name {
  // Compared as a full i32 after the getter has narrowed the incoming code. In a table read
  // through `s16` a row's id must therefore lie in -32768..32767, or no call can ever match it.
  i32 code;
  // Non-null in the rows of this file; `dpi_trc_get_col_attr_id` depends on that, since it takes a
  // null result to mean that no row matched.
  const char* name;
};

// hndl_type
constexpr trc_name HNDL_TYPE_ROWS[] = {
    {1, "DSQL_HANDLE_ENV"},
    {2, "DSQL_HANDLE_DBC"},
    {3, "DSQL_HANDLE_STMT"},
    {4, "DSQL_HANDLE_DESC"},
    {5, "DSQL_HANDLE_LOB_LOCATOR"},
};
// Ids run from 1 to 5 without a gap, so 0 and 6 both give this text.
constexpr const char* HNDL_TYPE_FALLBACK = "UNKNOWN";
// type
constexpr trc_name TYPE_ROWS[] = {
    {0, "DSQL_COMMIT"},
    {1, "DSQL_ROLLBACK"},
};
// Here 0 is a real id (DSQL_COMMIT), so a zeroed argument prints as a commit and does not reach
// this text.
constexpr const char* TYPE_FALLBACK = "UNKNOWN";
// identifiertype_type
constexpr trc_name IDENTIFIERTYPE_TYPE_ROWS[] = {
    {1, "DSQL_BEST_ROWID"},
    {2, "DSQL_ROWVER"},
};
// Given for 0 as well, because the ids start at 1.
constexpr const char* IDENTIFIERTYPE_TYPE_FALLBACK = "UNKNOWN";
// env_attr
constexpr trc_name ENV_ATTR_ROWS[] = {
    {12345, "DSQL_ATTR_LOCAL_CODE"},
    {12346, "DSQL_ATTR_LANG_ID"},
    {12347, "DSQL_ATTR_CONNECTION_POOLING"},
    {12348, "DSQL_ATTR_TIME_ZONE"},
    {12349, "DSQL_ATTR_CON_CACHE_SZ"},
    {12350, "DSQL_ATTR_DEC2DOUB_CNVT"},
    {12351, "DSQL_ATTR_CHAR_CHECK"},
    {12352, "DSQL_ATTR_CHAR_TRUNC"},
    {12353, "DSQL_ATTR_FNUM2CHAR_MODE"},
};
// These ids overlap the connection attributes with other meanings: 12349 is DSQL_ATTR_CON_CACHE_SZ
// here but DSQL_ATTR_SERVER_CODE in CON_ATTR_ROWS. The two tables can't be merged, and a trace row
// has to name the getter that fits its handle.
constexpr const char* ENV_ATTR_FALLBACK = "NOT IMP";
// obj_desc_attr_id
constexpr trc_name OBJ_DESC_ATTR_ID_ROWS[] = {
    {1, "DSQL_ATTR_OBJ_TYPE"},
    {2, "DSQL_ATTR_OBJ_PREC"},
    {3, "DSQL_ATTR_OBJ_SCALE"},
    {4, "DSQL_ATTR_OBJ_DESC"},
    {5, "DSQL_ATTR_OBJ_FIELD_COUNT"},
    {6, "DSQL_ATTR_OBJ_NAME"},
    {7, "DSQL_ATTR_OBJ_SCHAME"},
    {8, "DSQL_ATTR_OBJ_KEY_TYPE"},
    {9, "DSQL_ATTR_OBJ_CLNT_TYPE"},
};
// Covers ids outside 1 to 9. Descriptor attributes and object attributes both number from 1, so id
// 1 is DSQL_ATTR_OBJ_TYPE here and DSQL_ATTR_OBJ_VAL_COUNT in the next table.
constexpr const char* OBJ_DESC_ATTR_ID_FALLBACK = "NOT IMP";
// obj_attr_id
constexpr trc_name OBJ_ATTR_ID_ROWS[] = {
    {1, "DSQL_ATTR_OBJ_VAL_COUNT"},
};
// With a single row in the table, any id other than 1 ends here.
constexpr const char* OBJ_ATTR_ID_FALLBACK = "NOT IMP";
// diag_id
constexpr trc_name DIAG_ID_ROWS[] = {
    {1, "DSQL_DIAG_NUMBER"},
    {2, "DSQL_DIAG_DYNAMIC_FUNCTION_CODE"},
    {3, "DSQL_DIAG_ROW_COUNT"},
    {4, "DSQL_DIAG_PRINT_INFO"},
    {5, "DSQL_DIAG_EXPLAIN"},
    {6, "DSQL_DIAG_ROWID"},
    {7, "DSQL_DIAG_EXECID"},
    {8, "DSQL_DIAG_SERVER_STAT"},
    {101, "DSQL_DIAG_COLUMN_NUMBER"},
    {102, "DSQL_DIAG_MESSAGE_TEXT"},
    {103, "DSQL_DIAG_ERROR_CODE"},
    {104, "DSQL_DIAG_ROW_NUMBER"},
};
// The ids form two groups, 1 to 8 and 101 to 104; a value between them, such as 9 or 100, gets
// this text.
constexpr const char* DIAG_ID_FALLBACK = "NOT IMP";
// param_type
constexpr trc_name PARAM_TYPE_ROWS[] = {
    {1, "DSQL_PARAM_INPUT"},
    {2, "DSQL_PARAM_INPUT_OUTPUT"},
    {4, "DSQL_PARAM_OUTPUT"},
    {8, "DSQL_PARAM_INPUT_OUTPUT_STREAM"},
    {16, "DSQL_PARAM_OUTPUT_STREAM"},
};
// The ids are powers of two but are matched as whole values, not as bit sets: 3, which is 1 | 2,
// finds no row and prints this text instead of two names.
constexpr const char* PARAM_TYPE_FALLBACK = "UNKNOWN";
// bulk_op
constexpr trc_name BULK_OP_ROWS[] = {
    {4, "DSQL_ADD"},
    {5, "DSQL_UPDATE_BY_BOOKMARK"},
    {6, "DSQL_DELETE_BY_BOOKMARK"},
    {7, "DSQL_FETCH_BY_BOOKMARK"},
};
// The ids start at 4, so 0 to 3 get this text, although the same numbers name operations in
// SETPOS_OP_ROWS. Only 4 has the same name, DSQL_ADD, in both tables.
constexpr const char* BULK_OP_FALLBACK = "UKNOWN";
// fetch_type
constexpr trc_name FETCH_TYPE_ROWS[] = {
    {1, "DSQL_FETCH_NEXT"},
    {2, "DSQL_FETCH_FIRST"},
    {3, "DSQL_FETCH_LAST"},
    {4, "DSQL_FETCH_PRIOR"},
    {5, "DSQL_FETCH_ABSOLUTE"},
    {6, "DSQL_FETCH_RELATIVE"},
    {7, "DSQL_FETCH_BY_BOOKMARK"},
    {8, "DSQL_FETCH_BOOKMARK"},
};
// Ids 1 to 8 are all named, and 0 is not. DSQL_FETCH_BY_BOOKMARK is 7 here and in BULK_OP_ROWS,
// but the other ids the two tables share have different names.
constexpr const char* FETCH_TYPE_FALLBACK = "UKNOWN";
// setpos_op
constexpr trc_name SETPOS_OP_ROWS[] = {
    {0, "DSQL_POSITION"},
    {1, "DSQL_REFRESH"},
    {2, "DSQL_UPDATE"},
    {3, "DSQL_DELETE"},
    {4, "DSQL_ADD"},
};
// Id 0 is named (DSQL_POSITION), so the first value without a name is 5.
constexpr const char* SETPOS_OP_FALLBACK = "UKNOWN";
// setpos_locktype
constexpr trc_name SETPOS_LOCKTYPE_ROWS[] = {
    {0, "DSQL_LOCK_NO_CHANGE"},
    {1, "DSQL_LOCK_EXCLUSIVE"},
    {2, "DSQL_LOCK_UNLOCK"},
};
// Reached by values outside 0 to 2; 0 is the named DSQL_LOCK_NO_CHANGE.
constexpr const char* SETPOS_LOCKTYPE_FALLBACK = "UKNOWN";
// c_type
constexpr trc_name C_TYPE_ROWS[] = {
    {0, "DSQL_C_NCHAR"},
    {1, "DSQL_C_SSHORT"},
    {2, "DSQL_C_USHORT"},
    {3, "DSQL_C_SLONG"},
    {4, "DSQL_C_ULONG"},
    {5, "DSQL_C_FLOAT"},
    {6, "DSQL_C_DOUBLE"},
    {7, "DSQL_C_BIT"},
    {8, "DSQL_C_STINYINT"},
    {9, "DSQL_C_UTINYINT"},
    {10, "DSQL_C_SBIGINT"},
    {11, "DSQL_C_UBIGINT"},
    {12, "DSQL_C_BINARY"},
    {13, "DSQL_C_DATE"},
    {14, "DSQL_C_TIME"},
    {15, "DSQL_C_TIMESTAMP"},
    {16, "DSQL_C_NUMERIC"},
    {17, "DSQL_C_INTERVAL_YEAR"},
    {18, "DSQL_C_INTERVAL_MONTH"},
    {19, "DSQL_C_INTERVAL_DAY"},
    {20, "DSQL_C_INTERVAL_HOUR"},
    {21, "DSQL_C_INTERVAL_MINUTE"},
    {22, "DSQL_C_INTERVAL_SECOND"},
    {23, "DSQL_C_INTERVAL_YEAR_TO_MONTH"},
    {24, "DSQL_C_INTERVAL_DAY_TO_HOUR"},
    {25, "DSQL_C_INTERVAL_DAY_TO_MINUTE"},
    {26, "DSQL_C_INTERVAL_DAY_TO_SECOND"},
    {27, "DSQL_C_INTERVAL_HOUR_TO_MINUTE"},
    {28, "DSQL_C_INTERVAL_HOUR_TO_SECOND"},
    {29, "DSQL_C_INTERVAL_MINUTE_TO_SECOND"},
    {30, "DSQL_C_DEFAULT"},
    {31, "DSQL_C_CLASS"},
    {32, "DSQL_C_RECORD"},
    {33, "DSQL_C_ARRAY"},
    {34, "DSQL_C_SARRAY"},
    {999, "DSQL_C_LOB_HANDLE"},
    {1000, "DSQL_C_RSET"},
    {1001, "DSQL_C_WCHAR"},
    {1002, "DSQL_C_BFILE"},
    {1003, "DSQL_C_CHAR"},
};
// Named ids are 0 to 34 and 999 to 1003. A value between the groups, such as 35, gets this text,
// while 0 is the real type DSQL_C_NCHAR.
constexpr const char* C_TYPE_FALLBACK = "NOT IMP";
// d_type
constexpr trc_name D_TYPE_ROWS[] = {
    {1, "DSQL_CHAR"},
    {2, "DSQL_VARCHAR"},
    {3, "DSQL_BIT"},
    {5, "DSQL_TINYINT"},
    {6, "DSQL_SMALLINT"},
    {7, "DSQL_INT"},
    {8, "DSQL_BIGINT"},
    {9, "DSQL_DEC"},
    {10, "DSQL_FLOAT"},
    {11, "DSQL_DOUBLE"},
    {12, "DSQL_BLOB"},
    {13, "DSQL_BOOLEAN"},
    {14, "DSQL_DATE"},
    {15, "DSQL_TIME"},
    {16, "DSQL_TIMESTAMP"},
    {17, "DSQL_BINARY"},
    {18, "DSQL_VARBINARY"},
    {19, "DSQL_CLOB"},
    {22, "DSQL_TIME_TZ"},
    {23, "DSQL_TIMESTAMP_TZ"},
    {24, "DSQL_CLASS"},
    {25, "DSQL_RECORD"},
    {26, "DSQL_ARRAY"},
    {27, "DSQL_SARRAY"},
    {28, "DSQL_ROWID"},
    {100, "DSQL_INTERVAL_YEAR"},
    {101, "DSQL_INTERVAL_MONTH"},
    {102, "DSQL_INTERVAL_DAY"},
    {103, "DSQL_INTERVAL_HOUR"},
    {104, "DSQL_INTERVAL_MINUTE"},
    {105, "DSQL_INTERVAL_SECOND"},
    {106, "DSQL_INTERVAL_YEAR_TO_MONTH"},
    {107, "DSQL_INTERVAL_DAY_TO_HOUR"},
    {108, "DSQL_INTERVAL_DAY_TO_MINUTE"},
    {109, "DSQL_INTERVAL_DAY_TO_SECOND"},
    {110, "DSQL_INTERVAL_HOUR_TO_MINUTE"},
    {111, "DSQL_INTERVAL_HOUR_TO_SECOND"},
    {112, "DSQL_INTERVAL_MINUTE_TO_SECOND"},
    {119, "DSQL_RSET"},
    {1000, "DSQL_BFILE"},
};
// SQL types number independently of the C types above: 12 is DSQL_BLOB here and DSQL_C_BINARY
// there, so a row that picks the wrong getter still prints a plausible name. The gaps, such as 4,
// 20, 21 and 113 to 118, give this text, and so does 0.
constexpr const char* D_TYPE_FALLBACK = "NOT IMP";
// desc_field_id
constexpr trc_name DESC_FIELD_ID_ROWS[] = {
    {2, "DSQL_DESC_CONCISE_TYPE"},
    {6, "DSQL_DESC_DISPLAY_SIZE"},
    {8, "DSQL_DESC_UNSIGNED"},
    {9, "DSQL_DESC_FIXED_PREC_SCALE"},
    {10, "DSQL_DESC_UPDATABLE"},
    {11, "DSQL_DESC_AUTO_UNIQUE_VALUE"},
    {12, "DSQL_DESC_CASE_SENSITIVE"},
    {13, "DSQL_DESC_SEARCHABLE"},
    {14, "DSQL_DESC_TYPE_NAME"},
    {15, "DSQL_DESC_TABLE_NAME"},
    {16, "DSQL_DESC_SCHEMA_NAME"},
    {17, "DSQL_DESC_CATALOG_NAME"},
    {18, "DSQL_DESC_LABEL"},
    {20, "DSQL_DESC_ARRAY_SIZE"},
    {21, "DSQL_DESC_ARRAY_STATUS_PTR"},
    {22, "DSQL_DESC_BASE_COLUMN_NAME"},
    {23, "DSQL_DESC_BASE_TABLE_NAME"},
    {24, "DSQL_DESC_BIND_OFFSET_PTR"},
    {25, "DSQL_DESC_BIND_TYPE"},
    {26, "DSQL_DESC_DATETIME_INTERVAL_PRECISION"},
    {27, "DSQL_DESC_LITERAL_PREFIX"},
    {28, "DSQL_DESC_LITERAL_SUFFIX"},
    {29, "DSQL_DESC_LOCAL_TYPE_NAME"},
    {32, "DSQL_DESC_NUM_PREC_RADIX"},
    {33, "DSQL_DESC_PARAMETER_TYPE"},
    {34, "DSQL_DESC_ROWS_PROCESSED_PTR"},
    {35, "DSQL_DESC_ROWVER"},
    {1000, "DSQL_DESC_DATETIME_FORMAT"},
    {1001, "DSQL_DESC_COUNT"},
    {1002, "DSQL_DESC_TYPE"},
    {1003, "DSQL_DESC_LENGTH"},
    {1004, "DSQL_DESC_OCTET_LENGTH_PTR"},
    {1005, "DSQL_DESC_PRECISION"},
    {1006, "DSQL_DESC_SCALE"},
    {1007, "DSQL_DESC_DATETIME_INTERVAL_CODE"},
    {1008, "DSQL_DESC_NULLABLE"},
    {1009, "DSQL_DESC_INDICATOR_PTR"},
    {1010, "DSQL_DESC_DATA_PTR"},
    {1011, "DSQL_DESC_NAME"},
    {1012, "DSQL_DESC_UNNAMED"},
    {1013, "DSQL_DESC_OCTET_LENGTH"},
    {1099, "DSQL_DESC_ALLOC_TYPE"},
    {10001, "DSQL_DESC_OBJ_DESCRIPTOR"},
    {10002, "DSQL_DESC_CHARSET"},
    {10003, "DSQL_DESC_BIND_PARAMETER_TYPE"},
    {10004, "DSQL_DESC_IND_BIND_TYPE"},
    {10005, "DSQL_DESC_OBJ_CLASSID"},
    {10006, "DSQL_DESC_FENC"},
    {10007, "DSQL_DESC_PARAM_AFFECT_ROWS_PTR"},
    {10008, "DSQL_DESC_CHAR_FLAG"},
    {10009, "DSQL_DESC_CHAR_SIZE"},
    {10011, "DSQL_DESC_PARAM_ROWS_IS_NULL_PTR"},
    {30001, "DSQL_DESC_OBJ_DESCRIPTOR2"},
};
// Used by `dpi_trc_get_desc_field_id` alone. The column attribute lookup searches the same rows
// but ends in COL_ATTR_EXTRA_FALLBACK, so changing this text leaves that call's output as it was.
constexpr const char* DESC_FIELD_ID_FALLBACK = "NOT IMP";
// cmd
constexpr trc_name CMD_ROWS[] = {
    {1, "CMD_LOGIN"},
    {2, "CMD_LOGOUT"},
    {3, "CMD_STMT_ALLOCATE"},
    {4, "CMD_STMT_FREE"},
    {5, "CMD_PREPARE"},
    {6, "CMD_EXECUTE"},
    {7, "CMD_FETCH"},
    {8, "CMD_COMMIT"},
    {9, "CMD_ROLLBACK"},
    {11, "CMD_CANCLE"},
    {12, "CMD_POSITION"},
    {13, "CMD_EXECUTE2"},
    {14, "CMD_PUT_DATA"},
    {15, "CMD_GET_DATA"},
    {17, "CMD_CLOSE_STMT"},
    {19, "CMD_CURSOR_PREPARE"},
    {20, "CMD_CURSOR_EXECUTE"},
    {21, "CMD_EXPLAIN"},
    {23, "CMD_CHECK_TAB_FAST_INS"},
    {24, "CMD_GET_DATA_ARR"},
    {26, "CMD_PUT_DATA2"},
    {27, "CMD_CURSOR_SET_NAME"},
    {28, "CMD_GET_ROW_NUM"},
    {29, "CMD_GET_LOB_LEN"},
    {30, "CMD_SET_LOB_DATA"},
    {31, "CMD_LOB_TRUNCATE"},
    {32, "CMD_GET_LOB_DATA"},
    {44, "CMD_MORE_RESULT"},
    {45, "CMD_EXEC_RETURN_AUTO_VALUE"},
    {47, "CMD_BCP_SET"},
    {48, "CMD_BCP_INSERT"},
    {49, "CMD_BCP_CLR"},
    {53, "CMD_FLDR_GET_TABLE_INFO"},
    {56, "CMD_FLDR_CLR"},
    {92, "CMD_PRE_COMMIT"},
    {111, "CMD_FLDR_SET2"},
    {112, "CMD_FLDR_GET_TABLE_MPP_INFO"},
    {114, "CMD_MPP_EP_INFO_GET"},
    {115, "CMD_DCP_SET_CONN_ATTR"},
    {116, "CMD_DCP_GET_SVR_ATTR"},
    {118, "CMD_FLDR_SET_HUGE_SUB"},
    {119, "CMD_FLDR_INS_HUGE_SUB"},
    {122, "CMD_FLDR_GET_INDEX_INFO"},
    {123, "CMD_FLDR_RESET_INDEX_INFO"},
    {130, "CMD_SET_SUBSCRIBE_LOG"},
    {131, "CMD_CLEAR_SUBSCRIBE"},
    {132, "CMD_GET_SUBSCRIBE_ORDERLY"},
    {133, "CMD_GET_SUBSCRIBE_SINGLELY"},
    {200, "CMD_STARTUP"},
};
// The ids have many gaps: 10, 16, 18, 22 and 25, for example, have no row and print this text.
constexpr const char* CMD_FALLBACK = "UNKNOWN";
// col_attr_id: the descriptor field table and these
// col_attr_extra
constexpr trc_name COL_ATTR_EXTRA_ROWS[] = {
    {3, "DSQL_COLUMN_LENGTH"},
    {4, "DSQL_COLUMN_PRECISION"},
    {5, "DSQL_COLUMN_SCALE"},
};
// Returned only when the three rows above and the descriptor field rows have both missed. Ids 3, 4
// and 5 have no row in DESC_FIELD_ID_ROWS, so 3 prints DSQL_COLUMN_LENGTH as a column attribute
// but "NOT IMP" as a descriptor field.
constexpr const char* COL_ATTR_EXTRA_FALLBACK = "NOT IMP";
// con_attr
constexpr trc_name CON_ATTR_ROWS[] = {
    {101, "DSQL_ATTR_ACCESS_MODE"},
    {102, "DSQL_ATTR_AUTOCOMMIT"},
    {103, "DSQL_ATTR_LOGIN_TIMEOUT"},
    {104, "DSQL_ATTR_TRACE"},
    {105, "DSQL_ATTR_TRACEFILE"},
    {108, "DSQL_ATTR_TXN_ISOLATION"},
    {109, "DSQL_ATTR_CURRENT_CATALOG"},
    {112, "DSQL_ATTR_PACKET_SIZE"},
    {113, "DSQL_ATTR_CONNECTION_TIMEOUT"},
    {1209, "DSQL_ATTR_CONNECTION_DEAD"},
    {10001, "DSQL_ATTR_AUTO_IPD"},
    {12345, "DSQL_ATTR_LOCAL_CODE"},
    {12346, "DSQL_ATTR_LANG_ID"},
    {12349, "DSQL_ATTR_SERVER_CODE"},
    {12350, "DSQL_ATTR_LOGIN_PORT"},
    {12351, "DSQL_ATTR_STR_CASE_SENSITIVE"},
    {12352, "DSQL_ATTR_LOGIN_USER"},
    {12353, "DSQL_ATTR_MAX_ROW_SIZE"},
    {12354, "DSQL_ATTR_CURRENT_SCHEMA"},
    {12355, "DSQL_ATTR_INSTANCE_NAME"},
    {12356, "DSQL_ATTR_LOGIN_SERVER"},
    {12357, "DSQL_ATTR_APP_NAME"},
    {12358, "DSQL_ATTR_COMPRESS_MSG"},
    {12359, "DSQL_ATTR_USE_STMT_POOL"},
    {12360, "DSQL_ATTR_SERVER_MODE"},
    {12400, "DSQL_ATTR_SERVER_VERSION"},
    {12401, "DSQL_ATTR_SSL_PATH"},
    {12402, "DSQL_ATTR_SSL_PWD"},
    {12403, "DSQL_ATTR_MPP_LOGIN"},
    {12404, "DSQL_ATTR_TRX_STATE"},
    {12405, "DSQL_ATTR_UKEY_NAME"},
    {12406, "DSQL_ATTR_UKEY_PIN"},
    {12407, "DSQL_ATTR_CLIENT_VERSION"},
    {12408, "DSQL_ATTR_RWSEPARATE"},
    {12409, "DSQL_ATTR_RWSEPARATE_PERCENT"},
    {12410, "DSQL_ATTR_CURSOR_ROLLBACK_BEHAVIOR"},
    {12411, "DSQL_ATTR_UDP_FLAG"},
    {12412, "DSQL_ATTR_OSAUTH_TYPE"},
    {12413, "DSQL_ATTR_INET_TYPE"},
    {12414, "DSQL_ATTR_DDL_AUTOCOMMIT"},
    {12415, "DSQL_ATTR_LOGIN_CERTIFICATE"},
    {12416, "DSQL_ATTR_LAST_LOGIN_IP"},
    {12417, "DSQL_ATTR_LAST_LOGIN_DT"},
    {12418, "DSQL_ATTR_FAILED_LOGIN_ATTEMPT"},
    {12419, "DSQL_ATTR_PASSWORD_GRACE_TIME"},
    {12420, "DSQL_ATTR_PASSWORD_LIFE_REMAINING"},
    {12422, "DSQL_ATTR_SPACE_TRUNC"},
    {12423, "DSQL_ATTR_ORA_DATE_FMT"},
    {12424, "DSQL_ATTR_COMPATIBLE_MODE"},
    {12425, "DSQL_ATTR_TCNAME_LOWER"},
    {12426, "DSQL_ATTR_SHAKE_CRYPTO"},
    {12427, "DSQL_ATTR_QUOTE_REPLACE"},
    {12428, "DSQL_ATTR_FE_MODE"},
    {12432, "DSQL_ATTR_COMPATIBLE_MODE_INI"},
    {12433, "DSQL_ATTR_DEC_WITH_ZERO"},
    {13457, "DSQL_ATTR_CATALOG_PRIV_MODE"},
};
// Gaps inside the numbered runs, such as 12421 and 12429 to 12431, give this text. An id has a
// meaning only within its own table: 10001 is DSQL_ATTR_AUTO_IPD here and DSQL_DESC_OBJ_DESCRIPTOR
// among the descriptor fields.
constexpr const char* CON_ATTR_FALLBACK = "NOT IMP";
// stmt_attr
constexpr trc_name STMT_ATTR_ROWS[] = {
    {0, "DSQL_ATTR_QUERY_TIMEOUT"},
    {1, "DSQL_ATTR_MAX_ROWS"},
    {2, "DSQL_ATTR_NOSCAN"},
    {3, "DSQL_ATTR_MAX_LENGTH"},
    {4, "DSQL_ATTR_ASYNC_ENABLE"},
    {5, "DSQL_ATTR_ROW_BIND_TYPE"},
    {6, "DSQL_ATTR_CURSOR_TYPE"},
    {7, "DSQL_ATTR_CONCURRENCY"},
    {8, "DSQL_ATTR_KEYSET_SIZE"},
    {9, "DSQL_ATTR_ROWSET_SIZE"},
    {10, "DSQL_ATTR_SIMULATE_CURSOR"},
    {11, "DSQL_ATTR_RETRIEVE_DATA"},
    {12, "DSQL_ATTR_USE_BOOKMARKS"},
    {14, "DSQL_ATTR_ROW_NUMBER"},
    {15, "DSQL_ATTR_ENABLE_AUTO_IPD"},
    {16, "DSQL_ATTR_FETCH_BOOKMARK_PTR"},
    {17, "DSQL_ATTR_PARAM_BIND_OFFSET_PTR"},
    {18, "DSQL_ATTR_PARAM_BIND_TYPE"},
    {19, "DSQL_ATTR_PARAM_OPERATION_PTR"},
    {20, "DSQL_ATTR_PARAM_STATUS_PTR"},
    {21, "DSQL_ATTR_PARAMS_PROCESSED_PTR"},
    {22, "DSQL_ATTR_PARAMSET_SIZE"},
    {23, "DSQL_ATTR_ROW_BIND_OFFSET_PTR"},
    {24, "DSQL_ATTR_ROW_OPERATION_PTR"},
    {25, "DSQL_ATTR_ROW_STATUS_PTR"},
    {26, "DSQL_ATTR_ROWS_FETCHED_PTR"},
    {27, "DSQL_ATTR_ROW_ARRAY_SIZE"},
    {10010, "DSQL_ATTR_APP_ROW_DESC"},
    {10011, "DSQL_ATTR_APP_PARAM_DESC"},
    {10012, "DSQL_ATTR_IMP_ROW_DESC"},
    {10013, "DSQL_ATTR_IMP_PARAM_DESC"},
    {10014, "DSQL_ATTR_METADATA_ID"},
    {12427, "DSQL_ATTR_QUOTE_REPLACE"},
    {20000, "DSQL_ATTR_SQL_CHARSET"},
    {20001, "DSQL_ATTR_IGN_BP_ERR"},
    {20002, "DSQL_ATTR_BP_MAX_ERRS"},
    {20003, "DSQL_ATTR_ROW_IND_BIND_TYPE"},
    {20004, "DSQL_ATTR_PARAM_IND_BIND_TYPE"},
    {20005, "DSQL_ATTR_FETCH_PACKAGE_SIZE"},
    {20006, "DSQL_ATTR_PARAM_AFFECT_ROWS_PTR"},
};
// Id 0 is the named DSQL_ATTR_QUERY_TIMEOUT, and 13 is a gap that gives this text.
// DSQL_ATTR_QUOTE_REPLACE has the number 12427 here and among the connection attributes, so a
// change to one row may need the same change in the other.
constexpr const char* STMT_ATTR_FALLBACK = "NOT IMP";

// Linear search shared by the getters below. Taking the table by reference lets N be deduced from
// the array, so a new row needs no count updated elsewhere; a plain pointer would lose the length.
// The code must arrive already narrowed, since the comparison uses all 32 bits.
template <size_t N>
const char* look(const trc_name (&rows)[N], i32 code, const char* fallback) {
  // Rows need not be sorted. If two rows had the same code, the earlier one would win and the
  // later one would never be printed.
  for (const trc_name& r : rows)
    if (r.code == code) return r.name;
  // Passed back unexamined, so a caller may give nullptr to tell a miss from a hit.
  return fallback;
}

// The 16-bit views of a code: signed for most tables, unsigned for the
// column attributes.
i32 s16(i32 code) { return static_cast<i16>(code); }
// Keeps the low 16 bits as 0 to 65535: -1 becomes 65535 and 65539 becomes 3. `s16` keeps the same
// bits but reads 65535 as -1.
i32 u16v(i32 code) { return static_cast<u16>(code); }

}  // namespace

// This and the other getters have the signature of `dpi_trc_names_fn`, so a TRC_NAMED argument can
// point straight at one. The upper 16 bits of the code are dropped before the search: 65537
// becomes 1 and yields DSQL_HANDLE_ENV.
const char* dpi_trc_get_hndl_type(i32 code) { return look(HNDL_TYPE_ROWS, s16(code), HNDL_TYPE_FALLBACK); }
// Narrowing can also produce the valid id 0: 65536 gives DSQL_COMMIT, not the fallback.
const char* dpi_trc_get_type(i32 code) { return look(TYPE_ROWS, s16(code), TYPE_FALLBACK); }
const char* dpi_trc_get_identifiertype_type(i32 code) {
  // A code such as 65538 narrows to 2 and prints DSQL_ROWVER.
  return look(IDENTIFIERTYPE_TYPE_ROWS, s16(code), IDENTIFIERTYPE_TYPE_FALLBACK);
}
// The largest id is 200, far inside the signed 16-bit range, so narrowing leaves each row
// reachable.
const char* dpi_trc_get_cmd(i32 code) { return look(CMD_ROWS, s16(code), CMD_FALLBACK); }
// Environment, connection and statement attributes are compared with all 32 bits, unlike the other
// getters. 77881, which is 12345 + 65536, gives "NOT IMP" here, where a narrowed code would have
// matched DSQL_ATTR_LOCAL_CODE.
const char* dpi_trc_get_env_attr(i32 code) { return look(ENV_ATTR_ROWS, code, ENV_ATTR_FALLBACK); }
// Unnarrowed, so this table could hold ids above 32767 without a change to the lookup.
const char* dpi_trc_get_con_attr(i32 code) { return look(CON_ATTR_ROWS, code, CON_ATTR_FALLBACK); }
// A negative code is compared as it stands and, with no negative ids in the table, ends in the
// fallback.
const char* dpi_trc_get_stmt_attr(i32 code) { return look(STMT_ATTR_ROWS, code, STMT_ATTR_FALLBACK); }
const char* dpi_trc_get_obj_desc_attr_id(i32 code) {
  return look(OBJ_DESC_ATTR_ID_ROWS, s16(code), OBJ_DESC_ATTR_ID_FALLBACK);
}
const char* dpi_trc_get_obj_attr_id(i32 code) { return look(OBJ_ATTR_ID_ROWS, s16(code), OBJ_ATTR_ID_FALLBACK); }
const char* dpi_trc_get_diag_id(i32 code) { return look(DIAG_ID_ROWS, s16(code), DIAG_ID_FALLBACK); }
// The largest id, 30001, still fits a signed 16-bit value. A new row above 32767 would be
// unreachable through `s16`, though the column attribute getter, which reads the same table, could
// find it.
const char* dpi_trc_get_desc_field_id(i32 code) { return look(DESC_FIELD_ID_ROWS, s16(code), DESC_FIELD_ID_FALLBACK); }
const char* dpi_trc_get_param_type(i32 code) { return look(PARAM_TYPE_ROWS, s16(code), PARAM_TYPE_FALLBACK); }
const char* dpi_trc_get_c_type(i32 code) { return look(C_TYPE_ROWS, s16(code), C_TYPE_FALLBACK); }
// 66536 narrows to 1000 and prints DSQL_BFILE, so the name describes the low 16 bits of the
// argument, not its full value.
const char* dpi_trc_get_d_type(i32 code) { return look(D_TYPE_ROWS, s16(code), D_TYPE_FALLBACK); }
// Searches two tables in turn, the three column-only ids and then the descriptor fields, so that
// the long descriptor list is kept once. For example 4 is found in the first as
// DSQL_COLUMN_PRECISION, 1005 in the second as DSQL_DESC_PRECISION, and 7 in neither, giving "NOT
// IMP".
const char* dpi_trc_get_col_attr_id(i32 code) {
  // Ids in both tables are below 32768, so the signed view would find the same rows today; the
  // unsigned one matters for a row numbered 32768 to 65535.
  const i32 c = u16v(code);
  // The null fallback marks a miss; a text here would be returned at once and the descriptor rows
  // would never be searched.
  const char* n = look(COL_ATTR_EXTRA_ROWS, c, nullptr);
  // The extra rows take precedence: an id added to both tables would print its column name here
  // and its descriptor name in `dpi_trc_get_desc_field_id`.
  return n != nullptr ? n : look(DESC_FIELD_ID_ROWS, c, COL_ATTR_EXTRA_FALLBACK);
}
// Bulk operations and set-position operations have separate getters because their numbers collide:
// 5 is DSQL_UPDATE_BY_BOOKMARK here and has no name in `dpi_trc_get_setpos_op`.
const char* dpi_trc_get_bulk_op(i32 code) { return look(BULK_OP_ROWS, s16(code), BULK_OP_FALLBACK); }
const char* dpi_trc_get_fetch_type(i32 code) { return look(FETCH_TYPE_ROWS, s16(code), FETCH_TYPE_FALLBACK); }
const char* dpi_trc_get_setpos_op(i32 code) { return look(SETPOS_OP_ROWS, s16(code), SETPOS_OP_FALLBACK); }
const char* dpi_trc_get_setpos_locktype(i32 code) {
  // 65536 narrows to 0 and prints DSQL_LOCK_NO_CHANGE, while -1 stays -1 and gets the fallback.
  return look(SETPOS_LOCKTYPE_ROWS, s16(code), SETPOS_LOCKTYPE_FALLBACK);
}
