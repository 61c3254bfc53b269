// The helpers of core_test_util.h that need a body.
#include "core_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/shell_quote.h"
#include "support/temp_dir.h"

// Binds a socket to port 0 of the loopback address, so that the system picks a free port, reads
// the number back and closes the socket without ever listening. The number is not reserved
// afterwards, so use it soon.
int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // getsockname fills in the port in network byte order, while callers put the number into an
  // address string.
  return ntohs(a.sin_port);
}

bool make_certs(const std::string& dir, const std::string& server_ca_dir, const std::string& server_name) {
  // The server's certificate names its host as the common name and as
  // subject alternative names (the loopback names for 127.0.0.1).
  const std::string san = server_name == "127.0.0.1" ? "IP:127.0.0.1,IP:::1,DNS:localhost" : "DNS:" + server_name;
  // Inside gen and sign, $1 to $4 are the function's own arguments, not the script's. The client
  // certificate is signed by "ca" whatever server_ca_dir says, and both folders get the
  // certificate of "ca"; with "other" the server's certificate therefore does not verify against
  // ca-cert.pem.
  write_file(dir + "/make.sh",
             "set -e\n"
             "cd \"$1\"\n"
             "mkdir -p ca other server client\n"
             "gen() { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=$2 -keyout $1/ca-key.pem "
             "-out $1/ca-cert.pem >/dev/null 2>&1; }\n"
             "gen ca TestCA\n"
             "gen other OtherCA\n"
             "sign() { openssl req -newkey rsa:2048 -nodes -subj /CN=$3 -keyout $1-key.pem -out $1.csr "
             ">/dev/null 2>&1; echo \"$4\" > $1.ext; openssl x509 -req -in $1.csr -CA $2/ca-cert.pem "
             "-CAkey $2/ca-key.pem -CAcreateserial -days 2 -extfile $1.ext -out $1-cert.pem >/dev/null 2>&1; }\n"
             "sign server/server \"$2\" \"$3\" \"subjectAltName=$4\"\n"
             "sign client/client ca SYSDBA \"basicConstraints=CA:FALSE\"\n"
             "cp ca/ca-cert.pem server/\n"
             "cp ca/ca-cert.pem client/\n");
  // The arguments follow the script's order: folder, signing CA, server name, alternative names.
  // Under set -e the first failing command ends the script, which makes the result false;
  // openssl's own messages are discarded.
  return std::system(("bash " + sh_quote(dir + "/make.sh") + " " + sh_quote(dir) + " " + sh_quote(server_ca_dir) + " " +
                      sh_quote(server_name) + " " + sh_quote(san))
                         .c_str()) == 0;
}
