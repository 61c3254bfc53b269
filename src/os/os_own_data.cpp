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
// So before any other code of this copy runs, every relocation of the
// library against one of its own data objects that the loader bound
// elsewhere is bound again to this copy's object, unless it is bound to
// the program's copy relocation of that object made from this copy.
//
// Only the shared library runs this (from its initialiser array, ahead of
// every other initialiser); in a program linked with the static archive
// nothing is bound across objects.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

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

// The loader gives its tables, and the places it relocated, as addresses.
template <typename T>
T* at_address(uintptr_t a) {
  return reinterpret_cast<T*>(a);  // NOLINT(performance-no-int-to-ptr)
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
    if ((h | 1) == (h2 | 1) && std::strcmp(name, v.names + v.syms[i].st_name) == 0) return defines(v.syms[i]);
    if ((h2 & 1) != 0) return false;
  }
}

// Whether `at`, where the loader bound this copy's object `name`, is the
// program's copy relocation of it made from this copy: the program holds
// a copy relocation of that name there, and the first object after the
// program (in the order the loader searched when it made the copy) that
// defines the name is this copy.
bool programs_copy_of_mine(const link_map* self, const char* name, uintptr_t at) {
  Dl_info info{};
  link_map* holder = nullptr;
  if (dladdr1(at_address<void>(at), &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
      holder == nullptr || holder->l_prev != nullptr)
    return false;  // not in the program, the first object of the list
  const dyn_view prog = view_of(holder);
  bool copied = false;
  for (u64 i = 0; i < prog.rela_n && !copied; ++i) {
    const ElfW(Rela)& r = prog.rela[i];
    copied = ELF64_R_TYPE(r.r_info) == REL_COPY && prog.base + r.r_offset == at &&
             std::strcmp(prog.names + prog.syms[ELF64_R_SYM(r.r_info)].st_name, name) == 0;
  }
  if (!copied) return false;
  for (const link_map* lm = holder->l_next; lm != nullptr; lm = lm->l_next) {
    if (object_defines(view_of(lm), name)) return lm == self;
  }
  return false;
}

// The span of this object that the loader made read-only after relocation:
// its whole pages (the last page of the segment, shared with the data
// after it, stays writable).
struct span {
  uintptr_t from = 0, to = 0;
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

void bind_own_data() {
  Dl_info info{};
  link_map* self = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&bind_own_data), &info, reinterpret_cast<void**>(&self), RTLD_DL_LINKMAP) == 0 ||
      self == nullptr || self->l_prev == nullptr)
    return;  // not a loaded library (the program itself)
  const dyn_view v = view_of(self);
  if (v.syms == nullptr || v.names == nullptr) return;
  relro_find relro{self->l_addr, {}};
  bool looked = false, open = false;
  for (u64 i = 0; i < v.rela_n; ++i) {
    const ElfW(Rela)& r = v.rela[i];
    const uintptr_t target = rebind_target(self, v, r);
    if (target == 0) continue;
    if (!looked) {
      // The span that is read-only after relocation is opened for the
      // writes and closed again; where it cannot be opened, its places
      // keep the loader's binding.
      looked = true;
      dl_iterate_phdr(find_relro, &relro);
      open = relro.found.to > relro.found.from &&
             mprotect(at_address<void>(relro.found.from), relro.found.to - relro.found.from,
                      PROT_READ | PROT_WRITE) == 0;
    }
    const uintptr_t place = v.base + r.r_offset;
    if (open || place < relro.found.from || place >= relro.found.to) *at_address<uintptr_t>(place) = target;
  }
  if (open) (void)mprotect(at_address<void>(relro.found.from), relro.found.to - relro.found.from, PROT_READ);
}

// Ahead of every initialiser of the library (theirs sort from 101 on).
__attribute__((section(".init_array.00100"), used)) void (*bind_own_data_at_load)(void) = bind_own_data;

}  // namespace
