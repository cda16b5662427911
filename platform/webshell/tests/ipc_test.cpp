/*
 * Checks the messages between page and program in both directions. Requests arrive as JSON text
 * and are parsed into a command and its arguments; replies, events and channel messages leave as
 * JSON text. The bridge script placed in the page carries a key, and ipc_message_has_key accepts a
 * message when it holds that same key.
 */
#include "webshell/ipc.hpp"

#include <gtest/gtest.h>

namespace webshell {
namespace {

TEST(IpcMessage, ParseTable) {
  // Missing and null arguments both become an empty object, so a command can look up fields
  // without checking first; a list or a string is an error. The argument error names the command,
  // so the name has to be read before the arguments are judged.
  struct Case {
    const char* text;
    const char* cmd;    // nullptr: an error is expected
    const char* args;   // expected args as JSON, or the error text
  } cases[] = {
      {R"({"cmd":"get_backend_api_base"})", "get_backend_api_base", "{}"},
      {R"({"cmd":"get_backend_api_base","args":null})", "get_backend_api_base", "{}"},
      {R"({"cmd":"dispatch_task","args":{"params":{"a":[1,2]}}})", "dispatch_task", R"({"params":{"a":[1,2]}})"},
      {R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":"\u2028"}})", "plugin:event|emit",
       R"({"event":"x","payload":"\u2028"})"},
      {"not json", nullptr, "invalid IPC message: not JSON"},
      {"[1,2]", nullptr, "invalid IPC message: not an object"},
      {R"({"args":{}})", nullptr, "invalid IPC message: missing command name"},
      {R"({"cmd":""})", nullptr, "invalid IPC message: missing command name"},
      {R"({"cmd":42})", nullptr, "invalid IPC message: missing command name"},
      {R"({"cmd":"x","args":[1]})", nullptr, "invalid IPC message: arguments of x must be an object"},
      {R"({"cmd":"x","args":"s"})", nullptr, "invalid IPC message: arguments of x must be an object"},
  };
  for (const auto& c : cases) {
    auto r = parse_ipc_message(c.text);
    if (c.cmd) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().full();
      EXPECT_EQ(r->cmd, c.cmd);
      EXPECT_EQ(r->args, Json::parse(c.args)) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full(), c.args);
    }
  }
}

TEST(IpcMessage, RepliesAreJsonDataWithAsciiOnly) {
  Json value = {{"text", "h\u00e9llo </script> \u2028"}, {"n", 1}};
  std::string ok = ipc_reply_ok(value);
  // The loop variable is unsigned because a signed char above 0x7F would be negative and pass this
  // comparison unnoticed.
  for (unsigned char c : ok) EXPECT_LT(c, 0x80);
  EXPECT_EQ(Json::parse(ok), (Json{{"ok", true}, {"value", value}}));
  EXPECT_EQ(Json::parse(ipc_reply_error("Command x not allowed by ACL")),
            (Json{{"ok", false}, {"error", "Command x not allowed by ACL"}}));
  // Invalid UTF-8 from a command must not break the reply.
  EXPECT_NO_THROW(Json::parse(ipc_reply_ok(Json("\xff\xfe"))));
}

TEST(IpcMessage, EventAndChannelMessages) {
  // 7 is the page's handler and 3 the event's id. The payload stays nested JSON and is not turned
  // into a string.
  Json ev = Json::parse(ipc_event_message(7, "task:completed", 3, Json{{"task_id", "t1"}}));
  EXPECT_EQ(ev, (Json{{"kind", "event"}, {"handler", 7}, {"event", "task:completed"}, {"id", 3},
                      {"payload", {{"task_id", "t1"}}}}));
  Json ch = Json::parse(ipc_channel_message(9, Json{{"event", "Progress"}}));
  EXPECT_EQ(ch["kind"], "channel");
  EXPECT_EQ(ch["handler"], 9);
}

TEST(IpcMessage, BridgeScriptDefinesTheOneGlobal) {
  std::string js = ipc_bridge_script("0123abcd");
  EXPECT_NE(js.find("key: \"0123abcd\""), std::string::npos);
  // No placeholder may be left once the key has been filled in.
  EXPECT_EQ(js.find("PAGE_KEY"), std::string::npos);
  EXPECT_NE(js.find("'__CORVANE_IPC__'"), std::string_view::npos);
  // Built from kIpcHandlerName, so the script and the native side cannot drift apart on the name.
  EXPECT_NE(js.find(std::string("messageHandlers.") + std::string(kIpcHandlerName)), std::string_view::npos);
  EXPECT_NE(js.find("Object.freeze"), std::string_view::npos);
}

TEST(IpcMessage, OnlyMessagesWithThePageKeyCountAsTheBridge) {
  EXPECT_TRUE(ipc_message_has_key(R"({"cmd":"x","args":{},"key":"k1"})", "k1"));
  // In order: no key, another key, a number instead of text, text that is not JSON, and a list
  // that merely contains the key.
  for (const char* text : {R"({"cmd":"x","args":{}})", R"({"cmd":"x","key":"k2"})", R"({"cmd":"x","key":1})",
                           "not json", R"(["k1"])"})
    EXPECT_FALSE(ipc_message_has_key(text, "k1")) << text;
  // An empty page key matches nothing, not even a message with an equally empty key.
  EXPECT_FALSE(ipc_message_has_key(R"({"cmd":"x","key":""})", ""));
}

}  // namespace
}  // namespace webshell
