#include "loopback_page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velquist::testing {

LoopbackPageServer::LoopbackPageServer(std::string page_html) : page_(std::move(page_html)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

LoopbackPageServer::~LoopbackPageServer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

std::string LoopbackPageServer::wait_for_report(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, limit, [this] { return !reports_.empty(); })) return "";
  return reports_.front();
}

void LoopbackPageServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd in{client, POLLIN, 0};
      if (::poll(&in, 1, 2000) <= 0) break;
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // "GET <target> HTTP/1.1"
    std::string target;
    if (auto first = request.find(' '); first != std::string::npos) {
      auto second = request.find(' ', first + 1);
      target =
          request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    std::string body = target == "/" ? page_ : "";
    std::string type = target == "/" ? "text/html; charset=utf-8" : "text/plain";
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    (void)::write(client, response.data(), response.size());
    ::close(client);
    if (target != "/" && !target.empty() && target != "/favicon.ico") {
      std::lock_guard lock(mutex_);
      reports_.push_back(target);
      cv_.notify_all();
    }
  }
}

}  // namespace velquist::testing
