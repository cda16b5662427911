#include "webshell/gtk_app.hpp"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "gtk_compat.hpp"
#include "webshell/ipc.hpp"

namespace webshell {

namespace {

class GtkShell;

struct WindowState {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the view
};

class GtkShell : public Shell {
 public:
  GtkShell(const AppContext& ctx, RunOptions& options) : Shell(ctx), options_(options) {
    set_poster(&detail::post_to_main);
    app_origin_ = options_.scheme + "://localhost";
  }
  ~GtkShell() override {
    detach_lifeline();
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_widget_destroy(w->window);
    }
  }

  crv::Status open(WebKitWebContext* web_context) {
    web_context_ = web_context;
    for (const auto& cfg : context().config.windows)
      if (cfg.create) create_window(cfg);
    if (windows_.empty()) return crv::fail("the configuration has no window to open");
    return {};
  }

  void run_loop() {
    running_ = true;
    gtk_main();
    running_ = false;
  }

  bool is_app_page(const char* uri) const {
    if (!uri) return false;
    std::string_view u(uri);
    return u == app_origin_ || u.starts_with(app_origin_ + "/");
  }

  WindowState* window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  RunOptions& options() { return options_; }

 protected:
  void deliver_impl(const std::string& label, const std::string& message) override {
    WindowState* w = window(label);
    if (!w) return;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(
        w->view, "const ipc = window.__CORVANE_IPC__; if (ipc) ipc.__deliver(message);", -1,
        g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void quit_impl() override {
    if (running_) gtk_main_quit();
  }

  void close_window_impl(const std::string& label) override {
    if (WindowState* w = window(label)) gtk_window_close(GTK_WINDOW(w->window));
  }

 private:
  void create_window(const WindowConfig& cfg);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEvent* event, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  void window_event(WindowEvent::Kind kind, const std::string& label) {
    if (options_.on_window_event) options_.on_window_event(*this, WindowEvent{kind, label});
  }

  RunOptions& options_;
  std::string app_origin_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowState>> windows_;
  bool running_ = false;
};

void GtkShell::create_window(const WindowConfig& cfg) {
  auto state = std::make_unique<WindowState>();
  WindowState* w = state.get();
  w->shell = this;
  w->label = cfg.label;

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(win);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.inner_size.width, cfg.inner_size.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (cfg.min_size) {
    geometry.min_width = cfg.min_size->width;
    geometry.min_height = cfg.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_size) {
    geometry.max_width = cfg.max_size->width;
    geometry.max_height = cfg.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_deletable(win, cfg.closable);
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_keep_below(win, cfg.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  gtk_window_set_accept_focus(win, cfg.focusable);
  gtk_window_set_focus_on_map(win, cfg.focus);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(win);

  const WindowIcon& icon = context().icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    detail::GRef<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(win, pixbuf.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->content = content;
  std::string handler(kIpcHandlerName);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(&on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  std::string bridge(ipc_bridge_script());
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, cfg.javascript);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.page_console_to_stdout);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);  // the view holds it now
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(win, "delete-event", G_CALLBACK(&on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(&on_destroy), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&on_focus), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&on_focus), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&on_load_changed), w);

  std::string url = app_origin_ + "/" + (cfg.url.starts_with("/") ? cfg.url.substr(1) : cfg.url);
  webkit_web_view_load_uri(w->view, url.c_str());
  if (cfg.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
    if (cfg.maximized) gtk_window_maximize(win);
    if (cfg.fullscreen) gtk_window_fullscreen(win);
  }
  windows_.emplace(cfg.label, std::move(state));
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->shell->window_event(WindowEvent::Kind::close_requested, w->label);
  return FALSE;  // the window closes after the hook
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  GtkShell* shell = w->shell;
  std::string label = w->label;
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  shell->windows_.erase(label);  // frees w
  shell->window_event(WindowEvent::Kind::destroyed, label);
  if (shell->windows_.empty()) shell->quit_impl();
}

gboolean GtkShell::on_focus(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  bool in = event->type == GDK_FOCUS_CHANGE && reinterpret_cast<GdkEventFocus*>(event)->in;
  w->shell->window_event(in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused, w->label);
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // A new document has no listeners yet; the old document's handler ids mean nothing to it.
  if (event == WEBKIT_LOAD_COMMITTED) w->shell->forget_listeners_of(w->label);
  if (event == WEBKIT_LOAD_FINISHED && w->shell->options_.on_page_loaded)
    w->shell->options_.on_page_loaded(*w->shell, w->label);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid IPC message: not a string");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  g_free(raw);

  CallOrigin origin;
  origin.window = w->label;
  origin.webview = w->label;
  origin.local = w->shell->is_app_page(webkit_web_view_get_uri(w->view));

  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  w->shell->handle_message(origin, text, [js, reply](std::string answer) {
    JSCValue* v = jsc_value_new_string(js, answer.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
  return TRUE;
}

// The window queries the page may make (and the title bar's maximize toggle).
// Everything that would change a window is refused by the grants before it gets here.
class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return "window"; }
  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    auto& gtk = static_cast<GtkShell&>(shell);
    std::string label = call.args.value("label", call.origin.window);
    if (call.name == "get_all_windows") {
      Json labels = Json::array();
      for (const auto& w : shell.context().config.windows)
        if (gtk.window(w.label)) labels.push_back(w.label);
      return reply(labels);
    }
    WindowState* w = gtk.window(label);
    if (!w) return reply(crv::fail("window not found: " + label));
    GtkWindow* win = GTK_WINDOW(w->window);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int scale = gtk_widget_get_scale_factor(w->window);
    const WindowConfig* cfg = shell.context().window(label);
    const std::string& n = call.name;
    if (n == "title") return reply(Json(gtk_window_get_title(win) ? gtk_window_get_title(win) : ""));
    if (n == "is_fullscreen") return reply(Json(bool(state & GDK_WINDOW_STATE_FULLSCREEN)));
    if (n == "is_maximized") return reply(Json(bool(state & GDK_WINDOW_STATE_MAXIMIZED)));
    if (n == "is_minimized") return reply(Json(bool(state & GDK_WINDOW_STATE_ICONIFIED)));
    if (n == "is_focused") return reply(Json(bool(gtk_window_is_active(win))));
    if (n == "is_decorated") return reply(Json(bool(gtk_window_get_decorated(win))));
    if (n == "is_resizable") return reply(Json(bool(gtk_window_get_resizable(win))));
    if (n == "is_closable") return reply(Json(bool(gtk_window_get_deletable(win))));
    if (n == "is_maximizable") return reply(Json(cfg ? cfg->maximizable : true));
    if (n == "is_minimizable") return reply(Json(cfg ? cfg->minimizable : true));
    if (n == "is_always_on_top") return reply(Json(cfg ? cfg->always_on_top : false));
    if (n == "is_visible") return reply(Json(bool(gtk_widget_get_visible(w->window))));
    if (n == "is_enabled") return reply(Json(bool(gtk_widget_get_sensitive(w->window))));
    if (n == "scale_factor") return reply(Json(double(scale)));
    if (n == "theme") return reply(Json(nullptr));
    if (n == "inner_size" || n == "outer_size") {
      int width = 0, height = 0;
      if (n == "inner_size") {
        width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
        height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view));
      } else if (gdk) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        width = frame.width;
        height = frame.height;
      }
      return reply(Json{{"width", width * scale}, {"height", height * scale}});
    }
    if (n == "inner_position" || n == "outer_position") {
      int x = 0, y = 0;
      if (gdk && n == "inner_position") gdk_window_get_origin(gdk, &x, &y);
      if (gdk && n == "outer_position") gdk_window_get_root_origin(gdk, &x, &y);
      return reply(Json{{"x", x * scale}, {"y", y * scale}});
    }
    if (n == "internal_toggle_maximize") {
      if (cfg && cfg->maximizable && gtk_window_get_resizable(win)) {
        if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
      }
      return reply(Json(nullptr));
    }
    reply(crv::fail("command " + call.command + " is not supported by this window shell"));
  }
};

struct SchemeData {
  const EmbeddedAssetTable* assets;
};

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<SchemeData*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(*scheme->assets, path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().full().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(asset->body));
  gint64 size = gint64(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  detail::GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  detail::GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  // fetch() reads the type from the headers (WebAssembly streaming insists on it).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Starts the program anew with the same arguments.
crv::Status relaunch() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return crv::fail(std::string("restart: ") + std::strerror(errno));
}

}  // namespace

crv::Result<int> run_app(const AppContext& context, RunOptions options) {
  if (!context.assets) return crv::fail("the application context has no asset table");
  if (!gtk_init_check(nullptr, nullptr)) return crv::fail("cannot open a display");

  detail::GRef<WebKitWebContext> web_context(webkit_web_context_new());
  auto* scheme = new SchemeData{context.assets};
  webkit_web_context_register_uri_scheme(web_context.get(), options.scheme.c_str(), &serve_scheme, scheme,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());

  int code = 0;
  bool restart = false;
  {
    GtkShell shell(context, options);
    shell.set_dispatcher(std::move(options.dispatcher));
    shell.add_plugin(std::make_unique<WindowPlugin>());
    for (auto& plugin : options.plugins) shell.add_plugin(std::move(plugin));
    options.plugins.clear();
    if (options.setup)
      if (auto ok = options.setup(shell); !ok) return crv::wrap("setup", ok.error());
    if (auto ok = shell.open(web_context.get()); !ok) return tl::unexpected(ok.error());
    shell.run_loop();
    code = shell.exit_code();
    restart = shell.restart_requested();
  }
  // Let the views finish tearing down before the context goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (restart)
    if (auto ok = relaunch(); !ok) return tl::unexpected(ok.error());
  return code;
}

void snapshot_window(Shell& shell, const std::string& label, const std::string& png_path,
                     std::function<void(crv::Status)> done) {
  auto* gtk = dynamic_cast<GtkShell*>(&shell);
  WindowState* w = gtk ? gtk->window(label) : nullptr;
  if (!w) {
    done(crv::fail("no window " + label));
    return;
  }
  struct Pending {
    std::string path;
    std::function<void(crv::Status)> done;
  };
  auto* pending = new Pending{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string why = error ? error->message : "snapshot failed";
          if (error) g_error_free(error);
          p->done(crv::fail(why));
          return;
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, p->path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) p->done(crv::fail(std::string("write png: ") + cairo_status_to_string(st)));
        else p->done({});
      },
      pending);
}

}  // namespace webshell
