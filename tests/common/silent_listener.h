#pragma once

namespace pemble::test {

// A socket that listens on a loopback port and never answers.
class SilentListener {
 public:
  // reuse_port: let other sockets share the port (SO_REUSEPORT; Windows has no such option and
  // shares nothing).
  explicit SilentListener(bool reuse_port = false);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  long long socket_ = -1;
  int port_ = 0;
};

}  // namespace pemble::test
