/*
 * Opens the configured windows, each a GTK toplevel holding one WebKit view, and runs the GTK main
 * loop until the last is destroyed or a quit is asked for. run_app registers the app's URI scheme,
 * which serve_scheme answers from embedded assets, adds plugins, runs setup, opens the windows and
 * blocks in the loop; a requested restart replaces the process after teardown. Page messages enter
 * through on_message, which judges their origin, and are answered through the same message reply,
 * while deliver_impl pushes messages the other way by script. Window signals carry a raw
 * WindowState pointer owned by windows_, so handlers have to be disconnected before an entry is
 * erased. Where a main document may go, and who may record, depends on whether the address belongs
 * to the app's own origin.
 */
#include "webshell/gtk_app.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "gtk_compat.hpp"
#include "spawn.hpp"
#include "webshell/ipc.hpp"
#include "webshell/navigation.hpp"

namespace webshell {

namespace {

class GtkShell;

// The per-window data handed to GTK and WebKit signals as a raw pointer. It is held by unique_ptr
// in the shell's map, so its address stays fixed until on_destroy erases the entry.
struct WindowState {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned by the view
  // Until the first document commits, its load is the shell's own (the start page).
  bool first_load = true;
};

// A page download: written to a hidden temporary file in the download
// directory, moved to its final name only once complete.
struct PendingDownload {
  std::filesystem::path dir;
  // Stays empty until the temporary file exists, which is how on_download_finished knows there is
  // nothing to move or remove.
  std::filesystem::path temp;
  std::string name;
  // Set by whichever step fails first; the finish handler then deletes the temporary file instead
  // of placing it.
  bool failed = false;
};

// The callbacks are static because the toolkit calls them through C function pointers, and their
// last argument restores the context: a WindowState for signals of a window or view, the shell for
// signals of the web context or a session, a PendingDownload for signals of a download.
class GtkShell : public Shell {
 public:
  // The options are kept by reference, so they must outlive the shell; run_app holds them in its
  // own parameter.
  GtkShell(const AppContext& ctx, RunOptions& options) : Shell(ctx), options_(options) {
    set_poster(&detail::post_to_main);
    app_origin_ = options_.scheme + "://localhost";
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    // Each digit carries 4 bits, so the key has 128. Taking the remainder by 16 does not skew the
    // digits, because 16 divides the generator's range evenly.
    for (int i = 0; i < 32; ++i) page_key_.push_back(kHex[random() % 16]);
  }
  // Windows can still be open here, for example after a quit or a failed open. Their signals are
  // disconnected before gtk_widget_destroy, since on_destroy would otherwise erase from windows_
  // while this loop walks over it.
  ~GtkShell() override {
    detach_lifeline();
    for (WebKitAutomationSession* session : sessions_) {
      g_signal_handlers_disconnect_by_data(session, this);
      g_object_unref(session);
    }
    // The web context outlives the shell in run_app, so handlers carrying this pointer must not
    // stay connected to it.
    if (web_context_) g_signal_handlers_disconnect_by_data(web_context_, this);
    for (auto& [label, w] : windows_) {
      g_signal_handlers_disconnect_by_data(w->window, w.get());
      gtk_widget_destroy(w->window);
    }
  }

  // Connects the context-wide signals before creating windows, because creating a window starts
  // its load at once. Having no window is an error: the loop would otherwise run with nothing
  // whose closing could end it.
  crv::Status open(WebKitWebContext* web_context) {
    web_context_ = web_context;
    g_signal_connect(web_context, "download-started", G_CALLBACK(&on_download_started), this);
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), this);
    }
    if (options_.dialog_answers) script_dialog_answers(*options_.dialog_answers);
    for (const auto& cfg : context().config.windows)
      if (cfg.create) create_window(cfg);
    if (windows_.empty()) return crv::fail("the configuration has no window to open");
    return {};
  }

  // Blocks until gtk_main_quit. The flag tells quit_impl whether there is a loop to leave.
  void run_loop() {
    running_ = true;
    gtk_main();
    running_ = false;
  }

  bool is_app_page(const char* uri) const { return uri && is_app_url(uri, app_origin_); }

  // Gives null for a label that was never opened or is already closed. The pointer is valid until
  // that window is destroyed, so look it up again rather than keep it.
  WindowState* window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  RunOptions& options() { return options_; }

 protected:
  // Drops the message without an error when the window is gone or shows a page of another origin;
  // nothing is queued for later.
  void deliver_impl(const std::string& label, const std::string& message) override {
    WindowState* w = window(label);
    // Events and replies are the app's: a document of any other origin could
    // define the object itself and read them. The page side checks again, in
    // case a navigation commits before the script runs.
    if (!w || !is_app_page(webkit_web_view_get_uri(w->view))) return;
    // Message and origin travel as named arguments of the script function rather than being pasted
    // into its source, so quotes or line breaks in a message need no escaping.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "message", g_variant_new_string(message.c_str()));
    g_variant_builder_add(&builder, "{sv}", "origin", g_variant_new_string(app_origin_.c_str()));
    // The length of -1 marks the script as null-terminated. No callback is given, so the outcome
    // of the script is not observed here.
    webkit_web_view_call_async_javascript_function(
        w->view,
        "if (location.origin !== origin) return; const ipc = window.__CORVANE_IPC__; if (ipc) ipc.__deliver(message);",
        -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // gtk_main_quit needs a running loop, so a call outside run_loop does nothing.
  void quit_impl() override {
    if (running_) gtk_main_quit();
  }

  // Takes the same route as the close button: on_delete reports close_requested first, then the
  // window is destroyed and on_destroy cleans up.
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
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data);
  static void on_download_failed(WebKitDownload* download, GError* error, gpointer data);
  static void on_download_finished(WebKitDownload* download, gpointer data);

  // A page asked for a new window: its address goes to the desktop's handler
  // when the opener scope allows it, never into a second view.
  void open_elsewhere(const char* uri);

  void window_event(WindowEvent::Kind kind, const std::string& label) {
    if (options_.on_window_event) options_.on_window_event(*this, WindowEvent{kind, label});
  }

  RunOptions& options_;
  std::string app_origin_;
  std::string page_key_;  // known to the bridge in app pages, and to nothing else
  // Borrowed from run_app, which keeps it alive beyond the shell.
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowState>> windows_;
  std::vector<WebKitAutomationSession*> sessions_;  // one reference each
  // Lets the start URL replace the address of the first window created, while later windows load
  // their configured page.
  bool start_url_used_ = false;
  bool running_ = false;
};

// Builds the window, then the content manager with the bridge, then the view, and starts the load
// after the signals are connected so that no load or policy event is missed.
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
  // GTK reads just the geometry fields whose bit is set. With only a minimum of 400 by 300
  // configured, the mask is GDK_HINT_MIN_SIZE and the zero maximum is ignored instead of limiting
  // the window.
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
  // The pixel data must match the stated size exactly: a 32 by 32 icon needs 32 * 32 * 4 = 4096
  // bytes, in rows of 128. Anything else is skipped, as the pixbuf would read past the end or show
  // garbage.
  if (icon.width > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    // g_bytes_new copies the pixels and the pixbuf takes its own reference, so the local one can
    // be dropped right after.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    detail::GRef<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(win, pixbuf.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  w->content = content;
  std::string handler(kIpcHandlerName);
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // part after "::" limits the signal to this handler's name.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(&on_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  std::string bridge = ipc_bridge_script(page_key_);
  // Only the app's own documents get the bridge; other pages have no business with it.
  std::string app_pages = app_origin_ + "/*";
  const gchar* allow_list[] = {app_pages.c_str(), nullptr};
  // Injected at document start so that the bridge exists before the page's own scripts run, and in
  // the top frame alone, so that embedded frames are not given the key it carries.
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, cfg.javascript);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools.value_or(false));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.page_console_to_stdout);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Recording needs capture; which page may use it is the permission handler's call.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, options_.mock_capture_devices);

  // The context, content manager and automation flag can be set only at construction, hence
  // g_object_new with properties instead of setters afterwards.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "settings", settings, "is-controlled-by-automation",
                                         gboolean(options_.automation), nullptr));
  g_object_unref(settings);
  g_object_unref(content);  // the view holds it now
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(win, "delete-event", G_CALLBACK(&on_delete), w);
  g_signal_connect(win, "destroy", G_CALLBACK(&on_destroy), w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&on_focus), w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&on_focus), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&on_load_changed), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(&on_create), w);
  // Ending an automation session asks the view to close; the program then exits as from its close button.
  if (options_.automation) g_signal_connect(w->view, "close", G_CALLBACK(&on_view_close), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(&on_permission_request), w);

  // One leading slash is removed before joining, so "/index.html" and "index.html" both become the
  // origin followed by "/index.html". An empty address gives the root.
  std::string url = app_origin_ + "/" + (cfg.url.starts_with("/") ? cfg.url.substr(1) : cfg.url);
  if (!options_.start_url.empty() && !start_url_used_) {
    start_url_used_ = true;
    url = options_.start_url;
  }
  webkit_web_view_load_uri(w->view, url.c_str());
  // A window configured as not visible is still created and loads its page; it is just not shown,
  // maximized or made fullscreen here.
  if (cfg.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
    if (cfg.maximized) gtk_window_maximize(win);
    if (cfg.fullscreen) gtk_window_fullscreen(win);
  }
  // Moving the unique_ptr does not move the object it owns, so the pointer already given to the
  // signals stays valid.
  windows_.emplace(cfg.label, std::move(state));
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // The hook returns nothing that is looked at here, so it can observe a close but not veto it.
  w->shell->window_event(WindowEvent::Kind::close_requested, w->label);
  return FALSE;  // the window closes after the hook
}

// Runs for every window that goes while the shell is alive, and ends the loop after the last. The
// order matters: disconnect, erase, report, then test for emptiness.
void GtkShell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  GtkShell* shell = w->shell;
  // Copied along with the shell pointer because erasing the entry frees w, and both are needed
  // afterwards.
  std::string label = w->label;
  // The view and content manager may outlast this signal if something still holds a reference, so
  // their handlers are removed before the memory they point to is freed.
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->content, w);
  shell->windows_.erase(label);  // frees w
  // Reported after the erase, so a hook that looks up this label finds no window.
  shell->window_event(WindowEvent::Kind::destroyed, label);
  if (shell->windows_.empty()) shell->quit_impl();
}

// Serves both focus signals and tells them apart by the event's own flag. Returning FALSE lets GTK
// do its normal focus handling as well.
gboolean GtkShell::on_focus(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  bool in = event->type == GDK_FOCUS_CHANGE && reinterpret_cast<GdkEventFocus*>(event)->in;
  w->shell->window_event(in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused, w->label);
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // A new document has no listeners yet; the old document's handler ids mean nothing to it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->shell->forget_listeners_of(w->label);
    // From here on the main-frame check in on_decide_policy applies, so a start URL outside the
    // app's origin may load once but later documents from elsewhere may not.
    w->first_load = false;
  }
  // Runs after each finished load, reloads included, so the hook must expect more than one call
  // per window.
  if (event == WEBKIT_LOAD_FINISHED && w->shell->options_.on_page_loaded)
    w->shell->options_.on_page_loaded(*w->shell, w->label);
}

// Checks the address against the "opener" scope and starts the opener program if it passes. A null
// address becomes an empty string and goes through the same check.
void GtkShell::open_elsewhere(const char* uri) {
  std::string address = uri ? uri : "";
  // Stays null when there is no authority or no "opener" entry; the check is still made and
  // decides what a missing scope means.
  const GrantScope* scope = nullptr;
  if (context().authority) {
    const auto& scopes = context().authority->grants().global_scopes;
    if (auto it = scopes.find("opener"); it != scopes.end()) scope = &it->second;
  }
  if (auto ok = check_new_window_address(scope, address); !ok) {
    std::cerr << "new window refused: " << ok.error().full() << "\n";
    return;
  }
  // one line per launch, written before it, so whoever reads the log knows every address handed on so far
  std::cerr << "new window: opening " << address << "\n";
  if (auto ok = detail::spawn_detached(options_.opener_program, {address}); !ok)
    std::cerr << "new window: open " << address << ": " << ok.error().full() << "\n";
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. Navigation actions
// are left alone and judged later, at the response, when it is known whether the main document
// would change.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    w->shell->open_elsewhere(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    // Ignoring the decision keeps WebKit from going on to open the address in a new view.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // Only a response shows whether it would replace the window's document
  // (frames inside the page, such as previews, go ahead).
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  // Loading continues normally for the window's first document and for the app's own pages; what
  // follows deals with foreign main documents.
  if (w->first_load || w->shell->is_app_page(uri)) return FALSE;
  auto scheme = url_scheme(uri ? uri : "");
  bool attachment = false;
  // Responses that did not come over HTTP may have no headers. The comparison covers the 10
  // letters of "attachment" without regard to case, so a value like "Attachment; filename=a.pdf"
  // counts.
  if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response)))
    if (const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition"))
      attachment = g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
  // Content that is generated by a page, marked as an attachment or not displayable becomes a
  // download, which leaves the current document in place. For example, a foreign ZIP file is
  // downloaded, while a foreign HTML page is refused below.
  if ((scheme && (*scheme == "blob" || *scheme == "data")) || attachment ||
      !webkit_response_policy_decision_is_mime_type_supported(response)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  std::cerr << "navigation refused: " << (uri ? uri : "") << " is not a page of the app\n";
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->shell->open_elsewhere(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  // A null view tells WebKit that no window was made for the request.
  return nullptr;
}

void GtkShell::on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  gtk_window_close(GTK_WINDOW(w->window));
}

// Denies unless one narrow case applies, so kinds of request not named here are refused too. TRUE
// tells WebKit the request has been answered.
gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  bool grant = false;
  // The microphone, for the app's own page, is all recording and voice need.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A request is judged as a whole: microphone alone can be granted, but microphone together
    // with camera is refused entirely.
    grant = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media) &&
            w->shell->is_app_page(webkit_web_view_get_uri(view));
  }
  if (grant) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

// Describes the app to the session and takes a reference on it, so that the destructor can still
// disconnect the handler added here.
void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const auto& package = shell->context().package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  webkit_application_info_set_version(info, guint64(package.version.major), guint64(package.version.minor),
                                      guint64(package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  shell->sessions_.push_back(WEBKIT_AUTOMATION_SESSION(g_object_ref(session)));
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_view), shell);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // A session drives the window that is already there; it never gets a second one.
  auto* shell = static_cast<GtkShell*>(data);
  // Follows configuration order and returns the first window still open; with none left the
  // session gets null.
  for (const auto& cfg : shell->context().config.windows)
    if (WindowState* w = shell->window(cfg.label)) return w->view;
  return nullptr;
}

namespace {
// The desktop may have no download directory configured, in which case "Downloads" under the home
// directory is used. The result need not exist yet; on_download_destination creates it.
std::filesystem::path download_dir() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}
}  // namespace

// Ties the record to the download object, which deletes it when the object itself goes. The
// handlers can therefore use the pointer for as long as the download can emit signals.
void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* pending = new PendingDownload;
  g_object_set_data_full(G_OBJECT(download), "corvane-download", pending,
                         [](gpointer p) { delete static_cast<PendingDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(&on_download_destination), pending);
  g_signal_connect(download, "failed", G_CALLBACK(&on_download_failed), pending);
  g_signal_connect(download, "finished", G_CALLBACK(&on_download_finished), pending);
}

// Chooses where WebKit writes. Every path returns TRUE because the destination is settled here,
// either by setting one or by cancelling.
gboolean GtkShell::on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* pending = static_cast<PendingDownload*>(data);
  pending->dir = download_dir();
  pending->name = safe_download_name(suggested ? suggested : "");
  // Succeeds if the directory is already there; the mode applies to directories it has to create,
  // which are open to the user alone.
  if (g_mkdir_with_parents(pending->dir.c_str(), 0700) != 0) {
    std::cerr << "download " << pending->name << ": cannot create " << pending->dir.string() << ": "
              << std::strerror(errno) << "\n";
    pending->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  // A hidden file of our own, so that the final name only ever holds a complete download.
  std::string temp = (pending->dir / ".corvane-download-XXXXXX").string();
  // mkstemp fills in the X characters in place and creates the file, so the name is reserved at
  // once. The descriptor is closed because WebKit opens the file itself.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    std::cerr << "download " << pending->name << ": " << std::strerror(errno) << "\n";
    pending->failed = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  ::close(fd);
  pending->temp = temp;
  // WebKit takes a URI here, not a path; the conversion also escapes characters such as spaces.
  gchar* uri = g_filename_to_uri(temp.c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);  // only ever the temporary file made above
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// Records and logs the failure only. WebKit emits "finished" after "failed" too, and the cleanup
// is done there.
void GtkShell::on_download_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* pending = static_cast<PendingDownload*>(data);
  pending->failed = true;
  std::cerr << "download " << pending->name << " failed: " << (error ? error->message : "unknown error") << "\n";
}

void GtkShell::on_download_finished(WebKitDownload*, gpointer data) {
  auto* pending = static_cast<PendingDownload*>(data);
  // No temporary file was made, and the reason has already been logged.
  if (pending->temp.empty()) return;
  if (pending->failed) {
    ::unlink(pending->temp.c_str());
    return;
  }
  // The final path is taken from the result, not rebuilt from directory and name, so the log shows
  // what was really used.
  auto saved = place_download(pending->temp, pending->dir, pending->name);
  if (!saved) {
    ::unlink(pending->temp.c_str());
    std::cerr << "download " << pending->name << ": " << saved.error().full() << "\n";
    return;
  }
  std::cerr << "download saved: " << saved->string() << "\n";
}

// Turns a script message into a call on the shell. TRUE means the reply is taken care of, even if
// the answer comes later.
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
  // Each window holds a single view, so one label names both.
  origin.window = w->label;
  origin.webview = w->label;
  // Frames inside the app page reach the handler too; only the bridge has the key.
  origin.local = w->shell->is_app_page(webkit_web_view_get_uri(w->view)) && ipc_message_has_key(text, w->shell->page_key_);

  // The answer may come after this function has returned, so the script context and the reply are
  // each held by a reference. The callback gives both back, so it must run exactly once: without a
  // call they would leak, and a second call would use released objects.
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
  // The cast relies on run_app adding this plugin to a GtkShell. Each path replies once, because
  // the callback behind a page's call cannot be used twice.
  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    auto& gtk = static_cast<GtkShell&>(shell);
    // A call without a label is about the window it came from.
    std::string label = call.args.value("label", call.origin.window);
    // Answered before the label lookup, since it concerns no single window. Configured windows
    // that are closed or were never created are left out.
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
    // There is no GDK window until the widget is realized; the state is then 0, so fullscreen,
    // maximized and minimized all read as false.
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    int scale = gtk_widget_get_scale_factor(w->window);
    // GTK 3 offers no getters for some properties, so those answers come from the configuration,
    // with a default when the label is not in it.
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
      // Sizes are reported in physical pixels: a view of 800 by 600 at scale 2 gives 1600 by 1200.
      // The inner size is that of the web view, the outer one includes the window frame and is
      // zero while there is no GDK window.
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
      // The inner position is the corner of the content, the outer one that of the frame, both
      // scaled like the sizes. Without a GDK window both are 0, 0.
      int x = 0, y = 0;
      if (gdk && n == "inner_position") gdk_window_get_origin(gdk, &x, &y);
      if (gdk && n == "outer_position") gdk_window_get_root_origin(gdk, &x, &y);
      return reply(Json{{"x", x * scale}, {"y", y * scale}});
    }
    if (n == "internal_toggle_maximize") {
      // A window that may not be maximized is left as it is, and the page still gets a plain null
      // reply instead of an error.
      if (cfg && cfg->maximizable && gtk_window_get_resizable(win)) {
        if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(win);
        else gtk_window_maximize(win);
      }
      return reply(Json(nullptr));
    }
    reply(crv::fail("command " + call.command + " is not supported by this window shell"));
  }
};

// Borrows the asset table from the application context, which must live as long as the web context
// that uses the scheme.
struct SchemeData {
  const EmbeddedAssetTable* assets;
};

// Answers one request for the app's scheme, either with a complete in-memory body or with an error
// that makes the load fail. A missing path is treated as the root.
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
  // The body moves to the heap so that the stream can read it after this function returns, without
  // another copy. The free function deletes it when the last reference to the bytes is gone.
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
  // The kernel lists the arguments there with a zero byte after each, hence the binary read and
  // the split below.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  std::vector<std::string> args;
  // For "app", zero, "--x", zero, the ends are found at 3 and 7 and the starts are 0 and 4; start
  // then becomes 8, the full size, and the loop stops with two arguments. Empty arguments are
  // kept, and a last one without its zero byte is taken to the end.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must stay unchanged until execv has read
  // them.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Reached only when execv fails, since success replaces the running program.
  return crv::fail(std::string("restart: ") + std::strerror(errno));
}

}  // namespace

// Returns the shell's exit code once the loop ends, or an error if a step before or after the loop
// fails. The options are taken by value because parts of them are moved into the shell.
crv::Result<int> run_app(const AppContext& context, RunOptions options) {
  if (!context.assets) return crv::fail("the application context has no asset table");
  // Unlike gtk_init, this form returns false instead of ending the process, so the caller gets an
  // error to report.
  if (!gtk_init_check(nullptr, nullptr)) return crv::fail("cannot open a display");

  detail::GRef<WebKitWebContext> web_context(webkit_web_context_new());
  auto* scheme = new SchemeData{context.assets};
  // Registered before any view exists, so the first page can already be served. The web context
  // owns the scheme data and deletes it through the function given last.
  webkit_web_context_register_uri_scheme(web_context.get(), options.scheme.c_str(), &serve_scheme, scheme,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  // Treating the scheme as secure lets app pages use features that browsers reserve for secure
  // contexts, such as microphone capture.
  webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());

  int code = 0;
  bool restart = false;
  {
    // The inner scope ends the shell, and with it the remaining windows, before the pending events
    // are drained and the web context is released.
    GtkShell shell(context, options);
    shell.set_dispatcher(std::move(options.dispatcher));
    shell.add_plugin(std::make_unique<WindowPlugin>());
    for (auto& plugin : options.plugins) shell.add_plugin(std::move(plugin));
    options.plugins.clear();
    // Setup comes after the plugins are added and before any window opens, so no page can send a
    // call until it has finished.
    if (options.setup)
      if (auto ok = options.setup(shell); !ok) return crv::wrap("setup", ok.error());
    if (auto ok = shell.open(web_context.get()); !ok) return tl::unexpected(ok.error());
    shell.run_loop();
    // Both results are copied out because the shell is gone when they are used.
    code = shell.exit_code();
    restart = shell.restart_requested();
  }
  // Let the views finish tearing down before the context goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  // A successful relaunch does not return, so the exit code is used only without a restart.
  if (restart)
    if (auto ok = relaunch(); !ok) return tl::unexpected(ok.error());
  return code;
}

// Calls done once on each path: at once when the window does not exist or the shell is of another
// kind, otherwise later from the main loop when WebKit has the image.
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
  // A C callback cannot capture variables, so path and callback travel in a heap object. The
  // unique_ptr in the callback takes it over and frees it on each way out.
  auto* pending = new Pending{png_path, std::move(done)};
  webkit_web_view_get_snapshot(
      w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          // The text is copied before the error is freed, as done needs it afterwards.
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
