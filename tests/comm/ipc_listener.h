// A System V IPC listener for the transport's tests, built from the
// library's own blocks the way a server uses them: the listener mutex,
// segment and semaphores under the key directory (made, or those another
// process made), one private segment and two private semaphores per
// accepted client, and a thread per connection that answers each request
// through a handler.  The listener may answer each request late, and come
// back late to its wait for the next.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "qz/ipc.h"

struct IpcListener {
  // What a connection thread does with one request: writes the reply into
  // the segment and returns true to give the read semaphore, false to stay
  // silent.  `body` is the request's body length (0xFFFFFFFF: too long).
  using handler_fn = std::function<bool(u8* seg, u32 body)>;

  struct conn {
    ipc_info info{};
    i32 pid = 0;  // the process id of the request it answered
    std::thread th;
    std::atomic<bool> stop{false};
  };

  ipc_mutex mutex{-1, -1};
  ipc_info seg{};
  ipc_sema wr{-1, -1};
  ipc_sema rd{-1, -1};
  std::atomic<bool> stop{false};
  std::atomic<bool> refuse{false};
  std::atomic<int> accepted{0};
  std::atomic<int> too_long_seen{0};
  std::atomic<int> answer_ms{0};  // how long after taking a request it answers
  std::atomic<int> linger_ms{0};  // how long after an answer it waits for the next request
  std::atomic<int> taken{0};      // requests taken
  handler_fn handler;
  std::thread th;
  std::mutex conns_mu;
  std::vector<std::unique_ptr<conn>> conns;
  int next_proj = 10;
  bool ok = false;

  // make false: serves the listener objects another process made, as it
  // left them.
  explicit IpcListener(handler_fn h, int seg_mode = 0660, bool make = true) : handler(std::move(h)) {
    ipc_info_init(&seg);
    if (make)
      ok = ipc_mutex_create(&mutex, IPC_LSNR_MUTEX_PROJ, 1) == 1 &&
           ipc_info_create(&seg, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE, 1) == 0 && ipc_info_attach(&seg) == 0 &&
           ipc_sema_create(&wr, IPC_LSNR_WRITE_PROJ, 1) == 1 && ipc_sema_create(&rd, IPC_LSNR_READ_PROJ, 1) == 1;
    else
      ok = ipc_mutex_open(&mutex, IPC_LSNR_MUTEX_PROJ) == 1 &&
           ipc_info_open(&seg, IPC_LSNR_SEG_PROJ, IPC_LSNR_SEG_SIZE) == 0 && ipc_info_attach(&seg) == 0 &&
           ipc_sema_open(&wr, IPC_LSNR_WRITE_PROJ) == 1 && ipc_sema_open(&rd, IPC_LSNR_READ_PROJ) == 1;
    if (ok && seg_mode != 0660) {
      struct shmid_ds ds {};
      shmctl(seg.seg_id, IPC_STAT, &ds);
      ds.shm_perm.mode = static_cast<unsigned short>(seg_mode);
      shmctl(seg.seg_id, IPC_SET, &ds);
    }
    if (ok) th = std::thread([this] { run(); });
  }

  ~IpcListener() {
    stop = true;
    if (th.joinable()) {
      ipc_sema_v(&wr);
      th.join();
    }
    for (auto& c : conns) {
      c->stop = true;
      ipc_sema_v(&c->info.wr);
      c->th.join();
      ipc_info_deinit(&c->info);
    }
    ipc_info_deinit(&seg);
    if (wr.id != -1) ipc_sema_free(&wr);
    if (rd.id != -1) ipc_sema_free(&rd);
    if (mutex.id != -1) ipc_mutex_free(&mutex);
  }
  IpcListener(const IpcListener&) = delete;
  // The connection whose private segment is seg_id, or null.
  conn* by_segment(i32 seg_id) {
    std::lock_guard<std::mutex> g(conns_mu);
    for (auto& c : conns)
      if (c->info.seg_id == seg_id) return c.get();
    return nullptr;
  }
  // The connection that answered process pid's request, or null.
  conn* by_pid(i32 pid) {
    std::lock_guard<std::mutex> g(conns_mu);
    for (auto& c : conns)
      if (c->pid == pid) return c.get();
    return nullptr;
  }
  IpcListener& operator=(const IpcListener&) = delete;

  void run() {
    for (;;) {
      if (ipc_sema_p(&wr) == 0 || stop) return;
      i32 words[4] = {IPC_ANSWER_REFUSED, 0, 0, 0};
      i32 pid = 0;
      std::memcpy(&pid, seg.addr, sizeof pid);
      ++taken;
      for (int left = answer_ms; left > 0 && !stop; left -= 5) usleep(5000);
      if (stop) return;
      if (!refuse) accept_one(words, pid);
      std::memcpy(seg.addr, words, sizeof words);
      ipc_sema_v(&rd);
      for (int left = linger_ms; left > 0 && !stop; left -= 5) usleep(5000);
    }
  }

  void accept_one(i32 words[4], i32 pid) {
    auto c = std::make_unique<conn>();
    ipc_info_init(&c->info);
    c->pid = pid;
    const int p = next_proj;
    next_proj += 3;
    if (ipc_info_create(&c->info, p, IPC_SEG_SIZE, 1) != 0 || ipc_info_attach(&c->info) != 0 ||
        ipc_sema_create(&c->info.wr, p + 1, 1) != 1 || ipc_sema_create(&c->info.rd, p + 2, 1) != 1) {
      ipc_info_deinit(&c->info);
      return;
    }
    words[0] = 0;
    words[1] = p;
    words[2] = p + 1;
    words[3] = p + 2;
    conn* raw = c.get();
    raw->th = std::thread([this, raw] { serve(raw); });
    std::lock_guard<std::mutex> g(conns_mu);
    conns.push_back(std::move(c));
    ++accepted;
  }

  void serve(conn* c) {
    auto* m = static_cast<u8*>(c->info.addr);
    for (;;) {
      if (ipc_sema_p(&c->info.wr) == 0 || c->stop) return;
      u32 body = 0;
      std::memcpy(&body, m + 6, 4);
      if (body == 0xFFFFFFFFu) ++too_long_seen;
      if (handler(m, body)) ipc_sema_v(&c->info.rd);
    }
  }
};
