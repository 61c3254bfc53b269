// Opening and closing the voting disk: a plain path opens the single-copy
// disk; a list of directories is searched for the disks of the newest
// multi-copy set, whose copies fill the copy table before the engine starts.
#include <cstdio>
#include <cstring>

#include "dcr_dll/dcr_disk.h"
#include "os/os_sysfn.h"
#include "qz/elog.h"
#include "qz/util.h"
#include "vtdsk3_dll/vtd3_pll.h"

namespace {

// Opens the voting disk in one of two forms and closes it again. A path that is no directory and
// has no comma goes to the single-copy code; anything else is searched for copies, which fill the
// table in g_vtd_sys, are checked as a set and are then handed to the engine. Loading is refused
// once inited is set, because it rewrites the table that the engine's threads use. A failed load
// or check closes the handles it had gathered.
constexpr u32 MAX_DIRS = 8;
// Positive on purpose: load_dir logs only negative codes, so an obsolete disk passes without an
// error event.
constexpr i32 SKIPPED = 100;


// A numbered event; while a test sink is installed the line goes there.
#define VTD3_EVENT(id, n, level, fmt, ...)                                  \
  do {                                                                      \
    if (g_os_sysfn.report != nullptr) os_sysfn_report(level, fmt, __VA_ARGS__); \
    else elog_st_report(id, n, __VA_ARGS__);                                \
  } while (0)

void close_slots(vtd3_sys* s) {
  for (u32 i = 0; i < VTD3_N_COPY; ++i) vtd3_io_obj_deinit(&s->copies[i]);
}

// Loads the candidates of one directory; -11090 stops the search.
i32 load_dir(const char* dir, u32* best_id, u32* best_gen) {
  char cand[QZ_PATH_BUF_SIZE];
  auto one = [&](const char* entry) -> i32 {
    const int n = std::snprintf(cand, sizeof cand, "%s%c%s", dir, '/', entry);
    // snprintf returns the full length even when cand was cut, so a path over 255 characters gets
    // -6108 and is not opened in shortened form.
    const i32 rc = n < 0 || n > 255 ? -6108 : vtd3_sys_load_disk(cand, best_id, best_gen);
    if (rc == -11090) return rc;
    if (rc < 0) VTD3_EVENT(110, 2, EL_ERROR, "Error %d occurred when VTD sys load disk %s.", rc, cand);
    // A disk that cannot be used is logged and then counts as handled, so one bad file does not
    // end the search; the majority test in vtd3_sys_load_disks decides later whether enough
    // remain.
    return 0;
  };
  return qz::dcr::walk_candidates(dir, one);
}

}  // namespace

// Takes one candidate into the copy table. Returns 0 when the disk was accepted, SKIPPED when it
// is older than the best found, or a negative code. The handle opened here either ends up in a
// slot, which then owns it, or is closed before the return.
i32 vtd3_sys_load_disk(const char* path, u32* best_id, u32* best_gen) {
  vtd3_sys* s = &g_vtd_sys;
  if (path == nullptr || best_id == nullptr || best_gen == nullptr) return -4546;
  if (s->inited != 0) return -14007;
  const os_handle h = os_file_open_real(path, 4, 0, 0);
  if (h == -1) return -4546;
  u16 copy = 0;
  u32 set_id = 0;
  u32 gen = 0;
  u16 count = 0;
  dcrv_path_table table;
  os_handle hh = h;
  const dcr_disk_io io = dcr_disk_io_of(&hh);
  i32 rc = dcrv_read_candidate(&io, path, *best_id, &copy, &set_id, &gen, &count, &table);
  if (rc != 0) {
    os_file_close(h);
    return rc;
  }
  vtd3_io_obj* slot = &s->copies[copy];
  // A larger set id or a larger generation starts the table afresh. Both begin at 0, so the first
  // disk with a set id above 0 is taken; if it has generation 3, a later one of the same set with
  // generation 4 replaces it, and one with generation 2 is skipped below.
  if (set_id > *best_id || gen > *best_gen) {
    *best_id = set_id;
    *best_gen = gen;
    // Must come before the refill, since vtd3_io_obj_info_set overwrites handles without closing
    // them.
    close_slots(s);
    for (u16 i = 0; i < VTD3_N_COPY; ++i) {
      char entry[QZ_PATH_BUF_SIZE];
      dcrv_table_entry(&table, i, entry);
      // Each slot starts without a handle and with the path that the accepted disk's own table
      // records for it; candidates found later must match that path.
      vtd3_io_obj_info_set(&s->copies[i], 0, i, -1, -1, VTD3_DCRV_UNUSED, entry, ~0ull);
    }
    s->n_copy = count;
    // Set only after the loop, which has just written -1 into this slot too.
    slot->handle = h;
    slot->state = VTD3_DCRV_OK;
    VTD3_EVENT(107, 5, EL_INFO, "VTD sys load disk %s with id %d. Group info updated: magic %x, version %u, copy num %d.",
               path, static_cast<i32>(copy), set_id, gen, static_cast<i32>(count));
    return 0;
  }
  if (gen < *best_gen) {
    os_file_close(h);
    VTD3_EVENT(109, 1, EL_WARNING, "VTD sys find obsolete disk %s.", path);
    return SKIPPED;
  }
  // A copy counts only at the path its set records for it; a duplicate of the file elsewhere is
  // refused, and the search goes on.
  if (std::strcmp(slot->path, path) != 0) {
    os_file_close(h);
    return -11089;
  }
  // Disks of one generation must agree on the number of copies, and a slot may be filled once.
  // Otherwise the whole table is dropped and -11090 ends the search.
  if (s->n_copy != count || slot->handle != -1) {
    os_file_close(h);
    close_slots(s);
    return -11090;
  }
  slot->handle = h;
  slot->spare_handle = -1;
  slot->state = VTD3_DCRV_OK;
  slot->base = ~0ull;
  VTD3_EVENT(108, 2, EL_INFO, "VTD sys load disk %s with id %d.", path, static_cast<i32>(copy));
  return 0;
}

i32 vtd3_sys_load_disks(const char* list) {
  vtd3_sys* s = &g_vtd_sys;
  if (s->inited != 0) return -14007;
  char dirs[MAX_DIRS][UTL_PATH_BUF_SIZE];
  u32 n = 0;
  i32 rc = utl_path_arg_decode(list != nullptr ? list : "", ',', MAX_DIRS, 0, &n, dirs);
  if (rc != 0) return rc;
  if (n == 0) return -4601;
  for (u32 i = 0; i < n; ++i) {
    if (dirs[i][0] == '\0' || std::strlen(dirs[i]) > 256 || dirs[i][0] == '+' || os_path_is_dir(dirs[i]) == 0)
      return -11002;
  }
  u32 best_id = 0;
  u32 best_gen = 0;
  for (u32 i = 0; i < n; ++i) {
    const size_t len = std::strlen(dirs[i]);
    // load_dir adds its own slash and the result is compared as text with the recorded path, so
    // "/a/b/" has to become "/a/b". The length test keeps a plain "/".
    if (len > 1 && dirs[i][len - 1] == '/') dirs[i][len - 1] = '\0';
    rc = load_dir(dirs[i], &best_id, &best_gen);
    if (rc != 0) {
      close_slots(s);
      return rc;
    }
  }
  if (best_id == 0) {
    close_slots(s);
    return -4601;
  }
  s->generation = best_gen;
  u16 with_path = 0;
  u16 with_handle = 0;
  // Closes the gaps so that slots 0 to n_copy - 1 are all in use. Paths at 0, 2 and 4 move to
  // slots 0, 1 and 2 but keep copy numbers 0, 2 and 4, so from here on a slot index is not a copy
  // number.
  for (u16 i = 0; i < VTD3_N_COPY; ++i) {
    if (s->copies[i].path[0] == '\0') continue;
    if (i != with_path) {
      vtd3_io_obj_copy(&s->copies[with_path], &s->copies[i]);
      // Init and not deinit: the handle now belongs to the target slot and must stay open.
      vtd3_io_obj_init(&s->copies[i]);
    }
    if (s->copies[with_path].handle != -1) ++with_handle;
    ++with_path;
  }
  // More than half of the copies must be open: 2 of 3, 3 of 4 or 3 of 5.
  if (with_path != s->n_copy || with_handle < with_path / 2 + 1) {
    close_slots(s);
    return -11061;
  }
  return 0;
}

i32 vtd3_sys_open(const char* path, i32 check, u16 own_group, u16 own_ep, u32 timeout_s, i32 allow_minority) {
  vtd3_sys* s = &g_vtd_sys;
  if (path == nullptr) return -4546;
  if (os_path_is_dir(path) == 0 && std::strchr(path, ',') == nullptr) {
    if (s->inited != 0) {
      aq_fprintf_inner(stderr, "VTD sys has been opened!\n");
      return -14007;
    }
    s->disk_version = 0x1004;
    return vtd_sys_open(path, check);
  }
  if (s->inited != 0) {
    aq_fprintf_inner(stderr, "VTD sys has been opened!\n");
    return -14007;
  }
  std::memset(s, 0, sizeof *s);
  // Needed after the zeroing: a zeroed slot has handle 0, which close_slots would take for an open
  // file.
  for (u32 i = 0; i < VTD3_N_COPY; ++i) vtd3_io_obj_init(&s->copies[i]);
  i32 rc = vtd3_sys_load_disks(path);
  if (rc < 0) return rc;
  os_handle handles[VTD3_N_COPY];
  u16 n = 0;
  for (u16 i = 0; i < s->n_copy; ++i) {
    vtd3_io_obj* o = &s->copies[i];
    if (o->handle == -1) {
      OS_ELOG(3, "vtd3_sys_open set dcrv[%d]'s state to error, disk path: %s", o->copy_no, o->path);
      o->state = VTD3_DCRV_FAILED;
    } else {
      // Handles are packed here, so handles[i] need not belong to slot i once a copy is missing.
      handles[n++] = o->handle;
    }
  }
  u64 bases[VTD3_N_COPY] = {};
  u32 version = 0;
  u32 au_size = 0;
  rc = vtdsk3_dcrv_check_and_get(n, handles, bases, nullptr, nullptr, &version, &au_size);
  if (rc != 0) {
    aq_fprintf_inner(stderr, "VTD sys check failed!\n");
    close_slots(s);
    s->n_copy = 0;
    return rc;
  }
  // The engine start zeroes g_vtd_sys before it copies the slots, so they have to be passed from
  // outside it.
  vtd3_io_obj slots[VTD3_N_COPY];
  const u16 n_copy = s->n_copy;
  for (u16 i = 0; i < n_copy; ++i) {
    vtd3_io_obj_copy(&slots[i], &s->copies[i]);
    // The check reports one common offset for its disks, so the first entry serves every slot,
    // including copies that are not open.
    slots[i].base = bases[0];
  }
  const u32 generation = s->generation;
  // The engine takes the handles over from here on.
  std::memset(s->copies, 0, sizeof s->copies);
  // Seconds become milliseconds in 32 bits. 5000000 s would need 5000000000 and wrap, so values
  // above 4000000 s are held at 4000000000 ms. A timeout of 0 selects the engine's default.
  vtd3_sys_engine_start(slots, n_copy, au_size, generation, timeout_s > 4000000u ? 4000000000u : timeout_s * 1000u);
  // These fields are set after the start because the start clears the record.
  s->disk_version = version;
  s->own_group = own_group;
  s->own_ep = own_ep;
  s->allow_minority = allow_minority != 0 ? 1u : 0u;
  // Group 0xFFFF means the caller has no endpoint of its own, so no timestamp is read or written.
  if (own_group != 0xFFFF) {
    u64 ts = 0;
    rc = vtd3_blk_timestamp_read(own_group, static_cast<u8>(own_ep), &ts, 0);
    if (rc == 0) {
      // The next two writes carry the old timestamp again and then one
      // 10000 above it, so versions continue above any earlier run's.
      vtd_store(&s->own_ver, ts - 1);
      rc = vtd3_blk_timestamp_flush(own_group, static_cast<u8>(own_ep), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, nullptr);
    }
    if (rc == 0) {
      // With an old timestamp of 500, own_ver was set to 499 and the first write carried 500;
      // adding 9999 gives 10499, and the second write carries 10500.
      __atomic_add_fetch(&s->own_ver, 9999, __ATOMIC_ACQ_REL);
      rc = vtd3_blk_timestamp_flush(own_group, static_cast<u8>(own_ep), 0, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, nullptr);
    }
    if (rc != 0) {
      vtd3_sys_engine_stop();
      return rc;
    }
    OS_ELOG(2, "VTD tick_count:%u timeout:%u.", qz_get_tick_count(), s->io_timeout_ms);
  }
  if (check == 1) {
    rc = vtd3_hdr_check_checksum();
    if (rc != 0) vtd3_sys_engine_stop();
    return rc;
  }
  return 0;
}

i32 vtd3_sys_close(void) {
  vtd3_sys* s = &g_vtd_sys;
  // The single-copy open stores 0x1004 as the version and starts no engine, which is how its close
  // is told apart here.
  if (s->disk_version <= 0x3000 && s->inited == 0) return vtd_sys_close();
  s->n_group_cache = 0xFFFF;
  if (s->inited == 0) return 0;
  vtd3_sys_engine_stop();
  return 0;
}
