// The public object functions: object descriptors (describe, attributes,
// free) and object values (allocate, free, bind to and unbind from a
// descriptor, write and read values, index-table nodes, attributes).  Each
// holds its handles and their connection (stmt/dpi_stmt_use.h) and calls
// its worker between the ENTER and EXIT lines of the API call trace.
#include "dpi/con/dpi_con.h"
#include "dpi/conv/dpi_obj.h"
#include "dpi/obj/dpi_obj_api.h"
#include "dpi/obj/dpi_obj_desc.h"
#include "dpi/trc/dpi_trc_call.h"
#include "dpi/stmt/dpi_stmt_use.h"
#include "qzdpi.h"

// The connection is the handle to hold, since the descriptor does not exist until the worker has
// made it.
DPIRETURN dpi_desc_obj(dhcon con, sdbyte* schema, sdbyte* name, dhobjdesc* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_DESC_OBJ,
      [&]() -> DPIRETURN {
        // The out cast lets the worker store its descriptor pointer straight into the
        // application's handle variable. It works because the handle is itself that pointer, which
        // the later calls turn back with static_cast.
        return dpi_desc_obj_inner(static_cast<dpi_con*>(con), reinterpret_cast<const char*>(schema),
                                  reinterpret_cast<const char*>(name), reinterpret_cast<dpi_obj_desc**>(out));
      },
      con, schema, name, out));
}

DPIRETURN dpi_desc_obj2(dhcon con, sdbyte* schema, sdbyte* package, sdbyte* name, dhobjdesc* out) {
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_DESC_OBJ2,
      [&]() -> DPIRETURN {
        // The package name stands between schema and name here, in the parameters and in the
        // trace. The three are the same type, so the compiler does not notice a wrong order.
        return dpi_desc_obj2_inner(static_cast<dpi_con*>(con), reinterpret_cast<const char*>(schema),
                                   reinterpret_cast<const char*>(package), reinterpret_cast<const char*>(name),
                                   reinterpret_cast<dpi_obj_desc**>(out));
      },
      con, schema, package, name, out));
}

DPIRETURN dpi_get_obj_desc_attr(dhobjdesc desc, udint4 n, udint2 id, dpointer buf, udint4 buf_len, slength* len) {
  const dpi_use use(desc, DPI_HNDL_OBJDESC);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_OBJ_DESC_ATTR,
      [&]() -> DPIRETURN {
        // Both buf_len and len go to the worker: the first is the room in buf, the second an
        // output.
        return dpi_get_obj_desc_attr_inner(static_cast<dpi_obj_desc*>(desc), n, id, buf, buf_len, len);
      },
      desc, n, id, buf, buf_len, len));
}

DPIRETURN dpi_free_obj_desc(dhobjdesc desc) {
  // DPI_USE_FREE marks a use whose handle the call itself releases. The other calls on a
  // descriptor leave it out, and dpi_free_obj passes it for the same reason.
  const dpi_use use(desc, DPI_HNDL_OBJDESC, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_OBJ_DESC, [&]() -> DPIRETURN { return dpi_free_obj_desc_inner(static_cast<dpi_obj_desc*>(desc)); },
      desc));
}

DPIRETURN dpi_alloc_obj(dhcon con, dhobj* out) {
  // As with describing, the connection is held, because the object handle is only an output here.
  const dpi_use use(con, DPI_HNDL_CON);
  return use.done(dpi_trc_call(
      DPI_TRC_ALLOC_OBJ,
      [&]() -> DPIRETURN { return dpi_alloc_obj_inner(static_cast<dpi_con*>(con), reinterpret_cast<dpi_obj**>(out)); },
      con, out));
}

DPIRETURN dpi_free_obj(dhobj obj) {
  const dpi_use use(obj, DPI_HNDL_OBJ, DPI_USE_FREE);
  return use.done(dpi_trc_call(
      DPI_TRC_FREE_OBJ, [&]() -> DPIRETURN { return dpi_free_obj_inner(static_cast<dpi_obj*>(obj)); }, obj));
}

DPIRETURN dpi_bind_obj_desc(dhobj obj, dhobjdesc desc) {
  // Object and descriptor are both held, each under its own handle type, so that neither is left
  // unguarded while the worker ties them together.
  const dpi_use use(obj, DPI_HNDL_OBJ, desc, DPI_HNDL_OBJDESC);
  return use.done(dpi_trc_call(
      DPI_TRC_BIND_OBJ_DESC,
      [&]() -> DPIRETURN {
        return dpi_bind_obj_desc_inner(static_cast<dpi_obj*>(obj), static_cast<dpi_obj_desc*>(desc));
      },
      obj, desc));
}

DPIRETURN dpi_unbind_obj_desc(dhobj obj) {
  // Only the object is named by the caller, so only it is held here; the descriptor it is bound to
  // is left to the worker.
  const dpi_use use(obj, DPI_HNDL_OBJ);
  return use.done(dpi_trc_call(
      DPI_TRC_UNBIND_OBJ_DESC, [&]() -> DPIRETURN { return dpi_unbind_obj_desc_inner(static_cast<dpi_obj*>(obj)); },
      obj));
}

DPIRETURN dpi_set_obj_val(dhobj obj, udint4 n, udint2 ctype, dpointer data, slength len) {
  const dpi_use use(obj, DPI_HNDL_OBJ);
  // The value's length is a signed slength and is passed on unchanged, as are n and ctype. This
  // layer rejects none of them, so any range rule belongs in the worker.
  return use.done(dpi_trc_call(
      DPI_TRC_SET_OBJ_VAL,
      [&]() -> DPIRETURN { return dpi_set_obj_val_inner(static_cast<dpi_obj*>(obj), n, ctype, data, len); }, obj, n,
      ctype, data, len));
}

DPIRETURN dpi_set_indtab_node(dhobj obj, udint2 key_ctype, dpointer key, slength key_len, udint2 elem_ctype,
                              dpointer elem, slength elem_len) {
  const dpi_use use(obj, DPI_HNDL_OBJ);
  return use.done(dpi_trc_call(
      DPI_TRC_SET_INDTAB_NODE,
      [&]() -> DPIRETURN {
        // Key and element each travel as a group of C type, pointer and length, the key's group
        // first. Both groups have the same types in the same order, so exchanging them would still
        // compile.
        return dpi_set_indtab_node_inner(static_cast<dpi_obj*>(obj), key_ctype, key, key_len, elem_ctype, elem,
                                         elem_len);
      },
      obj, key_ctype, key, key_len, elem_ctype, elem, elem_len));
}

DPIRETURN dpi_get_obj_val(dhobj obj, udint4 n, udint2 ctype, dpointer buf, udint4 buf_len, slength* len) {
  const dpi_use use(obj, DPI_HNDL_OBJ);
  // The room in buf is an unsigned udint4, while the length handed back is an slength.
  return use.done(dpi_trc_call(
      DPI_TRC_GET_OBJ_VAL,
      [&]() -> DPIRETURN { return dpi_get_obj_val_inner(static_cast<dpi_obj*>(obj), n, ctype, buf, buf_len, len); },
      obj, n, ctype, buf, buf_len, len));
}

// The two reserved parameters reach the trace but not the worker. The worker is therefore told
// nothing of the size of buf, and the caller has to supply room that suits the attribute asked for
// by id.
DPIRETURN dpi_get_obj_attr(dhobj obj, udint4 reserved, udint2 id, dpointer buf, udint4 reserved2, slength* len) {
  const dpi_use use(obj, DPI_HNDL_OBJ);
  return use.done(dpi_trc_call(
      DPI_TRC_GET_OBJ_ATTR,
      [&]() -> DPIRETURN { return dpi_get_obj_attr_inner(static_cast<dpi_obj*>(obj), id, buf, len); }, obj, reserved,
      id, buf, reserved2, len));
}
