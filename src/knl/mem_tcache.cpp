// Per-thread cache of released OS-path blocks: making a block of a class,
// opening a thread's cache (registered so its blocks go back when the thread
// ends) and giving the blocks back.
#include "knl/mem_tcache.h"

#include <pthread.h>

namespace mem_tc {

namespace {

constexpr cache closed_cache() {
  cache c{};
  for (u16& n : c.count) n = CLOSED;
  return c;
}

}  // namespace

constinit thread_local cache t_cache = closed_cache();

namespace {

pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
bool g_key_ok = false;

void give_back(cache& tc, u16 count) {
  for (u32 c = 0; c < CLASSES; c++) {
    void* p = tc.head[c];
    while (p != nullptr) {
      void* next = *static_cast<void**>(p);
      std::free(static_cast<u8*>(p) - 8);
      p = next;
    }
    tc.head[c] = nullptr;
    tc.count[c] = count;
  }
}

// Runs after the thread's C++ thread-local destructors (which may still
// release blocks into the cache); later releases go straight to the heap.
void thread_ended(void* arg) {
  auto* tc = static_cast<cache*>(arg);
  give_back(*tc, CLOSED);
  tc->ended = 1;
}

void make_key() { g_key_ok = pthread_key_create(&g_key, thread_ended) == 0; }

// A library unloaded before its threads end must not leave them a
// destructor in unmapped code: the key goes with the library (the blocks
// still cached then stay with their threads).
__attribute__((destructor)) void drop_key() {
  if (g_key_ok) {
    g_key_ok = false;
    pthread_key_delete(g_key);
  }
}

// Opens the calling thread's cache once it is registered to be given back
// at the thread's end; false when it cannot be (or the thread has ended).
bool open_cache(cache& tc) {
  if (tc.count[0] != CLOSED) return true;
  if (tc.ended) return false;
  pthread_once(&g_key_once, make_key);
  if (!g_key_ok || pthread_setspecific(g_key, &tc) != 0) {
    tc.ended = 1;
    return false;
  }
  for (u16& n : tc.count) n = 0;
  return true;
}

}  // namespace

void* make(u32 c) {
  u8* header = static_cast<u8*>(std::malloc(class_size(c) + 8));
  if (QZ_UNLIKELY(header == nullptr)) return nullptr;
  header[0] = OS_MEM_TAG_CLASS;
  header[1] = static_cast<u8>(c);
  (void)open_cache(t_cache);
  return header + 8;
}

void spill(void* p, u32 c) {
  cache& tc = t_cache;
  if (tc.count[c] == CLOSED && os_mem_plain() && open_cache(tc)) {
    *static_cast<void**>(p) = tc.head[c];
    tc.head[c] = p;
    tc.count[c] = 1;
    return;
  }
  std::free(static_cast<u8*>(p) - 8);
}

void flush() {
  cache& tc = t_cache;
  if (tc.count[0] != CLOSED) give_back(tc, 0);
}

}  // namespace mem_tc
