// External cipher plug-ins: loading one library into a plug-in record,
// registering it under the name and type it reports, validating each cipher
// it offers into the accepted or the rejected list, and the services over
// the registry (lookup by name and type, key ids, the state word).
//
// The registry is written only by the layer start and stop (callers
// serialise them) and read without a lock in between; the state word alone
// has a lock.  Plug-in entry points are trusted beyond the checks here.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "crypto/cyt_internal.h"
#include "elog/elog.h"
#include "elog/qz_dl.h"
#include "os/os_mem.h"
#include "qz/errcodes.h"

// Turns one shared library at a time into a plug-in record with a table of entry points, then into
// cipher rows hung on this global registry. cyt_load_one_external_lib drives the path: place
// check, symbol loading, identity check, registration, cipher validation. A failure before
// registration drops the whole library; after it, a bad cipher costs only itself. Newcomers are
// compared with what is already registered, so the first to claim a name or id keeps it. Rows
// point back to their plug-in, and the key functions near the end call through that pointer.
// cyt_update_init must run before the state word is used under its mutex.
cyt_ext_registry qz_external_ciphers = {};

namespace {

// Entry-point names in the slot order of cyt_ext_crypto_ops.
constexpr const char* ENTRY_NAMES[] = {
    "cipher_get_count", "cipher_get_info", "cipher_get_info_ex", "cipher_get_para", "cipher_get_key_id",
    "cipher_free_key_id", "cipher_encrypt_init", "cipher_encrypt_init_with_iv", "cipher_get_cipher_text_size",
    "cipher_encrypt", "cipher_decrypt_init", "cipher_decrypt_init_with_iv", "cipher_decrypt", "cipher_hash_init",
    "cipher_hash_update", "cipher_hash_final", "cipher_cleanup", "cipher_asym_create_key_pair", "cipher_asym_sign",
    "cipher_asym_verify", "cipher_asym_sign_ex", "cipher_asym_verify_ex", "crypto_login", "crypto_logout",
    "crypto_read_cert", "crypto_get_cert_type", "cipher_gen_random", "crypto_get_name", "crypto_get_type",
    "crypto_encrypt", "crypto_decrypt", "cipher_gen_respective_key", "cipher_gen_common_key",
    "cipher_trans_destroy_key", "cipher_encrypt_update_init", "cipher_encrypt_update", "cipher_user_auth_gen_key",
    "cipher_user_auth_destroy_key", "cipher_user_auth_sign", "cipher_user_auth_verify",
    "cipher_user_auth_gen_digest", "cipher_user_auth_check_digest", "cipher_user_auth_update",
    "cipher_user_auth_final", "cipher_get_auth_type", "cipher_hash_mac_init", "cipher_hash_mac_update",
    "cipher_hash_mac_final"};
constexpr size_t N_ENTRIES = sizeof ENTRY_NAMES / sizeof ENTRY_NAMES[0];
static_assert(N_ENTRIES == 48, "48 plug-in entry points");
// external_ciphers_load fills the struct by byte offset, slot i at i * sizeof(void*), so the
// struct may hold nothing but pointers, in the order of the names. Adding an entry means changing
// both places together.
static_assert(sizeof(cyt_ext_crypto_ops) == N_ENTRIES * sizeof(void*), "one slot per entry point");

constexpr u32 EXT_LEN_MAX = 256;
constexpr u32 HASH_SIZE_MAX = 64;
constexpr size_t PATH_MAX_LEN = 256;

// Keeps null names away from strcasecmp and the %s log formats, neither of which accepts null.
const char* text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// n must be the length of path; the n >= 3 test keeps path + n - 3 inside the string. Case is
// ignored, so "x.SO" passes, while "x.so.1" does not.
bool ends_with_so(const char* path, size_t n) { return n >= 3 && strcasecmp(path + n - 3, ".so") == 0; }

bool has_minimum_set(const cyt_ext_crypto_ops& o) {
  // Where two forms of an entry exist, either one is enough. Entries required here are called
  // later without a null test, such as cipher_get_count in load_ciphers; an optional one has to be
  // tested before its call.
  return o.cipher_get_count != nullptr && (o.cipher_get_info != nullptr || o.cipher_get_info_ex != nullptr) &&
         (o.cipher_encrypt_init != nullptr || o.cipher_encrypt_init_with_iv != nullptr) &&
         (o.cipher_decrypt_init != nullptr || o.cipher_decrypt_init_with_iv != nullptr) &&
         o.cipher_hash_init != nullptr && o.cipher_hash_update != nullptr && o.cipher_hash_final != nullptr &&
         o.cipher_encrypt != nullptr && o.cipher_decrypt != nullptr && o.cipher_get_cipher_text_size != nullptr &&
         o.cipher_cleanup != nullptr;
}

// Code that others can replace must not run inside the client: the file and
// its directory must belong to root or to the effective user and must not
// be writable by group or others.
// A file that cannot be looked at is left to the loader, which reports it.
bool owned_safely(const char* path, bool missing_ok) {
  struct stat st;
  if (stat(path, &st) != 0) return missing_ok;
  // The two bits are octal 020 and 002: mode 0755 passes, 0775 is refused for its group write bit.
  // The owner must fit as well, so a file of a third user fails even with mode 0755.
  return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The directory is checked too because write access to it is enough to replace a file inside,
// whatever the file's own mode. Only the file may be missing; a directory that cannot be examined
// refuses the load.
bool safe_place(const char* dir, const char* path) { return owned_safely(dir, false) && owned_safely(path, true); }

void list_append(cyt_cipher_list* list, cyt_cipher_node* node) {
  // The old tail is read here before list->last moves on. On an empty list it is null, which makes
  // the node both first and last.
  node->prev = list->last;
  node->next = nullptr;
  (list->last != nullptr ? list->last->next : list->first) = node;
  list->last = node;
  ++list->count;
}

// Registration hands the record to the registry: from here on the loader no longer frees it, and
// the cipher rows may keep pointers to it.
void plugin_append(cyt_ext_crypto* plugin, cyt_ext_node* node) {
  cyt_ext_registry& r = qz_external_ciphers;
  node->plugin = plugin;
  node->prev = r.last;
  node->next = nullptr;
  (r.last != nullptr ? r.last->next : r.first) = node;
  r.last = node;
  ++r.n_plugins;
}

bool is_builtin_name(const char* name) {
  for (const cyt_cipher& row : qz_syscips)
    if (strcasecmp(row.name, name) == 0) return true;
  return false;
}

// A clash of either the id or the name is enough. Only the accepted list is searched, so a cipher
// that was rejected earlier does not block its id or name for a later one.
bool is_accepted(const cyt_cipher* c) {
  for (const cyt_cipher_node* n = qz_external_ciphers.accepted.first; n != nullptr; n = n->next)
    if (n->cipher->id == c->id || strcasecmp(n->cipher->name, c->name) == 0) return true;
  return false;
}

void report_used(const cyt_cipher* c, const char* file, const char* what) {
  elog_report_ex(EL_ERROR, "Load external cipher '%s' (id:%d) in file '%s' failed. %s\n", c->name,
                 static_cast<int>(c->id), file, what);
}

bool needs_missing_entries(const cyt_cipher* c, const cyt_ext_crypto_ops& o) {
  // A mode that depends on optional entries is refused at load time when they are absent. The
  // transfer mode needs both key generators; the modes picked by cyt_check_update_key need both
  // update entries.
  if (c->work_mode == CYT_MODE_TRANS)
    return o.cipher_gen_respective_key == nullptr || o.cipher_gen_common_key == nullptr;
  if (cyt_check_update_key(c) != 0) return o.cipher_encrypt_update_init == nullptr || o.cipher_encrypt_update == nullptr;
  return false;
}

// The i-th cipher of a plug-in as a new row, or null (index unknown, no
// memory).
cyt_cipher* describe(cyt_ext_crypto* p, u32 index) {
  const cyt_ext_crypto_ops& o = p->ops;
  u32 id = 0, block = 0, key = 0;
  const char* name = nullptr;
  u8 kind = 0, mode = 0;
  // The extended form is preferred because it also reports the work mode. With the plain form the
  // mode stays 0 unless cipher_get_para supplies one below.
  const i32 got = o.cipher_get_info_ex != nullptr ? o.cipher_get_info_ex(index, &id, &name, &kind, &block, &key, &mode)
                                                  : o.cipher_get_info(index, &id, &name, &kind, &block, &key);
  if (got == 0) return nullptr;
  u32 ext_len = 0, priv = 0;
  if (o.cipher_get_para != nullptr) {
    u8 m = 0;
    // The answer goes into a separate variable so that a refused query leaves the mode from
    // cipher_get_info_ex in place. The other two parameters have no earlier source and are put
    // back to 0 on refusal, in case the call wrote something.
    if (o.cipher_get_para(id, 0, &m) != 0) mode = m;
    if (o.cipher_get_para(id, 1, &ext_len) == 0) ext_len = 0;
    if (o.cipher_get_para(id, 2, &priv) == 0) priv = 0;
  }
  // The row stores the name pointer as the plug-in returned it, without copying the text, so the
  // name has to stay valid as long as the row is in a list.
  auto* c = static_cast<cyt_cipher*>(os_malloc(sizeof(cyt_cipher)));
  if (c == nullptr) return nullptr;
  *c = cyt_cipher{id, text_or_empty(name), kind, block, key, priv, ext_len, mode, nullptr, nullptr, p};
  return c;
}

// Validation of a described row in the order of the checks; 1 accepted.
bool validate(const cyt_cipher* c, const cyt_ext_crypto* p) {
  if (cyt_check_external_cipher_info(c, p->file_name) == 0) return false;
  // In this mode keys come from cyt_generate_kid and go back through cyt_free_kid, so a cipher
  // that lacks either entry could not complete the cycle.
  if (c->work_mode == CYT_MODE_KEY_ID && (p->ops.cipher_get_key_id == nullptr || p->ops.cipher_free_key_id == nullptr))
    return false;
  const bool blk_ok = cyt_check_external_work_mode(c) != 0;
  // The key size is looked at only when the block size passed. One report serves both failures,
  // and blk_ok selects which label and which number it shows.
  if (!blk_ok || cyt_check_external_kh_size(c) == 0) {
    elog_st_report(684, 6, c->name, static_cast<int>(c->id), static_cast<int>(c->work_mode), p->file_name,
                   blk_ok ? "kh_size" : "blk_size", blk_ok ? c->key_size : c->block_size);
    return false;
  }
  return true;
}

void load_ciphers(cyt_ext_crypto* p) {
  const u32 n = p->ops.cipher_get_count();
  // Plug-in indexes run from 1 to n inclusive. Each row is validated before the next is read, so
  // of two ciphers with the same id in one library the second lands in the rejected list.
  for (u32 i = 1; i <= n; ++i) {
    cyt_cipher* c = describe(p, i);
    if (c == nullptr) continue;
    auto* node = static_cast<cyt_cipher_node*>(os_malloc(sizeof(cyt_cipher_node)));
    if (node == nullptr) {
      // The row is in no list yet, so it must be freed here or it would leak; the remaining
      // ciphers are still tried.
      os_free(c);
      continue;
    }
    node->cipher = c;
    list_append(validate(c, p) ? &qz_external_ciphers.accepted : &qz_external_ciphers.rejected, node);
  }
}

// The plug-in's own name and type; false (logged) when the library must
// be dropped.
bool take_identity(cyt_ext_crypto* p) {
  // Identity is optional. Without both entries the record keeps the null name and zero type from
  // its zero fill, and cyt_find_crypto passes over it.
  if (p->ops.crypto_get_name == nullptr || p->ops.crypto_get_type == nullptr) return true;
  const char* name = nullptr;
  u32 name_len = 0, type = 0;
  p->ops.crypto_get_name(&name, &name_len);
  p->ops.crypto_get_type(&type);
  // Both the reported length and the real text are bounded. strnlen stops after CYT_NAME_MAX + 1
  // bytes, and the log format limits the name likewise, so a missing terminator is not run past.
  if (name != nullptr && (name_len > CYT_NAME_MAX || strnlen(name, CYT_NAME_MAX + 1) > CYT_NAME_MAX)) {
    elog_report_ex(EL_ERROR, "load external crypto '%.*s' in file '%s' fail, name is too long.\n",
                   static_cast<int>(CYT_NAME_MAX), name, p->file_name);
    return false;
  }
  if (cyt_check_external_crypto_info(name, type) == 0) {
    elog_report_ex(EL_ERROR, "load external crypto '%s' in file '%s' fail, name or id has been used.\n", name,
                   p->file_name);
    return false;
  }
  p->name = name;
  p->type = type;
  return true;
}

void drop(cyt_ext_crypto* p) {
  // Unloading comes first because it reads the handle out of the record. It does nothing when no
  // library was opened or external_ciphers_load has already closed it.
  crypto_engine_unload(p);
  os_free(p);
}

}  // namespace

cyt_ext_registry* cyt_get_external_ciphers(void) { return &qz_external_ciphers; }
cyt_ext_registry* cyp_get_external_ciphers(void) { return &qz_external_ciphers; }

// Returns 1 with the handle and the entry table filled in, or 0 with no library left open. After a
// 0 the table can still hold addresses from a closed library, so the record must be discarded.
i32 external_ciphers_load(cyt_ext_crypto* plugin, const char* path) {
  if (plugin == nullptr || path == nullptr) return 0;
  char p[PATH_MAX_LEN];
  std::snprintf(p, sizeof p, "%s", path);  // cut to 255 characters
  const size_t n = std::strlen(p);
  if (!ends_with_so(p, n)) return 0;
  // The exact file that was checked: no search along other directories.
  void* h = qz_dlopen_without_path(p);
  if (h == nullptr) {
    elog_report_dlerror(p);
    return 0;
  }
  for (size_t i = 0; i < N_ENTRIES; ++i) {
    void* fn = qz_dlsym(h, ENTRY_NAMES[i]);
    // The bytes are copied because dlsym-style lookups give an object pointer while the slots are
    // function pointers. A name that resolves to null leaves a null slot for has_minimum_set to
    // judge.
    std::memcpy(reinterpret_cast<u8*>(&plugin->ops) + i * sizeof(void*), &fn, sizeof fn);
  }
  // The handle is stored before the minimum-set test because crypto_engine_unload closes the
  // library through it.
  plugin->handle = h;
  if (has_minimum_set(plugin->ops)) return 1;
  crypto_engine_unload(plugin);
  return 0;
}

void crypto_engine_unload(cyt_ext_crypto* plugin) {
  if (plugin == nullptr || plugin->handle == nullptr) return;
  qz_dlclose(plugin->handle);
  // Clearing the handle makes a second call harmless, which drop relies on.
  plugin->handle = nullptr;
}

void cyt_load_one_external_lib(const char* dir, const char* file_name) {
  if (dir == nullptr || file_name == nullptr) return;
  char path[PATH_MAX_LEN + 1];
  const int n = std::snprintf(path, sizeof path, "%s/%s", dir, file_name);
  // snprintf returns the length it wanted to write, so a cut path shows up here: a directory of
  // 250 characters plus "/" plus 10 gives 261, above 256, and the file is skipped silently.
  if (n < 0 || static_cast<size_t>(n) > PATH_MAX_LEN || std::strlen(file_name) > CYT_EXT_FILE_NAME_MAX) return;
  if (!safe_place(dir, path)) {
    elog_report_ex(EL_ERROR,
                   "load external crypto file '%s' skipped: it or its directory is writable by group or others "
                   "or owned by another user.\n",
                   path);
    return;
  }
  auto* p = static_cast<cyt_ext_crypto*>(os_malloc(sizeof(cyt_ext_crypto)));
  if (p == nullptr) return;
  // The zero fill matters to the failure path: drop tests the handle, which must be null if the
  // library never opened.
  std::memset(p, 0, sizeof *p);
  std::snprintf(p->file_name, sizeof p->file_name, "%s", file_name);
  if (external_ciphers_load(p, path) == 0 || !take_identity(p)) {
    drop(p);
    return;
  }
  // The node is allocated before any cipher is read, so this last failure can still drop the
  // library without leaving rows that point to it.
  auto* node = static_cast<cyt_ext_node*>(os_malloc(sizeof(cyt_ext_node)));
  if (node == nullptr) {
    drop(p);
    return;
  }
  plugin_append(p, node);
  load_ciphers(p);
}

i32 cyt_check_external_crypto_info(const char* name, u32 type) {
  if (name == nullptr) return 1;
  for (const cyt_ext_node* n = qz_external_ciphers.first; n != nullptr; n = n->next) {
    const cyt_ext_crypto* p = n->plugin;
    // Name and type are compared as a pair: the same name under another type is free. Records
    // without a name conflict with nothing.
    if (p->name != nullptr && p->type == type && strcasecmp(p->name, name) == 0) return 0;
  }
  return 1;
}

// Returns 1 when the cipher may be accepted and 0 after logging the first rule it breaks. It only
// reads the registry, so the caller has to append the row before checking the next one.
i32 cyt_check_external_cipher_info(const cyt_cipher* cipher, const char* file_name) {
  if (cipher == nullptr) return 0;
  const char* name = text_or_empty(cipher->name);
  const char* file = text_or_empty(file_name);
  const int id = static_cast<int>(cipher->id);
  // Plug-in ids start at this limit. cyt_hash_gen_digest uses the same limit to route an id to a
  // plug-in, so a lower id would be taken for a built-in digest.
  if (cipher->id < CYT_EXT_ID_MIN) {
    elog_st_report(13, 3, name, id, file);
    return 0;
  }
  if (is_builtin_name(name)) {
    report_used(cipher, file, "Name has been used.");
    return 0;
  }
  if (is_accepted(cipher)) {
    elog_st_report(14, 3, name, id, file);
    return 0;
  }
  if (cipher->ext_len > EXT_LEN_MAX) {
    elog_st_report(15, 4, name, id, file, static_cast<int>(EXT_LEN_MAX));
    return 0;
  }
  if (strnlen(name, CYT_NAME_MAX + 1) > CYT_NAME_MAX) {
    elog_report_ex(EL_ERROR,
                   "Load external cipher '%.*s' (id:%d) in file '%s' failed. Cipher's name must be less than or "
                   "equal to %d.\n",
                   static_cast<int>(CYT_NAME_MAX), name, id, file, static_cast<int>(CYT_NAME_MAX));
    return 0;
  }
  if (cipher->plugin != nullptr && needs_missing_entries(cipher, cipher->plugin->ops)) {
    report_used(cipher, file, "No necessary functions.");
    return 0;
  }
  return 1;
}

i32 cyt_check_external_work_mode(const cyt_cipher* cipher) {
  if (cipher == nullptr || cipher->work_mode != CYT_MODE_EXTKEY) return 1;
  const u32 b = cipher->block_size;
  // A power of two has a single bit set: 16 & 15 is 0 and passes, 24 & 23 is 16 and fails. Zero
  // needs its own test because 0 & anything is 0.
  return b != 0 && (b & (b - 1)) == 0 ? 1 : 0;
}

i32 cyt_check_external_kh_size(const cyt_cipher* cipher) {
  if (cipher == nullptr) return 1;
  // The limit follows the kind: encryption keys up to CYT_KEY_MAX, digests and keyed digests up to
  // 64 bytes. Other kinds are not limited here.
  if (cyt_cipher_is_encrypt(cipher) != 0) return cipher->key_size <= CYT_KEY_MAX ? 1 : 0;
  if (cyt_cipher_is_hash(cipher) != 0 || cyt_cipher_is_hmac(cipher) != 0)
    return cipher->key_size <= HASH_SIZE_MAX ? 1 : 0;
  return 1;
}

i32 cyt_check_update_key(const cyt_cipher* cipher) {
  return cipher != nullptr && (cipher->work_mode == CYT_MODE_STOREKEY || cipher->work_mode == CYT_MODE_UPDATE) ? 1
                                                                                                               : 0;
}

const char* cyt_get_work_mode(u8 work_mode) {
  switch (work_mode) {
    case 0: return "DEFAULT";
    case 1: return "ECB";
    case 2: return "CBC";
    case 4: return "CFB";
    case 5: return "CFB1";
    case 6: return "CFB8";
    case 8: return "OFB";
    case 16: return "CBC_NOPAD";
    case 32: return "ECB_NOPAD";
    case 64: return "EXTKEY";
    case 65:
    case 66:
    case 68:
    case 69: return "SPECIAL";
    case 67: return "KEY_ID";
    case 70: return "ZBMM";
    default: return "UNKNOWN";
  }
}

cyt_ext_crypto* cyt_find_crypto(const char* name, u32 type) {
  // Nothing is found until the loaded flag is set, even if the list already has entries.
  if (name == nullptr || name[0] == '\0' || qz_external_ciphers.loaded == 0) return nullptr;
  for (const cyt_ext_node* n = qz_external_ciphers.first; n != nullptr; n = n->next) {
    cyt_ext_crypto* p = n->plugin;
    if (p->name != nullptr && p->type == type && strcasecmp(p->name, name) == 0) return p;
  }
  return nullptr;
}

// ---- state word ---------------------------------------------------------------------------

i32 cyt_update_init(cyt_update_ctl* ctl) {
  if (ctl == nullptr) return 0;
  os_mutex2_create(&ctl->mutex);
  ctl->state = 0;
  ctl->word1 = ctl->word2 = 0;
  return 0;
}

i32 cyt_update_deinit(cyt_update_ctl* ctl) {
  if (ctl == nullptr) return 0;
  os_mutex2_free(&ctl->mutex);
  ctl->state = 0;
  ctl->word1 = ctl->word2 = 0;
  return 0;
}

i32 cyt_get_state(void) {
  cyt_update_ctl& ctl = qz_external_ciphers.ctl;
  // Outside a started layer the mutex may not exist, so the word is read directly. cyt_set_state
  // refuses to write in that situation.
  if (g_cyt_inited == 0) return ctl.state;
  os_mutex2_enter(&ctl.mutex);
  const i32 s = ctl.state;
  os_mutex2_exit(&ctl.mutex);
  return s;
}

i32 cyt_set_state(i32 state) {
  cyt_update_ctl& ctl = qz_external_ciphers.ctl;
  if (g_cyt_inited == 0) return 0;
  os_mutex2_enter(&ctl.mutex);
  // Comparing and storing under one lock lets exactly one of several threads setting the same new
  // state get 1; the others see no change and get 0.
  const bool changed = ctl.state != state;
  ctl.state = state;
  os_mutex2_exit(&ctl.mutex);
  return changed ? 1 : 0;
}

// ---- keys of plug-in ciphers ----------------------------------------------------------------

i32 cyt_free_kid(const cyt_cipher* cipher, const u8* key_id, u32 len) {
  if (cipher == nullptr || cipher->plugin == nullptr || cipher->plugin->ops.cipher_free_key_id == nullptr)
    return EC_FAILED_TO_FREE_KEY;
  return cipher->plugin->ops.cipher_free_key_id(cipher->id, key_id, len) < 0 ? EC_FAILED_TO_FREE_KEY : 0;
}

i32 cyt_generate_kid(const cyt_cipher* cipher, u8* buf, u32 cap, u32* len) {
  if (cipher == nullptr || cipher->plugin == nullptr || cipher->plugin->ops.cipher_get_key_id == nullptr ||
      buf == nullptr || len == nullptr)
    return EC_FAILED_TO_GENERATE_KEY;
  *len = 0;
  if (cipher->plugin->ops.cipher_get_key_id(cipher->id, buf, cap, len) < 0) {
    *len = 0;
    return EC_FAILED_TO_GENERATE_KEY;
  }
  // The length must match the cipher's key size exactly and fit the buffer. With key_size 32 and
  // cap 64, a reported 48 is refused: the id is returned to the plug-in, 48 bytes are wiped and
  // the length becomes 0.
  if (*len == cipher->key_size && *len <= cap) return 0;
  const i32 freed = cyt_free_kid(cipher, buf, *len);
  // The wipe is clamped to the capacity because the plug-in's reported length may exceed the
  // buffer.
  cyt_wipe(buf, *len < cap ? *len : cap);
  *len = 0;
  return freed != 0 ? freed : EC_FAILED_TO_GENERATE_KEY;
}

i32 cyt_generate_key(const char* plugin_name, const cyt_cipher* cipher, u8* buf, u32 cap, u32* len) {
  if (cipher == nullptr) return EC_FAILED_TO_GENERATE_KEY;
  // In this mode buf receives an identifier issued by the plug-in rather than random key bytes,
  // and plugin_name is not used.
  if (cipher->work_mode == CYT_MODE_KEY_ID) return cyt_generate_kid(cipher, buf, cap, len);
  return cyt_generate_rand_key(plugin_name, cipher, buf, cap, len);
}

void cyt_write_key(u16 first, u16 second, i32 value, cyt_extkey_ref* ref) {
  if (ref == nullptr) return;
  ref->first = first;
  ref->second = second;
  ref->value = value;
  // The slice id is reset here, so cyt_update_store_slice_id has to be called after this function,
  // not before.
  ref->store_slice_id = 0;
}

void cyt_update_store_slice_id(u8 slice_id, cyt_extkey_ref* ref) {
  if (ref != nullptr) ref->store_slice_id = slice_id;
}
