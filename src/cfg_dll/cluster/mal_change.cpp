// Run-time changes of the MAL site table: the change claim, adding,
// dropping and modifying sites.  Each change is validated over the whole
// table and written back; a change that validation or the write refuses is
// undone, so the table and the file keep the old set.
#include <stdarg.h>
#include <strings.h>

#include <cctype>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/mal_cfg.h"
#include "qz/comm.h"
#include "qz/elog.h"
#include "qz/errcodes.h"

namespace {

// These are the key_row values the two setters accept: row 8 is the one text key, and rows 9, 18
// and 22 are the ports that port_field maps. Any other row is refused as not modifiable.
constexpr u32 K_INST_HOST = 8;
constexpr u32 K_INST_PORT = 9;
constexpr u32 K_DW_PORT = 18;
constexpr u32 K_INST_DW_PORT = 22;

i32 fail(char* err_buf, i32 code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Returns `code` unchanged, so a check can report and leave in one return statement. err_buf may
// be NULL; otherwise it must hold MAL_ERR_BUF_SIZE bytes, and a longer message is cut to fit.
i32 fail(char* err_buf, i32 code, const char* fmt, ...) {
  if (err_buf != nullptr) {
    va_list ap;
    va_start(ap, fmt);
    (void)std::vsnprintf(err_buf, MAL_ERR_BUF_SIZE, fmt, ap);
    va_end(ap);
  }
  return code;
}

// Zero stands for a port that is not configured. 1024 and 65534 are the outermost ports accepted,
// so 1023 and 65535 are both refused.
bool port_or_zero(i32 p) { return p == 0 || (p >= 1024 && p <= 65534); }

// The own instance's site by the parameter record's INSTANCE_NAME.
bool own_site(ini_info* ini, const mal_cfg* site) {
  return strcasecmp(site->mal_inst_name, cl::para_text(ini, INI_INSTANCE_NAME)) == 0;
}

// The text an instance host stores (IPv6 brackets removed); false when it
// would not fit.
bool host_text(char* out, const char* value) {
  const size_t n = std::strlen(value);
  if (value[0] == '[' && n >= 2 && ipv6_validate(value) == 1) {
    const char* close = std::strrchr(value, ']');
    // For "[fe80::1]" n is 9 and the closing bracket is at index 8, so inner is 8 - 0 - 1 = 7 and
    // "fe80::1" is stored. The limit applies to the inner text, not to the bracketed one.
    const size_t inner = close != nullptr && close > value ? static_cast<size_t>(close - value - 1) : n - 1;
    if (inner > MAL_HOST_MAX) return false;
    std::memcpy(out, value + 1, inner);
    out[inner] = '\0';
    return true;
  }
  if (n > MAL_HOST_MAX) return false;
  std::memcpy(out, value, n + 1);
  return true;
}

// Gives a pointer into the row so that the caller can read the old port and store the new one
// through it. NULL means the row number is not a port key.
u16* port_field(mal_cfg* site, u32 key_row) {
  switch (key_row) {
    case K_INST_PORT: return &site->mal_inst_port;
    case K_DW_PORT: return &site->mal_dw_port;
    case K_INST_DW_PORT: return &site->mal_inst_dw_port;
    default: return nullptr;
  }
}

}  // namespace

// ---- the claim ----------------------------------------------------------------------

QZ_API i32 mal_cfg_try_config(i32 owner) {
  // The record is made here if need be, because a claim can come before any table exists. An owner
  // of 0 in the record means unclaimed, so callers must claim with a nonzero number.
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  mal_cfg_sys_enter();
  // Test and set happen under one hold of the lock, so two callers cannot both find the record
  // free. A second claim by the same owner is refused too: after a claim by 1, another claim by 1
  // fails until the reset.
  const i32 rc = r->config_owner != 0 ? EC_MAL_CONFIGURATION_IS_BEING_CHANGED : 0;
  if (rc == 0) r->config_owner = owner;
  mal_cfg_sys_exit();
  return rc;
}

QZ_API i32 mal_cfg_reset_config(i32 owner) {
  mal_cfg_sys_t* r = mal_sys();
  // With no record or no claim there is nothing to release, and that counts as success. This read
  // is made without the lock and is only a shortcut; the owner is tested again below once the lock
  // is held.
  if (r == nullptr || __atomic_load_n(&r->config_owner, __ATOMIC_RELAXED) == 0) return 0;
  mal_cfg_sys_enter();
  i32 rc = 0;
  if (r->config_owner != 0 && r->config_owner != owner) rc = EC_MAL_CONFIGURATION_CLAIMED_BY_ANOTHER;
  else r->config_owner = 0;
  mal_cfg_sys_exit();
  return rc;
}

// Takes no lock itself; mal_cfg_sys_add_low calls it while mal_cfg_sys_add holds the lock. It
// compares for equality only, so owner 0 matches an unclaimed record.
QZ_API i32 mal_cfg_in_config_low(i32 owner) {
  mal_cfg_sys_t* r = mal_sys();
  return r != nullptr && __atomic_load_n(&r->config_owner, __ATOMIC_RELAXED) == owner ? 1 : 0;
}

QZ_API i32 mal_cfg_in_config(void) {
  mal_cfg_sys_t* r = mal_sys();
  if (r == nullptr) return 0;
  mal_cfg_sys_enter();
  // Only a claim by owner 1 counts, the number mal_cfg_sys_add passes on. While owner 4 holds the
  // claim, this answers 0.
  const i32 in = r->config_owner == 1 ? 1 : 0;
  mal_cfg_sys_exit();
  return in;
}

// ---- adding ---------------------------------------------------------------------------

QZ_API i32 mal_cfg_sys_add_low(ini_info* ini, char* mal_name, char* inst_name, char* mal_host, i32 mal_port,
                               char* inst_host, i32 inst_port, const char* dir, i32 dw_port, i32 link_magic,
                               i32 inst_dw_port, i32 owner, i32 write_file, char* err_buf) {
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return fail(err_buf, EC_OUT_OF_MEMORY, "OUT OF MEMORY");
  // The caller must already hold the claim under the same `owner` number. This function does not
  // take the record lock; mal_cfg_sys_add does that around it.
  if (mal_cfg_in_config_low(owner) != 1) return fail(err_buf, EC_MAL_NOT_IN_CONFIG_STATUS, "Mal not in config status");
  cl::trim(mal_name);
  cl::trim(inst_name);
  cl::trim(mal_host);
  cl::trim(inst_host);
  if (mal_name == nullptr || mal_name[0] == '\0' || std::strlen(mal_name) > MAL_NAME_MAX)
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "MAL_NAME IS INVALID");
  // Upper-cases the caller's own buffer, so "site1" reads "SITE1" after the call even when a later
  // check fails. The unsigned char cast keeps toupper defined for bytes above 127.
  for (char* c = mal_name; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  if (inst_name == nullptr || inst_name[0] == '\0' || std::strlen(inst_name) > MAL_NAME_MAX)
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "INST_NAME IS INVALID");
  if (mal_host == nullptr || mal_host[0] == '\0' || std::strlen(mal_host) > MAL_HOST_MAX)
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "MAL_HOST IS INVALID");
  if (mal_port < 1024 || mal_port > 65534)
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "MAL_PORT:%d IS INVALID", mal_port);
  if (!port_or_zero(dw_port)) return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "DW_PORT:%d IS INVALID", dw_port);
  if (!port_or_zero(inst_dw_port))
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "INST_DW_PORT:%d IS INVALID", inst_dw_port);
  const bool has_inst_host = inst_host != nullptr && inst_host[0] != '\0';
  // Instance host and port come together or not at all: a host with port 0 is refused, and so is
  // port 2000 without a host. The range and length tests matter only when the host is given.
  if (has_inst_host != (inst_port != 0) ||
      (has_inst_host && (inst_port < 1024 || inst_port > 65534 || std::strlen(inst_host) > MAL_HOST_MAX)))
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "INST_HOST OR INST_PORT IS INVALID");
  if (link_magic < 0 || link_magic > 65534) return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "LINK_MAGIC IS INVALID");
  // Must come before the new row is addressed: with MAL_MAX_SITES rows in use, sites[n_site] would
  // lie past the table.
  if (r->n_site >= MAL_MAX_SITES) return fail(err_buf, EC_TOO_MUCH_MAL_CONFIGURATION, "TOO MUCH MAL CONFIGURATION");
  if (mal_cfg_mal_check_name(mal_name) != 1) {
    aq_fprintf_inner(stderr, "Invalid [mal_name], format error!\n");
    return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "MAL_NAME IS INVALID");
  }
  const u16 n_old = r->n_site;
  mal_cfg* self_old = r->self;
  mal_cfg* row = &r->sites[n_old];
  // The slot may still hold a dropped site, since mal_cfg_sys_del only lowers the count. Clearing
  // it keeps old ports and hosts out of the new site.
  std::memset(static_cast<void*>(row), 0, sizeof *row);
  row->seqno = n_old;
  cl::copy(row->mal_name, mal_name, MAL_NAME_MAX);
  cl::copy_upper(row->mal_inst_name, inst_name, MAL_NAME_MAX);
  cl::copy(row->mal_host, mal_host, MAL_HOST_MAX);
  row->mal_port = static_cast<u16>(mal_port);
  row->mal_dw_port = static_cast<u16>(dw_port);
  row->mal_link_magic = static_cast<u16>(link_magic);
  row->mal_inst_dw_port = static_cast<u16>(inst_dw_port);
  if (has_inst_host) {
    cl::copy(row->mal_inst_host, inst_host, MAL_HOST_MAX);
    row->mal_inst_port = static_cast<u16>(inst_port);
  }
  // The row is counted before validation because mal_cfg_sys_validate walks only the first n_site
  // rows. With 3 sites the new row has index and seqno 3, and n_site becomes 4.
  r->n_site = static_cast<u16>(n_old + 1);
  auto undo = [&]() {
    std::memset(static_cast<void*>(row), 0, sizeof *row);
    r->n_site = n_old;
    r->self = self_old;
  };
  const i32 mal_ini = cl::para_int(ini, INI_MAL_INI);
  i32 check_self = 0;
  if (mal_cfg_is_self(row) == 1) {
    if (mal_ini != 0) {
      aq_fprintf_inner(stderr, "self instance has been configured\n");
      elog_st_report(197, 1, row->mal_inst_name);
      // The name is copied out first because undo() zeroes the row it would be read from.
      char name[MAL_NAME_MAX + 1];
      cl::copy(name, row->mal_inst_name, MAL_NAME_MAX);
      undo();
      return fail(err_buf, EC_INVALID_INI_CONFIG_VALUE, "SELF INST_NAME:%s HAS BEEN CONFIGURED", name);
    }
    // With MAL_INI at 0 the new own site is made `self` for the time of the validation, because
    // the own-site checks read the site through r->self.
    r->self = row;
    check_self = 1;
  }
  i32 rc = mal_cfg_sys_validate(ini, check_self, "new mal configurations", err_buf);
  // While MAL_INI is 0 the record keeps no own site after an add. On failure undo() runs after
  // this line and puts the earlier pointer back.
  if (mal_ini == 0) r->self = nullptr;
  if (rc != 0) {
    undo();
    return rc;
  }
  // With write_file 0 the new site lives in memory only. Otherwise the file is written from the
  // table that already includes the row, and a failed write takes the row out again.
  if (write_file != 0) {
    rc = mal_cfg_write_to_file(dir);
    if (rc != 0) {
      undo();
      return fail(err_buf, rc, "WRITE qzmal.ini FAILED");
    }
  }
  return 0;
}

QZ_API i32 mal_cfg_sys_add(ini_info* ini, char* mal_name, char* inst_name, char* mal_host, i32 mal_port,
                           char* inst_host, i32 inst_port, const char* dir, i32 dw_port, i32 link_magic,
                           i32 inst_dw_port, char* err_buf) {
  if (mal_sys_make() == nullptr) return fail(err_buf, EC_OUT_OF_MEMORY, "OUT OF MEMORY");
  mal_cfg_sys_enter();
  // Passes owner 1 and write_file 1, so the caller needs a successful mal_cfg_try_config(1)
  // beforehand. The lock is held through validation and the file write.
  const i32 rc = mal_cfg_sys_add_low(ini, mal_name, inst_name, mal_host, mal_port, inst_host, inst_port, dir, dw_port,
                                     link_magic, inst_dw_port, 1, 1, err_buf);
  mal_cfg_sys_exit();
  return rc;
}

// Appends a site to the table in memory: it asks for no claim, does not run mal_cfg_sys_validate
// and does not write the file. The capacity and duplicate checks below are what guard the table
// here.
QZ_API i32 mal_cfg_sys_add_ex(const char* mal_name, const char* inst_name, const char* mal_host, u16 mal_port) {
  if (mal_name == nullptr || mal_name[0] == '\0' || std::strlen(mal_name) > MAL_NAME_MAX || inst_name == nullptr ||
      inst_name[0] == '\0' || std::strlen(inst_name) > MAL_NAME_MAX || mal_host == nullptr || mal_host[0] == '\0' ||
      std::strlen(mal_host) > MAL_HOST_MAX)
    return EC_INVALID_INI_CONFIG_VALUE;
  mal_cfg_sys_t* r = mal_sys_make();
  if (r == nullptr) return EC_OUT_OF_MEMORY;
  mal_cfg_sys_enter();
  i32 rc = 0;
  // The first check that hits decides the code, and the table is untouched until all four have
  // passed. The capacity check also keeps the index used below inside the table.
  if (r->n_site >= MAL_MAX_SITES) rc = EC_TOO_MUCH_MAL_CONFIGURATION;
  else if (mal_cfg_sys_find_mal(r, mal_name) != nullptr) rc = EC_DUPLICATE_MAL_NAME;
  else if (mal_cfg_sys_find_inst(r, inst_name) != nullptr) rc = EC_DUPLICATE_MAL_INSTANCE_NAME;
  else if (mal_cfg_sys_find_host_port(mal_host, mal_port) != nullptr) rc = EC_DUPLICATE_MAL_ADDRESS;
  if (rc == 0) {
    mal_cfg* row = &r->sites[r->n_site];
    mal_cfg_init(row, mal_name);
    cl::copy(row->mal_inst_name, inst_name, MAL_NAME_MAX);
    cl::copy(row->mal_host, mal_host, MAL_HOST_MAX);
    row->mal_port = mal_port;
    // The count before the increment is the new row's index, which keeps seqno equal to the
    // position in the table.
    row->seqno = r->n_site;
    r->n_site = static_cast<u16>(r->n_site + 1);
    if (mal_cfg_is_self(row) == 1) r->self = row;
  }
  mal_cfg_sys_exit();
  return rc;
}

// ---- dropping -------------------------------------------------------------------------

QZ_API i32 mal_cfg_sys_del(const char* mal_name, const char* inst_name, const char* dir) {
  if (mal_name == nullptr || mal_name[0] == '\0' || std::strlen(mal_name) > MAL_NAME_MAX || inst_name == nullptr ||
      inst_name[0] == '\0' || std::strlen(inst_name) > MAL_NAME_MAX)
    return EC_INVALID_INI_CONFIG_VALUE;
  mal_cfg_sys_t* r = mal_sys();
  if (r == nullptr) return EC_MAL_NAME_NOT_FOUND;
  mal_cfg_sys_enter();
  // The two names are looked up separately and must lead to the same row, so a mismatched pair
  // drops nothing. With 3 sites only sites[2] can go.
  mal_cfg* by_name = mal_cfg_sys_find_mal(r, mal_name);
  mal_cfg* by_inst = mal_cfg_sys_find_inst(r, inst_name);
  i32 rc = 0;
  if (by_name == nullptr) rc = EC_MAL_NAME_NOT_FOUND;
  else if (by_inst == nullptr) rc = EC_MAL_INSTANCE_NAME_NOT_FOUND;
  // Sequence numbers are row indexes: only the last row can leave without
  // renumbering the sites that other modules refer to.
  else if (by_name != by_inst || by_name != &r->sites[r->n_site - 1]) rc = EC_INVALID_INI_CONFIG_VALUE;
  if (rc == 0) {
    mal_cfg* self_old = r->self;
    // Dropping only lowers the count and leaves the row's contents in place. That is why a failed
    // write can be undone by raising the count and restoring `self`.
    r->n_site = static_cast<u16>(r->n_site - 1);
    if (r->self == by_name) r->self = nullptr;
    // The writer stores n_site rows, so the count has to be lowered before this call for the site
    // to vanish from the file.
    rc = mal_cfg_write_to_file(dir);
    if (rc != 0) {
      r->n_site = static_cast<u16>(r->n_site + 1);
      r->self = self_old;
    }
  }
  mal_cfg_sys_exit();
  return rc;
}

// ---- modifying ------------------------------------------------------------------------

QZ_API i32 mal_cfg_set_by_index_int(ini_info* ini, mal_cfg* site, u32 key_row, i32 value, i32 mode, i32* old_out) {
  u16* field = site == nullptr ? nullptr : port_field(site, key_row);
  if (field == nullptr) return EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  // Keeps the later cast to u16 lossless; 65536 would otherwise be stored as 0.
  if (value < 0 || value > 65535) return EC_INVALID_INI_CONFIG_VALUE;
  const bool own = own_site(ini, site);
  if (mode == 1) {
    // Mode 1 may fill in a port but not change one: a port of 0 can become 5300, while 5300 cannot
    // become 5301. The restore uses mode 0, which skips this rule.
    if (*field != 0) return EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
    if (key_row == K_INST_PORT && own && value != cl::para_int(ini, INI_PORT_NUM)) return EC_INVALID_PARAMETER_VALUE_2206;
    // For the own site this port can be given only while DW_PORT is 0. Validation may then copy
    // the new value into DW_PORT.
    if (key_row == K_INST_DW_PORT && own && cl::para_int(ini, INI_DW_PORT) != 0)
      return EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  } else if (key_row == K_INST_DW_PORT && own && value == 0) {
    // Undoes that copy. Mode 1 accepted the change only with DW_PORT at 0, so 0 is the value to go
    // back to; without this line DW_PORT would keep a port whose site entry was withdrawn.
    cl::para_set_int(ini, INI_DW_PORT, 0);
  }
  if (old_out != nullptr) *old_out = *field;
  *field = static_cast<u16>(value);
  return 0;
}

QZ_API i32 mal_cfg_set_by_index_str(ini_info*, mal_cfg* site, u32 key_row, const char* value, i32 mode,
                                    char* old_out) {
  if (site == nullptr || key_row != K_INST_HOST) return EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  char text[MAL_HOST_MAX + 1];
  // The text goes to a local buffer first, so a value that is too long leaves the site as it was.
  // NULL is taken as an empty text.
  if (!host_text(text, value == nullptr ? "" : value)) return EC_INVALID_INI_CONFIG_VALUE;
  // As with the ports, mode 1 only fills an empty host and mode 0 overwrites whatever is there.
  if (mode == 1 && site->mal_inst_host[0] != '\0') return EC_PARAMETER_VALUE_CAN_NOT_BEEN_MODIFIED;
  if (old_out != nullptr) cl::copy(old_out, site->mal_inst_host, MAL_HOST_MAX);
  std::memcpy(site->mal_inst_host, text, std::strlen(text) + 1);
  return 0;
}

namespace {

// One modification: set, validate, undo on failure, write after the lock
// is released, undo again when the write fails.
template <typename Set, typename Restore>
i32 modify(ini_info* ini, const char* inst_name, Set set, Restore restore) {
  mal_cfg_sys_t* r = mal_sys();
  if (r == nullptr) return EC_MAL_INSTANCE_NAME_NOT_FOUND;
  mal_cfg_sys_enter();
  mal_cfg* site = mal_cfg_sys_find_inst(r, inst_name);
  if (site == nullptr) {
    mal_cfg_sys_exit();
    return EC_MAL_INSTANCE_NAME_NOT_FOUND;
  }
  // The setters make all their checks before they store anything, so a failing set leaves nothing
  // to restore.
  i32 rc = set(site);
  if (rc == 0) {
    // Runs with check_self 1, so even a change to another site fails when the own site is missing
    // or incomplete.
    rc = mal_cfg_sys_validate(ini, 1, "qzmal.ini", nullptr);
    if (rc != 0) restore(site);
  }
  mal_cfg_sys_exit();
  if (rc != 0) return rc;
  // A NULL directory makes the writer use the parameter record's CONFIG_PATH.
  rc = mal_cfg_write_to_file(nullptr);
  if (rc != 0) {
    mal_cfg_sys_enter();
    restore(site);
    mal_cfg_sys_exit();
  }
  return rc;
}

}  // namespace

QZ_API i32 mal_cfg_modify_int(ini_info* ini, const char* inst_name, u32 key_row, i32 value) {
  // Filled by the first lambda and read by the second, so it has to outlive both calls inside
  // modify(). Since mode 1 accepts only a port that is 0, a restore always goes back to 0.
  i32 old = 0;
  return modify(
      ini, inst_name, [&](mal_cfg* s) { return mal_cfg_set_by_index_int(ini, s, key_row, value, 1, &old); },
      [&](mal_cfg* s) { mal_cfg_set_by_index_int(ini, s, key_row, old, 0, nullptr); });
}

QZ_API i32 mal_cfg_modify_str(ini_info* ini, const char* inst_name, u32 key_row, const char* value) {
  // Mode 1 accepts only an empty host, so the saved text is empty and a restore clears the host
  // again.
  char old[MAL_HOST_MAX + 1] = "";
  return modify(
      ini, inst_name, [&](mal_cfg* s) { return mal_cfg_set_by_index_str(ini, s, key_row, value, 1, old); },
      [&](mal_cfg* s) { mal_cfg_set_by_index_str(ini, s, key_row, old, 0, nullptr); });
}
