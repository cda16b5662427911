#pragma once
// The desktop program's environment. It starts as a copy of the process
// environment and takes the variables that the set-up hook sets; commands read
// from it and child processes get their environment built from it. The real
// process environment is never changed, so nothing calls setenv while other
// threads run.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crv::desktop {

class Environment {
 public:
  Environment() = default;
  explicit Environment(const std::map<std::string, std::string>& vars) : vars_(vars.begin(), vars.end()) {}
  Environment(const Environment& other);
  Environment& operator=(const Environment&) = delete;
  static Environment from_process();

  std::optional<std::string> get(std::string_view name) const;
  void set(std::string_view name, std::string value);
  void unset(std::string_view name);
  std::map<std::string, std::string> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vars_;
};

// "NAME=value" strings for a child, in name order.
std::vector<std::string> make_envp(const std::map<std::string, std::string>& vars);

}  // namespace crv::desktop
