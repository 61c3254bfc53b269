// Finding the copies of a multi-copy registry in a list of directories,
// and checking a set of open copies together: their header chains, the
// registry file and, when asked, a majority of byte-equal images.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "dcr3_dll/dcr3_sys.h"
#include "dcr_dll/dcr_disk.h"
#include "os/os_sysfn.h"
#include "qz/util.h"

namespace {

// Builds a usable set of registry copies from a directory list and verifies sets of open handles.
// Loading splits the list, walks the candidate files of each directory and feeds them to
// dcr3_dll_load_disk, which keeps the newest set in arrays indexed by copy number;
// dcr3_dll_load_disks then packs these for the caller and requires a majority. Checking runs the
// header chains of the handles through one shared state, finds the registry file and can compare
// the images. Each handle opened here is either closed or passed to the caller.
constexpr u32 MAX_DIRS = 8;
constexpr u32 BLK = 512;
constexpr u32 ALIGN = 4096;

// The array must have DCR3_N_COPY entries. Closed entries become -1, so a second call does
// nothing.
void close_all(os_handle* handles) {
  for (u16 i = 0; i < DCR3_N_COPY; ++i) {
    if (handles[i] != -1) os_file_close(handles[i]);
    handles[i] = -1;
  }
}

// Splits and checks a list; the entries with one trailing '/' cut.
bool split_dirs(const char* list, char (*dirs)[UTL_PATH_BUF_SIZE], u32* n) {
  if (utl_path_arg_decode(list, ',', MAX_DIRS, 0, n, dirs) != 0 || *n == 0) return false;
  for (u32 i = 0; i < *n; ++i) {
    // The cut comes before the comparison, so that "/a/" and "/a" count as the same directory. The
    // comparison ignores case, so "/Data" and "/data" are refused together as well.
    cut_path_end_dir(dirs[i]);
    if (dirs[i][0] == '\0' || os_path_is_dir(dirs[i]) == 0) return false;
    for (u32 j = 0; j < i; ++j)
      if (strcasecmp(dirs[i], dirs[j]) == 0) return false;
  }
  return true;
}

// What the walk over all directories has gathered so far. best_id 0 means that no set was found
// yet; handles and paths are borrowed from the caller, must be set before the first search, and
// are indexed by copy number.
struct search {
  u32 best_id = 0;
  u32 best_gen = 0;
  os_handle* handles;
  char (*paths)[QZ_PATH_BUF_SIZE];
  u16 copy_count = 0;
};

// The candidates of one directory; -11055 on a conflict, -503.
i32 search_dir(search* s, const char* dir) {
  char cand[QZ_PATH_BUF_SIZE];
  auto one = [&](const char* name) -> i32 {
    const int n = std::snprintf(cand, sizeof cand, "%s%c%s", dir, '/', name);
    // A name that would not fit is passed over as no candidate, without ending the walk.
    if (n < 0 || n > 255) return 0;
    // dcr3_dll_load_disk returns 0 for a conflict and 1 for everything else, so its 0 becomes the
    // error here.
    return dcr3_dll_load_disk(cand, &s->best_id, &s->best_gen, s->handles, s->paths, &s->copy_count) == 0 ? -11055 : 0;
  };
  return qz::dcr::walk_candidates(dir, one);
}

struct handle_io {
  os_handle h;
};
// Reports 1 for a successful read and 0 for a failed one.
i32 read_at(void* ctx, u64 off, void* buf, u32 len) {
  return os_file_read_by_offset(static_cast<handle_io*>(ctx)->h, off, buf, len) != 0 ? 1 : 0;
}

// Image comparison of the checked copies: the chosen position, or -13217.
i32 compare_images(u16 n, const os_handle* handles, u64 offset, const u16* copy_nos, u16* chosen) {
  void* raw = os_malloc(2ull * DCR_IMAGE_SIZE + 3ull * ALIGN);
  if (raw == nullptr) return -503;
  const uintptr_t a = reinterpret_cast<uintptr_t>(raw);
  // Moves up to the next 4096 boundary: an address 16 past one gets 4080 added, and the outer
  // remainder makes it 0 for an aligned address. The second buffer starts on a later boundary; the
  // three extra ALIGN units in the allocation cover both shifts.
  u8* src = static_cast<u8*>(raw) + ((ALIGN - a % ALIGN) % ALIGN);
  u8* other = src + DCR_IMAGE_SIZE + ALIGN - DCR_IMAGE_SIZE % ALIGN;
  i32 rc = -13217;
  // Each copy in turn is the reference and is compared with later ones only, since a match with an
  // earlier readable reference was already counted in that one's turn. More than half of n must
  // agree: 2 of 3, 3 of 4, 3 of 5. Unreadable copies still count in n.
  for (u16 s = 0; s < n && rc == -13217; ++s) {
    if (os_file_read_by_offset(handles[s], offset, src, DCR_IMAGE_SIZE) == 0) continue;
    if (n == 1) {
      rc = s;
      break;
    }
    u16 equal = 1;
    for (u16 j = static_cast<u16>(s + 1); j < n; ++j) {
      if (os_file_read_by_offset(handles[j], offset, other, DCR_IMAGE_SIZE) == 0) continue;
      if (std::memcmp(src, other, DCR_IMAGE_SIZE) == 0) {
        ++equal;
      } else {
        OS_ELOG(3, "dcr metadata check fail src_disk_id:%d dst_disk_id:%d", copy_nos[s], copy_nos[j]);
      }
      if (equal > n / 2) break;
    }
    if (equal > n / 2) rc = s;
  }
  os_free(raw);
  // The result is a position in handles, not a copy number.
  if (rc >= 0 && chosen != nullptr) *chosen = static_cast<u16>(rc);
  return rc < 0 ? rc : 0;
}

}  // namespace

// A text that is neither a directory nor has a comma is accepted as it stands; a directory or a
// list must pass the full split and check.
i32 dcr3_check_multipath_validate(const char* text) {
  if (text == nullptr) return 0;
  if (os_path_is_dir(text) == 0 && std::strchr(text, ',') == nullptr) return 1;
  char dirs[MAX_DIRS][UTL_PATH_BUF_SIZE];
  u32 n = 0;
  return split_dirs(text, dirs, &n) ? 1 : 0;
}

// Weighs one file against the best set so far. Returns 0 only on a conflict, after closing all
// handles; 1 covers a file taken, an older one passed over and one that cannot be used. The file's
// handle ends up in handles or is closed.
i32 dcr3_dll_load_disk(const char* path, u32* best_id, u32* best_gen, os_handle* handles, char (*paths)[257],
                       u16* copy_count) {
  if (path == nullptr || best_id == nullptr || best_gen == nullptr || handles == nullptr || paths == nullptr ||
      copy_count == nullptr)
    return 1;
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h == -1) return 1;
  u16 copy = 0;
  u32 set_id = 0;
  u32 gen = 0;
  u16 count = 0;
  dcrv_path_table table;
  os_handle hh = h;
  const dcr_disk_io io = dcr_disk_io_of(&hh);
  if (dcrv_read_candidate(&io, path, *best_id, &copy, &set_id, &gen, &count, &table) != 0) {
    os_file_close(h);
    return 1;
  }
  // The set id outranks the generation: with 5/7 held, both 6/1 and 5/8 take over, while 5/6 is
  // dropped below. Taking over closes the handles of the former set and fills all path slots from
  // the new file's table.
  if (set_id > *best_id || (set_id == *best_id && gen > *best_gen)) {
    *best_id = set_id;
    *best_gen = gen;
    close_all(handles);
    for (u16 i = 0; i < DCR3_N_COPY; ++i) dcrv_table_entry(&table, i, paths[i]);
    *copy_count = count;
    handles[copy] = h;
    (void)std::snprintf(paths[copy], QZ_PATH_BUF_SIZE, "%s", path);
    return 1;
  }
  if (gen < *best_gen) {
    os_file_close(h);
    return 1;
  }
  // An equal generation joins only in a free slot, with the same copy count, and at the path that
  // the table of the set's first file names for that copy. Anything else is a conflict, such as a
  // duplicate of the copy in another place.
  if (*copy_count == count && handles[copy] == -1 && std::strcmp(paths[copy], path) == 0) {
    handles[copy] = h;
    return 1;
  }
  close_all(handles);
  os_file_close(h);
  return 0;
}

// Outputs are packed to the front and ordered by copy number, with copy_nos giving each position's
// number. The generation and copy count are already written when the majority test fails with
// -11061.
i32 dcr3_dll_load_disks(const char* list, os_handle* handles, char (*paths)[257], u16* copy_nos, u16* opened_out,
                        u16* copy_count_out, u32* generation_out) {
  if (paths == nullptr) return -11002;
  char dirs[MAX_DIRS][UTL_PATH_BUF_SIZE];
  u32 n = 0;
  if (list == nullptr || !split_dirs(list, dirs, &n)) return -11002;
  for (u32 i = 0; i < n; ++i)
    if (dirs[i][0] == '+') return -11002;
  os_handle own[DCR3_N_COPY] = {-1, -1, -1, -1, -1};
  char found[DCR3_N_COPY][QZ_PATH_BUF_SIZE] = {};
  search s;
  s.handles = own;
  s.paths = found;
  for (u32 i = 0; i < n; ++i) {
    const i32 rc = search_dir(&s, dirs[i]);
    if (rc != 0) {
      close_all(own);
      return rc;
    }
  }
  if (s.best_id == 0) {
    close_all(own);
    return -4601;
  }
  if (generation_out != nullptr) *generation_out = s.best_gen;
  if (copy_count_out != nullptr) *copy_count_out = s.copy_count;
  u16 missing = 0;
  u16 opened = 0;
  u16 pos = 0;
  os_handle packed[DCR3_N_COPY] = {-1, -1, -1, -1, -1};
  u16 nos[DCR3_N_COPY] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (u16 c = 0; c < DCR3_N_COPY; ++c) {
    if (found[c][0] == '\0') {
      ++missing;
      continue;
    }
    if (own[c] != -1) ++opened;
    // A copy that is listed but was not opened keeps its position with handle -1, so a successful
    // load can still contain -1 entries.
    packed[pos] = own[c];
    nos[pos] = c;
    std::memcpy(paths[pos], found[c], QZ_PATH_BUF_SIZE);
    ++pos;
  }
  for (u16 p = pos; p < DCR3_N_COPY; ++p) paths[p][0] = '\0';
  if (copy_nos != nullptr) std::memcpy(copy_nos, nos, sizeof nos);
  // Without a handle array the call only lists: the handles are closed, and opened_out gets the
  // number of listed paths, not of opened files.
  if (handles == nullptr) {
    close_all(own);
    const u16 listed = static_cast<u16>(DCR3_N_COPY - missing);
    if (opened_out != nullptr) *opened_out = listed;
    return listed < s.copy_count / 2 + 1 ? -11061 : 0;
  }
  // The table must list exactly copy_count paths and more than half must be open. With 5 slots, 2
  // of them empty, copy_count must be 3 and at least 2 copies must have been opened.
  if (missing + s.copy_count != DCR3_N_COPY || opened < (DCR3_N_COPY - missing) / 2 + 1) {
    close_all(own);
    for (u16 p = 0; p < DCR3_N_COPY; ++p) handles[p] = -1;
    OS_ELOG(3, "dcr3 load disks load %d fail %d copy %d.", opened, missing, s.copy_count);
    return -11061;
  }
  std::memcpy(handles, packed, sizeof packed);
  if (opened_out != nullptr) *opened_out = opened;
  return 0;
}

// Returns 0 for a valid multi-copy set, 100 for a single-copy disk, which is only allowed alone,
// and another code on failure. The version passed in matters only for the single-copy case, where
// it can ask for the second descriptor check.
i32 dcr3_dcrv_check_and_get(u16 n, const os_handle* handles, i64* offsets, u16* copy_no_out, u32* generation_out,
                            u32* version_io, u32* au_bytes_out, i32 compare, u16* chosen_out) {
  if (copy_no_out != nullptr) *copy_no_out = 0;
  if (offsets != nullptr)
    for (u16 i = 0; i < DCR3_N_COPY; ++i) offsets[i] = -1;
  if (handles == nullptr || n == 0 || n > DCR3_N_COPY) return -11009;
  dcrv_set_check st;
  dcrv_set_check_init(&st);
  handle_io ios[DCR3_N_COPY];
  u16 copies[DCR3_N_COPY] = {};
  for (u16 i = 0; i < n; ++i) {
    ios[i].h = handles[i];
    const dcr_disk_io io{read_at, &ios[i]};
    u16 copy = 0xFFFF;
    const i32 rc = dcrv_check_disk(&st, &io, &copy);
    if (rc == DCRV_NOT_MULTI) {
      if (n > 1) return -13217;
      alignas(512) u8 desc[BLK];
      if (os_file_read_by_offset(handles[0], 0, desc, BLK) == 0) return -4601;
      i64 off[1] = {0};
      i32 version = 0;
      const i32 r1 = dcr3_old_dcr_check_and_get(desc, off, &version);
      // Here 100 is the passing result of the single-copy check, so any other value is handed
      // back.
      if (r1 != 100) return r1;
      const u32 asked = version_io != nullptr ? *version_io : 0;
      if (asked == DCR_DESC_VERSION_NEW || (asked == 0 && version == DCR_DESC_VERSION_NEW)) {
        if (os_file_read_by_offset(handles[0], DCR_DESC_COPY_OFFSET, desc, BLK) == 0) return -4601;
        const i32 r2 = dcr3_old_dcr_check_and_get(desc, nullptr, nullptr);
        if (r2 != 100) return r2;
      }
      if (offsets != nullptr) offsets[0] = off[0];
      if (version_io != nullptr) *version_io = static_cast<u32>(version);
      return 100;
    }
    if (rc != 0) return rc;
    copies[i] = copy;
  }
  i32 rc = dcrv_set_finish(&st);
  if (rc != 0) return rc;
  const dcr_disk_io io0{read_at, &ios[0]};
  // The file is looked up on the first disk alone and its offset is used for all n handles;
  // entries beyond n stay -1.
  u64 off = 0;
  rc = dcrv_find_file(&io0, &st, DCRV_FILE_REG_FIRST, DCRV_FILE_REG_LAST, &off, nullptr, "dcr3_read_xdesc_on_disk");
  if (rc != 0) return rc;
  if (offsets != nullptr)
    for (u16 i = 0; i < n; ++i) offsets[i] = static_cast<i64>(off);
  if (compare == 1) {
    rc = compare_images(n, handles, off, copies, chosen_out);
    if (rc != 0) return rc;
  }
  // This is the number of the last handle's copy, so it identifies the disk when a single handle
  // is checked.
  if (copy_no_out != nullptr) *copy_no_out = copies[n - 1];
  if (version_io != nullptr) *version_io = DCRV_VERSION;
  if (au_bytes_out != nullptr) *au_bytes_out = st.au_bytes;
  if (generation_out != nullptr) *generation_out = st.generation;
  return 0;
}
