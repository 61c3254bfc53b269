// Per-thread cache of released OS-path blocks: making a block of a class,
// opening a thread's cache (registered so its blocks go back when the thread
// ends, and listed so an unload gives back every thread's) and giving the
// blocks back.
#include "knl/mem_tcache.h"

#include <pthread.h>

#include "knl/mem2.h"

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

// The open caches.  Their lock is a leaf (nothing but the system heap is
// called under it), taken only when a thread's cache opens or ends and at
// unload; the forking thread holds it across a fork (the memory family's
// fork steps, the last lock they take), so the child finds it free and the
// list whole.
pthread_mutex_t g_open_lock = PTHREAD_MUTEX_INITIALIZER;
cache* g_open = nullptr;

}  // namespace

void open_lock() { pthread_mutex_lock(&g_open_lock); }
void open_unlock() { pthread_mutex_unlock(&g_open_lock); }

namespace {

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

// Gives an open cache's blocks back for good and takes it off the list
// (the list's lock held).
void close_for_good(cache& tc) {
  give_back(tc, CLOSED);
  tc.ended = 1;
  if (tc.prev != nullptr) tc.prev->next = tc.next;
  else g_open = tc.next;
  if (tc.next != nullptr) tc.next->prev = tc.prev;
  tc.prev = tc.next = nullptr;
}

// Runs after the thread's C++ thread-local destructors (which may still
// release blocks into the cache); later releases go straight to the heap.
// An unload may have closed the cache already.
void thread_ended(void* arg) {
  auto* tc = static_cast<cache*>(arg);
  open_lock();
  if (tc->ended == 0) close_for_good(*tc);
  open_unlock();
}

void make_key() {
  g_key_ok = pthread_key_create(&g_key, thread_ended) == 0;
}

// A library unloaded before its threads end must not leave them a
// destructor in unmapped code: the key goes with the library's unload
// (release_all, the list's lock held).
void drop_key() {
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
  open_lock();
  const bool ok = g_key_ok && pthread_setspecific(g_key, &tc) == 0;
  if (ok) {
    for (u16& n : tc.count) n = 0;
    tc.prev = nullptr;
    tc.next = g_open;
    if (g_open != nullptr) g_open->prev = &tc;
    g_open = &tc;
  } else {
    tc.ended = 1;
  }
  open_unlock();
  return ok;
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

void release_all() {
  open_lock();
  drop_key();
  while (g_open != nullptr) close_for_good(*g_open);
  open_unlock();
}

}  // namespace mem_tc

void mem_thread_caches_release(void) { mem_tc::release_all(); }
