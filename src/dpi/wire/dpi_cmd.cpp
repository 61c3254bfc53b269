// The command table: trace names and the reply check of every request code,
// and the registry of the command files' own reply validators.
#include "dpi/wire/dpi_cmd.h"

namespace {

struct cmd_row {
  u16 code;
  dpi_cmd_check check;
  const char* name;  // NULL: no trace name
};

constexpr dpi_cmd_check R = DPI_CHECK_REFUSED, N = DPI_CHECK_NONE, S = DPI_CHECK_SIMPLE, O = DPI_CHECK_OWN,
                        H = DPI_CHECK_HEADER;

// Sorted by code.  H: the replies that are the header alone, those parsed
// for their return code only (statement allocation, whose id and flag
// travel in the header; COMMIT, ROLLBACK, closing a cursor, PUT_DATA, the
// cursor name, the isolation, pre-execute, LOB-clearing, subscription and
// code-only bulk-loader requests).  S: the replies whose body the caller
// takes as it comes (the password change's enciphered block, the bulk
// loader's whole bodies, log data, database-link messages).
const cmd_row CMD_ROWS[] = {
    {1, O, "CMD_LOGIN"},
    {2, R, "CMD_LOGOUT"},
    {3, H, "CMD_STMT_ALLOCATE"},
    {4, N, "CMD_STMT_FREE"},
    {5, O, "CMD_PREPARE"},
    {6, O, "CMD_EXECUTE"},
    {7, O, "CMD_FETCH"},
    {8, H, "CMD_COMMIT"},
    {9, H, "CMD_ROLLBACK"},
    {11, R, "CMD_CANCLE"},
    {12, R, "CMD_POSITION"},
    {13, O, "CMD_EXECUTE2"},
    {14, H, "CMD_PUT_DATA"},
    {15, O, "CMD_GET_DATA"},
    {17, H, "CMD_CLOSE_STMT"},
    {19, R, "CMD_CURSOR_PREPARE"},
    {20, R, "CMD_CURSOR_EXECUTE"},
    {21, O, "CMD_EXPLAIN"},
    {23, O, "CMD_CHECK_TAB_FAST_INS"},
    {24, O, "CMD_GET_DATA_ARR"},
    {25, S, nullptr},
    {26, O, "CMD_PUT_DATA2"},
    {27, H, "CMD_CURSOR_SET_NAME"},
    {28, R, "CMD_GET_ROW_NUM"},
    {29, O, "CMD_GET_LOB_LEN"},
    {30, O, "CMD_SET_LOB_DATA"},
    {31, O, "CMD_LOB_TRUNCATE"},
    {32, O, "CMD_GET_LOB_DATA"},
    {44, O, "CMD_MORE_RESULT"},
    {45, O, "CMD_EXEC_RETURN_AUTO_VALUE"},
    {47, N, "CMD_BCP_SET"},
    {48, N, "CMD_BCP_INSERT"},
    {49, N, "CMD_BCP_CLR"},
    {52, H, nullptr},
    {53, O, "CMD_FLDR_GET_TABLE_INFO"},
    {54, N, nullptr},
    {55, H, nullptr},
    {56, S, "CMD_FLDR_CLR"},
    {57, H, nullptr},
    {60, O, nullptr},
    {61, N, nullptr},
    {62, O, nullptr},
    {63, O, nullptr},
    {64, S, nullptr},
    {65, O, nullptr},
    {70, N, nullptr},
    {71, O, nullptr},
    {80, O, nullptr},
    {90, H, nullptr},
    {91, O, nullptr},
    {92, R, "CMD_PRE_COMMIT"},
    {93, O, nullptr},
    {111, H, "CMD_FLDR_SET2"},
    {112, S, "CMD_FLDR_GET_TABLE_MPP_INFO"},
    {113, H, nullptr},
    {114, N, "CMD_MPP_EP_INFO_GET"},
    {115, N, "CMD_DCP_SET_CONN_ATTR"},
    {116, N, "CMD_DCP_GET_SVR_ATTR"},
    {118, H, "CMD_FLDR_SET_HUGE_SUB"},
    {119, N, "CMD_FLDR_INS_HUGE_SUB"},
    {120, O, nullptr},
    {121, S, nullptr},
    {122, S, "CMD_FLDR_GET_INDEX_INFO"},
    {123, N, "CMD_FLDR_RESET_INDEX_INFO"},
    {124, H, nullptr},
    {125, H, nullptr},
    {130, H, "CMD_SET_SUBSCRIBE_LOG"},
    {131, H, "CMD_CLEAR_SUBSCRIBE"},
    {132, S, "CMD_GET_SUBSCRIBE_ORDERLY"},
    {133, S, "CMD_GET_SUBSCRIBE_SINGLELY"},
    {200, O, "CMD_STARTUP"},
    {462, S, nullptr},
    {463, S, nullptr},
};

// The own validators by request code, filled by the command files.
dpi_reply_check_fn g_checks[DPI_CMD_MAX + 1];

const cmd_row* find_row(u32 code) {
  size_t lo = 0, hi = sizeof(CMD_ROWS) / sizeof(CMD_ROWS[0]);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (CMD_ROWS[mid].code == code) return &CMD_ROWS[mid];
    if (CMD_ROWS[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

}  // namespace

const char* dpi_cmd_trace_name(u32 code) {
  const cmd_row* row = find_row(code);
  return row != nullptr && row->name != nullptr ? row->name : "UNKNOWN";
}

dpi_cmd_check dpi_cmd_get_check(u32 code) {
  if (code < 1 || code > DPI_CMD_MAX) return DPI_CHECK_REFUSED;
  const cmd_row* row = find_row(code);
  return row != nullptr ? row->check : DPI_CHECK_REFUSED;
}

bool dpi_cmd_leaves_values(u32 code) {
  switch (code) {
    case DPI_CMD_STMT_ALLOCATE:
    case DPI_CMD_STMT_FREE:
    case DPI_CMD_FETCH:
    case DPI_CMD_COMMIT:
    case DPI_CMD_GET_DATA:
    case DPI_CMD_CLOSE_STMT:
    case DPI_CMD_GET_DATA_ARR:
    case DPI_CMD_CURSOR_SET_NAME:
    case DPI_CMD_GET_LOB_LEN:
    case DPI_CMD_GET_LOB_DATA:
    case DPI_CMD_PROBE:
      return true;
    default:
      return false;
  }
}

bool dpi_cmd_runs_statement(u32 code) {
  switch (code) {
    case DPI_CMD_PREPARE:
    case DPI_CMD_EXECUTE:
    case DPI_CMD_EXECUTE2:
    case DPI_CMD_EXEC_RETURN_AUTO_VALUE:
    case DPI_CMD_PREPARE_OPT_EXEC:
    case DPI_CMD_EXEC_DIR2:
      return true;
    default:
      return false;
  }
}

void dpi_cmd_set_reply_check(u32 code, dpi_reply_check_fn fn) {
  if (code < 1 || code > DPI_CMD_MAX) return;
  __atomic_store_n(&g_checks[code], fn, __ATOMIC_RELEASE);
}

dpi_reply_check_fn dpi_cmd_reply_check(u32 code) {
  if (code < 1 || code > DPI_CMD_MAX) return nullptr;
  return __atomic_load_n(&g_checks[code], __ATOMIC_ACQUIRE);
}
