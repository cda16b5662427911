/*
 * Runs one pipeline phase by posting the state's identifiers to a Python backend and reading the
 * answer as an event stream. create() settles the base URL, either given or resolved from the
 * environment, together with the limits and the stop function. execute() then builds the JSON
 * body, opens the stream, passes each chunk through a block buffer and the event parser, and keeps
 * the data of the "done" event. That data is merged into the state, which came in by value, so a
 * failed call leaves the caller's own copy as it was.
 */
#include "swarm/http_agent.hpp"

#include <cstdio>
#include <cstdlib>

#include "http_stream.hpp"
#include "sse.hpp"
#include "utf8.hpp"

namespace crv::swarm {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes one to five digits with an optional plus sign. The length cap keeps the sum far from
// overflow and counts leading zeros too: " +8080 " gives 8080, while "70000" and "008080" give
// nothing.
std::optional<std::uint16_t> read_port(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view s = trim(*raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Pads to at least three digits: 7 gives "007", and 1234 stays "1234".
std::string padded(std::uint64_t phase) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03llu", static_cast<unsigned long long>(phase));
  return buf;
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte alone gives the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 0xE, so
    // three. Continuation bytes are not looked at.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i += len;
    ++count;
  }
  return text.substr(0, std::min(i, text.size()));
}

std::string status_error(int status, const std::string& url) {
  const char* kind = status < 500 ? "client" : "server";
  return std::string("HTTP status ") + kind + " error (" + status_text(status) + ") for url (" + url + ")";
}

}  // namespace

EnvReader process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv() needs a terminated string, hence the copy of the name. The value is copied as well,
    // because a later change to the environment may invalidate the pointer.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::string resolve_backend_base(const EnvReader& env) {
  // The internal URL wins if something is left of it after trimming blanks and trailing slashes.
  // Otherwise the first of the two port variables that parses is used on loopback, and 9370 if
  // neither does.
  if (auto internal = env("INTERNAL_API_BASE_URL"); internal && utf8::valid(*internal)) {
    std::string_view s = trim(*internal);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (!s.empty()) return std::string(s) + "/api";
  }
  auto port = read_port(env("CORVANE_BACKEND_PORT"));
  if (!port) port = read_port(env("PORT"));
  return "http://127.0.0.1:" + std::to_string(port.value_or(9370)) + "/api";
}

SwarmResult<PythonHttpAgent> PythonHttpAgent::create(std::string agent_id, std::optional<std::string> base_url,
                                                     std::optional<std::chrono::milliseconds> timeout,
                                                     std::optional<std::uint32_t> max_rounds,
                                                     std::function<bool()> stop) {
  PythonHttpAgent a;
  a.agent_id_ = std::move(agent_id);
  // A URL given by the caller is taken as it stands: it is not trimmed and gets no "/api" suffix.
  a.base_url_ = base_url ? std::move(*base_url) : resolve_backend_base();
  a.timeout_ = timeout.value_or(kDefaultTimeout);
  a.max_rounds_ = max_rounds.value_or(kDefaultMaxRounds);
  a.stop_ = std::move(stop);
  // Requests get a handle each; what can fail in making the client is the
  // library's global set-up.
  if (std::string error; !http_client_init(error)) return tl::unexpected(SwarmError::transport(a.base_url_, error));
  return a;
}

Json PythonHttpAgent::request_body(const SwarmState& state) const {
  const std::string phase = std::to_string(state.current_phase);
  Json body = Json::object();
  body["task_id"] = state.task_id;
  body["agent_id"] = agent_id_;
  // The phase appears in two forms: for task "t1" in phase 2 the session id is "ses-t1-swarm-2",
  // while session_dir ends in "phase_002".
  body["session_id"] = "ses-" + state.task_id + "-swarm-" + phase;
  body["delegation_depth"] = 0;
  body["parent_session_id"] = nullptr;
  body["visited_agent_ids"] = state.visited_agent_ids;
  body["session_dir"] = "storage/sessions/" + state.task_id + "/pipeline/phase_" + padded(state.current_phase);
  body["max_rounds"] = max_rounds_;
  return body;
}

SwarmResult<SwarmState> PythonHttpAgent::execute(SwarmState state) {
  const std::uint64_t phase = state.current_phase;
  const std::string url = base_url_ + "/apps/agent/execute";
  // The replace handler turns invalid UTF-8 into a substitute character, where the default handler
  // would throw.
  std::string body = request_body(state).dump(-1, ' ', false, Json::error_handler_t::replace);

  StreamOptions opts;
  // This limits silence, not the length of the run: an agent may work for as long as it likes if
  // it keeps sending. No total limit is set.
  opts.read_timeout = timeout_;
  opts.stop = stop_;
  auto stream = HttpStream::post(url, std::move(body), {}, std::move(opts));
  if (!stream) return tl::unexpected(SwarmError::transport(url, stream.error()));
  HttpStream& s = **stream;
  if (s.status() >= 400 && s.status() <= 599)
    return tl::unexpected(SwarmError::transport(url, "HTTP error: " + status_error(s.status(), url)));

  sse::BlockBuffer buffer;
  std::optional<Json> output;
  std::string chunk, error, block;
  for (;;) {
    auto r = s.next(chunk, std::chrono::seconds(1), error);
    // Idle is no failure. The silence limit and the stop function are applied inside next(), which
    // then answers Failed, so this loop needs no check of its own.
    if (r == HttpStream::Read::Idle) continue;
    if (r == HttpStream::Read::End) break;
    if (r == HttpStream::Read::Failed)
      return tl::unexpected(SwarmError::transport(url, "SSE stream read error: " + error));
    // Nothing was added to the buffer, so no new block can be waiting.
    if (!buffer.append(chunk)) continue;
    while (buffer.next_block(block)) {
      for (auto& [name, data] : sse::parse(block)) {
        if (name == "done") {
          // Reading goes on to the end of the stream: a later "done" replaces this one, and an
          // "error" event or a broken read after it still fails the phase.
          output = std::move(data);
        } else if (name == "error") {
          std::string message = "Unknown error from Python agent";
          if (data.is_object()) {
            auto it = data.find("message");
            if (it != data.end() && it->is_string()) message = it->get<std::string>();
          }
          return tl::unexpected(SwarmError::agent_failed(agent_id_, std::move(message), phase));
        }
      }
    }
  }
  // A block is handed out once its closing blank line has come, so a "done" event cut off before
  // that counts as missing.
  if (!output) return tl::unexpected(SwarmError::malformed_payload("SSE stream ended without a 'done' event", phase));
  // Null is accepted beside an object; a list, string or number is refused, with its first 200
  // characters quoted.
  if (!output->is_object() && !output->is_null()) {
    std::string text = output->dump(-1, ' ', false, Json::error_handler_t::replace);
    return tl::unexpected(
        SwarmError::malformed_payload("agent returned non-Object done payload: " + first_chars(text, 200), phase));
  }
  if (auto merged = state.merge_phase_output(phase, std::move(*output)); !merged) return tl::unexpected(merged.error());
  state.updated_at = now_iso();
  return state;
}

}  // namespace crv::swarm
