// The shared library's own exported data objects, bound to this copy of
// the library as it loads.
//
// The library's calls to its own functions are bound inside it when it is
// linked (-Bsymbolic-functions).  Its exported data objects are still
// reached through dynamic relocations, on purpose: a program that uses
// one of them directly holds a copy of it (a copy relocation), and the
// library must then use that copy, the one the program reads and writes.
// The dynamic loader, though, binds each such relocation to the first
// definition in the process's global scope, which is not always this
// copy's object or the program's copy of it:
//  - a second copy of the library loaded beside the first (dlopen with
//    RTLD_LOCAL, or another version) would get the first copy's objects,
//    or the program's copies of them, with their locks;
//  - any copy would get a program's own variable of the same name.
// So every relocation of the library against one of its own data objects
// that the loader bound elsewhere is bound again to this copy's object,
// unless it is bound to the program's copy relocation of that object made
// from this copy.
//
// Most of those places (the global offset table) lie in the span the
// loader makes read-only once the object is relocated, and a hardened or
// filtered process refuses to make them writable again.  So they are bound
// while the loader relocates this copy, before it closes that span: the
// loader calls the resolver of an indirect function of this copy as one of
// the copy's own relocations, after the others (glibc applies those of
// an indirect function last), and that resolver binds.  Ahead of every
// other initialiser the binding is checked; where the resolver did not run
// (a loader that applies them otherwise), the places are bound then,
// opening the read-only span for the writes.  Where that is refused, no
// place is written and the library refuses to start, with a line on
// standard error and -1 from every call that starts it: it never runs
// with some of its references bound elsewhere.
//
// Only the shared library runs this; in a program linked with the static
// archive nothing is bound across objects.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/os_own_data.h"
#include "os/os_types.h"

namespace {

#if defined(__x86_64__)
constexpr u32 REL_WORD = R_X86_64_64;
constexpr u32 REL_GOT = R_X86_64_GLOB_DAT;
constexpr u32 REL_COPY = R_X86_64_COPY;
constexpr bool GOT_ADDEND = false;  // a GOT entry holds the symbol's address alone
#elif defined(__aarch64__)
constexpr u32 REL_WORD = R_AARCH64_ABS64;
constexpr u32 REL_GOT = R_AARCH64_GLOB_DAT;
constexpr u32 REL_COPY = R_AARCH64_COPY;
constexpr bool GOT_ADDEND = true;
#else
#error "the own-data binding knows the relocations of x86-64 and AArch64 only"
#endif

// What runs while the loader relocates this copy runs before any
// sanitizer's runtime has started and before the program is relocated: it
// calls no function outside this file (this file is built without
// sanitizer instrumentation) and reads the loader's tables only.

// The loader gives its tables, and the places it relocated, as addresses.
template <typename T>
T* at_address(uintptr_t a) {
  return reinterpret_cast<T*>(a);  // NOLINT(performance-no-int-to-ptr)
}

bool same_name(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// What one loaded object's dynamic section gives.
struct dyn_view {
  uintptr_t base = 0;
  const ElfW(Sym)* syms = nullptr;
  const char* names = nullptr;
  const ElfW(Rela)* rela = nullptr;
  u64 rela_n = 0;
  const u32* gnu_hash = nullptr;
};

// The loader adjusts the addresses in the dynamic section by the object's
// base on these systems; an unadjusted one is an offset below the base.
uintptr_t dyn_addr(uintptr_t base, ElfW(Addr) a) { return a < base ? base + a : a; }

dyn_view view_of(const link_map* lm) {
  dyn_view v;
  v.base = lm->l_addr;
  u64 rela_bytes = 0;
  for (const ElfW(Dyn)* d = lm->l_ld; d != nullptr && d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: v.syms = at_address<const ElfW(Sym)>(dyn_addr(v.base, d->d_un.d_ptr)); break;
      case DT_STRTAB: v.names = at_address<const char>(dyn_addr(v.base, d->d_un.d_ptr)); break;
      case DT_RELA: v.rela = at_address<const ElfW(Rela)>(dyn_addr(v.base, d->d_un.d_ptr)); break;
      case DT_RELASZ: rela_bytes = d->d_un.d_val; break;
      case DT_GNU_HASH: v.gnu_hash = at_address<const u32>(dyn_addr(v.base, d->d_un.d_ptr)); break;
      default: break;
    }
  }
  v.rela_n = v.rela == nullptr ? 0 : rela_bytes / sizeof(ElfW(Rela));
  return v;
}

bool defines(const ElfW(Sym)& s) {
  const u32 type = ELF64_ST_TYPE(s.st_info);
  return s.st_shndx != SHN_UNDEF && (type == STT_OBJECT || type == STT_COMMON);
}

// Whether the object defines a data object of this name (its GNU hash
// table, as the loader looks names up).
bool object_defines(const dyn_view& v, const char* name) {
  if (v.gnu_hash == nullptr || v.syms == nullptr || v.names == nullptr) return false;
  u32 h = 5381;
  for (const char* c = name; *c != '\0'; ++c) h = h * 33 + static_cast<u8>(*c);
  const u32 n_buckets = v.gnu_hash[0], first = v.gnu_hash[1], bloom_words = v.gnu_hash[2];
  if (n_buckets == 0) return false;
  const auto* buckets = reinterpret_cast<const u32*>(reinterpret_cast<const ElfW(Addr)*>(v.gnu_hash + 4) + bloom_words);
  const u32* chain = buckets + n_buckets;
  u32 i = buckets[h % n_buckets];
  if (i < first) return false;
  for (;; ++i) {
    const u32 h2 = chain[i - first];
    if ((h | 1) == (h2 | 1) && same_name(name, v.names + v.syms[i].st_name)) return defines(v.syms[i]);
    if ((h2 & 1) != 0) return false;
  }
}

// Whether `at`, where the loader bound this copy's object `name`, is the
// program's copy relocation of it made from this copy: the program (the
// first object of the list) holds a copy relocation of that name there,
// and the first object after the program (in the order the loader
// searched when it made the copy) that defines the name is this copy.
bool programs_copy_of_mine(const link_map* self, const char* name, uintptr_t at) {
  const link_map* prog_map = self;
  while (prog_map->l_prev != nullptr) prog_map = prog_map->l_prev;
  const dyn_view prog = view_of(prog_map);
  if (prog.syms == nullptr || prog.names == nullptr) return false;
  bool copied = false;
  for (u64 i = 0; i < prog.rela_n && !copied; ++i) {
    const ElfW(Rela)& r = prog.rela[i];
    copied = ELF64_R_TYPE(r.r_info) == REL_COPY && prog.base + r.r_offset == at &&
             same_name(prog.names + prog.syms[ELF64_R_SYM(r.r_info)].st_name, name);
  }
  if (!copied) return false;
  for (const link_map* lm = prog_map->l_next; lm != nullptr; lm = lm->l_next) {
    if (object_defines(view_of(lm), name)) return lm == self;
  }
  return false;
}

// The place of relocation r, where the loader bound it, and where it
// belongs: 0 when it stays as bound.
uintptr_t rebind_target(const link_map* self, const dyn_view& v, const ElfW(Rela)& r) {
  const u32 type = ELF64_R_TYPE(r.r_info);
  if (type != REL_WORD && type != REL_GOT) return 0;
  const ElfW(Sym)& s = v.syms[ELF64_R_SYM(r.r_info)];
  if (ELF64_R_SYM(r.r_info) == 0 || !defines(s)) return 0;
  const auto addend = type == REL_GOT && !GOT_ADDEND ? 0 : static_cast<uintptr_t>(r.r_addend);
  const uintptr_t mine = v.base + s.st_value;
  const uintptr_t bound = *at_address<const uintptr_t>(v.base + r.r_offset) - addend;
  if (bound == mine || programs_copy_of_mine(self, v.names + s.st_name, bound)) return 0;
  return mine + addend;
}

// Calls `each(place, target)` for every place the loader bound elsewhere.
template <typename F>
void each_misbound(const link_map* self, F each) {
  const dyn_view v = view_of(self);
  if (v.syms == nullptr || v.names == nullptr) return;
  for (u64 i = 0; i < v.rela_n; ++i) {
    const uintptr_t target = rebind_target(self, v, v.rela[i]);
    if (target != 0) each(v.base + v.rela[i].r_offset, target);
  }
}

// ---- while the loader relocates this copy ----

void bound_at_relocation() {}

// This copy's entry in the loader's list of the process's objects (the
// one whose dynamic section is this copy's), or null: not in the list of
// the process's first namespace, or the program itself.
const link_map* loaded_self() {
  for (const link_map* lm = _r_debug.r_map; lm != nullptr; lm = lm->l_next) {
    if (lm->l_ld == _DYNAMIC) return lm->l_prev != nullptr ? lm : nullptr;
  }
  return nullptr;
}

}  // namespace

// The resolver of bind_at_relocation: binds this copy's places, which are
// all still writable, and resolves to a function that does nothing.  An
// unmangled name outside the unnamed namespace, hidden, as every compiler
// takes for an ifunc's resolver.
extern "C" __attribute__((used, visibility("hidden"))) void (*os_own_data_resolve())() {
  if (const link_map* self = loaded_self()) {
    each_misbound(self, [](uintptr_t place, uintptr_t target) { *at_address<uintptr_t>(place) = target; });
  }
  return bound_at_relocation;
}

namespace {

void bind_at_relocation() __attribute__((ifunc("os_own_data_resolve")));

// The relocation of this pointer is the loader's call of the resolver.
__attribute__((used)) void (*const BIND_AT_RELOCATION)() = bind_at_relocation;

// ---- ahead of every other initialiser: the check, and the late binding ----

// The span of this object that the loader made read-only after relocation:
// its whole pages (the last page of the segment, shared with the data
// after it, stays writable).
struct span {
  uintptr_t from = 0, to = 0;
  bool holds(uintptr_t a) const { return a >= from && a < to; }
};

struct relro_find {
  uintptr_t base;
  span found;
};

int find_relro(dl_phdr_info* info, size_t, void* arg) {
  auto* f = static_cast<relro_find*>(arg);
  if (info->dlpi_addr != f->base) return 0;
  for (u32 i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_GNU_RELRO) continue;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    f->found.from = (f->base + p.p_vaddr) & ~(page - 1);
    f->found.to = (f->base + p.p_vaddr + p.p_memsz) & ~(page - 1);
  }
  return 1;
}

// Why this copy refuses to start, or null.
const char* g_refused = nullptr;

void bind_own_data() {
  Dl_info info{};
  link_map* self = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&bind_own_data), &info, reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) == 0 ||
      self == nullptr || self->l_prev == nullptr)
    return;  // not a loaded library (the program itself)
  u64 misbound = 0;
  relro_find relro{self->l_addr, {}};
  bool in_relro = false;
  dl_iterate_phdr(find_relro, &relro);
  each_misbound(self, [&](uintptr_t place, uintptr_t) {
    ++misbound;
    in_relro = in_relro || relro.found.holds(place);
  });
  if (misbound == 0) return;  // bound while relocated
  const uintptr_t len = relro.found.to - relro.found.from;
  if (in_relro && mprotect(at_address<void>(relro.found.from), len, PROT_READ | PROT_WRITE) != 0) {
    const int err = errno;
    g_refused = "it cannot bind its references to its own data: write access to its read-only pages was refused";
    (void)std::fprintf(stderr, "%s: %s (%s); the library refuses to start\n", info.dli_fname, g_refused,
                       std::strerror(err));
    return;
  }
  each_misbound(self, [](uintptr_t place, uintptr_t target) { *at_address<uintptr_t>(place) = target; });
  if (in_relro) (void)mprotect(at_address<void>(relro.found.from), len, PROT_READ);
}

// Ahead of every initialiser of the library (theirs sort from 101 on).
__attribute__((section(".init_array.00100"), used)) void (*bind_own_data_at_load)(void) = bind_own_data;

}  // namespace

const char* os_own_data_refused(void) { return g_refused; }
