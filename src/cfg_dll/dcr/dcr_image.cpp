// The registry image written from a model (the initialisation tool) and
// read back into one: header, group blocks and the three endpoint areas,
// and the stored password blob of the header.
//
// The writer builds the whole image in memory and then writes it copy
// after copy, each made durable before the next copy is touched: a failed
// or killed write leaves at most one copy torn.  Within a copy the new
// header goes first with a checksum that does not match, then the blocks,
// then the header that matches: a torn copy is always refused by its
// header, never taken as an old header over new blocks.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cfg_dll/cfg_file.h"
#include "cfg_dll/dcr/dcr_cfg_rec.h"
#include "dcr_dll/dcr_disk.h"
#include "os/os_fd.h"
#include "qz/comm.h"
#include "qz/dcr.h"
#include "qz/dcrcfg.h"
#include "qz/err.h"
#include "qz/errcodes.h"
#include "qz/ini.h"

namespace {

constexpr i32 E_OPEN = EC_INVALID_FILE_PATH;
constexpr i32 E_READ = EC_READ_ERROR;
constexpr i32 E_WRITE = EC_WRITE_ERROR;
constexpr i32 E_TOO_LONG = EC_INVALID_INI_CONFIG_VALUE;  // a text its field cannot hold
constexpr i32 E_IMAGE = -13210;
constexpr i32 E_NO_FILE = EC_INVALID_ASM_DISK_FILE;
constexpr u32 HDR = DCR_HDR_SIZE;
constexpr u32 EP = DCR_EP_SIZE;
constexpr u32 GRP_AREA_END = DCR_EP_AREA_CSS;
constexpr u32 MULTI_VERSION = 0x3001;
constexpr u32 DFS_PIECE = 0x7FFF;
constexpr u32 MAX_PATHS = 5;
constexpr u32 BLOB_AT = 274;
constexpr u32 BLOB_LEN = 48;
constexpr u32 AU_MIN = 288;
constexpr u32 NEW_DISK_VERSION = 4100;
constexpr char DEFAULT_NETMASK[] = "255.255.255.0";

// Raw devices and direct I/O want whole, aligned sectors: every buffer
// is 4 KiB aligned.
struct aligned_buf {
  void* raw = nullptr;
  u8* p = nullptr;
  explicit aligned_buf(u64 n) {
    raw = os_malloc(n + 4096);
    if (raw != nullptr) {
      const uintptr_t mis = reinterpret_cast<uintptr_t>(raw) & 4095u;
      p = static_cast<u8*>(raw) + (mis == 0 ? 0 : 4096 - mis);
    }
  }
  aligned_buf(const aligned_buf&) = delete;
  aligned_buf& operator=(const aligned_buf&) = delete;
  ~aligned_buf() { os_free(raw); }
};

void put_text(u8* blk, size_t off, size_t width, const char* text) {
  const size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
  if (n != 0) std::memcpy(blk + off, text, n);
  std::memset(blk + off + n, 0, width - n);
}

// Copies a NUL-terminated field of a block into a record field of
// width + 1 bytes.
void get_text(char* out, const u8* blk, size_t off, size_t width) {
  const size_t n = strnlen(reinterpret_cast<const char*>(blk + off), width);
  std::memcpy(out, blk + off, n);
  out[n] = '\0';
}

void seal(u8* blk, u32 n) { dcr_blk_put_u32(blk, n, dcr_chksum(blk, n)); }

// A stored 0 counts as a match.
bool sum_ok(const u8* blk, u32 cover, u32 at) {
  const u32 stored = dcr_blk_u32(blk, at + 4, at);
  return stored == 0 || stored == dcr_chksum(blk, cover);
}

u32 area_of(u16 type) {
  switch (type) {
    case DCR_GRP_TYPE_CSS: return DCR_EP_AREA_CSS;
    case DCR_GRP_TYPE_ASM: return DCR_EP_AREA_ASM;
    case DCR_GRP_TYPE_DB: return DCR_EP_AREA_DB;
    default: return 0;
  }
}

bool read_at(os_handle h, u64 off, u8* dst, u32 len) {
  if (h >= 0 && (static_cast<u32>(h) & OS_DFS_HANDLE_BIT) != 0) {
    for (u32 done = 0; done < len;) {
      const u32 n = len - done < DFS_PIECE ? len - done : DFS_PIECE;
      if (os_file_read_by_offset_normal(h, off + done, dst + done, n) != 1) return false;
      done += n;
    }
    return true;
  }
  return os_file_read_by_offset_normal(h, off, dst, len) == 1;
}

bool write_at(os_handle h, u64 off, const u8* src, u32 len) {
  return os_file_write_by_offset_normal(h, off, src, len) == 1;
}

os_handle open_disk(const char* path) {
  if (path == nullptr || path[0] == '\0' || os_file_is_exist(path) == 0) return -1;
  return os_file_open_real(path, 4, 0, 0);
}

// ---- what the image holds ---------------------------------------------------------------

// A text field keeps its NUL inside its width: 127 characters of a name,
// host or address, 255 of a path.  A longer text would come back cut.
bool fits(const char* text, size_t width) { return strnlen(text, width) < width; }

bool ep_fits(const dcr_cfg_ep* e) {
  return fits(e->name, 128) && fits(e->host, 128) && fits(e->vip, 128) && fits(e->vip_netmask, 128) &&
         fits(e->asm_load_path, 256) && fits(e->crs_bak_path, 256);
}

bool grp_fits(const dcr_cfg_grp* g) {
  if (!fits(g->name, 128)) return false;
  for (const dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next)
    if (!ep_fits(e)) return false;
  return true;
}

// The header's texts from `hdr`, the groups and endpoints from `groups`.
bool image_fits(const dcr_cfg* hdr, const dcr_cfg* groups) {
  if (!fits(hdr->vtd_path, 256) || !fits(groups->vtd_path, 256)) return false;
  for (const dcr_cfg_grp* g = groups->grp_first; g != nullptr; g = g->next)
    if (!grp_fits(g)) return false;
  return true;
}

// ---- block builders ------------------------------------------------------------------

// The header over the block read from the disk: bytes 264..265 and the
// stored blob stay as found.
void build_header(u8* h, const dcr_cfg* model) {
  dcr_blk_put_u32(h, 0, DCR_HDR_SIGNATURE);
  dcr_blk_put_u16(h, 4, DCR_IMAGE_VERSION);
  dcr_blk_put_u16(h, 6, model->n_grp);
  put_text(h, 8, 256, model->vtd_path);
  dcr_blk_put_u64(h, 266, static_cast<u64>(model->oguid));
  dcr_blk_put_u16(h, 322, model->mode);
  std::memset(h + 324, 0, HDR - 4 - 324);
  seal(h, HDR - 4);
}

void build_group(u8* b, dcr_cfg_grp* g) {
  std::memset(b, 0, DCR_GRP_SIZE);
  const u8 n_ep = g->n_ep <= DCR_MAX_EPS ? g->n_ep : DCR_MAX_EPS;
  const u8 n_err = g->n_err_ep <= DCR_MAX_EPS ? g->n_err_ep : DCR_MAX_EPS;
  dcr_blk_put_u16(b, 0, g->type);
  put_text(b, 2, 128, g->name);
  b[130] = g->n_ep;
  std::memcpy(b + 131, g->ep_arr, n_ep);
  b[147] = g->n_err_ep;
  std::memcpy(b + 148, g->err_ep_arr, n_err);
  dcr_blk_put_u32(b, 164, g->dskchk_cnt);
  g->counter += 1;
  dcr_blk_put_u64(b, 176, static_cast<u64>(g->counter));
  seal(b, DCR_GRP_SIZE - 4);
}

void build_endpoint(u8* b, dcr_cfg_ep* e, u32 version, const char* vtd_path) {
  std::memset(b, 0, EP);
  dcr_blk_put_u16(b, 0, e->grp != nullptr ? e->grp->index : 0);
  dcr_blk_put_u16(b, 2, e->seqno);
  put_text(b, 4, 128, e->name);
  put_text(b, 512, 128, e->host);
  dcr_blk_put_u16(b, 640, e->port);
  put_text(b, 644, 128, e->vip);
  dcr_blk_put_u16(b, 772, e->check_port);
  e->counter += 1;
  dcr_blk_put_u64(b, 774, static_cast<u64>(e->counter));
  put_text(b, 782, 128, e->vip_netmask);
  dcr_blk_put_u32(b, 1024, e->shm_key);
  dcr_blk_put_u32(b, 1028, e->shm_size);
  put_text(b, 1536, 256, version > 0x3000 ? vtd_path : e->asm_load_path);
  put_text(b, 1792, 256, e->crs_bak_path);
  seal(b, EP - 4);
}

// An endpoint area in memory: the list's endpoints in order, zero blocks
// after them up to slot 15.
void build_area(u8* area, dcr_cfg_ep* first, u32 version, const char* vtd_path) {
  u32 k = 0;
  for (dcr_cfg_ep* e = first; e != nullptr && k < DCR_MAX_EPS; e = e->next, ++k)
    build_endpoint(area + static_cast<u64>(k) * EP, e, version, vtd_path);
  std::memset(area + static_cast<u64>(k) * EP, 0, static_cast<u64>(DCR_MAX_EPS - k) * EP);
}

// Group blocks from image offset 4096 in list order, then zero blocks from
// 4096 x (count + 1) up to the endpoint areas.
void build_groups(u8* image, dcr_cfg_grp* first, u16 n_grp) {
  u64 at = HDR;
  for (dcr_cfg_grp* g = first; g != nullptr && at < GRP_AREA_END; g = g->next, at += DCR_GRP_SIZE)
    build_group(image + at, g);
  const u64 from = HDR * (static_cast<u64>(n_grp) + 1);
  if (from < GRP_AREA_END) std::memset(image + from, 0, GRP_AREA_END - from);
}

struct range {
  u32 off;
  u32 len;
};

// Writes one copy so that no reader ever takes a torn one: first the new
// header with a wrong checksum (every reader refuses a copy whose header
// does not check, so from here the copy reads as bad until its new
// header is down), then the ranges, then the header that checks; each
// step made durable before the next.  The stored format is unchanged.
bool write_copy(os_handle h, u64 base, const u8* image, const range* ranges, u32 n) {
  aligned_buf marked(HDR);
  if (marked.p == nullptr) return false;
  std::memcpy(marked.p, image, HDR);
  const u32 sum = dcr_blk_u32(marked.p, HDR, HDR - 4);
  dcr_blk_put_u32(marked.p, HDR - 4, ~sum != 0 ? ~sum : 1u);  // a stored 0 would count as a match
  bool ok = write_at(h, base, marked.p, HDR) && os_file_flush(h) == 1;
  explicit_bzero(marked.p, HDR);  // the header holds the stored blob
  for (u32 i = 0; ok && i < n; ++i) ok = write_at(h, base + ranges[i].off, image + ranges[i].off, ranges[i].len);
  ok = ok && os_file_flush(h) == 1;
  return ok && write_at(h, base, image, HDR) && os_file_flush(h) == 1;
}

// ---- readers -------------------------------------------------------------------------

// Where the process model's reader found the image, for the group and
// endpoint readers of the process model.
u64 g_read_offset = 0;
u32 g_read_version = 0;

void close_all(os_handle* hs, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (hs[i] >= 0) os_file_close(hs[i]);
}

void reset_process_model() {
  dcr_cfg_sys_destroy();
  std::memset(&dcr_cfg_sys, 0, sizeof dcr_cfg_sys);
  os_mutex2_create(&dcr_cfg_sys.lock);
  dcr_cfg_sys.lock_made = 1;
}

// Header fields into the model: -13210 for a bad signature (when asked),
// a group count of 0 or above 16, or a bad checksum above version 257.
i32 take_header(dcr_cfg* m, const u8* h, bool check_sig) {
  const u32 sig = dcr_blk_u32(h, HDR, 0);
  const u16 ver = dcr_blk_u16(h, HDR, 4);
  const u16 n_grp = dcr_blk_u16(h, HDR, 6);
  const u32 sum = dcr_blk_u32(h, HDR, HDR - 4);
  if (check_sig && sig != DCR_HDR_SIGNATURE) return E_IMAGE;
  // A count above 16 would read group blocks past the group area.
  if (n_grp == 0 || n_grp > DCR_MAX_GROUPS) return E_IMAGE;
  if (ver > 257 && sum != dcr_chksum(h, HDR - 4)) return E_IMAGE;
  m->sig = sig;
  m->ver = ver;
  m->n_grp = n_grp;
  m->checksum = sum;
  m->oguid = static_cast<i64>(dcr_blk_u64(h, HDR, 266));
  get_text(m->vtd_path, h, 8, 256);
  m->mode = ver < 260 ? 0 : dcr_blk_u16(h, HDR, 322);
  return 0;
}

i32 validate_read(dcr_cfg* m, u32 version, bool process_model) {
  if (m->ver <= 258) return 0;
  i32 flag = 0;
  const i32 ok = process_model ? dcr_cfg_sys_validate(nullptr, version, &flag)
                               : dcr_cfg_sys_validate_low(m, nullptr, version, &flag);
  if (ok == 1) return 0;
  return flag == 1 ? -1502 : -802;
}

void free_records(dcr_cfg* m) {
  while (m->grp_last != nullptr) dcr_cfg_grp_drop_last(m);
}

}  // namespace

// ---- writing --------------------------------------------------------------------------

i32 dcr_ctl_write(u32 count, const os_handle* handles, const i64* offsets, u64 image_off, const void* buffer,
                  u32 length) {
  for (u32 i = 0; i < count; ++i)
    if (!write_at(handles[i], static_cast<u64>(offsets[i]) + image_off, static_cast<const u8*>(buffer), length))
      return 0;
  return 1;
}

i32 dcr_ctl_write_grp_infos(dcr_cfg* model, u32 count, const os_handle* handles, const i64* offsets, u64 start,
                            void* buffer) {
  aligned_buf own(buffer == nullptr ? DCR_GRP_SIZE : 0);
  u8* b = buffer != nullptr ? static_cast<u8*>(buffer) : own.p;
  if (b == nullptr || model == nullptr) return -503;
  for (const dcr_cfg_grp* g = model->grp_first; g != nullptr; g = g->next)
    if (!fits(g->name, 128)) return E_TOO_LONG;
  u64 at = start;
  for (dcr_cfg_grp* g = model->grp_first; g != nullptr; g = g->next, at += DCR_GRP_SIZE) {
    build_group(b, g);
    if (dcr_ctl_write(count, handles, offsets, at, b, DCR_GRP_SIZE) == 0) return E_WRITE;
  }
  return 0;
}

i32 dcr_ctl_write_ep_infos(u32 count, const os_handle* handles, const i64* offsets, u64 area, dcr_cfg_ep* first,
                           void* buffer, u32 version) {
  aligned_buf own(buffer == nullptr ? EP : 0);
  u8* b = buffer != nullptr ? static_cast<u8*>(buffer) : own.p;
  if (b == nullptr) return -503;
  for (const dcr_cfg_ep* e = first; e != nullptr; e = e->next)
    if (!ep_fits(e)) return E_TOO_LONG;
  u32 k = 0;
  for (dcr_cfg_ep* e = first; e != nullptr; e = e->next, ++k) {
    build_endpoint(b, e, version, dcr_cfg_sys.vtd_path);
    if (dcr_ctl_write(count, handles, offsets, area + static_cast<u64>(k) * EP, b, EP) == 0) return E_WRITE;
  }
  std::memset(b, 0, EP);
  for (; k < DCR_MAX_EPS; ++k)
    if (dcr_ctl_write(count, handles, offsets, area + static_cast<u64>(k) * EP, b, EP) == 0) return E_WRITE;
  return 0;
}

namespace {

// The image read back before any copy is touched: the reader's steps
// (header, group blocks, endpoint areas) over the image's bytes in an
// in-memory file fill a scratch model, whose image built again must be the
// very one written, and which the start's validation must take.
struct dcr_readback {
  u32 version;  // the disks' version the reader is given
  const u8* image;
  dcr_cfg scratch;
  i32 same;  // the compare's answer, made before validation
};

i32 rebuilds_same(dcr_readback* c);

i32 rb_read(const void* data, u32 len, void* arg) {
  auto* c = static_cast<dcr_readback*>(arg);
  const int fd = os_fd_memfd("dcr_readback");
  if (fd < 0) return -503;
  i32 rc = write_at(fd, 0, static_cast<const u8*>(data), len) ? 0 : -503;
  if (rc == 0) rc = take_header(&c->scratch, static_cast<const u8*>(data), false);
  if (rc == 0) rc = dcr_cfg_get_grp_info_low(fd, 0, &c->scratch, nullptr);
  for (u16 i = 0; rc == 0 && i < c->scratch.n_grp; ++i)
    rc = dcr_cfg_get_ep_info_low(fd, 0, c->version, &c->scratch, i, nullptr, c->scratch.ver);
  (void)close(fd);
  // The image as parsed, before validation settles the slot tables in
  // memory, must be the very one written; then the start's checks.
  if (rc == 0) c->same = rebuilds_same(c);
  if (rc == 0) rc = validate_read(&c->scratch, c->version, false);
  return rc;
}

i32 rb_same(void* arg) { return static_cast<dcr_readback*>(arg)->same; }

i32 rebuilds_same(dcr_readback* c) {
  aligned_buf again(DCR_IMAGE_SIZE);
  if (again.p == nullptr) return -503;
  dcr_cfg& m = c->scratch;
  // The builders count each block they write once more: back to the
  // counts before the write.
  for (dcr_cfg_grp* g = m.grp_first; g != nullptr; g = g->next) {
    g->counter -= 1;
    for (dcr_cfg_ep* e = g->ep_first; e != nullptr; e = e->next) e->counter -= 1;
  }
  std::memcpy(again.p, c->image, HDR);  // bytes 264..265 and the stored blob as found
  build_header(again.p, &m);
  const u32 areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};
  const u16 types[3] = {DCR_GRP_TYPE_CSS, DCR_GRP_TYPE_ASM, DCR_GRP_TYPE_DB};
  for (int a = 0; a < 3; ++a) {
    dcr_cfg_grp* g = dcr_grp_find_by_type_low(&m, types[a]);
    // The group number an endpoint block carries is the writer's own (the
    // reader numbers groups by their place): taken as written.
    const u16 place = g != nullptr ? g->index : 0;
    if (g != nullptr) g->index = dcr_blk_u16(c->image + areas[a], EP, 0);
    // Each endpoint's load path as read: the voting disk's path in the
    // multi-copy form.
    build_area(again.p + areas[a], g != nullptr ? g->ep_first : nullptr, 0, nullptr);
    if (g != nullptr) g->index = place;
  }
  build_groups(again.p, m.grp_first, m.n_grp);
  const bool same = std::memcmp(again.p, c->image, DCR_IMAGE_SIZE) == 0;
  explicit_bzero(again.p, HDR);
  return same ? 0 : EC_INVALID_INI_CONFIG_VALUE;
}

void rb_drop(void* arg) { free_records(&static_cast<dcr_readback*>(arg)->scratch); }

// The checked image on every copy, each made durable before the next.
struct dcr_copies {
  u32 n;
  const os_handle* hs;
  const i64* offs;
};

i32 store_copies(const char*, const void* data, u32, void* arg) {
  const auto* c = static_cast<const dcr_copies*>(arg);
  const range body[1] = {{HDR, DCR_IMAGE_SIZE - HDR}};
  for (u32 i = 0; i < c->n; ++i)
    if (!write_copy(c->hs[i], static_cast<u64>(c->offs[i]), static_cast<const u8*>(data), body, 1)) return E_WRITE;
  return 0;
}

}  // namespace

QZ_API i32 dcr_ctl_write_to_file(u32 n_path, const char* const* paths, const dcr_cfg* model) {
  if (model == nullptr || n_path > MAX_PATHS || (n_path != 0 && paths == nullptr)) return E_OPEN;
  if (!image_fits(model, &dcr_cfg_sys)) return E_TOO_LONG;
  os_handle hs[MAX_PATHS] = {-1, -1, -1, -1, -1};
  i64 offs[MAX_PATHS] = {};
  for (u32 i = 0; i < n_path; ++i) {
    hs[i] = open_disk(paths[i]);
    if (hs[i] < 0) {
      close_all(hs, i);
      return E_OPEN;
    }
  }
  u32 version = 0;
  i32 rc = 0;
  if (global_cfg_hook.dcr_disk_read == nullptr ||
      global_cfg_hook.dcr_disk_read(n_path, hs, offs, nullptr, nullptr, &version, nullptr, 0, 0) < 0)
    rc = E_OPEN;
  aligned_buf img(rc == 0 ? DCR_IMAGE_SIZE : 0);
  if (rc == 0 && img.p == nullptr) rc = -503;
  if (rc == 0 && (n_path == 0 || !read_at(hs[0], static_cast<u64>(offs[0]), img.p, HDR))) rc = E_READ;
  if (rc == 0) {
    u8* image = img.p;
    build_header(image, model);
    const u32 areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};
    const u16 types[3] = {DCR_GRP_TYPE_CSS, DCR_GRP_TYPE_ASM, DCR_GRP_TYPE_DB};
    for (int a = 0; a < 3; ++a) {
      const dcr_cfg_grp* g = dcr_grp_find_by_type(types[a]);
      build_area(image + areas[a], g != nullptr ? g->ep_first : nullptr, version, dcr_cfg_sys.vtd_path);
    }
    build_groups(image, dcr_cfg_sys.grp_first, model->n_grp);
    dcr_readback c{version, image, dcr_cfg{}, 0};
    const cfg_readback rb{"dcr_ctl_write_to_file", rb_read, rb_same, rb_drop, &c};
    dcr_copies copies{n_path, hs, offs};
    rc = cfg_verified_replace(paths[0], image, DCR_IMAGE_SIZE, rb, store_copies, &copies);
    explicit_bzero(image, HDR);  // the header holds the stored blob
  }
  close_all(hs, n_path);
  return rc;
}

i32 dcr_ctl_write_to_file_low(os_handle handle, u64 image_off, dcr_cfg* model) {
  if (model == nullptr) return E_WRITE;
  if (!image_fits(model, model)) return E_TOO_LONG;
  aligned_buf img(DCR_IMAGE_SIZE);
  if (img.p == nullptr) return -503;
  u8* image = img.p;
  if (!read_at(handle, image_off, image, HDR)) return E_READ;
  build_header(image, model);
  range parts[4] = {{HDR, GRP_AREA_END - HDR}};
  u32 n = 1;
  const u32 areas[3] = {DCR_EP_AREA_CSS, DCR_EP_AREA_ASM, DCR_EP_AREA_DB};
  const u16 types[3] = {DCR_GRP_TYPE_CSS, DCR_GRP_TYPE_ASM, DCR_GRP_TYPE_DB};
  for (int a = 0; a < 3; ++a) {
    const dcr_cfg_grp* g = dcr_grp_find_by_type_low(model, types[a]);
    if (g == nullptr) continue;  // that area stays as it is on the disk
    build_area(image + areas[a], g->ep_first, MULTI_VERSION, model->vtd_path);
    parts[n++] = {areas[a], DCR_MAX_EPS * EP};
  }
  build_groups(image, model->grp_first, model->n_grp);
  const bool ok = write_copy(handle, image_off, image, parts, n);
  explicit_bzero(image, HDR);
  return ok ? 0 : E_WRITE;
}

// ---- the stored blob --------------------------------------------------------------------

namespace {

i32 blob_fail(i32 code, const char* path, char* text, u32* text_len) {
  if (text != nullptr) {
    if (code == E_OPEN) (void)qzerr_get_err_desc(code, text_len, text, 1, path != nullptr ? path : "");
    else (void)qzerr_get_err_desc(code, text_len, text, 0);
  }
  return code;
}

}  // namespace

i32 dcr_ctl_write_enc_passwd(const char* path, u64 hdr_off, const u8* blob, char* text, u32* text_len) {
  if (blob == nullptr) return blob_fail(E_WRITE, path, text, text_len);
  const os_handle h = open_disk(path);
  if (h < 0) return blob_fail(E_OPEN, path, text, text_len);
  aligned_buf hb(HDR);
  i32 rc = 0;
  if (hb.p == nullptr) rc = -503;
  else if (!read_at(h, hdr_off, hb.p, HDR)) rc = E_READ;
  if (rc == 0) {
    std::memcpy(hb.p + BLOB_AT, blob, BLOB_LEN);
    seal(hb.p, HDR - 4);
    if (!write_at(h, hdr_off, hb.p, HDR) || os_file_flush(h) != 1) rc = E_WRITE;
  }
  if (hb.p != nullptr) explicit_bzero(hb.p, HDR);
  os_file_close(h);
  return rc == 0 ? 0 : blob_fail(rc, path, text, text_len);
}

i32 dcr_ctl_read_enc_passwd(const char* path, u64 hdr_off, u8* blob, char* text, u32* text_len) {
  if (blob == nullptr) return blob_fail(E_READ, path, text, text_len);
  const os_handle h = open_disk(path);
  if (h < 0) return blob_fail(E_OPEN, path, text, text_len);
  const u64 off = hdr_off + (global_cfg_hook.dcr_version != nullptr &&
                                     global_cfg_hook.dcr_version() == static_cast<i32>(NEW_DISK_VERSION)
                                 ? DCR_DESC_COPY_OFFSET
                                 : 0);
  aligned_buf hb(HDR);
  i32 rc = 0;
  if (hb.p == nullptr) rc = -503;
  else if (!read_at(h, off, hb.p, HDR)) rc = E_READ;
  if (rc == 0) std::memcpy(blob, hb.p + BLOB_AT, BLOB_LEN);
  if (hb.p != nullptr) explicit_bzero(hb.p, HDR);
  os_file_close(h);
  return rc == 0 ? 0 : blob_fail(rc, path, text, text_len);
}

// ---- reading into a model ------------------------------------------------------------------

i32 dcr_cfg_get_grp_info_low(os_handle handle, u64 image_off, dcr_cfg* model, void* buffer) {
  aligned_buf own(buffer == nullptr ? DCR_GRP_SIZE : 0);
  u8* b = buffer != nullptr ? static_cast<u8*>(buffer) : own.p;
  if (b == nullptr || model == nullptr) return -503;
  for (u16 i = 0; i < model->n_grp && i < DCR_MAX_GROUPS; ++i) {
    if (!read_at(handle, image_off + HDR * (static_cast<u64>(i) + 1), b, DCR_GRP_SIZE)) return E_READ;
    dcr_cfg_grp* g = dcr_cfg_grp_append(model);
    if (g == nullptr) return -503;
    g->index = i;
    g->type = dcr_blk_u16(b, DCR_GRP_SIZE, 0);
    get_text(g->name, b, 2, 128);
    g->n_ep = b[130];
    g->n_err_ep = b[147];
    std::memcpy(g->ep_arr, b + 131, DCR_MAX_EPS);
    std::memcpy(g->err_ep_arr, b + 148, DCR_MAX_EPS);
    g->dskchk_cnt = dcr_blk_u32(b, DCR_GRP_SIZE, 164);
    g->counter = static_cast<i64>(dcr_blk_u64(b, DCR_GRP_SIZE, 176));
    g->checksum = dcr_blk_u32(b, DCR_GRP_SIZE, DCR_GRP_SIZE - 4);
    bool bad = !sum_ok(b, DCR_GRP_SIZE - 4, DCR_GRP_SIZE - 4) && model->ver > 257;
    // The tables have 16 entries and the areas 16 slots: larger counts or
    // slots would read past them.
    if (g->n_ep > DCR_MAX_EPS || g->n_err_ep > DCR_MAX_EPS) bad = true;
    for (u8 k = 0; k < g->n_ep && k < DCR_MAX_EPS; ++k)
      if (g->ep_arr[k] >= DCR_MAX_EPS) bad = true;
    if (bad) {
      dcr_cfg_grp_drop_last(model);
      return E_IMAGE;
    }
  }
  return 0;
}

i32 dcr_cfg_get_ep_info_low(os_handle handle, u64 image_off, u32 disk_version, dcr_cfg* model, u16 grp_index,
                            void* buffer, u16 hdr_version) {
  if (model == nullptr) return -1;
  dcr_cfg_grp* g = model->grp_first;
  while (g != nullptr && g->index != grp_index) g = g->next;
  if (g == nullptr) return -1;
  const u32 area = area_of(g->type);
  if (area == 0) return E_IMAGE;
  aligned_buf own(buffer == nullptr ? EP : 0);
  u8* b = buffer != nullptr ? static_cast<u8*>(buffer) : own.p;
  if (b == nullptr) return -503;
  const u32 cover = disk_version > 0x3000 ? EP - 4 : HDR - 4;
  for (u8 i = 0; i < g->n_ep && i < DCR_MAX_EPS; ++i) {
    const u8 slot = g->ep_arr[i];
    if (slot >= DCR_MAX_EPS) return E_IMAGE;
    if (!read_at(handle, image_off + area + static_cast<u64>(slot) * EP, b, EP)) return E_READ;
    dcr_cfg_ep* e = dcr_cfg_ep_append(g);
    if (e == nullptr) return -503;
    e->kind = g->type;
    e->slot = slot;
    e->seqno = dcr_blk_u16(b, EP, 2);
    e->port = dcr_blk_u16(b, EP, 640);
    e->check_port = dcr_blk_u16(b, EP, 772);
    e->shm_key = dcr_blk_u32(b, EP, 1024);
    e->shm_size = dcr_blk_u32(b, EP, 1028);
    e->checksum = dcr_blk_u32(b, EP, EP - 4);
    e->counter = static_cast<i64>(dcr_blk_u64(b, EP, 774));
    get_text(e->name, b, 4, 128);
    get_text(e->host, b, 512, 128);
    const size_t hl = std::strlen(e->host);
    if (hl >= 2 && e->host[0] == '[' && e->host[hl - 1] == ']' && ipv6_validate(e->host) != 0) {
      std::memmove(e->host, e->host + 1, hl - 2);
      e->host[hl - 2] = '\0';
    }
    get_text(e->asm_load_path, b, 1536, 256);
    get_text(e->crs_bak_path, b, 1792, 256);
    get_text(e->vip, b, 644, 128);
    get_text(e->vip_netmask, b, 782, 128);
    if (e->vip[0] == '\0') e->vip_netmask[0] = '\0';
    else if (e->vip_netmask[0] == '\0' || hdr_version <= 260)
      std::memcpy(e->vip_netmask, DEFAULT_NETMASK, sizeof DEFAULT_NETMASK);
    if (model->ver > 257 && e->checksum != 0 && e->checksum != dcr_chksum(b, cover)) return E_IMAGE;
  }
  return 0;
}

i32 dcr_cfg_get_grp_info(os_handle handle) {
  return dcr_cfg_get_grp_info_low(handle, g_read_offset, &dcr_cfg_sys, nullptr);
}

i32 dcr_cfg_get_ep_info(os_handle handle, u16 grp_index, u16 hdr_version) {
  return dcr_cfg_get_ep_info_low(handle, g_read_offset, g_read_version, &dcr_cfg_sys, grp_index, nullptr, hdr_version);
}

i32 dcr_cfg_sys_init_from_dcr(u32 version, const char* path) {
  reset_process_model();
  dcr_cfg* m = &dcr_cfg_sys;
  const os_handle h = open_disk(path);
  if (h < 0) {
    dcr_cfg_sys_destroy();
    return E_OPEN;
  }
  i64 off = 0;
  u32 ver_io = version;
  i32 rc = 0;
  if (global_cfg_hook.dcr_disk_read == nullptr) rc = E_OPEN;
  else rc = global_cfg_hook.dcr_disk_read(1, &h, &off, nullptr, nullptr, &ver_io, nullptr, 1, 0);
  if (rc > 0) rc = 0;
  aligned_buf hb(HDR);
  if (rc == 0 && hb.p == nullptr) rc = -503;
  if (rc == 0 && !read_at(h, static_cast<u64>(off), hb.p, HDR)) rc = E_READ;
  if (rc == 0 && dcr_blk_u32(hb.p, HDR, 0) != DCR_HDR_SIGNATURE && global_cfg_hook.dcr_disk_version != nullptr) {
    off = global_cfg_hook.dcr_disk_version(ver_io);
    if (!read_at(h, static_cast<u64>(off), hb.p, HDR)) rc = E_READ;
  }
  if (rc == 0) rc = take_header(m, hb.p, false);
  g_read_offset = static_cast<u64>(off);
  g_read_version = ver_io;
  if (rc == 0) rc = dcr_cfg_get_grp_info(h);
  for (u16 i = 0; rc == 0 && i < m->n_grp; ++i) rc = dcr_cfg_get_ep_info(h, i, m->ver);
  if (rc == 0) rc = validate_read(m, version, true);
  os_file_close(h);
  if (rc != 0) dcr_cfg_sys_destroy();
  return rc;
}

i32 dcr_cfg_init_from_dcrv(os_handle handle, u32 au_bytes, dcr_cfg* model, u64* image_off_out) {
  if (model == nullptr) return -503;
  std::memset(model, 0, sizeof *model);
  if (au_bytes < AU_MIN) return E_NO_FILE;
  aligned_buf au(static_cast<u64>(au_bytes) + 512);
  if (au.p == nullptr) return -503;
  if (!read_at(handle, 0, au.p, au_bytes)) return E_READ;
  u64 off = 0;
  bool found = false;
  for (u32 n = 8; n < au_bytes / DCRV_XDESC_SIZE && !found; ++n) {
    const u16 file = dcr_blk_u16(au.p, au_bytes, static_cast<size_t>(n) * DCRV_XDESC_SIZE + 24);
    if (file >= DCRV_FILE_REG_FIRST && file <= DCRV_FILE_REG_LAST) {
      off = static_cast<u64>(n) * au_bytes;
      found = true;
    }
  }
  if (!found) return E_NO_FILE;
  if (image_off_out != nullptr) *image_off_out = off;
  // The header has its own block: an AU may be smaller than the header.
  aligned_buf hb(HDR);
  if (hb.p == nullptr) return -503;
  if (!read_at(handle, off, hb.p, HDR)) return E_READ;
  i32 rc = take_header(model, hb.p, true);
  if (rc != 0) return rc;
  rc = dcr_cfg_get_grp_info_low(handle, off, model, nullptr);
  for (u16 i = 0; rc == 0 && i < model->n_grp; ++i)
    rc = dcr_cfg_get_ep_info_low(handle, off, MULTI_VERSION, model, i, nullptr, model->ver);
  if (rc == 0) rc = validate_read(model, MULTI_VERSION, false);
  if (rc != 0) free_records(model);
  return rc;
}
