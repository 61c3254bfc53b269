// Internal: the makers of every descriptor of the library that is not a
// file or directory (those come from the open gate, os_open.h).
//
// Every descriptor the library makes is close-on-exec from the moment it
// exists (the flag given to the call that makes it, never set afterwards,
// so a thread that forks and execs in between cannot pass it on): a host
// program that forks and runs another program hands that program none of
// its sessions, logs or pipes.  Only this file and the open gate call the
// system's makers (tests/lib checks the archive's objects for it); a
// descriptor moved elsewhere is moved with fcntl's F_DUPFD_CLOEXEC.
#pragma once

#include <cstdio>

#include <sys/socket.h>
#include <sys/types.h>

// socket(2): the descriptor or -1 with errno set.
int os_fd_socket(int family, int type, int protocol);

// accept(2) on a listening socket: the descriptor or -1 with errno set.
int os_fd_accept(int listener, struct sockaddr* addr, socklen_t* len);

// pipe(2) into fds[0] (read end) and fds[1] (write end): 0, or -1 with
// errno set.
int os_fd_pipe(int fds[2]);

// eventfd(2) with the further flags (EFD_NONBLOCK, EFD_SEMAPHORE): the
// descriptor or -1 with errno set.
int os_fd_eventfd(unsigned int initval, int flags);

// shm_open(3): the descriptor or -1 with errno set.
int os_fd_shm_open(const char* name, int flags, mode_t mode);

// memfd_create(2): an anonymous file in memory (a scratch the file readers
// can read by offset), the descriptor or -1 with errno set.
int os_fd_memfd(const char* name);

// popen(3) for "r" or "w"; the program it runs gets its end of the pipe as
// its standard input or output, which it keeps.  NULL with errno set
// (EINVAL for another mode).
FILE* os_fd_popen(const char* command, const char* mode);
