// Reliable UDP keep-alive: the process-wide list of idle ports and the one
// thread that probes their peers about once a unit and closes a port whose
// peer stopped answering for its idle limit.
#include <cerrno>

#include "comm/vioudp.h"

namespace {

u8 state_of(const vioudp_sys* sys) { return __atomic_load_n(&sys->thread_state, __ATOMIC_ACQUIRE); }
void set_state(vioudp_sys* sys, u8 s) { __atomic_store_n(&sys->thread_state, s, __ATOMIC_RELEASE); }

// Closes a listed port from the thread (the list mutex is held).
void close_listed(vioudp_port* p) {
  vio_obj* vio = p->vio;
  viosocket_close_low(vio, 0);
}

constexpr u32 STOP_WAIT_MS = 3000;

}  // namespace

i32 vioudp_init_sys(vioudp_sys* sys, u8 role) {
  std::memset(sys, 0, sizeof *sys);
  sys->role = role;
  if (os_mutex2_create_with_desc(&sys->mutex, nullptr) == 0) return 0;
  if (os_event2_create_with_desc(&sys->event, nullptr) == 0) {
    os_mutex2_free_with_desc(&sys->mutex, nullptr);
    return 0;
  }
  return 1;
}

void vioudp_deinit_sys(vioudp_sys* sys) {
  if (state_of(sys) == 1) {
    vioudp_enter(sys);
    set_state(sys, 2);
    vioudp_leave(sys);
    os_event2_set(&sys->event);
    // The thread is given a bounded time to end; one that does not keeps
    // its mutex and event (freeing them under it would be worse).
    u32 waited = 0;
    while (state_of(sys) != 3 && waited < STOP_WAIT_MS) {
      os_thread_sleep(1);
      waited++;
    }
    if (state_of(sys) != 3) return;
  }
  os_event2_free_with_desc(&sys->event, nullptr);
  os_mutex2_free_with_desc(&sys->mutex, nullptr);
  set_state(sys, 0);
}

void vioudp_enter(vioudp_sys* sys) { os_mutex2_enter(&sys->mutex); }

void vioudp_leave(vioudp_sys* sys) { os_mutex2_exit(&sys->mutex); }

i32 vioudp_detect_thread_create(vioudp_sys* sys) {
  if (state_of(sys) == 1) return 1;
  vioudp_enter(sys);
  i32 ok = 1;
  if (state_of(sys) == 0) {
    set_state(sys, 1);
    sys->waiting = 1;  // the thread starts by waiting for a listing
    os_thread_t t;
    if (os_thread_create_2(vioudp_detect_thread, sys, &t, "vioudp_detect_thread") == OS_THREAD_INVALID) {
      set_state(sys, 0);
      ok = 0;
    }
  } else {
    ok = state_of(sys) == 1 ? 1 : 0;
  }
  vioudp_leave(sys);
  return ok;
}

void vioudp_add_detect(vio_obj* vio) {
  auto* p = static_cast<vioudp_port*>(vio->udp);
  if (p == nullptr || p->sys == nullptr) return;
  vioudp_sys* sys = p->sys;
  VIOUDP_TRACE(p, "\n%s\n##############seq: %u##############\n", "vioudp_add_detect", p->seq);
  vioudp_enter(sys);
  if (p->listed == 0) {
    sys->count++;
    p->prev = sys->tail;
    p->next = nullptr;
    if (sys->tail != nullptr) sys->tail->next = p;
    else sys->head = p;
    sys->tail = p;
    p->listed = 1;
  }
  p->detect_send_tc = qz_get_tick_count();
  p->detect_ack_tc = p->detect_send_tc;
  // The thread is woken only when it waits for a listing.  Between passes
  // it pauses one unit whatever is listed meanwhile: every receive lists
  // its port, and waking the thread at each would cost every round trip a
  // switch to it and back.
  const bool wake = sys->waiting != 0;
  sys->waiting = 0;
  vioudp_leave(sys);
  if (wake) os_event2_set(&sys->event);
}

void vioudp_remove_detect(vio_obj* vio, i32 lock) {
  auto* p = static_cast<vioudp_port*>(vio->udp);
  if (p == nullptr || p->sys == nullptr) return;
  vioudp_sys* sys = p->sys;
  // The listed mark is read under the mutex: the thread may be unlisting
  // the port at the same moment.
  if (lock != 0) vioudp_enter(sys);
  if (p->listed != 0) {
    VIOUDP_TRACE(p, "\n%s\n##############seq: %u##############\n", "vioudp_remove_detect", p->seq);
    sys->count--;
    if (p->prev != nullptr) p->prev->next = p->next;
    else sys->head = p->next;
    if (p->next != nullptr) p->next->prev = p->prev;
    else sys->tail = p->prev;
    p->listed = 0;
    p->prev = nullptr;
    p->next = nullptr;
  }
  if (lock != 0) vioudp_leave(sys);
}

void vioudp_detect_thread_poll(vioudp_port* first, u8* buf) {
  for (vioudp_port* p = first; p != nullptr;) {
    vioudp_port* next = p->next;
    vio_obj* vio = p->vio;
    i32 r = viosocket_poll(vio, 0, 0);
    if (r == 100) {
      p = next;
      continue;
    }
    if (r != 0) {
      VIOUDP_TRACE(p, "viosocket_poll FAIL, socket err_code: %d\n", errno);
      close_listed(p);
      p = next;
      continue;
    }
    ssize_t n = g_comm_sysfn.recv(static_cast<int>(vio->fd), buf, VIOUDP_DGRAM_MAX, 0);
    if (n < 0) {
      int e = errno;
      VIOUDP_TRACE(p, "FAIL, socket err_code: %d\n", e);
      if (e != ETIMEDOUT && e != EINTR && e != EAGAIN) close_listed(p);
    } else if (n == 0) {
      VIOUDP_TRACE(p, "FAIL, read 0 bytes\n");
      close_listed(p);
    } else {
      vioudp_dgram d;
      bool ok = vioudp_rd_dgram(buf, static_cast<u32>(n), &d);
      if (ok && d.type == VIOUDP_ACK_DETECT && d.seq == p->seq) {
        VIOUDP_TRACE(p, "#ACK_DETECT, seq: %u, tc: %u\n", d.seq, d.tc);
        if (d.tc > p->detect_ack_tc) p->detect_ack_tc = d.tc;
      } else if (ok && d.type == VIOUDP_ACK_DETECT) {
        VIOUDP_TRACE(p, "#ACK_DETECT, seq: %u => need_seq: %u\n", d.seq, p->seq);
      } else if (ok && d.type == VIOUDP_DISCONN) {
        VIOUDP_TRACE(p, "#DISCONN, seq: %u\n", d.seq);
        close_listed(p);
      } else {
        VIOUDP_TRACE(p, "need #ACK_DETECT => %s\n", ok ? vioudp_get_msg_type(d.type) : "#UNKNOWN");
      }
    }
    p = next;
  }
}

void* vioudp_detect_thread(void* arg) {
  auto* sys = static_cast<vioudp_sys*>(arg);
  void* reg = os_thread_vtab_reg_ex(nullptr, nullptr, 0, "vioudp_detect_thread", "Thread for vioudp detect", nullptr,
                                    __FILE__, __LINE__);
  u8 buf[VIOUDP_DGRAM_MAX];
  for (;;) {
    os_event2_wait_timeout(&sys->event, g_vioudp_unit_ms);
    os_event2_reset(&sys->event);
    for (;;) {
      if (state_of(sys) == 2) {
        os_env_res_deinit(reg);
        set_state(sys, 3);
        return nullptr;
      }
      vioudp_enter(sys);
      if (sys->count == 0) {
        sys->waiting = 1;
        vioudp_leave(sys);
        break;
      }
      u32 now = qz_get_tick_count();
      for (vioudp_port* p = sys->head; p != nullptr;) {
        vioudp_port* next = p->next;
        if (qz_get_tick_count_interval(p->detect_send_tc, now) > g_vioudp_unit_ms) {
          if (qz_get_tick_count_interval(p->detect_ack_tc, p->detect_send_tc) >=
              static_cast<u32>(p->max_idle_s) * g_vioudp_unit_ms) {
            VIOUDP_TRACE(p, "MAX_SECOND: send_tc: %u, ack_tc: %u\n", p->detect_send_tc, p->detect_ack_tc);
            close_listed(p);
          } else {
            p->detect_send_tc = now;
            u8 probe[VIOUDP_CTL_SIZE];
            vioudp_init_hdr(probe, VIOUDP_DETECT, p->seq, now);
            VIOUDP_TRACE(p, "#DETECT, seq: %u, send_tc: %u\n", p->seq, p->detect_send_tc);
            vioudp_send_dgram(p->vio, probe, sizeof probe);
          }
        }
        p = next;
      }
      vioudp_detect_thread_poll(sys->head, buf);
      vioudp_leave(sys);
      // The one-unit pause between passes; a stop request cuts it short.
      if (os_event2_wait_timeout(&sys->event, g_vioudp_unit_ms) != 0) os_event2_reset(&sys->event);
    }
  }
}
