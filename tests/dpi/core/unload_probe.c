/* Loads and unloads the shared library again and again, as a driver
 * manager that loads a driver per connection does: each cycle opens the
 * library, makes an environment, logs in, creates a table, inserts a row,
 * reads it back, drops the table, frees everything and closes the
 * library.  The cycles take turns to make their calls on the main thread,
 * on a thread of their own, and on a worker thread that lives through all
 * the cycles (as a host's pool thread does, whose blocks the library keeps
 * for reuse across the unload unless it gives them back then).
 *
 *   qzt_unload_probe LIBRARY CYCLES INET_TYPE SERVER
 *
 * After cycles 1, 10 and CYCLES it takes the resident size in KB and the
 * number of open descriptors, and at the end the threads the process runs
 * besides the worker (the library's own must all have ended), and prints
 * one line
 *   "<rss 1> <rss 10> <rss last> <fds 1> <fds last> <threads>"
 * Exits 0, or 1 with the failing step on standard error. */
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "qzdpi.h"

typedef DPIRETURN (*alloc_env_fn)(dhenv*);
typedef DPIRETURN (*alloc_con_fn)(dhenv, dhcon*);
typedef DPIRETURN (*set_con_attr_fn)(dhcon, sdint4, dpointer, sdint4);
typedef DPIRETURN (*login_fn)(dhcon, sdbyte*, sdbyte*, sdbyte*);
typedef DPIRETURN (*alloc_stmt_fn)(dhcon, dhstmt*);
typedef DPIRETURN (*exec_direct_fn)(dhstmt, sdbyte*);
typedef DPIRETURN (*bind_col_fn)(dhstmt, udint2, sdint2, dpointer, slength, slength*);
typedef DPIRETURN (*fetch_fn)(dhstmt, ulength*);
typedef DPIRETURN (*free_fn)(dhandle);
typedef DPIRETURN (*diag_fn)(sdint2, dhandle, sdint2, sdint4*, sdbyte*, sdint2, sdint2*);

struct api {
  alloc_env_fn alloc_env;
  alloc_con_fn alloc_con;
  set_con_attr_fn set_con_attr;
  login_fn login;
  alloc_stmt_fn alloc_stmt;
  exec_direct_fn exec_direct;
  bind_col_fn bind_col;
  fetch_fn fetch;
  free_fn close_cursor, free_stmt, logout, free_con, free_env;
  diag_fn diag;
};

struct session {
  const struct api* api;
  intptr_t inet;
  const char* server;
  const char* failed; /* the step that failed, NULL when all went well */
};

static long resident_kb(void) {
  long pages_total = 0, pages_resident = -1;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = -1;
  fclose(f);
  return pages_resident < 0 ? -1 : pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* Entries of a folder of /proc/self, not counting "." and "..". */
static long entries(const char* path) {
  DIR* d = opendir(path);
  long n = 0;
  if (d == NULL) return -1;
  while (readdir(d) != NULL) ++n;
  closedir(d);
  return n - 2;
}

/* Open descriptors, not counting the one the count itself uses. */
static long open_fds(void) { return entries("/proc/self/fd") - 1; }

static void print_diag(const struct api* a, sdint2 kind, dhandle h) {
  sdint4 code = 0;
  sdbyte text[512];
  sdint2 len = 0;
  if (a->diag(kind, h, 1, &code, text, (sdint2)sizeof text, &len) == DSQL_SUCCESS)
    fprintf(stderr, "[%d] %s\n", (int)code, (const char*)text);
}

static int run_sql(const struct api* a, dhstmt stmt, const char* sql) {
  if (DSQL_SUCCEEDED(a->exec_direct(stmt, (sdbyte*)sql))) return 1;
  print_diag(a, DSQL_HANDLE_STMT, stmt);
  return 0;
}

static void* one_session(void* arg) {
  struct session* s = arg;
  const struct api* a = s->api;
  dhenv env = NULL;
  dhcon con = NULL;
  dhstmt stmt = NULL;
  sdint4 id = 0;
  slength ind = 0;
  ulength rows = 0;
  if (a->alloc_env(&env) != DSQL_SUCCESS) {
    s->failed = "alloc env";
    return NULL;
  }
  if (a->alloc_con(env, &con) != DSQL_SUCCESS) {
    s->failed = "alloc con";
    a->free_env(env);
    return NULL;
  }
  a->set_con_attr(con, DSQL_ATTR_INET_TYPE, (dpointer)s->inet, 0);
  if (!DSQL_SUCCEEDED(a->login(con, (sdbyte*)s->server, (sdbyte*)"SYSDBA", (sdbyte*)"Sysdba_pw_1"))) {
    print_diag(a, DSQL_HANDLE_DBC, con);
    s->failed = "login";
  } else {
    if (a->alloc_stmt(con, &stmt) != DSQL_SUCCESS) {
      s->failed = "alloc stmt";
    } else {
      if (!run_sql(a, stmt, "CREATE TABLE UNLOAD_T (ID INT)") || !run_sql(a, stmt, "INSERT INTO UNLOAD_T VALUES (7)") ||
          !run_sql(a, stmt, "SELECT ID FROM UNLOAD_T"))
        s->failed = "query";
      else if (a->bind_col(stmt, 1, DSQL_C_SLONG, &id, 4, &ind) != DSQL_SUCCESS ||
               a->fetch(stmt, &rows) != DSQL_SUCCESS || id != 7)
        s->failed = "fetch";
      else if (a->close_cursor(stmt) != DSQL_SUCCESS || !run_sql(a, stmt, "DROP TABLE UNLOAD_T"))
        s->failed = "drop";
      a->free_stmt(stmt);
    }
    a->logout(con);
  }
  a->free_con(con);
  a->free_env(env);
  return NULL;
}

/* The worker that lives through every cycle: runs one session at a time. */
static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
static struct session* g_job;
static int g_job_done;

static void* worker(void* arg) {
  (void)arg;
  pthread_mutex_lock(&g_mutex);
  for (;;) {
    while (g_job == NULL) pthread_cond_wait(&g_cond, &g_mutex);
    pthread_mutex_unlock(&g_mutex);
    one_session(g_job);
    pthread_mutex_lock(&g_mutex);
    g_job = NULL;
    g_job_done = 1;
    pthread_cond_broadcast(&g_cond);
  }
  return NULL;
}

static void on_worker(struct session* s) {
  pthread_mutex_lock(&g_mutex);
  g_job_done = 0;
  g_job = s;
  pthread_cond_broadcast(&g_cond);
  while (!g_job_done) pthread_cond_wait(&g_cond, &g_mutex);
  pthread_mutex_unlock(&g_mutex);
}

#define FIND(field, name)                                       \
  do {                                                          \
    *(void**)(&a.field) = dlsym(lib, name);                     \
    if (a.field == NULL) {                                      \
      fprintf(stderr, "%s missing\n", name);                    \
      return 1;                                                 \
    }                                                           \
  } while (0)

/* One load, session and unload: 0, or 1 after printing what failed. */
static int cycle(const char* path, int turn, intptr_t inet, const char* server) {
  struct api a;
  struct session s;
  pthread_t th;
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  FIND(alloc_env, "dpi_alloc_env");
  FIND(alloc_con, "dpi_alloc_con");
  FIND(set_con_attr, "dpi_set_con_attr");
  FIND(login, "dpi_login");
  FIND(alloc_stmt, "dpi_alloc_stmt");
  FIND(exec_direct, "dpi_exec_direct");
  FIND(bind_col, "dpi_bind_col");
  FIND(fetch, "dpi_fetch");
  FIND(close_cursor, "dpi_close_cursor");
  FIND(free_stmt, "dpi_free_stmt");
  FIND(logout, "dpi_logout");
  FIND(free_con, "dpi_free_con");
  FIND(free_env, "dpi_free_env");
  FIND(diag, "dpi_get_diag_rec");
  s.api = &a;
  s.inet = inet;
  s.server = server;
  s.failed = NULL;
  if (turn == 0) {
    one_session(&s);
  } else if (turn == 1) {
    if (pthread_create(&th, NULL, one_session, &s) != 0 || pthread_join(th, NULL) != 0) s.failed = "thread";
  } else {
    on_worker(&s);
  }
  if (dlclose(lib) != 0) s.failed = "dlclose";
  if (s.failed != NULL) fprintf(stderr, "%s failed\n", s.failed);
  return s.failed != NULL;
}

int main(int argc, char** argv) {
  long rss_first = 0, rss_ten = 0, fds_first = 0;
  int cycles, i;
  pthread_t pool_thread;
  if (argc != 5) {
    fprintf(stderr, "usage: %s LIBRARY CYCLES INET_TYPE SERVER\n", argv[0]);
    return 2;
  }
  cycles = atoi(argv[2]);
  if (cycles < 10) return 2;
  if (pthread_create(&pool_thread, NULL, worker, NULL) != 0) return 1;
  for (i = 1; i <= cycles; ++i) {
    if (cycle(argv[1], i % 3, (intptr_t)atoi(argv[3]), argv[4]) != 0) {
      fprintf(stderr, "cycle %d\n", i);
      return 1;
    }
    if (i == 1) {
      rss_first = resident_kb();
      fds_first = open_fds();
    }
    if (i == 10) rss_ten = resident_kb();
  }
  printf("%ld %ld %ld %ld %ld %ld\n", rss_first, rss_ten, resident_kb(), fds_first, open_fds(),
         entries("/proc/self/task") - 1);
  return 0;
}
