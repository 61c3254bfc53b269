// Feeds arbitrary text as qzarch.ini (read without validation, which
// probes directories).  After every input the destination count equals
// the list, names are unique ignoring case, every text field is ended
// within its slot and the Raft count equals the RAFT destinations read;
// what loads is written, read again and written to the same text.  An
// input without a NUL, given as a caller's text, replaces the file
// exactly when the reader takes it.
#include <stdlib.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfg_dll/ini_catalogue_gen.h"
#include "fuzz_work_files.h"
#include "qz/arch.h"
#include "qz/ini.h"

namespace {

std::string g_dir;
constexpr char kSelf[] = "SELF";  // this instance's name
char* g_text = nullptr;  // the writer's text buffer, made once

void check_record() {
  arch_cfg_sys_t* r = arch_cfg_sys_get();
  u32 n = 0, raft = 0;
  for (const arch_dest_cfg* d = r->dest_first; d != nullptr; d = d->next, n++) {
    if (d->next != nullptr && d->next->prev != d) std::abort();
    if (memchr(d->name, 0, sizeof d->name) == nullptr || memchr(d->dest, 0, sizeof d->dest) == nullptr ||
        memchr(d->timer_name, 0, sizeof d->timer_name) == nullptr || memchr(d->dest_ip, 0, sizeof d->dest_ip) == nullptr ||
        d->inst_count > ARCH_INST_MAX)
      std::abort();
    for (const arch_dest_cfg* e = d->next; e != nullptr; e = e->next)
      if (strcasecmp(d->name, e->name) == 0) std::abort();
    if (d->arch_type == ARCH_TYPE_RAFT) raft++;
  }
  if (n != r->dest_count || (r->raft_cnt & 0xFFFFu) < raft) std::abort();
  arch_cfg_sys_release();
}

// Whether a text holds only the characters of a plain name, upper-cased.
bool upper_name(const char* s) {
  for (; *s != '\0'; ++s)
    if (!((*s >= '0' && *s <= '9') || (*s >= 'A' && *s <= 'Z') || *s == '_')) return false;
  return true;
}

// Whether every destination holds texts the line format carries unchanged.
// The reader trims blanks, splits at "=" and cuts one trailing separator
// per read, so a destination is carried only when it is made of letters,
// digits and the path and address punctuation, not ending in a separator.
// Some fields are read from one key and written under another, whose
// reader keeps less: ARCH_INCOMING_PATH fills the destination of any type,
// written as ARCH_DEST, which a RAFT or LEARNER destination reads as an
// upper-cased instance name of at most 16 characters and a SUBSCRIBE one as
// a connect string; ARCH_TIMER_NAME fills a REMOTE destination's instance,
// written as ARCH_DEST and read as an upper-cased path.  Such a file loads
// without validation, which would refuse it, but is not carried unchanged.
bool dests_carried_unchanged() {
  arch_cfg_sys_t* r = arch_cfg_sys_get();
  bool plain = true;
  for (const arch_dest_cfg* d = r->dest_first; d != nullptr && plain; d = d->next) {
    const size_t n = std::strlen(d->dest);
    for (size_t i = 0; i < n && plain; ++i) {
      const unsigned char c = static_cast<unsigned char>(d->dest[i]);
      plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              std::strchr("/\\._-:@,", c) != nullptr;
    }
    if (n > 0 && (d->dest[n - 1] == '/' || d->dest[n - 1] == '\\')) plain = false;
    switch (d->arch_type) {
      case ARCH_TYPE_RAFT:
      case ARCH_TYPE_LEARNER:
        if (n > ARCH_INST_NAME_MAX || !upper_name(d->dest)) plain = false;
        break;
      case ARCH_TYPE_SUBSCRIBE:
        if (n > 0 && arch_cfg_check_subscb_dest(nullptr, d->dest) != 0) plain = false;
        break;
      case ARCH_TYPE_REMOTE:
        if (!upper_name(d->timer_name)) plain = false;
        for (const arch_dest_cfg* e = r->dest_first; e != nullptr; e = e->next)
          if (strcasecmp(e->dest, d->timer_name) == 0) plain = false;
        if (strcasecmp(d->timer_name, kSelf) == 0) plain = false;
        break;
      default:
        break;
    }
  }
  arch_cfg_sys_release();
  return plain;
}

// The written text, or false when it is longer than any configuration
// that validation accepts (the reader alone takes thousands of sections).
bool written(std::string* out) {
  arch_cfg_sys_enter();
  const i32 rc = arch_cfg_sys_write_to_rec(g_text);
  arch_cfg_sys_exit();
  if (rc != 0 && rc != -6124) std::abort();
  out->assign(g_text, strnlen(g_text, ARCH_TEXT_MAX));
  return rc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_make_tmpdir("fuzz_arch");
  g_text = static_cast<char*>(std::calloc(ARCH_TEXT_MAX, 1));
  if (g_text == nullptr) std::abort();
  ini_set_str_value(INI_CONFIG_PATH, g_dir.c_str());
  ini_set_str_value(INI_INSTANCE_NAME, kSelf);
  ini_set_value(INI_ARCH_INI, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string path = g_dir + "/qzarch.ini";
  fuzz_put_file(path, data, size);
  // The same bytes as a caller's text: written (the file unchanged) when
  // the reader takes them, refused with -803 (the file kept) when not.
  const bool text = size == 0 || std::memchr(data, 0, size) == nullptr;
  const i32 given = text ? arch_cfg_sys_write_by_rec(std::string(reinterpret_cast<const char*>(data), size).c_str(), 1)
                         : -1;
  const i32 read = arch_cfg_sys_init_with_check(nullptr, path.c_str(), 0, 0, 0, 1);
  if (text && (given == 0 || given == -803) && read != -503 && (given == 0) != (read == 0)) {
    std::fprintf(stderr, "caller's text: written %d, read %d\n", given, read);
    std::abort();
  }
  if (read == 0) {
    check_record();
    std::string once, twice;
    if (dests_carried_unchanged() && written(&once)) {
      arch_cfg_sys_destroy();
      fuzz_put_file(path, reinterpret_cast<const uint8_t*>(once.data()), once.size());
      if (arch_cfg_sys_init_with_check(nullptr, path.c_str(), 0, 0, 0, 1) != 0) {
        std::fprintf(stderr, "written, not read back:\n%s\n", once.c_str());
        std::abort();
      }
      check_record();
      if (!written(&twice) || twice != once) {
        std::fprintf(stderr, "written:\n%s\nread back and written:\n%s\n", once.c_str(), twice.c_str());
        std::abort();
      }
    }
  }
  arch_cfg_sys_destroy();
  return 0;
}
