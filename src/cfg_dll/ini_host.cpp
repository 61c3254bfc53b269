// Services of the configuration layer that need the host: the terminal
// title, the two cluster-registry look-ups (through the host hooks and the
// registry-daemon file) and the fixed random pattern.  Without a host the
// registry answers "no ASM" and "one node, state 0".
#include <unistd.h>

#include <cstring>

#include "cfg_dll/ini_catalogue.h"
#include "cfg_dll/ini_seam.h"
#include "elog/elog.h"
#include "err/qzerr_stk.h"
#include "os/os_print.h"

namespace {

constexpr i32 DCR_GROUP_ASM = 3;
constexpr i32 DCR_GROUP_DB = 4;
constexpr u32 DB_GROUP_COUNT_AT = 134;  // node count byte of the database group record
constexpr u32 DB_GROUP_STATE_AT = 151;  // state bytes, one per seqno

u32 cur_u32(u32 index) { return static_cast<u32>(ini_cur_int(index)); }

}  // namespace

// The text goes out between ESC ]0; and BEL, which a terminal takes as its window title. The
// socket path is added in brackets only when one is set.
QZ_API void ini_show_title_and_port(void) {
  const char* sock = global_ini_info.unix_socket_pathname;
  if (sock[0] != '\0')
    aq_printf_inner("\033]0;QZSERVER %s : %d (%s)\a", global_ini_info.ini_file_path, ini_cur_int(INI_PORT_NUM), sock);
  else
    aq_printf_inner("\033]0;QZSERVER %s : %d \a", global_ini_info.ini_file_path, ini_cur_int(INI_PORT_NUM));
}

QZ_API void ini_clear_title_and_port(void) {
  char host[129] = {};
  // A truncated name need not be terminated, so the last byte of the zeroed buffer is held back to
  // end the string.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  aq_printf_inner("\033]0; %s \a", host);
}

// Check the return code before using the outputs: once an ASM group is found `*is_asm` is 1, and
// if reading the endpoint then fails, `host` is still empty and `*port` is -1.
QZ_API i32 cfg_get_asm_host_from_dcr(qzenv* env, const char* name, i32 seqno, i32* is_asm, char* host, i32* port) {
  *is_asm = 0;
  host[0] = '\0';
  *port = -1;
  const cfg_hook& h = global_cfg_hook;
  void* groups = nullptr;
  if (h.dcr_group_load != nullptr)
    groups = h.dcr_group_load(env, 0, 1, "", cur_u32(INI_MAX_SEND_WR), cur_u32(INI_MAX_RECV_WR), cur_u32(INI_CQ_MOD),
                              cur_u32(INI_MAX_BLK_SIZE), cur_u32(INI_MAX_INLINE_DATA));
  // An unset hook counts as "no group", so this path ends in a warning and success. `groups` is
  // null here when the load hook is unset.
  if (h.dcr_group_present == nullptr || h.dcr_group_present(DCR_GROUP_ASM, groups) == 0 || h.dcr_ep_read == nullptr) {
    elog_report_ex(EL_WARNING, "cfg_get_asm_host_from_crs(%d,%s): \n [ASM does not configured]\n", seqno,
                   name == nullptr ? "" : name);
    return 0;
  }
  *is_asm = 1;
  cfg_dcr_ep ep = {};
  const i32 rc = h.dcr_ep_read(DCR_GROUP_ASM, seqno, &ep);
  if (rc < 0) {
    qzerr_stk_push(env, rc, "cfg_get_asm_host_from_dcr", 5);
    return rc;
  }
  // Ends the field before strlen in case the hook filled it completely; `host` needs room for
  // sizeof ep.host bytes.
  ep.host[sizeof ep.host - 1] = '\0';
  std::memcpy(host, ep.host, std::strlen(ep.host) + 1);
  // A non-zero port from the registry-daemon file wins; 0 or an unset hook falls back to the
  // endpoint's own port.
  const i32 asm_port = g_ini_seam.dcr_cfg_value != nullptr ? g_ini_seam.dcr_cfg_value(QZDCR_KEY_ASM_PORT) : 0;
  *port = asm_port != 0 ? asm_port : ep.port;
  return 0;
}

// The name argument is ignored; the sequence number from the registry-daemon file picks the
// record. Both outputs keep their defaults on the early return and on error.
QZ_API i32 cfg_get_db_from_dcr_by_instname(qzenv* env, const char*, u32* count, u32* state) {
  *count = 1;
  *state = 0;
  if (g_ini_seam.dcr_cfg_inited == nullptr || g_ini_seam.dcr_cfg_inited() == 0) return 0;
  const i32 seqno = g_ini_seam.dcr_cfg_value != nullptr ? g_ini_seam.dcr_cfg_value(QZDCR_KEY_SEQNO) : 0;
  const cfg_hook& h = global_cfg_hook;
  void* group = nullptr;
  // The state byte must lie inside the record: seqno 2 reads byte 151 + 2 = 153. The sign needs
  // its own test, since -1 would wrap to byte 150 and pass the bound.
  if (h.dcr_group_open == nullptr || h.dcr_group_open(DCR_GROUP_DB, seqno, &group) == -1 || seqno < 0 ||
      DB_GROUP_STATE_AT + static_cast<u32>(seqno) >= CFG_DCR_DB_GROUP_SIZE) {
    qzerr_stk_push(env, EC_INVALID_EP_ID, "cfg_get_db_from_dcr_by_instname", 5);
    return EC_INVALID_EP_ID;
  }
  // Zeroed so that without a copy hook both outputs become 0, not stack contents.
  u8 record[CFG_DCR_DB_GROUP_SIZE] = {};
  if (h.dcr_db_group_copy != nullptr) h.dcr_db_group_copy(group, record);
  *count = record[DB_GROUP_COUNT_AT];
  *state = record[DB_GROUP_STATE_AT + static_cast<u32>(seqno)];
  return 0;
}

// Writes 13 bytes with no terminator, the same on each call.
QZ_API void cfg_rand_data(u8* buffer) {
  static const u8 PATTERN[13] = {0x51, 0x5A, 0x43, 0x46, 0x47, 0x2D, 0x52, 0x41, 0x4E, 0x44, 0x2D, 0x31, 0x33};
  std::memcpy(buffer, PATTERN, sizeof PATTERN);
}
