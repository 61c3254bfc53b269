// The MPP site set as a byte string for other processes: the full form
// (both maps, optionally the sites' MAL addresses) and the simple form (one
// period of the current map), their sizes, decoders and comparisons.
//
// Every decoder walks the whole form through the bounded reader before it
// changes anything, so a short or lying form leaves the records as they
// were.  The own site becomes the process record's `self` only when the
// form is decoded into the process record: a row of a caller's record may
// be freed or copied away while `self` would still point at it.
#include <strings.h>

#include "cfg_dll/cluster/cl_util.h"
#include "cfg_dll/cluster/mal_cfg.h"
#include "cfg_dll/cluster/mpp_ctl.h"
#include "os/qz_rd.h"
#include "qz/errcodes.h"
#include "qz/mpp.h"

namespace {

struct writer {
  u8* p;
  void u8v(u8 v) { *p++ = v; }
  void u16v(u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p += 2;
  }
  void u32v(u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
    p += 4;
  }
  void bytes(const void* d, size_t n) {
    if (n != 0) std::memcpy(p, d, n);
    p += n;
  }
  void text(const char* t) {
    const u16 n = static_cast<u16>(strnlen(t, MPP_NAME_MAX));
    u16v(n);
    bytes(t, n);
  }
  void fixed64(const char* t) {
    std::memset(p, 0, 64);
    std::memcpy(p, t, strnlen(t, 64));
    p += 64;
  }
};

// Map entries of the simple form: one period of n (n - 1) entries, one
// entry for one site, none for none.
u32 simple_entries(u32 n) { return n == 1 ? 1 : n * (n == 0 ? 0 : n - 1); }

u32 names_len(const mpp_cfg& s) {
  return static_cast<u32>(strnlen(s.name, MPP_NAME_MAX) + strnlen(s.inst_name, MPP_NAME_MAX));
}

void write_head(writer* w, const mpp_cfg_sys_t& r) {
  w->u16v(r.mpp_state);
  w->u16v(r.n_site);
  w->u8v(r.flag_2pc);
  const u16 n_err = r.n_err < MPP_MAX_SITES ? r.n_err : static_cast<u16>(MPP_MAX_SITES);
  w->u16v(n_err);
  for (u32 i = 0; i < n_err; ++i) w->u16v(r.err_sites[i]);
  w->u8v(r.failover);
}

void write_site(writer* w, const mpp_cfg& s) {
  w->u16v(s.seqno);
  w->text(s.name);
  w->text(s.inst_name);
  w->u32v(static_cast<u32>(s.err));
}

// One decoded site: its fields and, with the MAL part, its MAL row's.
struct site_in {
  u16 seqno;
  char name[MPP_NAME_MAX + 1];
  char inst[MPP_NAME_MAX + 1];
  i32 err;
  char mal_name[MAL_NAME_MAX + 1];
  char mal_host[MAL_HOST_MAX + 1];
  u16 mal_port;
  char mal_inst_name[MAL_NAME_MAX + 1];
  char mal_inst_host[MAL_HOST_MAX + 1];
  u16 mal_inst_port;
  u16 mal_seqno;
};

bool read_text(qz_rd* r, char* out) {
  u16 n = 0;
  const u8* p = nullptr;
  if (!qz_rd_u16(r, &n) || n > MPP_NAME_MAX || !qz_rd_view(r, n, &p)) return false;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

bool read_fixed64(qz_rd* r, char* out) {
  const u8* p = nullptr;
  if (!qz_rd_view(r, 64, &p)) return false;
  std::memcpy(out, p, 64);
  out[64] = '\0';
  return true;
}

bool read_site(qz_rd* r, site_in* s, bool with_mal) {
  u32 err = 0;
  if (!qz_rd_u16(r, &s->seqno) || s->seqno >= MPP_MAX_SITES || !read_text(r, s->name) || !read_text(r, s->inst) ||
      !qz_rd_u32(r, &err))
    return false;
  s->err = static_cast<i32>(err);
  if (!with_mal) return true;
  return read_text(r, s->mal_name) && read_fixed64(r, s->mal_host) && qz_rd_u16(r, &s->mal_port) &&
         read_text(r, s->mal_inst_name) && read_fixed64(r, s->mal_inst_host) && qz_rd_u16(r, &s->mal_inst_port) &&
         qz_rd_u16(r, &s->mal_seqno);
}

struct head_in {
  u16 state, n_site, n_err;
  u8 flag_2pc, failover;
  u16 errs[MPP_MAX_SITES];
};

bool read_head(qz_rd* r, head_in* h) {
  if (!qz_rd_u16(r, &h->state) || !qz_rd_u16(r, &h->n_site) || !qz_rd_u8(r, &h->flag_2pc) ||
      !qz_rd_u16(r, &h->n_err) || h->n_site > MPP_MAX_SITES || h->n_err > MPP_MAX_SITES)
    return false;
  for (u32 i = 0; i < h->n_err; ++i)
    if (!qz_rd_u16(r, &h->errs[i])) return false;
  return qz_rd_u8(r, &h->failover);
}

void apply_head(mpp_cfg_sys_t& r, const head_in& h) {
  r.mpp_state = h.state;
  r.n_site = h.n_site;
  r.flag_2pc = h.flag_2pc;
  r.n_err = h.n_err;
  std::memcpy(r.err_sites, h.errs, h.n_err * sizeof(u16));
  r.failover = h.failover;
}

void apply_site(mpp_cfg& row, const site_in& s) {
  row.seqno = s.seqno;
  cl::copy(row.name, s.name, MPP_NAME_MAX);
  cl::copy(row.inst_name, s.inst, MPP_NAME_MAX);
  row.err = s.err;
}

bool is_own(const char* inst) {
  const char* own = ini_get_instance_name();
  return own != nullptr && strcasecmp(inst, own) == 0;
}

// The full form: a checking pass (apply false), then the applying pass.
i32 decode_full(const u8* buf, u32 avail, mpp_cfg_sys_t* rec, bool into_sys, bool with_mal) {
  if (buf == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  head_in h;
  site_in s;
  for (int pass = 0; pass < 2; ++pass) {
    const bool apply = pass == 1;
    qz_rd r = qz_rd_make(buf, avail);
    if (!read_head(&r, &h)) return EC_INVALID_INI_CONFIG_VALUE;
    if (apply) apply_head(*rec, h);
    for (u32 k = 0; k < h.n_site; ++k) {
      if (!read_site(&r, &s, with_mal)) return EC_INVALID_INI_CONFIG_VALUE;
      if (!apply) continue;
      mpp_cfg& row = rec->sites[s.seqno];
      apply_site(row, s);
      if (!into_sys) rec->order[k] = s.seqno;
      if (rec == &mpp_cfg_sys && is_own(row.inst_name)) mpp_cfg_sys.self = &row;
      if (!with_mal) {
        row.mal = mal_cfg_get_by_inst_name(row.inst_name);
        continue;
      }
      mal_cfg_sys_t* m = mal_sys_make();
      if (m == nullptr) {
        row.mal = nullptr;
        continue;
      }
      mal_cfg& mr = m->sites[k];
      cl::copy(mr.mal_name, s.mal_name, MAL_NAME_MAX);
      cl::copy(mr.mal_host, s.mal_host, MAL_HOST_MAX);
      mr.mal_port = s.mal_port;
      cl::copy(mr.mal_inst_name, s.mal_inst_name, MAL_NAME_MAX);
      cl::copy(mr.mal_inst_host, s.mal_inst_host, MAL_HOST_MAX);
      mr.mal_inst_port = s.mal_inst_port;
      mr.seqno = s.mal_seqno;
      row.mal = &mr;
    }
    u16 e = 0;
    for (int m = 0; m < 2; ++m) {
      u16* map = m == 0 ? rec->old_hashmap : rec->hashmap;
      for (u32 i = 0; i < MPP_HASH_SLOTS; ++i) {
        if (!qz_rd_u16(&r, &e)) return EC_INVALID_INI_CONFIG_VALUE;
        if (apply) map[i] = e;
      }
    }
  }
  return 0;
}

}  // namespace

QZ_API u32 mpp_cfg_calc_encode_space(i32 with_mal) {
  const mpp_cfg_sys_t& r = mpp_cfg_sys;
  u32 n = 1032 + 2u * (r.n_err < MPP_MAX_SITES ? r.n_err : MPP_MAX_SITES) + 2 * 2 * MPP_HASH_SLOTS;
  for (const mpp_cfg& s : r.sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    n += names_len(s) + 10;
    if (with_mal == 1 && s.mal != nullptr)
      n += static_cast<u32>(strnlen(s.mal->mal_name, MAL_NAME_MAX) + strnlen(s.mal->mal_inst_name, MAL_NAME_MAX)) +
           138;
  }
  return n;
}

QZ_API i32 mpp_cfg_ep_info_encode(u8* buf, u32* len, i32 with_mal) {
  const mpp_cfg_sys_t& r = mpp_cfg_sys;
  if (with_mal == 1)
    for (const mpp_cfg& s : r.sites)
      if (s.seqno != MPP_SEQNO_FREE && s.mal == nullptr) return EC_INVALID_MPP_INSTANCE_NAME;
  // The head's count must be the sites written, as in the simple form (a
  // decoder would read further sites as map entries), each at a seqno of
  // its own that the decoder takes (it puts rows of one seqno on one row).
  if (mpp_rows_refused(r) != 0) return EC_INVALID_INI_CONFIG_VALUE;
  writer w{buf + *len};
  write_head(&w, r);
  for (const mpp_cfg& s : r.sites) {
    if (s.seqno == MPP_SEQNO_FREE) continue;
    write_site(&w, s);
    if (with_mal != 1) continue;
    const mal_cfg& m = *s.mal;
    w.u16v(static_cast<u16>(strnlen(m.mal_name, MAL_NAME_MAX)));
    w.bytes(m.mal_name, strnlen(m.mal_name, MAL_NAME_MAX));
    w.fixed64(m.mal_host);
    w.u16v(m.mal_port);
    w.u16v(static_cast<u16>(strnlen(m.mal_inst_name, MAL_NAME_MAX)));
    w.bytes(m.mal_inst_name, strnlen(m.mal_inst_name, MAL_NAME_MAX));
    w.fixed64(m.mal_inst_host);
    w.u16v(m.mal_inst_port);
    w.u16v(m.seqno);
  }
  for (u16 e : r.old_hashmap) w.u16v(e);
  for (u16 e : r.hashmap) w.u16v(e);
  *len = static_cast<u32>(w.p - buf);
  return 0;
}

QZ_API i32 mpp_cfg_ep_info_decode_safe(const u8* buf, u32 avail) {
  return decode_full(buf, avail, &mpp_cfg_sys, true, false);
}
QZ_API i32 mpp_cfg_ep_info_decode(const u8* buf) { return mpp_cfg_ep_info_decode_safe(buf, MPP_FULL_FORM_MAX); }

QZ_API i32 mpp_cfg_ep_info_decode_ex_safe(const u8* buf, u32 avail, mpp_cfg_sys_t* rec, i32 with_mal) {
  if (rec == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  return decode_full(buf, avail, rec, false, with_mal == 1);
}
QZ_API i32 mpp_cfg_ep_info_decode_ex(const u8* buf, mpp_cfg_sys_t* rec, i32 with_mal) {
  return mpp_cfg_ep_info_decode_ex_safe(buf, MPP_FULL_FORM_MAX, rec, with_mal);
}

QZ_API u32 mpp_cfg_sys_calc_simple_len(const mpp_cfg_sys_t* rec) {
  const u32 n = rec->n_site;
  u32 len = 8 + 2u * (rec->n_err < MPP_MAX_SITES ? rec->n_err : MPP_MAX_SITES);
  // The rows of rec, which the encoder writes (those of mpp_cfg_sys would
  // size another record's form short).
  for (const mpp_cfg& s : rec->sites)
    if (s.seqno != MPP_SEQNO_FREE) len += names_len(s) + 10;
  return len + 2 * simple_entries(n);
}

QZ_API i32 mpp_cfg_sys_encode_simple(const mpp_cfg_sys_t* rec, u8* buf, u32* len) {
  const u32 n = rec->n_site;
  if (n > 100) return EC_INVALID_INI_CONFIG_VALUE;
  // The rows as the full form needs them: never a form the reader refuses
  // or puts on other rows.
  if (mpp_rows_refused(*rec) != 0) return EC_INVALID_INI_CONFIG_VALUE;
  // The receiver repeats the entries sent: a map with another period (one
  // grown site by site past four sites, or with error sites handed out)
  // would come back with other owners.
  const u32 period = simple_entries(n);
  for (u32 i = period; period != 0 && i < MPP_HASH_SLOTS; ++i)
    if (rec->hashmap[i] != rec->hashmap[i % period]) return EC_INVALID_MPP_HASH_MAP;
  writer w{buf};
  write_head(&w, *rec);
  for (const mpp_cfg& s : rec->sites)
    if (s.seqno != MPP_SEQNO_FREE) write_site(&w, s);
  for (u32 i = 0; i < period; ++i) w.u16v(rec->hashmap[i]);
  *len = static_cast<u32>(w.p - buf);
  return 0;
}

QZ_API i32 mpp_cfg_sys_decode_simple_safe(const u8* buf, u32 avail, mpp_cfg_sys_t* rec) {
  if (buf == nullptr || rec == nullptr) return EC_INVALID_INI_CONFIG_VALUE;
  head_in h;
  site_in s;
  for (int pass = 0; pass < 2; ++pass) {
    const bool apply = pass == 1;
    qz_rd r = qz_rd_make(buf, avail);
    if (!read_head(&r, &h) || h.n_site > 100) return EC_INVALID_INI_CONFIG_VALUE;
    if (apply) apply_head(*rec, h);
    for (u32 k = 0; k < h.n_site; ++k) {
      if (!read_site(&r, &s, false)) return EC_INVALID_INI_CONFIG_VALUE;
      if (!apply) continue;
      rec->order[k] = s.seqno;
      mpp_cfg& row = rec->sites[s.seqno];
      apply_site(row, s);
      if (rec == &mpp_cfg_sys && is_own(row.inst_name)) mpp_cfg_sys.self = &row;
    }
    const u32 entries = simple_entries(h.n_site);
    u16 e = 0;
    for (u32 i = 0; i < entries; ++i) {
      if (!qz_rd_u16(&r, &e)) return EC_INVALID_INI_CONFIG_VALUE;
      if (apply) rec->hashmap[i] = e;
    }
    if (apply && entries > 0) {
      for (u32 i = entries; i < MPP_HASH_SLOTS; ++i) rec->hashmap[i] = rec->hashmap[i % entries];
      std::memcpy(rec->old_hashmap, rec->hashmap, sizeof rec->hashmap);
    } else if (apply) {
      std::memcpy(rec->old_hashmap, rec->hashmap, sizeof rec->hashmap);
    }
  }
  return 0;
}

QZ_API i32 mpp_cfg_sys_decode_simple(const u8* buf, i32, mpp_cfg_sys_t* rec) {
  return mpp_cfg_sys_decode_simple_safe(buf, MPP_SIMPLE_FORM_MAX, rec);
}

QZ_API i32 mpp_cfg_is_equal(const mpp_cfg* a, const mpp_cfg* b, i32 with_err) {
  if (a == nullptr || b == nullptr) return 0;
  return strcasecmp(a->inst_name, b->inst_name) == 0 && strcasecmp(a->name, b->name) == 0 &&
                 (with_err == 0 || a->err == b->err)
             ? 1
             : 0;
}

QZ_API i32 mpp_cfg_sys_is_same(const mpp_cfg_sys_t* r1, const mpp_cfg_sys_t* r2, i32 full) {
  if (r1 == nullptr || r2 == nullptr || r1->n_site != r2->n_site || r1->failover != r2->failover) return 0;
  if (full != 0) {
    if (r1->n_err != r2->n_err) return 0;
    for (u32 i = 0; i < r1->n_err && i < MPP_MAX_SITES; ++i)
      if (r1->err_sites[i] != r2->err_sites[i]) return 0;
  }
  for (u32 k = 0; k < r1->n_site && k < MPP_MAX_SITES; ++k) {
    const u16 s = r1->order[k];
    if (s != r2->order[k]) return 0;
    if (s >= MPP_MAX_SITES || mpp_cfg_is_equal(&r1->sites[s], &r2->sites[s], full) != 1) return 0;
  }
  return std::memcmp(r1->hashmap, r2->hashmap, sizeof r1->hashmap) == 0 &&
                 std::memcmp(r1->old_hashmap, r2->old_hashmap, sizeof r1->old_hashmap) == 0
             ? 1
             : 0;
}
