// How the configuration modules open the files they read and where their
// writers put a file's new content.
//
// Readers: a configuration path may name anything.  A reader opens it
// without waiting (a FIFO would block the open for ever), takes it only
// when it is a regular file (or a block device where the file may live on
// one), and reads it with blocking I/O again.
//
// Writers: a file is never written in place.  Its new content goes into a
// temporary file beside the file that is replaced, which is renamed over
// it.  A symbolic link is followed to its final target, so the link stays
// and its target gets the content.  Every name is derived here, checked
// for length before anything is opened; the temporary is
// "<file>.qznew.<pid>" (".<n>" added after a clash), so that a later
// write can remove the temporaries of writers that were killed.
#pragma once

#include <limits.h>

#include "os/os_types.h"

// Open function of a module's system-call seam (open(2)'s form).
typedef int (*cfg_open_fn)(const char* path, int flags, unsigned mode);

// ---- readers ----------------------------------------------------------------------

// Opens `path` read-only for a reader through `open_fn` (NULL: the OS
// layer's open gate).  The descriptor (blocking, close-on-exec), or -1
// with errno: the open's error, EISDIR for a directory, EINVAL for a FIFO,
// socket, character device or (unless `allow_block`) block device.
int cfg_open_read(const char* path, bool allow_block, cfg_open_fn open_fn);

// ---- writers ----------------------------------------------------------------------

struct cfg_dest {
  char real[PATH_MAX];  // the file whose content is replaced
  char tmp[PATH_MAX];   // the temporary beside it
  u32 base_at;          // offset of the file's name in `real`
};

// Fills `d` for a write of `path`.  0; EC_FILE_PATH_NAME_TOO_LONG when
// `path`, its link's target or the temporary name does not fit (a buffer
// or the file system's name limit); `unresolved` when `path` is a link
// whose target cannot be resolved.  Nothing is opened.
i32 cfg_dest_of(const char* path, cfg_dest* d, i32 unresolved);

// The directory of d->real into `out` (PATH_MAX bytes): "." for a bare
// name, "/" for a file in the root.
void cfg_dest_dir(const cfg_dest* d, char* out);

// Creates d->tmp exclusively, never through a link, with `flags` (O_WRONLY
// or O_RDWR; O_CREAT, O_EXCL, O_NOFOLLOW and O_CLOEXEC are added) and
// `mode`, through `open_fn`.  A file of the same name (another write of
// this process, or one a sweep has not removed) is not touched: the name
// gets the next suffix.  The descriptor, or -1 with errno.
int cfg_dest_create_tmp(cfg_dest* d, int flags, unsigned mode, cfg_open_fn open_fn);

// Flushes the directory of d->real (a rename is durable once its
// directory is) through the given calls; true when it was flushed.
bool cfg_dest_sync_dir(const cfg_dest* d, cfg_open_fn open_fn, int (*fsync_fn)(int), int (*close_fn)(int));

// ---- leftovers of killed writers ------------------------------------------------------
//
// A writer killed halfway leaves its temporary (and the control-file
// writer its safety copy) under a name that carries its process id.  The
// next write in that directory removes such a file once its writer no
// longer runs: another process that has ended, or this very process (an
// earlier one with the same id, as after a restart in a container) while
// no write of this process but the sweeping one is in flight.

// A write in flight: held from before a writer makes its first file until
// every file it made is renamed or removed (also across fork: a child
// starts with none).
class cfg_write_scope {
 public:
  cfg_write_scope();
  ~cfg_write_scope();
  cfg_write_scope(const cfg_write_scope&) = delete;
  cfg_write_scope& operator=(const cfg_write_scope&) = delete;
};

// The process id a writer's file name carries, or 0 when `name` is not in
// that writer's pattern.
typedef i32 (*cfg_owner_fn)(const char* name, const void* arg);

// Removes from `dir` every file whose name `owner_of` gives an id of a
// writer that no longer runs (see above).  The caller holds a
// cfg_write_scope and has made none of its own files there yet.  The
// number removed.
u32 cfg_sweep_dir(const char* dir, cfg_owner_fn owner_of, const void* arg);

// The process id of "<digits>" or "<digits>.<digits>" (the first number),
// or 0 for any other text.
i32 cfg_owner_of_pid_text(const char* text);

// cfg_sweep_dir over the temporaries of d->real: "<name>.qznew.<pid>" and
// "<name>.qznew.<pid>.<n>".
u32 cfg_dest_sweep(const cfg_dest* d);

// The calls of a whole-file replacement: a module's system-call seam.
struct cfg_write_io {
  cfg_open_fn open;
  long (*write)(int fd, const void* buf, unsigned long len, long off);
  int (*sync)(int fd);  // the temporary's content
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*dir_sync)(int fd);  // the directory
};

// Replaces the content of `path` (a link followed) with `len` bytes: the
// temporaries of writers that no longer run removed, a new temporary
// beside the file (with the old file's mode, else 0644 less the umask)
// written, flushed, closed and renamed over it, the directory flushed.
// 0; EC_FILE_PATH_NAME_TOO_LONG (nothing opened); `open_code` when the
// link cannot be resolved or the temporary cannot be made; `write_code`
// when a write, the flush, the close or the rename fails.  On failure the
// old file is as it was and no temporary is left.
i32 cfg_replace_file(const char* path, const void* data, u32 len, const cfg_write_io& io, i32 open_code,
                     i32 write_code);

// ---- a writer's output read back before it replaces a file ----------------------------
//
// Every whole-file writer and every setter that rewrites a file goes
// through cfg_verified_replace: the bytes it is about to write are parsed
// by the very reader of the file (with the checks the next start applies)
// into a scratch record, that record is compared with the one the writer
// was asked to write, and only then is the file replaced.  A text the
// reader refuses is refused with the reader's code, one it reads otherwise
// with the writer's code; either way nothing is written and the old file
// stays byte for byte.

struct cfg_readback {
  const char* writer;  // named in the refusal's event-log line
  // Parses `len` bytes of `data` as the reader parses the file, into the
  // caller's scratch record behind `arg`: 0, or the reader's code.
  i32 (*read)(const void* data, u32 len, void* arg);
  // After a read that answered 0: 0 when the scratch record is the one
  // asked for, else the code of the refusal.  NULL when what was asked for
  // is the text itself (a caller's text: any text the reader takes).
  i32 (*same)(void* arg);
  // Releases the scratch record, whatever the read answered (may be NULL).
  void (*drop)(void* arg);
  void* arg;
};

// The step that puts checked bytes in place: 0 or its code.
typedef i32 (*cfg_store_fn)(const char* path, const void* data, u32 len, void* arg);

// What cfg_store_replace needs: cfg_replace_file's calls and codes.
struct cfg_replace_args {
  const cfg_write_io* io;
  i32 open_code;
  i32 write_code;
};
// A cfg_store_fn over cfg_replace_file; `arg` is a cfg_replace_args.
i32 cfg_store_replace(const char* path, const void* data, u32 len, void* arg);

// Reads `len` bytes of `data` back through `rb` and, when they read back
// as asked, stores them at `path` through `store` (cfg_store_replace for an
// ordinary whole-file replacement).  0; the reader's code or the compare's
// code (nothing stored, the refusal logged); -503 when the scratch record
// cannot be made; else the store's code.
i32 cfg_verified_replace(const char* path, const void* data, u32 len, const cfg_readback& rb, cfg_store_fn store,
                         void* store_arg);
