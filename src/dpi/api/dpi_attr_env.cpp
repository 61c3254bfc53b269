// Environment attributes, and the process-wide defaults that the attribute
// call without an environment may change until the first environment
// exists.  A call on an environment pins it (stmt/dpi_stmt_use.h) and runs
// beside its other calls: the words it changes are atomic.
#include "dpi/wire/dpi_codes.h"
#include "dpi/con/dpi_hndl.h"
#include "dpi/core/dpi_init.h"
#include "dpi/core/dpi_mdl.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "dpi/trc/dpi_trc_call.h"
#include "qz/charset.h"
#include "qzdpi.h"

namespace {

// The value travels in the pointer argument itself rather than behind it. The cast through
// intptr_t keeps the low 32 bits, so a pointer made from -1 comes back as -1.
i32 ival(void* v) { return static_cast<i32>(reinterpret_cast<intptr_t>(v)); }

// Process-wide defaults: 0, or -1 without a record.
i32 set_module_attr(i32 attr, i32 v) {
  // A failed module start returns here, before the mutex is entered, so this path has nothing to
  // leave.
  if (dpi_module_init() != 0) return -1;
  // One hold of the mutex covers both the can-modify test and the store. A case must set rc and
  // break rather than return, because the only exit call stands after the switch.
  dpi_module_svc_mutex_enter();
  // Starts as a refusal, so a call made when the defaults may no longer be changed returns -1
  // without looking at the attribute.
  i32 rc = -1;
  if (dpi_mdl_get_can_modify() == 1) {
    rc = 0;
    switch (attr) {
      // Both arms are void: the first stores, the second only turns rc back to -1. With 12 the
      // default is stored and 0 returned; with 13 the stored default stays as it was and -1 is
      // returned.
      case DSQL_ATTR_LOCAL_CODE: v >= 1 && v <= 12 ? dpi_mdl_set_local_coding(v) : void(rc = -1); break;
      case DSQL_ATTR_LANG_ID: v >= 0 && v <= 2 ? dpi_mdl_set_langid(v) : void(rc = -1); break;
      // The range is tested on the full i32 before the cast to u8. A value of 256 is refused here,
      // where casting first would have turned it into 0.
      case DSQL_ATTR_CONNECTION_POOLING: v == 0 || v == 1 ? dpi_mdl_set_use_sess_pool(static_cast<u8>(v)) : void(rc = -1); break;
      case DSQL_ATTR_TIME_ZONE: v >= -779 && v <= 840 ? dpi_mdl_set_tz(static_cast<i16>(v)) : void(rc = -1); break;
      case DSQL_ATTR_CON_CACHE_SZ: v >= 1 ? dpi_mdl_set_sess_cache_num(v) : void(rc = -1); break;
      case DSQL_ATTR_DEC2DOUB_CNVT: v == 0 || v == 1 ? dpi_mdl_set_dec2doub(static_cast<u8>(v)) : void(rc = -1); break;
      case DSQL_ATTR_CHAR_CHECK: v == 0 || v == 1 ? dpi_mdl_set_chr_chk(static_cast<u8>(v)) : void(rc = -1); break;
      case DSQL_ATTR_CHAR_TRUNC: v == 0 || v == 1 ? dpi_mdl_set_chr_trunc(static_cast<u8>(v)) : void(rc = -1); break;
      case DSQL_ATTR_FNUM2CHAR_MODE: v == 0 || v == 1 ? dpi_mdl_set_fnum2char_mode(static_cast<u8>(v)) : void(rc = -1); break;
      default: rc = -1; break;
    }
  }
  dpi_module_svc_mutex_exit();
  return rc;
}

// Returns nothing, so callers join it to DSQL_ERROR with a comma: the diagnostic is added first,
// then the code is returned.
void env_fail(dpi_env* env, i32 code) { dpi_env_diag_add(env, code); }

}  // namespace

DPIRETURN dpi_set_env_attr(dhenv handle, sdint4 attr, dpointer value, sdint4 len) {
  // A NULL handle, the process-wide defaults, stays NULL: nothing to pin.
  const bool defaults = handle == nullptr;
  const dpi_use use(handle, DPI_HNDL_ENV);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_ENV_ATTR,
      [&]() -> DPIRETURN {
        (void)len;
        // This path has no environment to hold a diagnostic, so a refusal shows only as the -1 of
        // set_module_attr.
        if (defaults) return static_cast<DPIRETURN>(set_module_attr(attr, ival(value)));
        // The head is checked before the cast and the clear below, since both treat the handle as
        // a dpi_env.
        if (hhead_magic_valid(handle, DPI_HNDL_ENV) == 0) return DSQL_INVALID_HANDLE;
        auto* env = static_cast<dpi_env*>(handle);
        dpi_env_diag_clear(env);
        const i32 v = ival(value);
        switch (attr) {
          case DSQL_ATTR_LOCAL_CODE:
            // The accepted codes are those pg_check_encoding knows, not the fixed range 1 to 12
            // used for the process-wide default. On failure the old code stays in place.
            if (pg_check_encoding(v) == 0) return env_fail(env, DPI_ERR_INVALID_PARAM_VALUE), DSQL_ERROR;
            dpi_env_set_word(&env->local_code, v);
            return DSQL_SUCCESS;
          case DSQL_ATTR_LANG_ID:
            if (v < 0 || v > 2) return env_fail(env, DPI_ERR_INVALID_PARAM_VALUE), DSQL_ERROR;
            dpi_env_set_word(&env->langid, v);
            return DSQL_SUCCESS;
          // Any value is stored. dpi_get_env_attr has no case for this number, so asking for it
          // there ends in DPI_ERR_INVALID_ATTR.
          case 88888:
            dpi_env_set_word(&env->attr_88888, v);
            return DSQL_SUCCESS;
          default:
            env_fail(env, DPI_ERR_INVALID_ATTR);
            return DSQL_ERROR;
        }
      },
      handle, attr, value, len));
}

DPIRETURN dpi_get_env_attr(dhenv handle, sdint4 attr, dpointer out, sdint4 len, sdint4* out_len) {
  const dpi_use use(handle, DPI_HNDL_ENV);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_ENV_ATTR,
      [&]() -> DPIRETURN {
        if (hhead_magic_valid(handle, DPI_HNDL_ENV) == 0) return DSQL_INVALID_HANDLE;
        auto* env = static_cast<dpi_env*>(handle);
        dpi_env_diag_clear(env);
        if (out == nullptr || len < 0) return env_fail(env, DPI_ERR_INVALID_DATA_BUF), DSQL_ERROR;
        switch (attr) {
          case DSQL_ATTR_LOCAL_CODE:
          case DSQL_ATTR_LANG_ID: {
            const i32 v = attr == DSQL_ATTR_LOCAL_CODE ? dpi_env_local_code(env) : dpi_env_langid(env);
            *static_cast<i32*>(out) = v;
            if (out_len != nullptr) *out_len = 4;
            return DSQL_SUCCESS;
          }
          // This answer comes from the process-wide record, so it is the same for every
          // environment. It is 2 bytes wide, unlike the 4-byte answers above.
          case DSQL_ATTR_TIME_ZONE:
            *static_cast<i16*>(out) = dpi_mdl_get_tz();
            if (out_len != nullptr) *out_len = 2;
            return DSQL_SUCCESS;
          default:
            env_fail(env, DPI_ERR_INVALID_ATTR);
            return DSQL_ERROR;
        }
      },
      handle, attr, out, len, out_len));
}
