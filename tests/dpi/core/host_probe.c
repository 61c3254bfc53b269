/* An application linked with the shared library as usual, for the tests of
 * the library among the other code of a process.
 *
 *   qzt_host_probe names INET_TYPE SERVER
 *     The program defines functions of the library's names (os_malloc,
 *     os_free and mem_free, counting and then calling the library's) and a
 *     variable of one (dpi_mem_mgmt, a marked block of its own), logs in,
 *     makes a table of one row, reads it and logs out.  It also reads a variable of the library
 *     directly (os_mutex_init_cnt: the program holds a copy of it, which is
 *     the one the library must keep).  Prints
 *       "<os_malloc calls> <os_free calls> <mem_free calls> <block intact> <start count>"
 *
 *   qzt_host_probe copy LIBRARY_COPY INET_TYPE SERVER FORKS
 *     Makes the table as above; then, a plug-in's way, loads a second copy
 *     of the library file
 *     (RTLD_LAZY | RTLD_LOCAL) and runs 8 threads of sessions on it (each
 *     reads the table), while the main thread forks FORKS children; each
 *     child runs a session on the linked library and one on the copy.  Prints
 *       "<start count before the copy> <after it> <children that failed>"
 *
 *   qzt_host_probe forks INET_TYPE SERVER FORKERS CHILDREN
 *     Makes the table as above; then 2 threads run sessions on it while
 *     FORKERS threads fork CHILDREN children between them, all at once;
 *     each child runs a session and ends by exit (the library's and the
 *     program's exit handlers run in it).  A child still running after 30 s
 *     is killed.  Prints
 *       "<children> <ended by a signal> <failed> <killed> <first signal>"
 *
 * With QZT_REFUSE_WRITABLE set in the environment, the program refuses every
 * mprotect call that asks for write access (as a hardened or filtered
 * process does) before the library loads.
 *
 * Either mode ends the process (SIGALRM) when it has not finished in 120 s,
 * and exits 0, or 1 with what failed on standard error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "qzdpi.h"

/* ---- the program's own functions and variable of the library's names ---- */

static int g_os_malloc_calls, g_os_free_calls, g_mem_free_calls;

void* os_malloc(uint64_t n) {
  void* (*next)(uint64_t) = (void* (*)(uint64_t))dlsym(RTLD_NEXT, "os_malloc");
  __atomic_add_fetch(&g_os_malloc_calls, 1, __ATOMIC_RELAXED);
  return next(n);
}

void os_free(void* p) {
  void (*next)(void*) = (void (*)(void*))dlsym(RTLD_NEXT, "os_free");
  __atomic_add_fetch(&g_os_free_calls, 1, __ATOMIC_RELAXED);
  next(p);
}

void mem_free(void* env, void* p) {
  void (*next)(void*, void*) = (void (*)(void*, void*))dlsym(RTLD_NEXT, "mem_free");
  __atomic_add_fetch(&g_mem_free_calls, 1, __ATOMIC_RELAXED);
  next(env, p);
}

#define MARK "the program's own block"
char dpi_mem_mgmt[1 << 16] = MARK;

static int block_intact(void) {
  if (memcmp(dpi_mem_mgmt, MARK, sizeof MARK) != 0) return 0;
  for (size_t i = sizeof MARK; i < sizeof dpi_mem_mgmt; ++i)
    if (dpi_mem_mgmt[i] != 0) return 0;
  return 1;
}

/* A hardened process's mprotect, for the loaded libraries' calls. */
int mprotect(void* addr, size_t len, int prot) {
  if ((prot & PROT_WRITE) != 0 && getenv("QZT_REFUSE_WRITABLE") != NULL) {
    errno = EACCES;
    return -1;
  }
  return (int)syscall(SYS_mprotect, addr, len, prot);
}

/* The library's variable, read where the program holds it. */
extern int32_t os_mutex_init_cnt;

/* ---- one session, through the linked library or a loaded copy ---- */

struct api {
  DPIRETURN (*alloc_env)(dhenv*);
  DPIRETURN (*alloc_con)(dhenv, dhcon*);
  DPIRETURN (*set_con_attr)(dhcon, sdint4, dpointer, sdint4);
  DPIRETURN (*login)(dhcon, sdbyte*, sdbyte*, sdbyte*);
  DPIRETURN (*alloc_stmt)(dhcon, dhstmt*);
  DPIRETURN (*exec_direct)(dhstmt, sdbyte*);
  DPIRETURN (*bind_col)(dhstmt, udint2, sdint2, dpointer, slength, slength*);
  DPIRETURN (*fetch)(dhstmt, ulength*);
  DPIRETURN (*free_stmt)(dhstmt);
  DPIRETURN (*logout)(dhcon);
  DPIRETURN (*free_con)(dhcon);
  DPIRETURN (*free_env)(dhenv);
};

static const struct api LINKED = {dpi_alloc_env, dpi_alloc_con, dpi_set_con_attr, dpi_login,
                                  dpi_alloc_stmt, dpi_exec_direct, dpi_bind_col, dpi_fetch,
                                  dpi_free_stmt, dpi_logout, dpi_free_con, dpi_free_env};

static intptr_t g_inet;
static const char* g_server;

/* Logs in, makes table HP of one row when `make` says so, reads it, logs
 * out: NULL, or the step that failed. */
static const char* session(const struct api* a, int make) {
  dhenv env = NULL;
  dhcon con = NULL;
  dhstmt stmt = NULL;
  const char* failed = NULL;
  sdint4 v = 0;
  slength ind = 0;
  ulength rows = 0;
  if (a->alloc_env(&env) != DSQL_SUCCESS) return "alloc env";
  if (a->alloc_con(env, &con) != DSQL_SUCCESS) {
    a->free_env(env);
    return "alloc con";
  }
  a->set_con_attr(con, DSQL_ATTR_INET_TYPE, (dpointer)g_inet, 0);
  if (!DSQL_SUCCEEDED(a->login(con, (sdbyte*)g_server, (sdbyte*)"SYSDBA", (sdbyte*)"Sysdba_pw_1"))) {
    failed = "login";
  } else {
    if (a->alloc_stmt(con, &stmt) != DSQL_SUCCESS) failed = "alloc stmt";
    else if (make && (!DSQL_SUCCEEDED(a->exec_direct(stmt, (sdbyte*)"CREATE TABLE HP (ID INT)")) ||
                      !DSQL_SUCCEEDED(a->exec_direct(stmt, (sdbyte*)"INSERT INTO HP VALUES (7)"))))
      failed = "create";
    else if (!DSQL_SUCCEEDED(a->exec_direct(stmt, (sdbyte*)"SELECT ID FROM HP")) ||
             a->bind_col(stmt, 1, DSQL_C_SLONG, &v, 4, &ind) != DSQL_SUCCESS ||
             a->fetch(stmt, &rows) != DSQL_SUCCESS || v != 7)
      failed = "query";
    if (stmt != NULL) a->free_stmt(stmt);
    if (a->logout(con) != DSQL_SUCCESS && failed == NULL) failed = "logout";
  }
  a->free_con(con);
  a->free_env(env);
  return failed;
}

static int names(void) {
  const char* failed = session(&LINKED, 1);
  if (failed != NULL) {
    fprintf(stderr, "session: %s\n", failed);
    return 1;
  }
  printf("%d %d %d %d %d\n", g_os_malloc_calls, g_os_free_calls, g_mem_free_calls, block_intact(),
         (int)os_mutex_init_cnt);
  return 0;
}

/* ---- a second copy beside the first, and forks ---- */

enum { THREADS = 8 };

static struct api g_copy;
static int g_stop, g_rounds, g_thread_failures;

/* A thread of sessions through the api `arg` until g_stop. */
static void* sessions(void* arg) {
  while (!__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE)) {
    const char* failed = session((const struct api*)arg, 0);
    if (failed != NULL && __atomic_add_fetch(&g_thread_failures, 1, __ATOMIC_RELAXED) == 1)
      fprintf(stderr, "%s session: %s\n", arg == &g_copy ? "copy's" : "busy thread's", failed);
    __atomic_add_fetch(&g_rounds, 1, __ATOMIC_RELAXED);
  }
  return NULL;
}

static int load_copy(const char* path) {
  void* lib = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
  static const char* const NAMES[] = {"dpi_alloc_env", "dpi_alloc_con", "dpi_set_con_attr", "dpi_login",
                                      "dpi_alloc_stmt", "dpi_exec_direct", "dpi_bind_col", "dpi_fetch",
                                      "dpi_free_stmt", "dpi_logout", "dpi_free_con", "dpi_free_env"};
  void** slots = (void**)&g_copy;
  for (size_t i = 0; i < sizeof NAMES / sizeof NAMES[0]; ++i) {
    slots[i] = dlsym(lib, NAMES[i]);
    if (slots[i] == NULL) {
      fprintf(stderr, "%s missing in the copy\n", NAMES[i]);
      return 0;
    }
  }
  return 1;
}

static int copy(const char* path, int forks) {
  const char* failed = session(&LINKED, 1);
  if (failed != NULL) {
    fprintf(stderr, "session: %s\n", failed);
    return 1;
  }
  const int before = os_mutex_init_cnt;
  if (!load_copy(path)) return 1;
  const int after = os_mutex_init_cnt;
  pthread_t th[THREADS];
  for (int i = 0; i < THREADS; ++i) pthread_create(&th[i], NULL, sessions, &g_copy);
  while (__atomic_load_n(&g_rounds, __ATOMIC_RELAXED) < THREADS) usleep(1000);
  int failed_children = 0;
  for (int n = 0; n < forks; ++n) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) _exit(session(&LINKED, 0) == NULL && session(&g_copy, 0) == NULL ? 0 : 1);
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failed_children;
  }
  __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
  for (int i = 0; i < THREADS; ++i) pthread_join(th[i], NULL);
  printf("%d %d %d\n", before, after, failed_children);
  return g_thread_failures == 0 ? 0 : 1;
}

/* ---- several threads forking at once beside busy ones ---- */

static int g_children, g_next_child, g_signalled, g_child_failed, g_killed, g_first_signal;

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The child's wait status, killed when it runs past 30 s. */
static int wait_bounded(pid_t pid, int* killed) {
  const double deadline = now_s() + 30;
  const struct timespec tick = {0, 1000000};
  int st = 0;
  *killed = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) return st;
    if (w < 0 || now_s() > deadline) break;
    nanosleep(&tick, NULL);
  }
  *killed = 1;
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return st;
}

static void* fork_children(void* arg) {
  (void)arg;
  while (__atomic_fetch_add(&g_next_child, 1, __ATOMIC_RELAXED) < g_children) {
    const pid_t pid = fork();
    if (pid == 0) exit(session(&LINKED, 0) == NULL ? 0 : 1);
    if (pid < 0) {
      __atomic_add_fetch(&g_child_failed, 1, __ATOMIC_RELAXED);
      continue;
    }
    int killed = 0;
    const int st = wait_bounded(pid, &killed);
    if (killed) {
      __atomic_add_fetch(&g_killed, 1, __ATOMIC_RELAXED);
    } else if (WIFSIGNALED(st)) {
      int none = 0;
      __atomic_compare_exchange_n(&g_first_signal, &none, WTERMSIG(st), 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
      __atomic_add_fetch(&g_signalled, 1, __ATOMIC_RELAXED);
    } else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      __atomic_add_fetch(&g_child_failed, 1, __ATOMIC_RELAXED);
    }
  }
  return NULL;
}

static int forks(int forkers, int children) {
  const char* failed = session(&LINKED, 1);
  if (failed != NULL) {
    fprintf(stderr, "session: %s\n", failed);
    return 1;
  }
  enum { BUSY = 2, MAX_FORKERS = 16 };
  if (forkers < 1 || forkers > MAX_FORKERS) return 2;
  g_children = children;
  pthread_t busy[BUSY], forker[MAX_FORKERS];
  for (int i = 0; i < BUSY; ++i) pthread_create(&busy[i], NULL, sessions, (void*)&LINKED);
  const struct timespec tick = {0, 1000000};
  while (__atomic_load_n(&g_rounds, __ATOMIC_RELAXED) < BUSY) nanosleep(&tick, NULL);
  for (int i = 0; i < forkers; ++i) pthread_create(&forker[i], NULL, fork_children, NULL);
  for (int i = 0; i < forkers; ++i) pthread_join(forker[i], NULL);
  __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
  for (int i = 0; i < BUSY; ++i) pthread_join(busy[i], NULL);
  printf("%d %d %d %d %d\n", children, g_signalled, g_child_failed, g_killed, g_first_signal);
  return g_thread_failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  alarm(120);
  if (argc == 4 && strcmp(argv[1], "names") == 0) {
    g_inet = atoi(argv[2]);
    g_server = argv[3];
    return names();
  }
  if (argc == 6 && strcmp(argv[1], "copy") == 0) {
    g_inet = atoi(argv[3]);
    g_server = argv[4];
    return copy(argv[2], atoi(argv[5]));
  }
  if (argc == 6 && strcmp(argv[1], "forks") == 0) {
    g_inet = atoi(argv[2]);
    g_server = argv[3];
    return forks(atoi(argv[4]), atoi(argv[5]));
  }
  fprintf(stderr,
          "usage: %s names INET_TYPE SERVER | copy LIBRARY_COPY INET_TYPE SERVER FORKS"
          " | forks INET_TYPE SERVER FORKERS CHILDREN\n",
          argv[0]);
  return 2;
}
