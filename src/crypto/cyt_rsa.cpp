// The layer's serialised RSA private key: an i32 version word and the
// eight numbers n, e, d, p, q, dP, dQ, qInv, each an i32 length and its
// minimal big-endian bytes, in native byte order without padding.  Written
// and read through libcrypto's RSA accessors, or directly on the 1.0
// generation's RSA record; the reader takes the buffer through the bounded
// reader and never reads or writes past the given length.
#include <cstring>

#include "crypto/cyt_internal.h"
#include "crypto/cyt_ossl.h"
#include "os/qz_rd.h"

namespace {

constexpr u32 N_FIELDS = 8;
constexpr u32 MIN_LEN = 4 + 4 * N_FIELDS;

// The public part of libcrypto 1.0's RSA record.
struct rsa10_fields {
  int pad;
  long version;
  const void* meth;
  void* engine;
  void* num[N_FIELDS];  // n, e, d, p, q, dmp1, dmq1, iqmp
};

bool has_accessors() { return cyt_lib_has(CYT_LIB_RSA_GET0_KEY); }

void put_i32(u8* at, i32 v) { std::memcpy(at, &v, 4); }

void free_range(void** nums, u32 from, u32 to) {
  for (u32 i = from; i < to; ++i)
    if (nums[i] != nullptr) ossl::BN_free(nums[i]);
}

// Hands the numbers to the key; each setter owns its numbers only when it
// succeeds, so the rest are freed here on failure.
bool install(void* rsa, void** v) {
  if (ossl::RSA_set0_key(rsa, v[0], v[1], v[2]) != 1) {
    free_range(v, 0, N_FIELDS);
    return false;
  }
  if (ossl::RSA_set0_factors(rsa, v[3], v[4]) != 1) {
    free_range(v, 3, N_FIELDS);
    return false;
  }
  if (ossl::RSA_set0_crt_params(rsa, v[5], v[6], v[7]) != 1) {
    free_range(v, 5, N_FIELDS);
    return false;
  }
  return true;
}

}  // namespace

i32 cyt_BN_num_bytes(const void* bn) { return (ossl::BN_num_bits(bn) + 7) / 8; }

i32 cyt_BN_bn2binpad(const void* bn, u8* buf, i32 len) {
  if (bn == nullptr || buf == nullptr || !cyt_lib_loaded()) return -1;
  const i32 n = cyt_BN_num_bytes(bn);
  if (len <= 0) return ossl::BN_bn2bin(bn, buf);
  if (n > len) return -1;
  std::memset(buf, 0, static_cast<size_t>(len - n));
  ossl::BN_bn2bin(bn, buf + (len - n));
  return len;
}

i32 cyt_write_bn2bin(const void* bn, u8* buf, u32 pos, u32 cap) {
  if (buf == nullptr) return -1;
  const u32 len = bn != nullptr ? static_cast<u32>(cyt_BN_num_bytes(bn)) : 0;
  const u64 end = static_cast<u64>(pos) + 4 + len;
  if (end > cap || end > 0x7FFFFFFFu) return -1;
  put_i32(buf + pos, static_cast<i32>(len));
  if (len != 0) ossl::BN_bn2bin(bn, buf + pos + 4);
  return static_cast<i32>(end);
}

i32 cyt_rsa_write_private_key_low(i32 version, const void* n, const void* e, const void* d, const void* p,
                                  const void* q, const void* dmp1, const void* dmq1, const void* iqmp, u8* buf,
                                  u32 cap, i32* total) {
  // Version 0 is the only one the reader takes.
  if (buf == nullptr || total == nullptr || cap < 4 || version != 0 || !cyt_lib_loaded()) return 0;
  put_i32(buf, version);
  const void* nums[N_FIELDS] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  i32 pos = 4;
  for (const void* num : nums) {
    pos = cyt_write_bn2bin(num, buf, static_cast<u32>(pos), cap);
    if (pos < 0) return 0;
  }
  *total = pos;
  return 1;
}

i32 cyt_rsa_write_private_key_high(void* rsa, u8* buf, u32 cap, i32* total) {
  if (rsa == nullptr || !cyt_lib_loaded() || !has_accessors()) return 0;
  const void* v[N_FIELDS] = {};
  ossl::RSA_get0_key(rsa, &v[0], &v[1], &v[2]);
  ossl::RSA_get0_factors(rsa, &v[3], &v[4]);
  ossl::RSA_get0_crt_params(rsa, &v[5], &v[6], &v[7]);
  return cyt_rsa_write_private_key_low(0, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], buf, cap, total);
}

i32 cyt_rsa_write_private_key(void* rsa, u8* buf, u32 cap, i32* total) {
  if (rsa == nullptr || !cyt_lib_loaded()) return 0;
  if (has_accessors()) return cyt_rsa_write_private_key_high(rsa, buf, cap, total);
  const auto* f = static_cast<const rsa10_fields*>(rsa);
  return cyt_rsa_write_private_key_low(static_cast<i32>(f->version), f->num[0], f->num[1], f->num[2], f->num[3],
                                       f->num[4], f->num[5], f->num[6], f->num[7], buf, cap, total);
}

i32 cyt_read_bin2bin(const u8* buf, u32 pos, u32 total, void** bn) {
  if (buf == nullptr || bn == nullptr || !cyt_lib_loaded()) return -1;
  qz_rd rd = qz_rd_make(buf, total);
  u32 len = 0;
  const u8* bytes = nullptr;
  if (!qz_rd_skip(&rd, pos) || !qz_rd_u32(&rd, &len) || !qz_rd_view(&rd, len, &bytes) || len > 0x7FFFFFFFu)
    return -1;
  if (len == 0) {
    if (*bn != nullptr) ossl::BN_free(*bn);
    *bn = nullptr;
  } else {
    void* num = ossl::BN_bin2bn(bytes, static_cast<int>(len), *bn);
    if (num == nullptr) return -1;
    *bn = num;
  }
  return static_cast<i32>(total - qz_rd_left(&rd));
}

i32 cyt_rsa_read_private_key_low(void** n, void** e, void** d, void** p, void** q, void** dmp1, void** dmq1,
                                 void** iqmp, const u8* buf, i32 len) {
  if (buf == nullptr || len < static_cast<i32>(MIN_LEN)) return 0;
  qz_rd rd = qz_rd_make(buf, static_cast<u32>(len));
  u32 version = 0;
  if (!qz_rd_u32(&rd, &version) || version != 0) return 0;
  void** nums[N_FIELDS] = {n, e, d, p, q, dmp1, dmq1, iqmp};
  i32 pos = 4;
  for (u32 k = 1; k <= N_FIELDS; ++k) {
    if (nums[k - 1] == nullptr) return 0;
    pos = cyt_read_bin2bin(buf, static_cast<u32>(pos), static_cast<u32>(len), nums[k - 1]);
    if (pos < 0) return 0;
    // Room for the length words still to come.
    if (k < N_FIELDS && static_cast<u32>(len - pos) < 4 * (N_FIELDS - k)) return 0;
  }
  return 1;
}

i32 cyt_rsa_read_private_key_high(void* rsa, const u8* buf, i32 len) {
  if (rsa == nullptr || !cyt_lib_loaded() || !has_accessors()) return 0;
  void* v[N_FIELDS] = {};
  if (cyt_rsa_read_private_key_low(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], buf, len) == 0) {
    free_range(v, 0, N_FIELDS);
    return 0;
  }
  return install(rsa, v) ? 1 : 0;
}

i32 cyt_rsa_read_private_key(void* rsa, const u8* buf, i32 len) {
  if (rsa == nullptr || !cyt_lib_loaded()) return 0;
  if (has_accessors()) return cyt_rsa_read_private_key_high(rsa, buf, len);
  auto* f = static_cast<rsa10_fields*>(rsa);
  void** v = f->num;
  if (cyt_rsa_read_private_key_low(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], buf, len) == 0) return 0;
  f->version = 0;
  return 1;
}
