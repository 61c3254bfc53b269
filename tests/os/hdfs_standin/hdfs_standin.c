/* Test stand-in for the HDFS client library, loaded as "libhdfs.so": the
 * thirteen entry points the OS layer uses, over the local file system.  The
 * name node "default" is the directory in HDFS_STANDIN_ROOT; a connection
 * without a name node is the local file system itself.  As with the real
 * client, a reader sees only the bytes present when it was opened.
 * HDFS_STANDIN_FAIL_CONNECT makes connections fail; built with
 * HDFS_STANDIN_PARTIAL it lacks hdfsExists.  hdfs_standin_record() returns
 * the entry points called, each followed by ';'. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Turns each client call into plain POSIX file calls. A connection holds only a path prefix, and
   the entry points that take a path join the two with full_path before touching the disk. An open
   file pairs a descriptor with the size measured at open; hdfsPread and hdfsAvailable go by that
   size, so bytes written later show up only through a new open. Each hdfs entry point first passes
   its name to note, which appends to one static buffer shared by all connections until
   hdfs_standin_clear empties it. */
typedef struct standin_fs {
  char root[512];
} standin_fs;

typedef struct standin_file {
  int fd;
  /* Set once in hdfsOpenFile and left alone by hdfsWrite, even when the write goes through this
     same handle. */
  long long size_at_open;
} standin_file;

/* The listing entry, in the published field order. */
typedef struct standin_info {
  int kind; /* 'F' file, 'D' directory */
  /* Heap copy owned by the entry and released by hdfsFreeFileInfo; owner and group stay null here,
     so nothing else in an entry needs freeing. */
  char* name;
  long long last_mod;
  long long size;
  short replication;
  long long block_size;
  char* owner;
  char* group;
  short permissions;
  long long last_access;
} standin_info;

static char g_record[8192];

static void note(const char* name) {
  size_t used = strlen(g_record);
  /* The 2 covers the ';' and the ending zero. A name that does not fit is dropped whole, so the
     record never ends in half a name. */
  if (used + strlen(name) + 2 < sizeof g_record) {
    strcat(g_record, name);
    strcat(g_record, ";");
  }
}

const char* hdfs_standin_record(void) { return g_record; }
void hdfs_standin_clear(void) { g_record[0] = 0; }

static void full_path(const standin_fs* fs, const char* path, char* out, size_t cap) {
  snprintf(out, cap, "%s%s", fs->root, path);
}

void* hdfsConnect(const char* name_node, unsigned short port) {
  (void)port;
  note("hdfsConnect");
  if (getenv("HDFS_STANDIN_FAIL_CONNECT") != NULL) return NULL;
  standin_fs* fs = calloc(1, sizeof *fs);
  if (fs == NULL) return NULL;
  /* Without a name node, root keeps the zero bytes from calloc and full_path returns the caller's
     path unchanged. That is how hdfsCopy can have a local path on one side. */
  if (name_node != NULL) {
    const char* root = getenv("HDFS_STANDIN_ROOT");
    snprintf(fs->root, sizeof fs->root, "%s", root != NULL ? root : "/tmp");
  }
  return fs;
}

int hdfsDisconnect(void* fs) {
  note("hdfsDisconnect");
  free(fs);
  return 0;
}

void* hdfsOpenFile(void* fs, const char* path, int flags, int buffer_size, short replication, int block_size) {
  (void)buffer_size;
  (void)replication;
  (void)block_size;
  note("hdfsOpenFile");
  char full[1024];
  full_path(fs, path, full, sizeof full);
  int fd;
  /* Writing creates a missing file. With O_APPEND the old content stays and writes land at the
     end; without it the file is emptied at open. */
  if ((flags & O_WRONLY) != 0)
    fd = open(full, O_WRONLY | O_CREAT | ((flags & O_APPEND) != 0 ? O_APPEND : O_TRUNC), 0600);
  else
    fd = open(full, O_RDONLY);
  if (fd < 0) return NULL;
  standin_file* f = calloc(1, sizeof *f);
  if (f == NULL) {
    close(fd);
    return NULL;
  }
  struct stat st;
  f->fd = fd;
  f->size_at_open = fstat(fd, &st) == 0 ? (long long)st.st_size : 0;
  return f;
}

int hdfsCloseFile(void* fs, void* file) {
  (void)fs;
  note("hdfsCloseFile");
  standin_file* f = file;
  int rc = close(f->fd);
  free(f);
  return rc == 0 ? 0 : -1;
}

static int remove_one(const char* p, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  /* A nonzero result stops the nftw walk, and hdfsDelete then returns -1 with the remaining
     entries still in place. */
  return remove(p);
}

int hdfsDelete(void* fs, const char* path, int recursive) {
  note("hdfsDelete");
  char full[1024];
  full_path(fs, path, full, sizeof full);
  struct stat st;
  if (lstat(full, &st) != 0) return -1;
  /* FTW_DEPTH visits children before their directory, which matters because remove takes only
     empty directories. FTW_PHYS keeps the walk from following symbolic links, so a link goes and
     its target stays. Without recursive, a directory that still has entries fails at the plain
     remove below. */
  if (S_ISDIR(st.st_mode) && recursive) return nftw(full, remove_one, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
  return remove(full) == 0 ? 0 : -1;
}

int hdfsPread(void* fs, void* file, long long position, void* buffer, int length) {
  (void)fs;
  note("hdfsPread");
  standin_file* f = file;
  if (position >= f->size_at_open) return 0;
  /* Cuts the read at the size seen at open: with 7 bytes, position 1 and length 16, the length
     becomes 6. The test above has already answered 0 for position 7 or beyond, so the difference
     is positive. */
  if (position + length > f->size_at_open) length = (int)(f->size_at_open - position);
  return (int)pread(f->fd, buffer, (size_t)length, position);
}

int hdfsHFlush(void* fs, void* file) {
  (void)fs;
  (void)file;
  note("hdfsHFlush");
  return 0;
}

int hdfsWrite(void* fs, void* file, const void* buffer, int length) {
  (void)fs;
  note("hdfsWrite");
  standin_file* f = file;
  return (int)write(f->fd, buffer, (size_t)length);
}

static int copy_tree(const char* from, const char* to) {
  struct stat st;
  if (stat(from, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    /* An existing target directory is accepted, so a copy merges into it and overwrites files of
       the same name. */
    if (mkdir(to, 0700) != 0 && errno != EEXIST) return -1;
    DIR* d = opendir(from);
    if (d == NULL) return -1;
    struct dirent* e;
    int rc = 0;
    /* The first failing entry ends the loop, but the directory stream is still closed before that
       result is passed up. */
    while (rc == 0 && (e = readdir(d)) != NULL) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char a[1024], b[1024];
      snprintf(a, sizeof a, "%s/%s", from, e->d_name);
      snprintf(b, sizeof b, "%s/%s", to, e->d_name);
      rc = copy_tree(a, b);
    }
    closedir(d);
    return rc;
  }
  int in = open(from, O_RDONLY);
  if (in < 0) return -1;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    close(in);
    return -1;
  }
  char buf[65536];
  ssize_t n;
  int rc = 0;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, (size_t)n) != n) rc = -1;
  if (n < 0) rc = -1;
  close(in);
  close(out);
  return rc;
}

int hdfsCopy(void* src_fs, const char* src, void* dst_fs, const char* dst) {
  note("hdfsCopy");
  char a[1024], b[1024];
  full_path(src_fs, src, a, sizeof a);
  full_path(dst_fs, dst, b, sizeof b);
  return copy_tree(a, b);
}

int hdfsAvailable(void* fs, void* file) {
  (void)fs;
  note("hdfsAvailable");
  return (int)((standin_file*)file)->size_at_open;
}

standin_info* hdfsListDirectory(void* fs, const char* path, int* n) {
  note("hdfsListDirectory");
  char full[1024];
  full_path(fs, path, full, sizeof full);
  *n = 0;
  DIR* d = opendir(full);
  if (d == NULL) return NULL;
  /* Stays null for an empty directory, so the caller gets null and a count of 0, the same as for a
     directory that cannot be opened. */
  standin_info* out = NULL;
  int cap = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if (*n == cap) {
      cap = cap == 0 ? 8 : cap * 2;
      standin_info* grown = realloc(out, (size_t)cap * sizeof *out);
      /* A failed realloc leaves the old block valid, so the entries gathered so far are still
         returned with a matching count. */
      if (grown == NULL) break;
      out = grown;
    }
    standin_info* i = &out[*n];
    memset(i, 0, sizeof *i);
    i->kind = e->d_type == DT_DIR ? 'D' : 'F';
    i->name = strdup(e->d_name);
    (*n)++;
  }
  closedir(d);
  return out;
}

void hdfsFreeFileInfo(standin_info* info, int n) {
  note("hdfsFreeFileInfo");
  for (int i = 0; i < n; i++) free(info[i].name);
  free(info);
}

#ifndef HDFS_STANDIN_PARTIAL
/* Returns 0 for present and -1 for absent, the reverse of a C truth value. */
int hdfsExists(void* fs, const char* path) {
  note("hdfsExists");
  char full[1024];
  full_path(fs, path, full, sizeof full);
  return access(full, F_OK) == 0 ? 0 : -1;
}
#endif
