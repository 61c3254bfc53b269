// The services of other layers that the statement commands call, behind
// one table: the row buffer of the cursor, object type trees, the
// batch-package decoder, column encryption of parameter values,
// descriptor views, the request/reply exchange and the cursor handling
// after a transaction ends.  Values are converted by the conversions
// themselves (dpi_val_cnvt.h), not through this table.  Each entry
// starts as a stand-in of this module (what the commands need of it, no
// more) and is replaced by the owning layer's algorithm when it is
// installed; tests install their own to steer a case.
#pragma once

#include "dpi/result/dpi_desc.h"
#include "qz/base.h"

struct dpi_con;
struct dpi_stmt;
struct msgbuf;

// An object type tree as the stand-in unpacker builds it: the node's
// code, precision and scale (scalars), its class kind and the first i32
// of a collection head (class nodes), and its child nodes.
struct dpi_type_node {
  i32 code;
  i32 prec;
  i32 scale;
  i32 class_kind;
  i32 cltn_head0;
  u32 n_children;
  dpi_type_node** children;
};

struct dpi_svc {
  // Stores row-form rows in the cursor from row `first` (0-based): 0 or a
  // negative code.
  i32 (*fill_cursor)(dpi_stmt* stmt, i64 first, i64 rows, const u8* data, u64 len);
  // Writes a type tree into a request; returns its length.
  u32 (*type_pack)(dpi_con* con, msgbuf* buf, const dpi_type_node* node);
  // Builds a type tree from body[*off..len); 70000 with *off moved past
  // it, -70099 for an unsupported scalar, -70101 for a layout fault,
  // -70017 for memory.
  i32 (*type_unpack)(const u8* body, u32 len, u32* off, dpi_type_node** out);
  void (*type_free)(dpi_type_node* node);
  // Batch packages: memory of a cursor's batches (NULL when short), the
  // first package into a new batch (NULL and *err on failure), a further
  // package appended (70000 or a negative code), and freeing a batch.
  void* (*bdta_mem_create)(void);
  void (*bdta_mem_destroy)(void* mem);
  void* (*bdta_unpack)(void* mem, const u8* pkg, u32 len, u32 capacity, i32* err);
  i32 (*bdta_append)(void* mem, void* batch, const u8* pkg, u32 len, u32 capacity);
  void (*bdta_free)(void* mem, void* batch);
  // Encrypts one parameter value with its column key; ciphertext length
  // or a negative code.
  i32 (*fenc_encrypt)(dpi_stmt* stmt, const u8* value, u32 len, const dpi_fenc_info* info, u16 type, u8* out,
                      u32 cap);
  // Descriptor view of a type (the interface's SQL type).
  i16 (*dtype_2_view)(u16 type);
  // 1 when the client handles the type as a column (kind 0) or a
  // parameter (kind 1).
  i32 (*is_support_dtype)(u16 type, i32 kind);
  // The request/reply exchange: 70000 or a negative client code.
  i32 (*msg)(dpi_con* con, msgbuf* buf);
  i32 (*msg_without_rw_switch)(dpi_con* con, msgbuf* buf);
  // Queues a session task replayed on the other server before its next
  // request (kind 1: SQL text).
  void (*add_one_sync_tsk)(dpi_con* con, i32 kind, i32 svr, u64 login_gen, const char* sql);
  // Cursor behaviour after a transaction end (0 commit, 1 rollback).
  void (*after_commit_rollback)(dpi_con* con, i32 rollback);
  // Opens the next result set of a statement (mode 1: a cursor output
  // parameter): 0, 100 or -1.
  i32 (*more_results_low)(dpi_stmt* stmt, i32 mode);
  // Fills a LOB locator handle from a LOB value: 0 or a negative code.
  i32 (*fill_loblctr_info)(void* locator, u32 len, u16 type, const u8* data, u8 ids_flag, i32 svr);
  // Delivers an out-of-row LOB output value: 0, 1 or -1.
  i32 (*fill_lob_data)(dpi_stmt* stmt, dpi_ipd_rec* ipd, const u8* value, u32 len, void* dst, i64 cap,
                       i64* copied, i64* full);
  // Sends a LOB value over 16,384 bytes out of row and writes its locator
  // entry at dst (room cap): its length, or a negative code.
  i32 (*bind_lob_inrow_to_out)(dpi_stmt* stmt, msgbuf* buf, const dpi_apd_rec* apd, const dpi_dtype* type, u32 param,
                               const void* data, i64 len, u8* dst, u32 cap);
  // A parameter's database type derived from the application's binding:
  // 70000 or an error code.
  i32 (*set_dtype_info)(dpi_dtype* out, const dpi_apd_rec* apd, const dpi_ipd_rec* ipd);
  // The client result-set cache: 1 when it is enabled for the
  // connection; a new cached-result node for it (the cache takes it).
  i32 (*rs_cache_enabled)(dpi_con* con);
  void (*add_cr_node)(dpi_stmt* stmt, struct dpi_cr_node* node);
};

// The process-wide table.  Tests replace entries and put back a copy of
// dpi_svc_defaults() afterwards.
dpi_svc* dpi_svc_get(void);
const dpi_svc* dpi_svc_defaults(void);

// Function code (0..99) of a server statement type word (128..275), 0
// outside the map.
i16 dpi_sqlret2fcode(u16 type);
