// HttpCapture: a loopback HTTP server for tests that records the requests it gets.
//
// It listens on 127.0.0.1 at a free port and answers every request, on as many keep-alive
// requests per connection as the client sends, with an empty body and the status set with
// SetStatus (200 at first). While Hold() is in force the answers wait, so a test can see what a
// client does before its request completes. Connections are served one at a time.
//
// One thread, owned by the object and joined by its destructor, does the serving. Every member
// function is thread-safe.

#ifndef VESK_VESK_LOGGER_HTTP_CAPTURE_H_
#define VESK_VESK_LOGGER_HTTP_CAPTURE_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace vesk::logger {

class HttpCapture {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-case
    std::string body;
  };

  HttpCapture() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~HttpCapture() {
    thread_.request_stop();
    Release();
  }
  HttpCapture(const HttpCapture&) = delete;
  HttpCapture& operator=(const HttpCapture&) = delete;

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void SetStatus(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }

  // Connections accepted so far.
  int Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Waits until `n` requests have arrived (their answers may still be held).
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  // Reads more bytes into `buf`; false at end of stream, on error or on stop.
  static bool ReadMore(int fd, std::string& buf, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r == 0) continue;
      if (r < 0) return false;
      char chunk[4096];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void Serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      {
        std::lock_guard lock(mu_);
        ++connections_;
      }
      ServeConnection(conn.get(), stop);
    }
  }

  void ServeConnection(int fd, const std::stop_token& stop) {
    std::string buf;
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buf, stop)) return;
      }
      Request req;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      std::string first = head.substr(0, line_end);
      req.method = first.substr(0, first.find(' '));
      req.target = first.substr(req.method.size() + 1, first.rfind(' ') - req.method.size() - 1);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      const size_t length = std::strtoul(req.headers["content-length"].c_str(), nullptr, 10);
      while (buf.size() < length) {
        if (!ReadMore(fd, buf, stop)) return;
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);

      int status;
      {
        std::unique_lock lock(mu_);
        requests_.push_back(std::move(req));
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_ || stop.stop_requested(); });
        status = status_;
      }
      const std::string answer =
          "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\n\r\n";
      // MSG_NOSIGNAL: a client that hung up must not kill the test with SIGPIPE.
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(answer.size())) {
        return;
      }
    }
  }

  base::UniqueFd listener_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 200;
  bool held_ = false;
  int connections_ = 0;
  std::vector<Request> requests_;
  std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_HTTP_CAPTURE_H_
