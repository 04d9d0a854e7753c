// TCP sockets (and the local stream sockets a mail system hands mail
// over on) of the kit in one place: the listeners of the service, the
// tools and the tests' own servers, connects with a time limit, the text
// of an address as the logs give it, and a free loopback port for a
// server that a test starts itself.
//
// Addresses are "HOST:PORT", "[V6HOST]:PORT" for IPv6; the host is a
// numeric address or a name, the port a number (0 when listening: a free
// one). Every descriptor made here is close-on-exec.
//
// Failures return -1 (0 for a port) with the reason in *error, worded as
// the service logs it: "not HOST:PORT: <address>", "cannot listen on
// <address>: <why>", "cannot reach <address>: <why>".
//
// Plain C++ over POSIX sockets.
#pragma once

#include <string>

namespace velko::net {

struct ListenOptions {
  // Connections the system keeps waiting to be accepted; -1: as many as
  // it allows (SOMAXCONN).
  int backlog = -1;
  // Other sockets of this user may listen on the same port, and the
  // system shares the calls among them (SO_REUSEPORT). When the option
  // cannot be set nothing listens.
  bool reusePort = false;
  // Accept returns at once when no connection waits.
  bool nonBlocking = true;
};

// A socket listening on `where` (SO_REUSEADDR set: a restart does not wait
// for the connections of the last run to drain). Tries each address the
// host has until one listens. The bound address's text goes to *address
// (may be null), "127.0.0.1:7301" or "[::1]:7301".
int Listen(const std::string& where, const ListenOptions& options, std::string* address,
           std::string* error);

// Listen on 127.0.0.1:`port`; the port it got goes to *boundPort (may be
// null).
int ListenLoopback(int port, const ListenOptions& options, int* boundPort, std::string* error);

// A connection waiting on `listener`, close-on-exec and non-blocking, the
// text of its peer's address in *peer (may be null). -1 with errno set
// when none can be taken (EAGAIN: none waits).
int Accept(int listener, std::string* peer);

// A connection to `where`, made within `timeoutMs`; the descriptor is in
// blocking mode. Tries each address the host has. A connect still not
// answered at the limit fails with "timed out".
int Connect(const std::string& where, int timeoutMs, std::string* error);

// Connect to 127.0.0.1:`port`.
int ConnectLoopback(int port, int timeoutMs, std::string* error);

// A stream socket listening at the file system path `path` (a Unix
// socket), its file given `mode` (whatever the umask). A socket file left
// at the path by a program that ended (nothing answers on it) is replaced;
// any other file there is refused. Non-blocking and close-on-exec as
// Listen's. "cannot listen on <path>: <why>".
int ListenLocal(const std::string& path, unsigned mode, std::string* error);

// A connection to the Unix socket at `path`, in blocking mode; "cannot
// reach <path>: <why>".
int ConnectLocal(const std::string& path, std::string* error);

// The text of a socket's own address and of its peer's ("127.0.0.1:5000",
// "[::1]:5000"; "an unknown address" when the socket has none).
std::string LocalAddress(int fd);
std::string PeerAddress(int fd);
// The port of a socket's own address; 0 when it has none.
int LocalPort(int fd);

// A TCP port on 127.0.0.1 that nothing listens on now (bound once, then
// let go), for a server a test or benchmark starts itself; 0 when none
// could be had.
int FreeLoopbackPort();

}  // namespace velko::net
