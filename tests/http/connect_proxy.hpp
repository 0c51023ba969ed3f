// A loopback HTTP proxy that speaks only CONNECT: it answers "200 Connection
// established" and then carries bytes both ways between the client and
// 127.0.0.1 at the port the CONNECT named, as a proxy in front of an HTTPS
// server does. One connection at a time, on a thread of its own.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace vark::testing {

// serve finishes one tunnel before it accepts again, so a second client waits in the listen
// backlog of 4 until the first tunnel closes.
class ConnectProxy {
 public:
  ConnectProxy() {
    // The port is left at zero so the kernel picks a free one, which getsockname reads back into
    // address.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the CONNECT proxy cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    // Set before the shutdown so both the accept loop and the tunnel's poll loop end; shutdown
    // makes a blocked accept4 fail, and serve returns.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    thread_.join();
    ::close(listener_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // How many tunnels it opened.
  [[nodiscard]] int tunnels() const { return tunnels_; }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnel(client);
      ::close(client);
    }
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16 * 1024];
    // Reads until the blank line that ends the request head.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    // "CONNECT host:port HTTP/1.1"
    const std::size_t colon = head.find(':');
    const std::size_t space = head.find(' ', colon);
    if (!head.starts_with("CONNECT ") || colon == std::string::npos || space == std::string::npos) return;
    const int port = std::stoi(head.substr(colon + 1, space - colon - 1));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      return;
    }
    // Counted once the target accepted the connection, before the client hears 200.
    ++tunnels_;
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::write(client, established.data(), established.size()) < 0) {
      ::close(server);
      return;
    }
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stopping_) {
      // The 100 ms timeout lets the loop recheck stopping_ while neither side sends anything.
      if (::poll(ends, 2, 100) < 0) break;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        // A hang-up or error also leads to a read, which then returns 0 or -1 and ends the tunnel.
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
        // A read of zero or less, or a write shorter than what was read, ends the tunnel for both
        // sides.
        closed = n <= 0 || ::write(ends[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n;
      }
      if (closed) break;
    }
    ::close(server);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread thread_;
};

}  // namespace vark::testing
