/*
 * Turns the stored connection choice into a usable base URL, and answers the commands that ask
 * about it. A background task resolves one of three modes, then stores the result in the shared
 * connection state under its mutex. Trouble that still leaves a URL becomes a warning in the
 * result; only missing prerequisites and failed starts are errors. Closing the main window may
 * happen at any point in this, so the closed flag, the slot of a starting child and the stored
 * result are changed under the same mutex, and whichever side comes second stops the child.
 */
#include "desktop/connection/resolve.hpp"

#include <cstdio>

#include "desktop/http.hpp"
#include "desktop/text.hpp"

namespace crv::desktop::connection {

namespace fs = std::filesystem;
using namespace std::chrono;

void DaemonSlot::stop() {
  std::optional<LocalDaemon> taken;
  {
    // The daemon is moved out under the lock but destroyed after it is released, so the grace wait
    // doesn't hold the mutex. A second call finds an empty slot and does nothing.
    std::lock_guard lock(mu);
    taken.swap(daemon);
  }
  // `taken` goes out of scope here, which stops the child.
}

Json ResolvedConnection::snapshot() const {
  Json j = Json::object();
  j["mode"] = mode_name(config.mode);
  j["api_base"] = base_url;
  j["headless"] = headless_report ? headless_report->to_json() : Json(nullptr);
  j["warnings"] = warnings;
  return j;
}

// Each round sends a request, then checks for cancellation, then the deadline, then sleeps. At
// least one request is therefore made even with a zero limit, and the total can exceed the limit.
// With a limit of 1000 ms, a poll of 400 ms and instant refusals, requests go out at 0, 400, 800
// and 1200 ms, and the last one gives up.
Status wait_for_healthz(std::uint16_t port, milliseconds limit, milliseconds poll, milliseconds request_timeout,
                        std::string_view who, Runtime& rt, const std::function<bool()>& cancelled) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
  auto deadline = steady_clock::now() + limit;
  auto client = StatusClient::create(request_timeout);
  if (!client) return fail("build healthz client: " + client.error().full());
  for (;;) {
    auto r = client->get(url);
    // A transport error and a status outside 2xx are treated alike: the daemon isn't ready yet, so
    // the loop goes on.
    if (r && r->status >= 200 && r->status <= 299) return {};
    if (cancelled && cancelled()) return fail("health wait cancelled");
    if (steady_clock::now() >= deadline) {
      return fail(std::string(who) + "corvaned at " + url + " didn't become healthy within " + format_duration(limit));
    }
    if (!rt.sleep_for(poll)) return fail("health wait cancelled");
  }
}

namespace {

Result<ResolvedConnection> resolve_local(ResolveParams& p, ResolveContext& ctx) {
  if (!p.daemon) return fail("bundled corvaned binary not found");
  auto storage = StoragePaths::ensure(p.app_local_data);
  if (!storage) return tl::unexpected(storage.error());
  auto port = pick_free_loopback_port();
  if (!port) return tl::unexpected(port.error());
  LocalSpawnParams sp;
  sp.daemon_executable = *p.daemon;
  sp.storage_root = storage->root;
  sp.store_file = storage->store_file;
  sp.log_file = p.app_local_data / "corvaned.log";
  sp.env_pairs = p.env_pairs;
  sp.ontology = p.ontology;
  sp.backend = p.backend;
  sp.port = *port;
  // This snapshot is the lowest layer of the child's environment; the storage paths, bind address
  // and port are written over it when the child is spawned.
  sp.base_env = ctx.env.snapshot();
  auto daemon = spawn(sp, ctx.timing.stop);
  if (!daemon) return tl::unexpected(daemon.error());

  ResolvedConnection rc;
  rc.config = p.config;
  rc.base_url = daemon->base_url();
  // The slot isn't shared with another thread yet, so it is filled without taking its own mutex.
  rc.local_daemon->daemon.emplace(std::move(*daemon));
  {
    // Checking closed and publishing the slot under one lock leaves no gap. Either shutdown came
    // first and the child is stopped here, or it comes later and finds the child in starting.
    std::lock_guard lock(ctx.state->mu);
    if (ctx.state->closed) {
      rc.local_daemon->stop();
      return fail("main window closed while corvaned was starting");
    }
    ctx.state->starting = rc.local_daemon;
  }
  auto state = ctx.state;
  auto wait = wait_for_healthz(*port, ctx.timing.health_limit, ctx.timing.local_poll, ctx.timing.health_request, "",
                               ctx.runtime, [state] { return state->closed.load(); });
  // A slow or sick daemon isn't an error: the child keeps running and the URL is returned with a
  // warning.
  if (!wait) rc.warnings.push_back("local corvaned not healthy: " + wait.error().full());
  return rc;
}

// Installs the daemon through launchctl rather than as a child, so the local slot stays empty and
// closing the window doesn't stop it. A failed install skips the health wait, while a plist that
// is installed but not loaded is still probed. In both cases the configured port's URL is
// returned, with the trouble listed in the warnings.
Result<ResolvedConnection> resolve_headless(ResolveParams& p, ResolveContext& ctx) {
  if (!p.daemon) return fail("bundled corvaned binary not found");
  auto storage = StoragePaths::ensure(p.app_local_data);
  if (!storage) return tl::unexpected(storage.error());
  auto [out_log, err_log] = default_log_paths(p.app_local_data);
  PlistParams pp{*p.daemon, *storage, p.config.headless.bind, p.config.headless.port, p.ontology, p.backend,
                 out_log, err_log};
  ResolvedConnection rc;
  rc.config = p.config;
  auto report = ensure_loaded(ctx.env, ctx.launchctl, pp);
  if (!report) {
    rc.warnings.push_back("failed to install headless daemon: " + report.error().full());
  } else {
    if (report->status != HeadlessStatus::Loaded) {
      rc.warnings.push_back(std::string("headless daemon plist installed but not loaded: ") +
                            status_readable(report->status));
    }
    auto state = ctx.state;
    auto wait = wait_for_healthz(p.config.headless.port, ctx.timing.health_limit, ctx.timing.headless_poll,
                                 ctx.timing.health_request, "headless ", ctx.runtime,
                                 [state] { return state->closed.load(); });
    if (!wait) rc.warnings.push_back(wait.error().full());
    rc.headless_report = *report;
  }
  rc.base_url = "http://127.0.0.1:" + std::to_string(p.config.headless.port);
  return rc;
}

// Only an empty URL or a client that can't be built is an error here. The endpoint is probed once,
// without retries, and a bad answer just adds a warning, so a remote that comes up later can be
// used without resolving again.
Result<ResolvedConnection> resolve_remote(ResolveParams& p, ResolveContext& ctx) {
  std::string url = normalize_remote_url(p.config.remote.url);
  if (url.empty()) return fail("Remote mode selected but no remote URL configured");
  std::string health = url + "/healthz";
  auto client = StatusClient::create(ctx.timing.remote_request);
  if (!client) return fail("build http client: " + client.error().full());
  ResolvedConnection rc;
  rc.config = p.config;
  rc.base_url = url;
  auto r = client->get(health);
  if (!r) {
    rc.warnings.push_back("remote " + health + " unreachable: " + r.error().full());
  } else if (r->status < 200 || r->status > 299) {
    rc.warnings.push_back("remote " + health + " returned status " + status_with_reason(r->status));
  }
  return rc;
}

}  // namespace

Result<ResolvedConnection> resolve(ResolveParams params, ResolveContext& ctx) {
  switch (params.config.mode) {
    case Mode::Local: return resolve_local(params, ctx);
    case Mode::Headless: return resolve_headless(params, ctx);
    case Mode::Remote: return resolve_remote(params, ctx);
  }
  return fail("unknown mode");
}

void connection_resolver_task(ResolveParams params, ResolveContext ctx) {
  auto r = resolve(std::move(params), ctx);
  if (!r) {
    std::fprintf(stderr, "[connection] resolve failed: %s\n", r.error().full().c_str());
    return;
  }
  // Declared outside the locked block so that stopping the child, which may take the whole grace
  // period, happens after the state mutex is released.
  std::optional<ResolvedConnection> dropped;
  {
    std::lock_guard lock(ctx.state->mu);
    ctx.state->starting.reset();
    if (ctx.state->closed) {
      dropped = std::move(*r);  // closed meanwhile: nothing is stored
    } else {
      ctx.state->resolved = std::move(*r);
    }
  }
  if (dropped) dropped->local_daemon->stop();
}

void shutdown(ConnectionState& state) {
  std::lock_guard lock(state.mu);
  state.closed = true;
  // The same slot may be reachable through both resolved and starting; stopping it twice is
  // harmless because the first stop empties it. The mutex is held throughout, so this can block
  // other users of the state for the grace period.
  if (state.resolved) state.resolved->local_daemon->stop();
  if (state.starting) state.starting->stop();
  state.starting.reset();
  state.resolved.reset();
}

// The first variable that is set and parses wins. A value that doesn't parse falls through to the
// next name, and 9370 is used when neither gives a port.
std::uint16_t resolve_backend_port(const Environment& env) {
  for (const char* name : {"CORVANE_BACKEND_PORT", "PORT"}) {
    if (auto v = env.get(name)) {
      unsigned short port;
      if (parse_u16(trim(*v), port)) return port;
    }
  }
  return 9370;
}

Json cmd_get_connection_snapshot(ConnectionState& state) {
  std::lock_guard lock(state.mu);
  if (!state.resolved) return Json(nullptr);
  return state.resolved->snapshot();
}

Json cmd_get_backend_api_base(const Environment& env, ConnectionState& state, const ConnectionTiming& t, Runtime& rt) {
  for (const char* name : {"CORVANED_API_BASE", "INTERNAL_API_BASE_URL"}) {
    if (auto v = env.get(name); v && is_valid_utf8(*v)) {
      std::string_view base = trim_trailing_slashes(trim(*v));
      if (!base.empty()) return Json(std::string(base) + "/api");
    }
  }
  auto deadline = steady_clock::now() + t.api_base_wait;
  for (;;) {
    std::string base;
    {
      // The lock covers only the copy of the URL; holding it across the sleep would keep the
      // resolver from storing its result.
      std::lock_guard lock(state.mu);
      if (state.resolved) base = std::string(trim_trailing_slashes(trim(state.resolved->base_url)));
    }
    if (!base.empty()) return Json(base + "/api");
    if (steady_clock::now() >= deadline) break;
    if (!rt.sleep_for(t.api_base_step)) break;
  }
  return Json("http://127.0.0.1:" + std::to_string(resolve_backend_port(env)) + "/api");
}

// An unreachable or empty URL is a normal answer with ok set to false; the call itself fails only
// if the client can't be built.
Result<Json> cmd_probe_remote_endpoint(std::string_view raw, const ConnectionTiming& t) {
  std::string url = normalize_remote_url(raw);
  Json out = Json::object();
  if (url.empty()) {
    out["ok"] = false;
    out["status"] = nullptr;
    out["latency_ms"] = 0;
    out["error"] = "empty URL";
    return out;
  }
  auto client = StatusClient::create(t.remote_request);
  if (!client) return fail("build probe client: " + client.error().full());
  auto start = steady_clock::now();
  auto r = client->get(url + "/healthz");
  if (!r) {
    out["ok"] = false;
    out["status"] = nullptr;
    // There is no response to take a latency from, so the time until the failure is measured here.
    out["latency_ms"] = duration_cast<milliseconds>(steady_clock::now() - start).count();
    out["error"] = r.error().full();
    return out;
  }
  out["ok"] = r->status >= 200 && r->status <= 299;
  out["status"] = r->status;
  out["latency_ms"] = r->latency.count();
  out["error"] = nullptr;
  return out;
}

Result<Json> cmd_restart_headless_daemon(const AppDirs& dirs, ResolveContext& ctx) {
  // The state stays locked for the whole restart; every launchctl run is
  // bounded, so the close hook waits at most a few of those limits.
  std::lock_guard lock(ctx.state->mu);
  if (!ctx.state->resolved) return fail("connection not yet resolved");
  // This reference stays valid only because the state mutex is held to the end; shutdown would
  // otherwise reset the object under it.
  const ResolvedConnection& rc = *ctx.state->resolved;
  if (rc.config.mode != Mode::Headless) return fail("not in headless mode");
  auto ald = app_local_data(dirs);
  if (!ald) return tl::unexpected(ald.error());
  auto daemon = bundled_corvaned_path(dirs);
  if (!daemon) return fail("bundled corvaned not found");
  auto [out_log, err_log] = default_log_paths(*ald);
  auto storage = StoragePaths::ensure(*ald);
  if (!storage) return tl::unexpected(storage.error());
  // Bind address and port come from the connection that was resolved at start, not from a fresh
  // read of the configuration, so a choice saved since then has no effect here.
  PlistParams pp{*daemon, *storage, rc.config.headless.bind, rc.config.headless.port,
                 resolve_bundled_ontology_path(dirs), bundled_backend_path(dirs), out_log, err_log};
  auto report = ensure_loaded(ctx.env, ctx.launchctl, pp);
  if (!report) return tl::unexpected(report.error());
  (void)launchctl_kickstart(ctx.launchctl);
  auto st = status(ctx.env, ctx.launchctl);
  if (!st) return tl::unexpected(st.error());
  auto paths = plist_paths(ctx.env);
  EnsureLoadedReport out{paths ? path_text(paths->plist) : std::string(), *st, true, true};
  return out.to_json();
}

}  // namespace crv::desktop::connection
