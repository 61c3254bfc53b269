// The loopback test peer: a server on 127.0.0.1 (ephemeral port) or a Unix
// socket that answers the client's requests on a thread of the test or in
// the program qzpeer.  Per connection it runs STARTUP (with its own
// Diffie-Hellman and the settings of its options), checks LOGIN against
// its user and password, and answers every other command from a script
// (command -> canned reply or callback).  It records every request it
// decoded and can misbehave on request (faults).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_codec.h"

namespace qzp {

struct peer_link;

// The longest message of the framing (header included).
constexpr uint32_t PEER_MSG_MAX = 0x20000000u;

struct peer_faults {
  bool close_on_accept = false;   // close before any reply
  int close_after = -1;           // close after N requests (-1 never)
  bool close_mid_reply = false;   // send half of the next reply, then close
  int stall_ms = 0;               // sleep before each reply
  bool two_in_one = false;        // send the reply twice in one write
  bool split_writes = false;      // send each reply in small pieces
  bool bad_check = false;         // corrupt the integrity mark of replies
  int bad_tail_from = -1;         // from the Nth request on, flip the last byte of framed replies
                                  // with a body (CRC trailer, digest or compressed stream)
  bytes raw_reply;                // send these bytes (unframed) as the next reply
  int raw_reply_at = 0;           // with raw_reply: the request (from 1) it answers; 0 the next
  bool silent = false;            // read requests, never reply
  int trickle_ms = 0;             // send each reply one byte at a time, this many ms apart
  int trickle_from = 0;           // with trickle_ms: from the Nth request on (0: from the first)
};

struct peer_options {
  std::string user = "SYSDBA";
  std::string password = "Sysdba_pw_1";
  // STARTUP answer.
  int32_t cipher_id = -1;   // message cipher (-1 none)
  int32_t digest_id = -1;
  int integrity = 0;
  int cpr_mode = 0;
  int cpr_alg = 0;
  uint16_t level = 22;
  int16_t suite_sel = 0;    // which login cipher suite the client uses
  uint8_t user_in_clear = 0;
  int32_t code_page = 0;    // 0 GB18030, 1 UTF-8
  // LOGIN answer.
  int32_t login_warning = 0;      // return code of an accepted login
  std::string radius_challenge;   // non-empty: answer LOGIN with 167 first
  int16_t svr_mode = 0;           // 1 primary, 2 standby, 0 normal
  int16_t svr_status = 4;         // 4 open, 3 mount, 5 suspend
  uint8_t standby_flag = 0;
  uint8_t ctrl_node = 1;
  uint8_t lob64 = 0;              // LOB lengths of LOB commands in 64 bits
  uint8_t lob_ids = 0;            // LOGIN byte 43: LOB row forms and requests carry table, column and ROWID
  int32_t fetch_pkg_kb = 0;       // fetch package size announced at login (KB; 0 no LOB prefetch)
  std::string partner_host;       // non-empty: the reply names a second server
  int32_t partner_port = 0;
  uint8_t param_rewrite = 0;      // LOGIN byte 39: constants sent as parameters (request 91)
  uint8_t str_escape = 0;         // LOGIN byte 34: backslash escapes in strings
  uint8_t int_as_dec = 0;         // LOGIN byte 54: integer constants as decimals
  // Secure transport: STARTUP offers this kind and the link turns to TLS
  // after its reply: 0 none; 1 TLS with the certificates of both sides;
  // 2 the same handshake, then the plain socket again; 3 (GM-TLS) as 1,
  // for a client over the stand-in libgmssl of the tests; 4 TLS, the client
  // shows no certificate; 5 the same (the client checks the server's
  // against its CA).  tls_dir holds server-cert.pem, server-key.pem and,
  // for kinds 1 and 2, ca-cert.pem (the client's CA).
  int tls_kind = 0;
  std::string tls_dir;
  bool record_requests = true;    // keep every decoded request for requests()
  bool record_replies = false;    // keep every reply sent for replies()
  bool threaded = false;          // serve each connection on a thread of its own (qzpeer does)
  int ipc_answer_ms = 0;          // the IPC listener answers each request this long after taking it
  peer_faults faults;
};

struct peer_conn {
  int64_t session = 0;   // this connection's number, from 1, unique in the process
  int64_t sid = 0;       // the session id its STARTUP reply announced (what the client names it by)
  frame_cfg cfg;
  dh_keys dh;
  uint8_t common[64] = {};
  bool key_done = false;
  bool enc_fields = false;
  int requests = 0;
  bool radius_sent = false;
  // The longest reply its link carries: an IPC connection's segment, else
  // the framing's limit.  Replies that grow with what a request asks (rows,
  // LOB values) keep within it.
  uint32_t reply_max = PEER_MSG_MAX;
};

// Answer of a scripted command: the reply message (unframed).
using peer_script = std::function<bytes(peer_conn&, const bytes& request)>;

class peer_server {
 public:
  explicit peer_server(peer_options opt = {});
  ~peer_server();
  // Listens on 127.0.0.1:port (0: an ephemeral port).
  bool start_tcp(int port = 0);
  bool start_unix(const std::string& dir);
  // Reliable UDP on 127.0.0.1:port (0: an ephemeral port): connect
  // requests are answered from a datagram socket of each connection; the
  // messages then go through a reliable-UDP port of the library.
  bool start_udp(int port = 0);
  // The System V IPC listener under the key directory of the process
  // (QZ_HOME or the working directory), made of the library's IPC blocks.
  bool start_ipc();
  // RDMA on port (0: the first free one from a base of this process):
  // a listener of the library (type 1) whose host hook hands each
  // connection's port to the peer.  One RDMA peer at a time in a process;
  // needs the started library and the RDMA libraries in reach.
  bool start_rdma(int port = 0);
  int port() const { return port_; }
  const std::string& path() const { return path_; }
  void stop();
  // Stops accepting and closes the listening socket (connects are then
  // refused); a request being answered finishes, then its connection ends.
  void stop_listening();
  void script(uint16_t cmd, peer_script fn);
  void script_reply(uint16_t cmd, const bytes& reply);
  // Called on the connection's thread when it ends (after its last reply).
  // Replacing it (with an empty function too) waits for a call in progress,
  // so an owner that clears it before it goes is never called afterwards.
  void on_close(std::function<void(peer_conn&)> fn);
  // Called on the connection's thread with each request and the reply made
  // for it (its mode word and reply code filled in), before the reply is
  // framed; it may change the reply, for instance append the status block
  // a server may put after any reply but the accepted STARTUP and LOGIN.
  void on_reply(std::function<void(const bytes& req, bytes& reply)> fn);
  std::vector<bytes> requests();  // every request decoded, in order
  std::vector<bytes> replies();   // every reply as sent on the wire (framed), in order
  std::vector<std::string> errors();
  // Key exchanges whose shared secret began with a zero byte.
  int short_secrets() const { return short_secrets_; }
  // Requests that arrived with their body compressed.
  int compressed_requests() const { return compressed_requests_; }
  // Serves on the calling thread until stop() or *stop_flag.
  void serve(const std::atomic<bool>* stop_flag);

 private:
  bool listen_on(int fd);
  bool tls_setup();
  void loop();
  void handle(int fd);
  void handle_link(peer_link& l);
  void udp_loop();
  void ipc_loop();
  void run_conn(std::function<void()> fn);
  bytes answer(peer_conn& c, const bytes& req);
  bytes answer_startup(peer_conn& c, const bytes& req);
  bytes answer_login(peer_conn& c, const bytes& req);
  void note(const std::string& e);

  peer_options opt_;
  int lfd_ = -1;
  int udp_fd_ = -1;
  void* ipc_ = nullptr;  // the IPC listener's objects (peer_server.cpp)
  void* rdma_ = nullptr;  // the RDMA listener
 public:
  // Serves one accepted RDMA port (called through the host hook).
  void rdma_accepted(void* port);
  // Ends the RDMA listener (its thread first) and its connections.
  void rdma_stop();

 private:
  int port_ = 0;
  std::string path_;
  std::thread thread_;
  struct conn_thread {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap(bool all);
  std::vector<conn_thread> conns_;  // connection threads (threaded); finished ones are joined as new ones start
  std::mutex close_mu_;  // held while on_close_ runs or changes
  std::function<void(peer_conn&)> on_close_;
  std::atomic<int64_t> sessions_{0};
  std::atomic<int> short_secrets_{0};
  std::atomic<int> compressed_requests_{0};
  void* tls_ctx_ = nullptr;  // SSL_CTX of tls_kind
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<uint16_t, peer_script> scripts_;
  std::function<void(const bytes&, bytes&)> on_reply_;  // guarded by mu_
  std::vector<bytes> requests_;
  std::vector<bytes> replies_;
  std::vector<std::string> errors_;
};

}  // namespace qzp
