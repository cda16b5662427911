#pragma once
// Connection resolution at start-up (local child, launch agent, remote), the
// managed connection state, and the commands that read it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "desktop/app_dirs.hpp"
#include "desktop/connection/config.hpp"
#include "desktop/connection/launch_agent.hpp"
#include "desktop/connection/local_daemon.hpp"
#include "desktop/environment.hpp"
#include "desktop/json.hpp"
#include "desktop/runtime.hpp"
#include "desktop/storage.hpp"

namespace crv::desktop::connection {

using std::chrono::milliseconds;

// Every time limit of resolution. The defaults are the program's; only test
// builds (the harness) shorten them.
struct ConnectionTiming {
  milliseconds health_limit{30000};
  milliseconds local_poll{200};
  milliseconds headless_poll{250};
  milliseconds health_request{2000};
  milliseconds remote_request{4000};
  milliseconds api_base_wait{60000};
  milliseconds api_base_step{250};
  StopTiming stop;
};

struct ResolveParams {
  std::filesystem::path app_local_data;
  ConnectionConfig config;
  EnvPairs env_pairs;
  std::optional<std::filesystem::path> daemon;
  std::optional<std::filesystem::path> backend;
  std::optional<std::filesystem::path> ontology;
};

// The shared handle to the local daemon child; one owner takes it out.
struct DaemonSlot {
  std::mutex mu;
  std::optional<LocalDaemon> daemon;
  // Takes the daemon out and stops it.
  void stop();
};

struct ResolvedConnection {
  ConnectionConfig config;
  std::string base_url;
  std::vector<std::string> warnings;
  std::optional<EnsureLoadedReport> headless_report;
  std::shared_ptr<DaemonSlot> local_daemon = std::make_shared<DaemonSlot>();

  Json snapshot() const;
};

// Lock order everywhere: `mu` first, then a daemon slot's mutex.
class ConnectionState {
 public:
  std::mutex mu;
  std::optional<ResolvedConnection> resolved;
  // A child the resolver started and has not stored yet, so that closing the
  // main window during the health wait still stops it.
  std::shared_ptr<DaemonSlot> starting;
  std::atomic<bool> closed{false};
};

struct ResolveContext {
  const Environment& env;
  Launchctl launchctl;
  ConnectionTiming timing;
  Runtime& runtime;
  std::shared_ptr<ConnectionState> state;
};

Status wait_for_healthz(std::uint16_t port, milliseconds limit, milliseconds poll, milliseconds request_timeout,
                        std::string_view who, Runtime& rt, const std::function<bool()>& cancelled);

Result<ResolvedConnection> resolve(ResolveParams params, ResolveContext& ctx);
// The resolver task: resolve, then store the result (or print the failure).
// It runs on a thread of this name, which ends with it.
inline constexpr const char* kResolverThreadName = "crv-resolver";
void connection_resolver_task(ResolveParams params, ResolveContext ctx);
// Takes the resolved connection out of the state and stops a local child.
void shutdown(ConnectionState& state);

std::uint16_t resolve_backend_port(const Environment& env);

Json cmd_get_connection_snapshot(ConnectionState& state);
Json cmd_get_backend_api_base(const Environment& env, ConnectionState& state, const ConnectionTiming& t, Runtime& rt);
Result<Json> cmd_probe_remote_endpoint(std::string_view url, const ConnectionTiming& t);
Result<Json> cmd_restart_headless_daemon(const AppDirs& dirs, ResolveContext& ctx);

}  // namespace crv::desktop::connection
