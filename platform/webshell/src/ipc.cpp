/*
 * Converts between JSON text and the values the shell works with: a page's request is parsed into
 * a command and its arguments, and replies, events and channel messages are written back as text.
 * The bridge script is the page's half of the same protocol. Its invoke sends the fields that the
 * parser and the key check read, and its deliver routes messages by the kind and handler fields
 * set here. A callback number made in the page goes out as handler and comes back the same way,
 * which is how an event finds its function.
 */
#include "webshell/ipc.hpp"

namespace webshell {

crv::Result<IpcRequest> parse_ipc_message(std::string_view text) {
  Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad JSON yields a discarded value, so this test must come before the
  // value is used.
  if (msg.is_discarded()) return crv::fail("invalid IPC message: not JSON");
  if (!msg.is_object()) return crv::fail("invalid IPC message: not an object");
  auto cmd = msg.find("cmd");
  // get_ref needs a string, so the type test has to stand before the emptiness test.
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return crv::fail("invalid IPC message: missing command name");
  IpcRequest req;
  req.cmd = cmd->get<std::string>();
  auto args = msg.find("args");
  // Absent and null arguments both become an empty object, so a command can call find or value on
  // args without testing its type.
  if (args == msg.end() || args->is_null()) {
    req.args = Json::object();
  } else if (args->is_object()) {
    req.args = std::move(*args);
  } else {
    return crv::fail("invalid IPC message: arguments of " + req.cmd + " must be an object");
  }
  return req;
}

namespace {
// Non-ASCII characters are written as escapes and invalid UTF-8 is replaced instead of throwing,
// so odd bytes in a payload cannot make the serialising fail.
std::string dump(const Json& j) { return j.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace); }
}  // namespace

std::string ipc_reply_ok(const Json& value) { return dump(Json{{"ok", true}, {"value", value}}); }

std::string ipc_reply_error(std::string_view error) {
  return dump(Json{{"ok", false}, {"error", std::string(error)}});
}

std::string ipc_event_message(uint64_t handler, std::string_view event, uint64_t event_id, const Json& payload) {
  return dump(Json{{"kind", "event"},
                   {"handler", handler},
                   {"event", std::string(event)},
                   {"id", event_id},
                   {"payload", payload}});
}

std::string ipc_channel_message(uint64_t handler, const Json& message) {
  return dump(Json{{"kind", "channel"}, {"handler", handler}, {"message", message}});
}

// Text that does not parse gives a discarded value, which is not an object, so one test covers
// both cases. An empty page_key matches nothing, not even a message whose key is empty.
bool ipc_message_has_key(std::string_view text, std::string_view page_key) {
  if (page_key.empty()) return false;
  Json msg = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return false;
  auto key = msg.find("key");
  return key != msg.end() && key->is_string() && key->get_ref<const std::string&>() == page_key;
}

// In the page, listen stores its callback before it sends the request, so an event that arrives
// ahead of the reply still finds it; a refused request removes it again. Events reach only
// callbacks registered for that event name, and channel messages only callbacks without one.
std::string ipc_bridge_script(std::string_view page_key) {
  std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANE_IPC__')) return;
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvaneIpc;
  if (!handler) return;
  var callbacks = new Map();
  var nextCallback = 1;
  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key: PAGE_KEY });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then(function (raw) {
      var reply = JSON.parse(raw);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  function listen(event, fn) {
    var cb = transformCallback(fn);
    callbacks.get(cb).event = String(event);
    return invoke('plugin:event|listen', { event: event, target: { kind: 'Any' }, handler: cb }).then(
      function (eventId) {
        return function () {
          callbacks.delete(cb);
          return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
        };
      },
      function (err) {
        callbacks.delete(cb);
        throw err;
      });
  }
  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
  }
  function deliver(raw) {
    var m;
    try { m = JSON.parse(raw); } catch (e) { return; }
    var entry = callbacks.get(m.handler);
    if (!entry) return;
    if (m.kind === 'event' && entry.event !== m.event) return;
    if (m.kind !== 'event' && entry.event !== undefined) return;
    if (entry.once) callbacks.delete(m.handler);
    try {
      if (m.kind === 'event') entry.fn({ event: m.event, id: m.id, payload: m.payload });
      else entry.fn(m.message);
    } catch (e) {
      console.error(e);
    }
  }
  Object.defineProperty(window, '__CORVANE_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, transformCallback: transformCallback,
                           __deliver: deliver }),
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
  const std::string placeholder = "PAGE_KEY";
  // Only the first occurrence is replaced, the one inside invoke, so the placeholder must not
  // appear earlier in the script. Dumping the key as JSON adds the quotes and escapes that make it
  // a string literal.
  script.replace(script.find(placeholder), placeholder.size(), Json(std::string(page_key)).dump());
  return script;
}

}  // namespace webshell
