// The trace log's message catalogue: eight modules, 53 numbered messages
// (id = module * 1000 + row), each with its level and printf format, and
// the level names written in every line.  Formats of a module keep the
// argument shapes its callers pass.
#include "qz/tlog.h"

extern "C" {

// Constant tables that turn a numeric message id into its level and format string. The lookup at
// the end splits an id into a module and a row, finds the module's entry in the directory table,
// and indexes straight into that module's message array without comparing the stored id. Position
// therefore carries the meaning: a row moved or inserted out of order makes ids return the wrong
// text. Everything is constant, so lookups need no lock and no setup.
const char* const global_tlog_level_desc[5] = {"[DBG]", "[INF]", "[WARN]", "[ERR]", "[FATL]"};

const tlog_trcinfo g_tlog_comm_info_arr[2] = {
    {0, TLOG_LEVEL_INF, "QZ Database Server x64 %s %s startup... "},
    {1, TLOG_LEVEL_INF, "server shutdown!"},
};

// The send and receive failures (1004, 1005) have the same level as ordinary connects, so a filter
// on level can't separate them.
const tlog_trcinfo g_tlog_dpc_enet_info_arr[9] = {
    {1000, TLOG_LEVEL_INF, "[ENET] node %d connected to node %d."},
    {1001, TLOG_LEVEL_INF, "[ENET] node %d disconnected from node %d, reason [%s]."},
    {1002, TLOG_LEVEL_INF, "[ENET] listener started on port %d."},
    {1003, TLOG_LEVEL_INF, "[ENET] listener stopped."},
    {1004, TLOG_LEVEL_INF, "[ENET] send to node %d failed, code [%d]."},
    {1005, TLOG_LEVEL_INF, "[ENET] receive from node %d failed, code [%d]."},
    {1006, TLOG_LEVEL_INF, "[ENET] channel %d to node %d reset."},
    {1007, TLOG_LEVEL_INF, "[ENET] heartbeat of node %d lost after %d ms."},
    {1008, TLOG_LEVEL_INF, "[ENET] node %d rejoined, epoch %lld."},
};

// Transaction ids are printed with %lld and need a 64-bit argument; 2015 is the exception,
// starting with a %d count. Failures, doubt, deadlock and recovery are INF, while normal progress,
// lock waits and visibility are DBG.
const tlog_trcinfo g_tlog_dpc_trx_info_arr[16] = {
    {2000, TLOG_LEVEL_DBG, "[TRX] trx %lld begin on node %d."},
    {2001, TLOG_LEVEL_DBG, "[TRX] trx %lld prepare sent to %d node(s)."},
    {2002, TLOG_LEVEL_DBG, "[TRX] trx %lld prepared on node %d."},
    {2003, TLOG_LEVEL_DBG, "[TRX] trx %lld commit sent to %d node(s)."},
    {2004, TLOG_LEVEL_DBG, "[TRX] trx %lld committed on node %d."},
    {2005, TLOG_LEVEL_DBG, "[TRX] trx %lld rollback sent to %d node(s)."},
    {2006, TLOG_LEVEL_DBG, "[TRX] trx %lld rolled back on node %d."},
    {2007, TLOG_LEVEL_INF, "[TRX] trx %lld prepare failed on node %d, code [%d]."},
    {2008, TLOG_LEVEL_INF, "[TRX] trx %lld commit failed on node %d, code [%d]."},
    {2009, TLOG_LEVEL_INF, "[TRX] trx %lld rollback failed on node %d, code [%d]."},
    {2010, TLOG_LEVEL_INF, "[TRX] trx %lld in doubt, coordinator node %d."},
    {2011, TLOG_LEVEL_INF, "[TRX] trx %lld resolved by node %d as [%s]."},
    {2012, TLOG_LEVEL_DBG, "[TRX] trx %lld lock wait on node %d for %d ms."},
    {2013, TLOG_LEVEL_INF, "[TRX] trx %lld deadlock victim on node %d."},
    {2014, TLOG_LEVEL_DBG, "[TRX] trx %lld visible id %lld on node %d."},
    {2015, TLOG_LEVEL_INF, "[TRX] %d in-doubt trx(s) recovered on node %d."},
};

// Every row is DBG, even the failure in 3004, so a log that drops DBG shows nothing of this
// module.
const tlog_trcinfo g_tlog_dpc_tsk_info_arr[13] = {
    {3000, TLOG_LEVEL_DBG, "[TSK] task %lld created on node %d."},
    {3001, TLOG_LEVEL_DBG, "[TSK] task %lld dispatched to node %d."},
    {3002, TLOG_LEVEL_DBG, "[TSK] task %lld started by worker %d."},
    {3003, TLOG_LEVEL_DBG, "[TSK] task %lld finished in %d ms."},
    {3004, TLOG_LEVEL_DBG, "[TSK] task %lld failed, code [%d]."},
    {3005, TLOG_LEVEL_DBG, "[TSK] task %lld cancelled by [%s]."},
    {3006, TLOG_LEVEL_DBG, "[TSK] task %lld waits for %d sub-task(s)."},
    {3007, TLOG_LEVEL_DBG, "[TSK] task %lld sub-task of node %d done."},
    {3008, TLOG_LEVEL_DBG, "[TSK] task %lld retried on node %d, attempt %d."},
    {3009, TLOG_LEVEL_DBG, "[TSK] task %lld sent %lld byte(s) to node %d."},
    {3010, TLOG_LEVEL_DBG, "[TSK] task %lld received %lld byte(s) from node %d."},
    {3011, TLOG_LEVEL_DBG, "[TSK] task queue of node %d holds %d task(s)."},
    {3012, TLOG_LEVEL_DBG, "[TSK] worker %d idle for %d ms."},
};

const tlog_trcinfo g_tlog_svr_mem_info_arr[1] = {
    {4000, TLOG_LEVEL_DBG, "rt_heap_reclaim %d object(s) [%p, %p, %p]."},
};

// The newline inside the format makes one message span several lines of output.
const tlog_trcinfo g_tlog_all_estk_info_arr[1] = {
    {5000, TLOG_LEVEL_ERR, " Error stack:\n %s"},
};

// Widths differ within a row: 6001 takes a 64-bit plan id and then a 32-bit byte count, while 6002
// takes two 64-bit sizes.
const tlog_trcinfo g_tlog_scp_displn_info_arr[8] = {
    {6000, TLOG_LEVEL_INF, "[SCP] scp_clear_pln_cache by %s."},
    {6001, TLOG_LEVEL_INF, "[SCP] plan %lld evicted, %d byte(s) freed."},
    {6002, TLOG_LEVEL_INF, "[SCP] plan cache shrunk from %lld to %lld byte(s)."},
    {6003, TLOG_LEVEL_INF, "[SCP] plan %lld invalidated by [%s]."},
    {6004, TLOG_LEVEL_INF, "[SCP] plan cache of session %d cleared."},
    {6005, TLOG_LEVEL_INF, "[SCP] result cache of plan %lld dropped."},
    {6006, TLOG_LEVEL_INF, "[SCP] %d plan(s) of table %d discarded."},
    {6007, TLOG_LEVEL_INF, "[SCP] plan cache limit set to %lld byte(s)."},
};

const tlog_trcinfo g_tlog_svr_net_info_arr[3] = {
    {7000, TLOG_LEVEL_WARN,
     "ENFILE error! The system limit on the total number of open files has been reached."},
    {7001, TLOG_LEVEL_WARN, "EMFILE error! The per-process limit of open file descriptors has been reached."},
    {7002, TLOG_LEVEL_ERR, "comm_lsnr_accept_sock getsockname failed! error code [%d], err_desc [%s]."},
};

// An entry's index must equal its module number, and its last field must equal the length of the
// array it points to. Adding a message means raising both the array size and this count: too low
// hides the new row, too high lets the lookup read past the end.
const tlog_mdl g_tlog_mdl_arr[TLOG_MDL_COUNT] = {
    {0, TLOG_ANY, TLOG_ANY, g_tlog_comm_info_arr, 2},
    {1, 1, 2, g_tlog_dpc_enet_info_arr, 9},
    {2, 1, 3, g_tlog_dpc_trx_info_arr, 16},
    {3, 1, 1, g_tlog_dpc_tsk_info_arr, 13},
    {4, 0, 0, g_tlog_svr_mem_info_arr, 1},
    {5, TLOG_ANY, 11, g_tlog_all_estk_info_arr, 1},
    {6, 0, 14, g_tlog_scp_displn_info_arr, 8},
    {7, 0, 15, g_tlog_svr_net_info_arr, 3},
};

const tlog_trcinfo* tlog_trcinfo_get(i32 id) {
  // Division truncates toward zero, so -1 would give module 0, row -1, and pass both upper-bound
  // checks below.
  if (id < 0) return nullptr;
  // For example, 7002 gives module 7, row 2, the getsockname message; 7003 gives row 3, which is
  // refused because module 7 has 3 rows.
  i32 m = id / 1000, n = id % 1000;
  // The module test must come first, since it guards the array access in the row test.
  if (m >= TLOG_MDL_COUNT || n >= g_tlog_mdl_arr[m].count) return nullptr;
  // The result points into static storage, so it stays valid and must not be freed.
  return &g_tlog_mdl_arr[m].info[n];
}

}  // extern "C"
