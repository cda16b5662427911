#pragma once
// The program's HTTP clients over libcurl. Health probes and the remote probe
// only need a status line: they never read a body. The shared client of the
// agent commands carries a read timeout (the longest silence between two
// reads), no total timeout.
#include <chrono>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace crv::desktop {

struct HttpAnswer {
  int status = 0;
  std::chrono::milliseconds latency{0};  // until the status line arrived
};

// A client whose requests time out after `total` in all.
class StatusClient {
 public:
  static Result<StatusClient> create(std::chrono::milliseconds total);
  StatusClient(StatusClient&&) noexcept;
  StatusClient& operator=(StatusClient&&) noexcept;
  ~StatusClient();
  // GET; any answer is a value, a transport failure the client's error text.
  Result<HttpAnswer> get(const std::string& url);

 private:
  StatusClient() = default;
  void* handle_ = nullptr;
  std::chrono::milliseconds total_{0};
};

// "404 Not Found"
std::string status_with_reason(int status);

// The managed shared client of the agent and assistant commands.
class SharedHttpClient {
 public:
  static Result<std::shared_ptr<SharedHttpClient>> create(std::chrono::seconds read_timeout);
  std::chrono::seconds read_timeout() const { return read_timeout_; }
  // A fresh easy handle carrying the client's settings (CURL*), owned by the caller.
  void* new_handle() const;

 private:
  explicit SharedHttpClient(std::chrono::seconds t) : read_timeout_(t) {}
  std::chrono::seconds read_timeout_;
};

// libcurl's one-time global set-up; cheap after the first call.
Status http_global_init();

}  // namespace crv::desktop
