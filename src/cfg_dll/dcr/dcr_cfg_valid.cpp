// Validation of a registry model: the cluster's shape (one CSS, one ASM and
// one DB group of equal size), each group's limits, and the network rules
// of the database endpoints.  The first fault prints its one message.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qz/comm.h"
#include "qz/dcrcfg.h"
#include "qz/ini.h"

namespace {

constexpr size_t NAME_MAX_LEN = 32;
// The message in dcr_grp_validate spells out "[5, 600]" as text, so a change to either bound needs
// the same change there.
constexpr u32 DSKCHK_MIN = 5;
constexpr u32 DSKCHK_MAX = 600;
// Tighter than the 16 entries of ep_arr and of the seen table, so a seqno held below n_ep can
// index both.
constexpr u8 EP_MAX = 8;
constexpr const char* DEFAULT_MASK = "255.255.255.0";

#define SAY(...) aq_fprintf_inner(stderr, __VA_ARGS__)

// With no hook installed every path is refused, so a model that needs a path check cannot pass
// without one.
bool path_ok(const char* path) {
  return global_cfg_hook.dcr_path_check != nullptr && global_cfg_hook.dcr_path_check(path) != 0;
}

bool same_text(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The same host, or no host at all in one-host mode.
bool same_host(const dcr_cfg_ep* a, const dcr_cfg_ep* b, bool one_host) {
  // An empty host cannot be compared, so the answer falls back on the mode. Two endpoints without
  // hosts and both on port 5236 clash when one_host is true and pass when it is false.
  if (a->host[0] == '\0' || b->host[0] == '\0') return one_host;
  return same_text(a->host, b->host);
}

i32 db_pair_checks(const dcr_cfg_ep* a, const dcr_cfg_ep* b, bool one_host) {
  if (a->port == b->port && same_host(a, b, one_host)) {
    SAY("DCR_EP_PORT of EP:[%s] and EP:[%s] are same.\n", a->name, b->name);
    return -1;
  }
  // A check_port of 0 counts as not set, so two zeros within a group are no clash.
  if (a->check_port != 0 && a->check_port == b->check_port && same_host(a, b, one_host)) {
    SAY("DCR_CHECK_PORT of EP:[%s] and EP:[%s] are same.\n", a->name, b->name);
    return -1;
  }
  if ((a->vip[0] != '\0') != (b->vip[0] != '\0')) {
    SAY("If one EP configure DCR_VIP, all EP must configure DCR_VIP.\n");
    return -1;
  }
  // The test above leaves either both addresses set or both empty, so looking at a's alone is
  // enough here.
  if (a->vip[0] != '\0' && same_text(a->vip, b->vip)) {
    SAY("DCR_VIP of EP:[%s] and EP:[%s] are same.\n", a->name, b->name);
    return -1;
  }
  if (a->host[0] != '\0' && same_text(a->host, b->vip)) {
    SAY("EP:[%s] DCR_EP_HOST:[%s] and DCR_VIP[%s] are same.\n", a->name, a->host, b->vip);
    return -1;
  }
  return 0;
}

// Runs for the first endpoint against each later one, after db_pair_checks has made sure that b
// has an address too. Equal masks and a shared segment with the first endpoint then hold for the
// whole group.
i32 db_first_vip_checks(dcr_cfg_ep* a, dcr_cfg_ep* b) {
  // The default is written into the model itself, so the caller finds the mask filled in after
  // validation.
  if (a->vip_netmask[0] == '\0') (void)std::snprintf(a->vip_netmask, sizeof a->vip_netmask, "%s", DEFAULT_MASK);
  if (b->vip_netmask[0] == '\0') (void)std::snprintf(b->vip_netmask, sizeof b->vip_netmask, "%s", DEFAULT_MASK);
  if (!same_text(a->vip_netmask, b->vip_netmask)) {
    SAY("EP:[%s] DCR_EP_VIP_NETMASK:[%s] and EP:[%s] DCR_EP_VIP_NETMASK[%s] must be same.\n", a->name, a->vip_netmask,
        b->name, b->vip_netmask);
    return -1;
  }
  // b has not yet had its own turn in db_endpoint_checks, so its address is checked here before it
  // is split into numbers. The address of a was checked there already.
  if (ip_validate(b->vip) == 0) {
    SAY("EP:[%s] DCR_VIP:[%s] is invalid.\n", b->name, b->vip);
    return -1;
  }
  if (dcr_cfg_check_ip_netseg(a->vip, b->vip, b->vip_netmask) == 0) {
    SAY("EP:[%s]'s EP_VIP[%s] and EP:[%s]'s EP_VIP[%s] must be in same netsegment.\n", a->name, a->vip, b->name,
        b->vip);
    return -1;
  }
  return 0;
}

i32 db_endpoint_checks(const dcr_cfg_grp* grp, dcr_cfg_ep* a, bool* seen) {
  // Must come before seen is indexed. With n_ep 2, seqno 0 and 1 pass and 2 is refused; since
  // duplicates are refused too, the numbers leave no gap when the list holds n_ep endpoints.
  if (a->seqno >= grp->n_ep) {
    SAY("EP_SEQNO:[%d] should be smaller than n_ep:[%d] in grp:[%s]\n", a->seqno, grp->n_ep, grp->name);
    return -1;
  }
  if (seen[a->seqno]) {
    SAY("EP:[%s] has duplicate EP_SEQNO[%d] in grp[%s]\n", a->name, a->seqno, grp->name);
    return -1;
  }
  if (dcr_port_is_valid(a->port) == 0) {
    SAY("EP:[%s] DCR_EP_PORT:[%d] is invalid.\n", a->name, a->port);
    return -1;
  }
  const bool host = a->host[0] != '\0';
  const bool vip = a->vip[0] != '\0';
  if (host && vip && same_text(a->host, a->vip)) {
    SAY("EP:[%s] DCR_EP_HOST:[%s] and DCR_VIP are same.\n", a->name, a->host);
    return -1;
  }
  if (host && vip && ip_validate(a->vip) == 0) {
    SAY("EP:[%s] DCR_VIP:[%s] is invalid.\n", a->name, a->vip);
    return -1;
  }
  // This test and the next make host and address a pair: both set or both empty. Later checks rely
  // on it, as an address reaching them has been through ip_validate above.
  if (host && !vip) {
    SAY("EP:[%s] DCR_EP_HOST:[%s] configured but DCR_VIP not configured.\n", a->name, a->host);
    return -1;
  }
  if (!host && vip) {
    SAY("EP:[%s] DCR_VIP:[%s] configured but DCR_EP_HOST not configured.\n", a->name, a->vip);
    return -1;
  }
  if (grp->n_ep == 1 && vip) {
    SAY("One node QZX don't support configure DCR_VIP:[%s].\n", a->vip);
    return -1;
  }
  if (host && ip_validate(a->host) == 0) {
    SAY("EP:[%s] DCR_EP_HOST:[%s] is invalid.\n", a->name, a->host);
    return -1;
  }
  // An empty mask passes here, because db_first_vip_checks fills in the default later.
  if (vip && a->vip_netmask[0] != '\0' && ip_validate(a->vip_netmask) == 0) {
    SAY("EP:[%s] DCR_VIP_NETMASK:[%s] is invalid.\n", a->name, a->vip_netmask);
    return -1;
  }
  // A model read from an image does not stop here, since the endpoint reader clears the mask when
  // there is no address.
  if (!vip && a->vip_netmask[0] != '\0') {
    SAY("EP:[%s] DCR_VIP_NETMASK:[%s] configured but DCR_VIP not configured.\n", a->name, a->vip_netmask);
    return -1;
  }
  seen[a->seqno] = true;
  return 0;
}

}  // namespace

// Both ends count as valid: 1024 and 65534 pass, 1023 and 65535 do not.
i32 dcr_port_is_valid(u32 port) { return port >= 1024 && port <= 65534 ? 1 : 0; }

i32 dcr_cfg_check_ip_netseg(const char* a, const char* b, const char* netmask) {
  if (a == nullptr || b == nullptr || netmask == nullptr) return 0;
  const char* p[3] = {a, b, netmask};
  for (int part = 0; part < 3; ++part) {
    const char* dots[3] = {std::strchr(p[0], '.'), std::strchr(p[1], '.'), std::strchr(p[2], '.')};
    if (dots[0] == nullptr || dots[1] == nullptr || dots[2] == nullptr) break;
    const long x = std::strtol(p[0], nullptr, 10), y = std::strtol(p[1], nullptr, 10),
               m = std::strtol(p[2], nullptr, 10);
    if ((((x ^ y) & 0xFF) & m) != 0) return 0;
    // All three texts move past their dot together, so after three rounds they stand at the fourth
    // number, which the compare below the loop takes.
    for (int i = 0; i < 3; ++i) p[i] = dots[i] + 1;
  }
  const long x = std::strtol(p[0], nullptr, 10), y = std::strtol(p[1], nullptr, 10), m = std::strtol(p[2], nullptr, 10);
  return (x & m) == (y & m) ? 1 : 0;
}

i32 dcr_css_grp_validate(dcr_cfg_grp* grp) {
  if (grp->n_ep_rec != grp->n_ep) {
    SAY("EP count in grp:[%s] is error\n", grp->name);
    return -1;
  }
  return 0;
}

i32 dcr_asm_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp, u32 version) {
  (void)model;
  if (grp->n_ep_rec != grp->n_ep) {
    SAY("EP count in grp:[%s] is error\n", grp->name);
    return -1;
  }
  for (const dcr_cfg_ep* e = grp->ep_first; e != nullptr; e = e->next) {
    // The chain stops at the first bad field, so one field is reported per run. The load path
    // counts only up to version 0x3000; above that dcr_cfg_sys_validate_low checks the model's
    // vtd_path instead.
    const char* what = nullptr;
    if (std::strlen(e->host) < 2) what = "DCR_EP_HOST";
    else if (dcr_port_is_valid(e->port) == 0) what = "DCR_EP_PORT";
    else if (version <= 0x3000 && (std::strlen(e->asm_load_path) < 2 || !path_ok(e->asm_load_path)))
      what = "DCR_EP_ASM_LOAD_PATH";
    else if (e->shm_key == 0) what = "DCR_EP_SHM_KEY";
    else if (e->shm_size < 10 || e->shm_size > 40000) what = "DCR_EP_SHM_SIZE";
    if (what != nullptr) {
      SAY("EP:[%s] %s configure error!\n", e->name, what);
      return -1;
    }
  }
  if (grp->n_ep_rec <= 1) return 0;
  for (const dcr_cfg_ep* a = grp->ep_first; a != nullptr; a = a->next) {
    for (const dcr_cfg_ep* b = a->next; b != nullptr; b = b->next) {
      // The same key is allowed on different hosts. Slot and seqno below must differ whatever the
      // host, while a port may repeat on another host.
      if (a->shm_key == b->shm_key && same_text(a->host, b->host)) {
        SAY("SHM_KEY should not be same when multi asm instances on same machine!\n");
        return -1;
      }
      if (a->slot == b->slot) {
        SAY("DCR_SEQ should not be same between different site!\n");
        return -1;
      }
      if (a->seqno == b->seqno) {
        SAY("QZX_SEQ should not be same between different site!\n");
        return -1;
      }
      if (a->port == b->port && same_text(a->host, b->host)) {
        SAY("both DCR_EP_PORT and DCR_EP_HOST of EP:[%s] and EP:[%s] are same.\n", a->name, b->name);
        return -1;
      }
    }
  }
  return 0;
}

i32 dcr_db_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp) {
  if (grp->n_ep_rec != grp->n_ep) {
    SAY("EP count in grp:[%s] is error\n", grp->name);
    return -1;
  }
  // The CSS group is the yardstick for size and hosts, and the ASM group stands in when there is
  // no CSS group.
  const dcr_cfg_grp* ref = dcr_grp_find_by_type_low(model, 2);
  const char* ref_kind = "CSS";
  if (ref == nullptr) {
    ref = dcr_grp_find_by_type_low(model, 3);
    ref_kind = "ASM";
  }
  if (ref == nullptr) {
    SAY("grp ASM is not configured.\n");
    return -1;
  }
  // Fewer endpoints than the reference group pass here. When a CSS group exists,
  // dcr_cfg_sys_validate_low has already asked for equal counts of the first DB group.
  if (grp->n_ep > ref->n_ep) {
    SAY("EP count in grp:[%s] exceed count in %s: [%s]\n", grp->name, ref_kind, ref->name);
    return -1;
  }
  // Database endpoints may leave their host empty, so the mode is read from the reference group:
  // true when its endpoints 0 and 1 name the same host, false when it has a single endpoint.
  bool one_host = false;
  if (ref->n_ep_rec > 1) {
    const dcr_cfg_ep* s0 = dcr_cfg_find_by_dcr_seqno(ref, 0);
    const dcr_cfg_ep* s1 = dcr_cfg_find_by_dcr_seqno(ref, 1);
    one_host = s0 != nullptr && s1 != nullptr && same_text(s0->host, s1->host);
  }
  // Reorders the slot table that dcr_grp_validate filled in list order, so that it is indexed by
  // seqno. If the list holds seqno 1 in slot 0 and then seqno 0 in slot 1, the table goes from {0,
  // 1} to {1, 0}. The seqno is not validated yet, hence the bound of 16.
  for (const dcr_cfg_ep* e = grp->ep_first; e != nullptr; e = e->next)
    if (e->seqno < 16) grp->ep_arr[e->seqno] = static_cast<u8>(e->slot);
  bool seen[16] = {};
  for (dcr_cfg_ep* a = grp->ep_first; a != nullptr; a = a->next) {
    if (db_endpoint_checks(grp, a, seen) != 0) return -1;
    for (const dcr_cfg_ep* b = a->next; b != nullptr; b = b->next)
      if (db_pair_checks(a, b, one_host) != 0) return -1;
    // Comes after the pair loop, which has by then shown that every later endpoint has an address
    // as well.
    if (a == grp->ep_first && a->vip[0] != '\0')
      for (dcr_cfg_ep* b = a->next; b != nullptr; b = b->next)
        if (db_first_vip_checks(a, b) != 0) return -1;
  }
  // A second DB group is refused by dcr_cfg_sys_validate_low only when its turn comes, so a clash
  // between the two is reported first, while the earlier one is validated. Names must differ even
  // across hosts.
  for (const dcr_cfg_grp* o = model->grp_first; o != nullptr; o = o->next) {
    if (o == grp || o->type != 4) continue;
    for (const dcr_cfg_ep* a = grp->ep_first; a != nullptr; a = a->next)
      for (const dcr_cfg_ep* b = o->ep_first; b != nullptr; b = b->next) {
        if (same_text(a->name, b->name)) {
          SAY("Duplicate ep_name[%s] in grp[%s] && grp[%s]\n", a->name, grp->name, o->name);
          return -1;
        }
        if (!same_host(a, b, one_host)) continue;
        if (a->port == b->port) {
          SAY("Duplicate lsnr_port[%d] in grp[%s] && grp[%s]\n", a->port, grp->name, o->name);
          return -1;
        }
        if (a->check_port == b->check_port) {
          SAY("Duplicate check_port[%d] in grp[%s] && grp[%s]\n", a->check_port, grp->name, o->name);
          return -1;
        }
      }
  }
  return 0;
}

// Checks the limits common to all groups, then hands over to the validator of the type; a type
// other than 2, 3 or 4 passes on the limits alone. Returns 0 when good.
i32 dcr_grp_validate(dcr_cfg* model, dcr_cfg_grp* grp, u32 version) {
  const char* type = dcr_get_type_str_by_id(grp->type);
  const size_t nl = std::strlen(grp->name);
  if (nl < 1 || nl > NAME_MAX_LEN) {
    SAY("DCR_GRP_NAME length invalid(type: %s), must between (0, %d]\n", type, static_cast<int>(NAME_MAX_LEN));
    return -1;
  }
  if (grp->dskchk_cnt < DSKCHK_MIN || grp->dskchk_cnt > DSKCHK_MAX) {
    SAY("DCR_GRP_DSKCHK_CNT invalid(type: %s), must between [5, 600]\n", type);
    return -1;
  }
  if (grp->n_ep < 1 || grp->n_ep > EP_MAX) {
    SAY("Check grp:[%s] failed, DCR_GRP_N_EP=%d\n", grp->name, grp->n_ep);
    // A code of its own, which dcr_cfg_sys_validate_low turns into flag 1 and the image reader
    // back into -1502.
    return -1502;
  }
  u8 i = 0;
  for (const dcr_cfg_ep* e = grp->ep_first; e != nullptr; e = e->next, ++i) {
    const size_t el = std::strlen(e->name);
    if (el < 1 || el > NAME_MAX_LEN) {
      SAY("DCR_EP_NAME length invalid(group: %s, type: %s), must between (0, %d]\n", grp->name, type,
          static_cast<int>(NAME_MAX_LEN));
      return -1;
    }
    if (i < 16) grp->ep_arr[i] = static_cast<u8>(e->slot);
  }
  switch (grp->type) {
    case 2: return dcr_css_grp_validate(grp);
    case 3: return dcr_asm_grp_validate(model, grp, version);
    case 4: return dcr_db_grp_validate(model, grp);
    default: return 0;
  }
}

// Returns 1 for a valid model and 0 for a fault, the reverse of the group validators. A NULL model
// or one without groups gives 0 with no message. The flag is written only when a group fails, so
// the caller must set it beforehand.
i32 dcr_cfg_sys_validate_low(dcr_cfg* model, void* reserved, u32 version, i32* flag_out) {
  (void)reserved;
  if (model == nullptr || model->n_grp == 0) return 0;
  // Up to version 0x3000 only the length is tested here, at least two characters; the path hook is
  // asked above that.
  if (std::strlen(model->vtd_path) < 2 || (version > 0x3000 && !path_ok(model->vtd_path))) {
    SAY("DCR_VTD_PATH [%s] is invalid\n", model->vtd_path);
    return 0;
  }
  if (model->oguid == 0) {
    SAY("DCR_OGUID [%d] is invalid\n", 0);
    return 0;
  }
  if (model->mode > 1) {
    SAY("DCR_MODE [%d] is invalid\n", model->mode);
    return 0;
  }
  if (model->n_grp != model->n_grp_rec) {
    SAY("DCR_N_GRP is invalid!\n");
    return 0;
  }
  const dcr_cfg_grp* css = dcr_grp_find_by_type_low(model, 2);
  const dcr_cfg_grp* asmg = dcr_grp_find_by_type_low(model, 3);
  const dcr_cfg_grp* db = dcr_grp_find_by_type_low(model, 4);
  if (css != nullptr && asmg != nullptr && css->n_ep != asmg->n_ep) {
    SAY("GRP num is not same between asm && css\n");
    return 0;
  }
  if (css != nullptr && db != nullptr && css->n_ep != db->n_ep) {
    SAY("GRP num is not same between db && css\n");
    return 0;
  }
  // Indexed directly by type, so 5 entries cover 2 to 4. The count goes up after the test, so the
  // first group of a type sees 0 and the second is refused.
  u32 seen[5] = {};
  for (dcr_cfg_grp* g = model->grp_first; g != nullptr; g = g->next) {
    if (g->type >= 2 && g->type <= 4 && seen[g->type]++ != 0) {
      SAY("%s", g->type == 2   ? "Only one CSS grp can be configured\n"
                : g->type == 3 ? "Only one ASM grp can be configured\n"
                               : "Only one db grp can be configured\n");
      return 0;
    }
    const i32 rc = dcr_grp_validate(model, g, version);
    if (rc != 0) {
      if (flag_out != nullptr) *flag_out = rc == -1502 ? 1 : 0;
      return 0;
    }
  }
  return 1;
}

i32 dcr_cfg_sys_validate(void* reserved, u32 version, i32* flag_out) {
  return dcr_cfg_sys_validate_low(&dcr_cfg_sys, reserved, version, flag_out);
}
