/*
 * Keeps a private copy of the process's environment variables behind a mutex, so lookups and edits
 * act on the map and leave the real environ alone. A plain map from snapshot has the form that
 * make_envp turns into NAME=value strings.
 */
#include "desktop/environment.hpp"

#include <unistd.h>

namespace crv::desktop {

Environment Environment::from_process() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // The first '=' splits the entry, so "A=b=c" gives A the value "b=c".
    auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // emplace keeps the first value when a name occurs twice.
    vars.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return Environment(vars);
}

Environment::Environment(const Environment& other) {
  // Only the source is locked, as no other thread can see the object being built.
  std::lock_guard lock(other.mu_);
  vars_ = other.vars_;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  std::lock_guard lock(mu_);
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void Environment::set(std::string_view name, std::string value) {
  std::lock_guard lock(mu_);
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    vars_.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

void Environment::unset(std::string_view name) {
  std::lock_guard lock(mu_);
  auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

std::map<std::string, std::string> Environment::snapshot() const {
  std::lock_guard lock(mu_);
  return {vars_.begin(), vars_.end()};
}

std::vector<std::string> make_envp(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace crv::desktop
