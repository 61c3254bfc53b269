/* Lists the descriptors this program was started with: one line
 * "N TARGET" per entry of /proc/self/fd, TARGET being what the entry's
 * link names ("socket:[...]", a path, "anon_inode:[eventfd]"); the
 * descriptor of the listing itself is left out.  Exit status 2 when the
 * folder cannot be read. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  DIR* d = opendir("/proc/self/fd");
  if (d == NULL) return 2;
  const int own = dirfd(d);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = atoi(e->d_name);
    if (fd == own) continue;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) n = 0;
    target[n] = '\0';
    printf("%d %s\n", fd, target);
  }
  closedir(d);
  return 0;
}
