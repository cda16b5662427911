// Native dialogs. A file or folder the user picks joins the file-system scope
// for the rest of the run.
#include "gtk_compat.hpp"
#include "webshell/plugins.hpp"

namespace webshell {

namespace {

// A missing key and a value of another type both read as an empty string, which the callers treat
// as not given.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A null parent means the dialogs are not attached to any window.
GtkWindow* parent_of(Shell&) { return nullptr; }

// Malformed entries are skipped without an error. An extension is given without its dot, so "png"
// becomes the pattern "*.png".
void add_filters(GtkFileChooser* chooser, const Json& options) {
  auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    // A new filter carries a floating reference, which the chooser takes over here, so it is not
    // released in this function.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Both commands run their dialog in a nested main loop and reply once it has closed, so invoke has
// to be called on the GTK thread and returns only after the user has answered.
class DialogPlugin : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  void invoke(Shell& shell, const Invocation& call, Reply reply) override {
    // The settings may come nested under "options" or directly as the arguments.
    const Json options = call.args.value("options", call.args);
    if (call.name == "message") return message(shell, options, reply);
    if (call.name == "open" || call.name == "save") return choose(shell, call.name == "save", options, reply);
    reply(crv::fail("command " + call.command + " not found"));
  }

 private:
  static void message(Shell& shell, const Json& o, const Reply& reply) {
    std::string kind = text_arg(o, "kind");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    // The text goes through "%s" so that percent signs in it are shown and not read as format
    // directives.
    GtkWidget* dialog = gtk_message_dialog_new(parent_of(shell), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               text_arg(o, "message").c_str());
    std::string title = text_arg(o, "title");
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    std::string ok = text_arg(o, "okButtonLabel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // There is a single button, so closing the window in another way gives a different response
    // and is answered with "Cancel".
    reply(Json(response == GTK_RESPONSE_OK ? "Ok" : "Cancel"));
  }

  // Answers null on cancel, a list of paths if multiple is set, and otherwise a single path.
  // Saving ignores both directory and multiple.
  static void choose(Shell& shell, bool save, const Json& o, const Reply& reply) {
    bool directory = !save && o.value("directory", false);
    bool multiple = !save && o.value("multiple", false);
    // A scripted answer stands in for the native dialog but extends the scope and shapes the reply
    // as a real choice would. The word "cancel" is a dismissal, not a path.
    if (auto scripted = shell.next_scripted_dialog_answer()) {
      if (*scripted == "cancel") return reply(Json(nullptr));
      if (directory) shell.fs_scope().allow_directory(*scripted);
      else shell.fs_scope().allow_file(*scripted);
      return reply(multiple ? Json::array({*scripted}) : Json(*scripted));
    }
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_arg(o, "title");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent_of(shell), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, o);
    std::string default_path = text_arg(o, "defaultPath");
    if (!default_path.empty()) {
      // A bare name such as "report.txt" only fills the name field; "/tmp/report.txt" is split
      // into the folder "/tmp" and the name "report.txt".
      if (save && default_path.find('/') == std::string::npos) {
        gtk_file_chooser_set_current_name(chooser, default_path.c_str());
      } else if (save) {
        // GLib returns newly allocated strings for both parts, hence the two g_free calls below.
        gchar* dir = g_path_get_dirname(default_path.c_str());
        gchar* base = g_path_get_basename(default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        // When opening, the whole default path is taken as the folder to start in.
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      }
    }
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    Json picked = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      std::vector<std::string> paths;
      // The caller owns both the list and its strings, so each path is copied and freed, and then
      // the list itself.
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* f = files; f; f = f->next) {
        paths.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      // The scope is extended before the reply goes out, so the page can use the path as soon as
      // it learns it.
      for (const auto& p : paths) {
        if (directory) shell.fs_scope().allow_directory(p);
        else shell.fs_scope().allow_file(p);
      }
      if (multiple) picked = paths;
      else if (!paths.empty()) picked = paths.front();
    }
    // The native chooser is a plain GObject, not a widget, so the reference from its creation is
    // dropped with unref and not with gtk_widget_destroy.
    g_object_unref(native);
    reply(picked);
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace webshell
