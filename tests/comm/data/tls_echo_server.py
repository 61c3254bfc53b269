#!/usr/bin/env python3
"""A TLS server for the transport tests: listens on a free loopback port,
prints the port, and for each connection completes the handshake and
echoes every framed message (64-byte header, body length at offset 6).

usage: tls_echo_server.py CERT KEY [CA|-] [echo|silent]
  CA      clients must present a certificate of this CA
  silent  complete the handshake, then send nothing
"""
import socket
import ssl
import struct
import sys
import threading


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        part = s.recv(n - len(data))
        if not part:
            return b""
        data += part
    return data


def serve(ctx, conn, mode):
    try:
        s = ctx.wrap_socket(conn, server_side=True)
    except (ssl.SSLError, OSError):
        conn.close()
        return
    try:
        if mode == "silent":
            s.recv(1)
            return
        while True:
            h = recv_exact(s, 64)
            if not h:
                break
            n = struct.unpack_from("<I", h, 6)[0]
            b = recv_exact(s, n)
            s.sendall(h + b)
    except (ssl.SSLError, OSError):
        pass
    finally:
        s.close()


def main():
    cert, key = sys.argv[1], sys.argv[2]
    ca = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] != "-" else None
    mode = sys.argv[4] if len(sys.argv) > 4 else "echo"
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if ca:
        ctx.load_verify_locations(ca)
        ctx.verify_mode = ssl.CERT_REQUIRED
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    print(ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        threading.Thread(target=serve, args=(ctx, c, mode), daemon=True).start()


if __name__ == "__main__":
    main()
