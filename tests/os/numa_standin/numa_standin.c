/* A stand-in for libnuma with the fourteen entry points the OS layer looks
 * up: the node count and the availability answer come from the environment
 * (NUMA_STANDIN_NODES, NUMA_STANDIN_AVAILABLE), every call is recorded as a
 * line of text, and memory comes from malloc.  Built once whole and once
 * without numa_alloc (NUMA_STANDIN_PARTIAL). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct bitmask {
  unsigned long size;
  unsigned long* maskp;
};

static char g_record[8192];

static void note(const char* fmt, long a, long b) {
  size_t n = strlen(g_record);
  if (n + 64 < sizeof g_record) snprintf(g_record + n, sizeof g_record - n, fmt, a, b);
}

static int env_int(const char* name, int dflt) {
  const char* v = getenv(name);
  return v != NULL ? atoi(v) : dflt;
}

const char* numa_standin_record(void) { return g_record; }
void numa_standin_clear(void) { g_record[0] = '\0'; }

int numa_available(void) { return env_int("NUMA_STANDIN_AVAILABLE", 0); }
int numa_num_configured_nodes(void) { return env_int("NUMA_STANDIN_NODES", 4); }
int numa_max_node(void) { return numa_num_configured_nodes() - 1; }
void* numa_alloc_local(size_t n) {
  note("local %ld;", (long)n, 0);
  return malloc(n);
}
void* numa_alloc_onnode(size_t n, int node) {
  note("onnode %ld %ld;", (long)n, node);
  return malloc(n);
}
void* numa_alloc_interleaved(size_t n) {
  note("interleaved %ld;", (long)n, 0);
  return malloc(n);
}
#ifndef NUMA_STANDIN_PARTIAL
void* numa_alloc(size_t n) { return malloc(n); }
#endif
void numa_free(void* p, size_t n) {
  note("free %ld;", (long)n, 0);
  free(p);
}
struct bitmask* numa_bitmask_alloc(unsigned n) {
  struct bitmask* b = calloc(1, sizeof *b);
  if (b == NULL) return NULL;
  b->size = n;
  b->maskp = calloc(1, sizeof(unsigned long));
  return b;
}
struct bitmask* numa_bitmask_setbit(struct bitmask* b, unsigned bit) {
  b->maskp[0] |= 1ul << bit;
  return b;
}
void numa_bitmask_free(struct bitmask* b) {
  free(b->maskp);
  free(b);
}
int numa_run_on_node(int node) {
  note("run %ld;", node, 0);
  return 0;
}
void numa_set_membind(struct bitmask* b) { note("membind size %ld mask %ld;", (long)b->size, (long)b->maskp[0]); }
void numa_set_localalloc(void) { note("localalloc;", 0, 0); }
