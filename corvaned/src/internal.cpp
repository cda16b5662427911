/*
 * Accepts an event posted over HTTP and sends it to the daemon's event subscribers. publish_event
 * first has the body checked and parsed, then requires both a loopback peer and a matching service
 * token, may start the WAL update hook, and last broadcasts the event. Because parsing comes
 * first, a malformed request gets its 4xx answer for the body whoever sent it.
 */
#include "corvaned/internal.hpp"

#include "corvaned/logging.hpp"
#include "corvaned/proxy.hpp"
#include "corvaned/router.hpp"
#include "corvaned/state.hpp"

namespace corvaned::internal {

bool is_loopback_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && v6.to_bytes()[12] == 127;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differences are collected over the full length, with no early exit, so the time taken doesn't
  // show where the first mismatch lies.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

bool token_matches(const http::Headers& headers, const std::string& expected) {
  const auto* value = headers.first(proxy::kServiceTokenHeader);
  if (!value) return false;
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
  }
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // A blank token never matches, even if the expected one were empty.
  if (v.empty()) return false;
  return constant_time_equals(v, expected);
}

bool is_json_content_type(const http::Headers& headers) {
  const auto* value = headers.first("content-type");
  if (!value) return false;
  // Lowercased and cut at the parameters, "Application/Problem+JSON; charset=utf-8" becomes
  // "application/problem+json" and is accepted by its suffix.
  auto mime = http::to_lower(*value);
  auto semicolon = mime.find(';');
  if (semicolon != std::string::npos) mime.resize(semicolon);
  while (!mime.empty() && (mime.back() == ' ' || mime.back() == '\t')) mime.pop_back();
  auto slash = mime.find('/');
  if (slash == std::string::npos) return false;
  auto type = std::string_view(mime).substr(0, slash);
  auto subtype = std::string_view(mime).substr(slash + 1);
  if (type != "application" || subtype.empty()) return false;
  if (subtype == "json") return true;
  // More than five characters, so a bare "+json" is refused.
  return subtype.size() > 5 && subtype.substr(subtype.size() - 5) == "+json";
}

std::variant<Event, http::Response> extract_event(const http::Request& request) {
  if (!is_json_content_type(request.headers)) {
    return http::Response::text(415, "Expected request with `Content-Type: application/json`");
  }
  // Checked before parsing, so a body over the limit is reported as 413 and not as a syntax error.
  if (request.body_too_large) {
    return http::Response::text(413, "Failed to buffer the request body: length limit exceeded");
  }
  auto parsed = events::parse(request.body);
  if (auto* error = std::get_if<events::ParseError>(&parsed)) {
    if (error->kind == events::ParseFailure::Syntax) {
      return http::Response::text(400, "Failed to parse the request body as JSON: " + error->text);
    }
    return http::Response::text(422, "Failed to deserialize the JSON body into the target type: " + error->text);
  }
  return std::get<Event>(std::move(parsed));
}

http::Response publish_event(const http::Request& request, const AppState& state) {
  auto extracted = extract_event(request);
  if (auto* refusal = std::get_if<http::Response>(&extracted)) return std::move(*refusal);
  auto& event = std::get<Event>(extracted);

  // Either failure gets the same 401, so the answer doesn't tell which check refused; the peer
  // goes to the log.
  if (!is_loopback_peer(request.peer_ip) || !token_matches(request.headers, state.service_token())) {
    logging::warn("corvaned::internal", "rejected unauthenticated /_internal/events",
                  {{"remote", request.peer_text()}});
    return http::Response::json(401, nlohmann::ordered_json{{"ok", false}});
  }
  // A missing or non-string storeId only skips the hook; the event is still sent.
  if (event.topic == "graph:wal-updated" && event.data.is_object()) {
    auto store = event.data.find("storeId");
    if (store != event.data.end() && store->is_string()) start_wal_update_hook(state, store->get<std::string>());
  }
  auto delivered = state.events().send(event);
  return http::Response::json(200, nlohmann::ordered_json{{"ok", true}, {"delivered", delivered}});
}

}  // namespace corvaned::internal
