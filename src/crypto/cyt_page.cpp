// Support for hosts that encrypt stored pages: the page class and block
// number that tweak plug-in ciphers of work mode 70 (ZBMM), the external-key
// reference of work modes 64 and 65, and the start-up test that a cipher can
// encrypt a page slice in place without growing it beyond the page layout.
#include <cstdio>
#include <cstring>

#include "crypto/cyt_internal.h"
#include "elog/halt.h"
#include "os/os_print.h"
#include "qz/errcodes.h"

namespace {

// Stored page header fields (little-endian as the host stores them).
constexpr u32 PAGE_ADDR1 = 0;
constexpr u32 PAGE_ADDR2 = 2;
constexpr u32 PAGE_NO = 4;
constexpr u32 PAGE_TYPE = 20;
constexpr u32 PAGE_OBJ_ID = 58;

// Two id ranges of 1000 count as system objects: 0 to 999, and 0x2000000 to 0x20003E7.
constexpr u32 SYS_OBJ_SPAN = 1000;
constexpr u32 SYS_OBJ_BASE2 = 0x2000000;

constexpr u32 MAX_BLOCK = 16;
constexpr u32 MAX_EXTKEY_BLOCK = 64;
constexpr u32 MAX_EXT = 4;
// The whole-page trial lengths follow from these limits: 496 is 512 less the 16-byte tail and is
// still 31 whole blocks of 16, while 508 leaves four bytes, the size of MAX_EXT, below 512.
constexpr u32 NOPAD_TAIL = 16;
constexpr u32 PAD_TAIL = 8;
constexpr u32 TEST_BUF = 1024;
constexpr u32 SLICE_TEST_LEN = 512;
constexpr u32 NOPAD_TEST_LEN = 496;
constexpr u32 PAD_TEST_LEN = 508;
constexpr u32 EXTKEY_REF_LEN = 8;     // first, second, third value
constexpr u32 STOREKEY_REF_LEN = 9;   // and the store slice id

u16 rd16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since p[3] << 24 in plain int could reach the sign bit.
// Reading byte by byte also works at any alignment.
u32 rd32(const u8* p) {
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

// System objects (their pages stay plain), except the two that hold user data.
bool is_plain_object(u32 id) {
  // Id 5 gives false and 999 gives true; 1000 falls through to the second range, where 0x200006F
  // is the exception.
  if (id < SYS_OBJ_SPAN) return id != 5;
  return id >= SYS_OBJ_BASE2 && id < SYS_OBJ_BASE2 + SYS_OBJ_SPAN && id != 0x200006F;
}

const char* name_of(const cyt_cipher* c) { return c->name != nullptr ? c->name : ""; }

// CYT_MODE_EXTKEY belongs here only for the tail limit in page_rules, which refuses that mode
// further down before any test length is chosen.
bool nopad_mode(u32 mode) {
  return mode == CYT_MODE_CBC_NOPAD || mode == CYT_MODE_ECB_NOPAD || mode == CYT_MODE_EXTKEY;
}

// The fitness rules of a slice of slice_size bytes; on success *len is the
// test length.  -2276 when the cipher would grow the text, else -2165.
i32 slice_rules(const cyt_cipher* c, u32 slice_size, i32 strict, u32* len) {
  const char* name = name_of(c);
  const u32 mode = c->work_mode;
  const u32 block = c->block_size;
  // With strict other than 1, a cipher that declares an extension skips this block. With strict
  // equal to 1 it always fails here, because the inner test also demands ext_len 0.
  if (c->ext_len == 0 || strict == 1) {
    const i32 one = cyt_get_cipher_text_size(c->id, block);
    if (mode == CYT_MODE_ECB || mode == CYT_MODE_CBC || one < 0 || static_cast<u32>(one) != block ||
        c->ext_len != 0) {
      aq_fprintf_inner(stderr,
                       "Because the cipher text length is not equal to plain text length and the extension length "
                       "of the algorithm is 0,the encryption algorithm %s cannot be used.\n",
                       name);
      return EC_CIPHER_TEXT_LENGTH_NOT_EQUAL_TO_PLAIN;
    }
  }
  // The three exempt modes may have larger blocks; of them, only CYT_MODE_EXTKEY gets a limit of
  // its own below.
  if (block > MAX_BLOCK && mode != CYT_MODE_EXTKEY && mode != CYT_MODE_STOREKEY && mode != CYT_MODE_ZBMM) {
    aq_fprintf_inner(stderr, "%s can not be used, because corresponding algorithm max block size is %d.\n", name,
                     static_cast<int>(MAX_BLOCK));
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  if (mode == CYT_MODE_EXTKEY && block > MAX_EXTKEY_BLOCK) {
    aq_fprintf_inner(stderr, "%s can not be used, because block size must be less than %d\n", name,
                     static_cast<int>(MAX_EXTKEY_BLOCK));
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  if (mode == CYT_MODE_TRANS) {
    aq_fprintf_inner(stderr, "%s can not be used\n", name);
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  // Equality is refused too: a 4-byte slice with a 4-byte extension would leave no room for text.
  // The slice size matters only in this test, as the trial length is 512 whatever its value.
  if (slice_size <= c->ext_len) {
    aq_fprintf_inner(stderr,
                     "Because the extension length(%d) of the algorithm is greater than the page slice size, the "
                     "encryption algorithm %s can not be used.\n",
                     static_cast<int>(c->ext_len), name);
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  *len = SLICE_TEST_LEN;
  return 0;
}

// The rules of a whole page whose last tail_len bytes must stay as they are.
i32 page_rules(const cyt_cipher* c, u32 tail_len, u32* len) {
  const char* name = name_of(c);
  const u32 mode = c->work_mode;
  const u32 block = c->block_size;
  const bool nopad = nopad_mode(mode);
  // A 12-byte tail passes for CYT_MODE_CBC_NOPAD but not for CYT_MODE_CBC, whose limit is 8 and
  // whose extension may not exceed 4.
  if (nopad ? tail_len > NOPAD_TAIL : (tail_len > PAD_TAIL || c->ext_len > MAX_EXT)) {
    aq_fprintf_inner(stderr,
                     "%s can not be used, page tail will be modified by mistake for page check or encryption "
                     "extension.\n",
                     name);
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  const i32 one = cyt_get_cipher_text_size(c->id, block);
  // A block above 16 is still accepted when one block encrypts to exactly its own size.
  if ((one < 0 || static_cast<u32>(one) != block) && block > MAX_BLOCK) {
    aq_fprintf_inner(stderr, "%s can not be used, corresponding algorithm max block size is %d.\n", name,
                     static_cast<int>(MAX_BLOCK));
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  // Only the no-padding modes can arrive here with an extension above 4, since the tail test has
  // already turned the others away. They may go up to one block: extension 8 with block 16 passes
  // both this test and the next.
  if (c->ext_len > MAX_EXT && block == 0) {
    aq_fprintf_inner(stderr, "%s can not be used, corresponding algorithm max extend size is %d.\n", name,
                     static_cast<int>(MAX_EXT));
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  if (block != 0 && block < c->ext_len) {
    aq_fprintf_inner(stderr, "%s can not be used, corresponding algorithm max extend size is %d.\n", name,
                     static_cast<int>(block));
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  if (mode == CYT_MODE_EXTKEY) {
    aq_fprintf_inner(stderr, "%s can not be used for its work_mode is WORK_MODE_EXTKEY and slice_size is 0.\n",
                     name);
    return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  }
  *len = nopad ? NOPAD_TEST_LEN : PAD_TEST_LEN;
  return 0;
}

// Encrypts len bytes of the pattern i mod 256 and decrypts them back.
bool round_trip(qzenv* ctx, u32 id, const u8* key, u32 key_len, u32 len) {
  // len must not exceed TEST_BUF; the rules above yield 512, 496 or 508. Decryption writes back
  // into plain, so the final loop recomputes the pattern instead of comparing with a saved copy.
  u8 plain[TEST_BUF];
  u8 cipher[TEST_BUF];
  for (u32 i = 0; i < len; ++i) plain[i] = static_cast<u8>(i);
  const i32 enc = cyt_do_encrypt(ctx, id, key, key_len, plain, len, cipher, TEST_BUF);
  // The upper bound matters because enc becomes the input length of the decrypt call, which would
  // otherwise read beyond cipher.
  if (enc < 0 || static_cast<u32>(enc) > TEST_BUF) return false;
  // The whole buffer as capacity: a padded cipher's decrypt needs room for
  // its input, and the result must still be exactly len bytes.
  const i32 dec = cyt_do_decrypt(ctx, id, key, key_len, cipher, static_cast<u32>(enc), plain, TEST_BUF);
  if (dec < 0 || static_cast<u32>(dec) != len) return false;
  for (u32 i = 0; i < len; ++i)
    if (plain[i] != static_cast<u8>(i)) return false;
  return true;
}

}  // namespace

// Packs the two address words and the page number into one value: words 1 and 2 with page 3 give
// 0x0001000200000003. The words are widened to 64 bits first, or the shifts would exceed their
// type. A null page gives 0.
u64 cyt_get_enc_blkno(const u8* page) {
  if (page == nullptr) return 0;
  return (static_cast<u64>(rd16(page + PAGE_ADDR1)) << 48) | (static_cast<u64>(rd16(page + PAGE_ADDR2)) << 32) |
         rd32(page + PAGE_NO);
}

// Returns the raw type byte, even for plain pages, and reports the class through page_class. Both
// outputs are optional. *obj_id is written only for the object and addressed classes, so a caller
// must preset it. Object types need at least 62 readable bytes, as the id occupies bytes 58 to 61.
u8 cyt_get_enc_obj(const u8* page, u32* page_class, u32* obj_id) {
  if (page == nullptr) {
    if (page_class != nullptr) *page_class = CYT_PAGE_PLAIN;
    return 0;
  }
  const u8 type = page[PAGE_TYPE];
  u32 cls = CYT_PAGE_PLAIN;
  switch (type) {
    case 17:
    case 33: cls = CYT_PAGE_CLASS2; break;
    case 20:
    case 21:
    case 22:
    case 23:
    case 26: {
      const u32 id = rd32(page + PAGE_OBJ_ID);
      // Leaves the class plain and *obj_id untouched.
      if (is_plain_object(id)) break;
      cls = CYT_PAGE_OBJECT;
      if (obj_id != nullptr) *obj_id = id;
      break;
    }
    case 29:
    case 30:
    case 31:
    case 36: cls = CYT_PAGE_CLASS3; break;
    case 32:
    case 34:
    case 35:
      cls = CYT_PAGE_ADDRESSED;
      // Address words 1 and 2 give the id 0x00010002.
      if (obj_id != nullptr) *obj_id = (static_cast<u32>(rd16(page + PAGE_ADDR1)) << 16) | rd16(page + PAGE_ADDR2);
      break;
    default: break;
  }
  if (page_class != nullptr) *page_class = cls;
  return type;
}

// Fills 16 bytes of tweak: class at 0, object id at 4, block number at 8, in native byte order. A
// null page instead clears key_size bytes and leaves *plain unset. The result is 0 on every path,
// so it tells the caller nothing about which case applied.
i32 cyt_generate_zbmm_key(const cyt_cipher* cipher, const u8* page, u8* tweak, i32* plain) {
  if (tweak == nullptr) return 0;
  if (page == nullptr) {
    if (cipher != nullptr) std::memset(tweak, 0, cipher->key_size);
    return 0;
  }
  // The id starts at 0 because classes 2 and 3 never set it, and it goes into the tweak
  // regardless.
  u32 cls = CYT_PAGE_PLAIN, id = 0;
  cyt_get_enc_obj(page, &cls, &id);
  if (plain != nullptr) {
    *plain = cls == CYT_PAGE_PLAIN ? 1 : 0;
    // A caller that passes plain gets no tweak for a plain page, so it must look at the flag
    // before using the buffer. Without the flag, the tweak is written even for a plain page.
    if (cls == CYT_PAGE_PLAIN) return 0;
  }
  const u64 blkno = cyt_get_enc_blkno(page);
  std::memcpy(tweak, &cls, 4);
  std::memcpy(tweak + 4, &id, 4);
  std::memcpy(tweak + 8, &blkno, 8);
  return 0;
}

// Uses the 16-byte layout of the page tweak, with zeros in place of class and object id and value
// in place of the block number.
i32 cyt_generate_zbmm_rlogkey(u8* tweak, u64 value) {
  if (tweak == nullptr) return 0;
  const u64 zero = 0;
  std::memcpy(tweak, &zero, 8);
  std::memcpy(tweak + 8, &value, 8);
  return 0;
}

i32 cyt_get_extkey(u32 cipher_id, u16 first, u16 second, u32 third, cyt_extkey_ref* ref) {
  const cyt_cipher* c = cyt_find_cipher_by_id(cipher_id);
  // The 0 returned here means that no reference was written; it is not a success code as in the
  // neighbouring functions.
  if (c == nullptr || ref == nullptr || (c->work_mode != CYT_MODE_EXTKEY && c->work_mode != CYT_MODE_STOREKEY))
    return 0;
  cyt_write_key(first, second, static_cast<i32>(third), ref);
  return 1;
}

// Applies the fitness rules, then makes a real round trip with a key suited to the work mode. A
// result of 0 or more means the cipher fits. slice_size 0 selects the whole-page rules, which
// ignore strict; the slice rules ignore tail_len.
i32 cyt_check_block_algrorithm(qzenv* ctx, const u8* key, u32 key_len, u32 cipher_id, u32 slice_size, i32 strict,
                               u32 tail_len) {
  const cyt_cipher* c = cyt_find_cipher_by_id(cipher_id);
  if (c == nullptr || c->kind < CYT_KIND_BLOCK || c->kind > CYT_KIND_ASYM) return EC_INVALID_ENCRYPT_CIPHER_NAME;
  u32 len = 0;
  const i32 rule = slice_size > 0 ? slice_rules(c, slice_size, strict, &len) : page_rules(c, tail_len, &len);
  if (rule != 0) return rule;
  // Refuses a cipher whose output for the trial length would not fit the round-trip buffer.
  const i32 whole = cyt_get_cipher_text_size(cipher_id, len);
  if (whole < 0 || static_cast<u32>(whole) > TEST_BUF) return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;

  // A key buffer that holds any key a plug-in cipher may declare: the
  // ZBMM tweak is key_size bytes when that exceeds 16.
  u8 buf[CYT_KEY_MAX];
  std::memset(buf, 0, sizeof buf);
  const u8* use_key = key;
  u32 use_len = key_len;
  i32 kid = 0;
  switch (c->work_mode) {
    case CYT_MODE_EXTKEY:
    case CYT_MODE_STOREKEY:  // the zero reference, its store slice id included for 'A'
      use_key = buf;
      use_len = c->work_mode == CYT_MODE_EXTKEY ? EXTKEY_REF_LEN : STOREKEY_REF_LEN;
      break;
    case CYT_MODE_KEY_ID:
      kid = cyt_generate_kid(c, buf, sizeof buf, &use_len);
      if (kid < 0) return kid;
      use_key = buf;
      break;
    case CYT_MODE_ZBMM:
      // key_len is checked as well because use_len keeps that value while use_key switches to buf;
      // a longer length would run past the buffer.
      if (c->key_size > sizeof buf || key_len > sizeof buf) return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
      // The null page asks for the all-zero tweak of key_size bytes.
      cyt_generate_zbmm_key(c, nullptr, buf, nullptr);
      use_key = buf;
      break;
    default: break;
  }
  const bool ok = round_trip(ctx, cipher_id, use_key, use_len, len);
  // Runs before ok is examined, so that a failed trial also releases the key id. The wipe has to
  // follow the release, which still reads buf. An error from the release takes precedence over a
  // failed trial.
  if (c->work_mode == CYT_MODE_KEY_ID) {
    const i32 freed = cyt_free_kid(c, buf, use_len);
    cyt_wipe(buf, sizeof buf);
    if (freed < 0) return freed;
  }
  if (!ok) return EC_ENCRYPT_ALGORITHM_MISMATCH_FOR_PAGE;
  // Still 0 unless the mode is CYT_MODE_KEY_ID.
  return kid;
}

void cyt_check_encrypt_card(qzenv* ctx, const char* key, u32 key_len, u32 cipher_id, u32 slice_size,
                            u32 tail_len) {
  // With no key configured there is nothing to try, so start-up continues without a test.
  if (key == nullptr || key[0] == '\0') return;
  const i32 r =
      cyt_check_block_algrorithm(ctx, reinterpret_cast<const u8*>(key), key_len, cipher_id, slice_size, 0, tail_len);
  // Positive results count as success too, since a key-id cipher returns its kid.
  if (r >= 0) return;
  aq_fprintf_inner(stderr, "Server block encrypt error!!\n");
  aq_fprintf_inner(stderr, "Server exit!!\n");
  qz_sys_halt("Server block encrypt error!", -1);
}
