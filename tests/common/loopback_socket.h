#pragma once

// Raw loopback sockets, for tests that speak to a server as no HTTP client would. POSIX only.

#include <netinet/in.h>

#include <chrono>

namespace pemble::test {

// 127.0.0.1 at the port.
sockaddr_in loopback_address(int port);

// A TCP connection to 127.0.0.1 at the port, whose reads give up after `receive_timeout` (never
// when zero): its descriptor, or -1 when it could not be made.
int connect_loopback(int port, std::chrono::milliseconds receive_timeout = {});

}  // namespace pemble::test
