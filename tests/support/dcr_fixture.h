// Registry and voting disks for tests, written byte for byte as sparse
// files: single-copy disks (descriptor versions 4099 and 4100) and the
// disks of a multi-copy set (AU 1 MiB, 32 MiB each), with a registry
// image builder.  The checksum here is an independent bitwise CRC-16/ARC.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace dcrfx {

// Kind-4 checksum: CRC-16/ARC fed from the last byte down, bit 31 set.
inline uint32_t k4(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0;
  for (size_t i = n; i > 0; --i) {
    crc ^= p[i - 1];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
  }
  return crc | 0x80000000u;
}

inline void put16(uint8_t* b, size_t off, uint16_t v) { for (int i = 0; i < 2; ++i) b[off + i] = uint8_t(v >> (8 * i)); }
inline void put32(uint8_t* b, size_t off, uint32_t v) { for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i)); }
inline void put64(uint8_t* b, size_t off, uint64_t v) { for (int i = 0; i < 8; ++i) b[off + i] = uint8_t(v >> (8 * i)); }
inline uint16_t get16(const uint8_t* b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }
inline uint32_t get32(const uint8_t* b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
// Stores the checksum of bytes 0..n-1 at n.
inline void seal(uint8_t* b, size_t n) { put32(b, n, k4(b, n)); }

constexpr uint64_t MIB = 1u << 20;
constexpr uint64_t DISK_SIZE = 32 * MIB;
constexpr uint32_t IMAGE_SIZE = 0x401000;

// Writes `len` bytes at `off` of a file made sparse at `size` bytes.
inline bool pwrite_at(const std::string& path, uint64_t off, const void* data, size_t len, uint64_t size = 0) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) return false;
  bool ok = true;
  if (size != 0) ok = ftruncate(fd, off_t(size)) == 0;
  if (ok && len != 0) ok = pwrite(fd, data, len, off_t(off)) == ssize_t(len);
  close(fd);
  return ok;
}
inline std::vector<uint8_t> pread_at(const std::string& path, uint64_t off, size_t len) {
  std::vector<uint8_t> out(len);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  ssize_t n = pread(fd, out.data(), len, off_t(off));
  close(fd);
  if (n != ssize_t(len)) return {};
  return out;
}

// ---- registry image ---------------------------------------------------------------------

struct Image {
  std::vector<uint8_t> b = std::vector<uint8_t>(IMAGE_SIZE, 0);
  uint8_t* hdr() { return b.data(); }
  uint8_t* grp(int g) { return b.data() + 4096 * (g + 1); }
  static uint32_t area(int type) { return type == 2 ? 0x101000 : type == 3 ? 0x201000 : 0x301000; }
  uint8_t* ep(int type, int slot) { return b.data() + area(type) + 65536u * slot; }

  Image& header(uint16_t version = 261, uint16_t n_group = 0, const char* vtd = "/vtd", uint16_t mode = 1) {
    put32(hdr(), 0, 0x517a4852);
    put16(hdr(), 4, version);
    put16(hdr(), 6, n_group);
    std::memset(hdr() + 8, 0, 256);
    std::strncpy(reinterpret_cast<char*>(hdr() + 8), vtd, 255);
    put64(hdr(), 266, 0x1122334455667788ull);
    for (int i = 0; i < 48; ++i) hdr()[274 + i] = uint8_t(0xA0 + i);
    put16(hdr(), 322, mode);
    seal(hdr(), 4092);
    return *this;
  }
  Image& group(int g, uint16_t type, const char* name, std::vector<uint8_t> slots, std::vector<uint8_t> errs = {}) {
    uint8_t* p = grp(g);
    std::memset(p, 0, 4096);
    put16(p, 0, type);
    std::strncpy(reinterpret_cast<char*>(p + 2), name, 127);
    p[130] = uint8_t(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) p[131 + i] = slots[i];
    p[147] = uint8_t(errs.size());
    for (size_t i = 0; i < errs.size(); ++i) p[148 + i] = errs[i];
    seal(p, 4092);
    return *this;
  }
  Image& endpoint(int type, int slot, uint16_t seq, const char* name, const char* host, uint16_t port,
                  const char* vip = "", const char* mask = "") {
    uint8_t* p = ep(type, slot);
    std::memset(p, 0, 65536);
    put16(p, 2, seq);
    std::strncpy(reinterpret_cast<char*>(p + 4), name, 127);
    std::strncpy(reinterpret_cast<char*>(p + 512), host, 127);
    put16(p, 640, port);
    std::strncpy(reinterpret_cast<char*>(p + 644), vip, 127);
    std::strncpy(reinterpret_cast<char*>(p + 782), mask, 127);
    seal(p, 65532);
    return *this;
  }
};

// ---- single-copy disk -------------------------------------------------------------------

// A 512-byte descriptor.
inline std::vector<uint8_t> desc(int32_t version, uint16_t type = 126, bool good_sum = true) {
  std::vector<uint8_t> d(512, 0);
  put16(d.data(), 0, type);
  put32(d.data(), 8, uint32_t(version));
  put32(d.data(), 12, 0x57436591);
  seal(d.data(), 508);
  if (!good_sum) d[508] ^= 1;
  return d;
}

// Writes a single-copy registry disk: descriptor at 0 (and its copy at
// 1 MiB for 4100), image at 8 MiB (+1 MiB for 4100).
inline bool write_single(const std::string& path, int32_t version, const Image* img, uint16_t type = 126) {
  const auto d = desc(version, type);
  const uint64_t shift = version == 4100 ? MIB : 0;
  if (!pwrite_at(path, 0, d.data(), d.size(), DISK_SIZE)) return false;
  if (version == 4100 && !pwrite_at(path, MIB, d.data(), d.size())) return false;
  if (img != nullptr && !pwrite_at(path, 8 * MIB + shift, img->b.data(), img->b.size())) return false;
  return true;
}

// ---- multi-copy set ---------------------------------------------------------------------

struct SetSpec {
  uint16_t au_mib = 1;
  uint32_t set_id = 77;
  uint32_t generation = 8;
  uint16_t n_copies = 3;
  uint32_t dir_au = 2;
  uint32_t reg_file = 8;   // file number of the registry entry
  uint32_t reg_au = 16;    // first AU of the registry file
  uint32_t vtd_file = 13;
  uint32_t vtd_au = 24;
  bool xdesc_plus = true;  // store the extent check with + 0x1111
};

inline std::vector<uint8_t> multi_header(const SetSpec& s, uint16_t copy) {
  std::vector<uint8_t> h(512, 0);
  put16(h.data(), 0, s.au_mib);
  put16(h.data(), 2, copy);
  put32(h.data(), 8, 0x3001);
  put32(h.data(), 12, 0x21352811);
  put16(h.data(), 16, 126);
  put32(h.data(), 18, s.set_id);
  put16(h.data(), 110, 1);
  seal(h.data(), 252);
  return h;
}

inline std::vector<uint8_t> set_block(const SetSpec& s) {
  std::vector<uint8_t> b(512, 0);
  put16(b.data(), 0, 126);
  put32(b.data(), 2, s.set_id);
  put32(b.data(), 6, s.generation);
  put16(b.data(), 10, 2);
  put16(b.data(), 44, s.au_mib);
  put16(b.data(), 52, s.n_copies);
  put16(b.data(), 56, 4);
  put32(b.data(), 58, s.dir_au);
  seal(b.data(), 508);
  return b;
}

inline std::vector<uint8_t> file_entry(uint16_t k, uint32_t first_au) {
  std::vector<uint8_t> e(512, 0);
  put16(e.data(), 0, k);
  put16(e.data(), 263, 1);
  put32(e.data(), 265, first_au);
  seal(e.data(), 508);
  return e;
}

inline std::vector<uint8_t> xdesc(uint16_t owner, bool plus) {
  std::vector<uint8_t> x(32, 0);
  put16(x.data(), 24, owner);
  put16(x.data(), 30, uint16_t(k4(x.data(), 30) + (plus ? 0x1111u : 0u)));
  return x;
}

// Writes one disk of a set: header, set block, path table, directory
// entries of the registry and voting files, their extent descriptors and
// (when given) the registry image at its data offset.
inline bool write_multi(const std::string& path, const SetSpec& s, uint16_t copy,
                        const std::vector<std::string>& table, const Image* img = nullptr) {
  const uint64_t au = uint64_t(s.au_mib) * MIB;
  const uint64_t size = au * 32 > DISK_SIZE ? au * 32 : DISK_SIZE;
  auto h = multi_header(s, copy);
  if (!pwrite_at(path, 0, h.data(), h.size(), size)) return false;
  auto sb = set_block(s);
  if (!pwrite_at(path, au, sb.data(), sb.size())) return false;
  std::vector<uint8_t> pt(2560, 0);
  for (size_t i = 0; i < table.size() && i < 5; ++i) std::strncpy(reinterpret_cast<char*>(pt.data() + 512 * i), table[i].c_str(), 256);
  if (!pwrite_at(path, au + 1024, pt.data(), pt.size())) return false;
  for (auto [k, fau] : {std::pair<uint32_t, uint32_t>{s.reg_file, s.reg_au}, {s.vtd_file, s.vtd_au}}) {
    auto e = file_entry(uint16_t(k), fau);
    if (!pwrite_at(path, s.dir_au * au + 512ull * (k - 1), e.data(), e.size())) return false;
    const uint64_t per = au / 32;
    const uint64_t xoff = (fau - fau % per) * au + (fau % per) * 32;
    auto x = xdesc(uint16_t(k), s.xdesc_plus);
    if (!pwrite_at(path, xoff, x.data(), x.size())) return false;
  }
  if (img != nullptr && !pwrite_at(path, s.reg_au * au, img->b.data(), img->b.size())) return false;
  return true;
}

}  // namespace dcrfx
