// The dialog service: native open and save panels and message boxes for the page.
#include <gtk/gtk.h>

#include <filesystem>

#include "gtk_app.hpp"

namespace vellmar_shell {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

bool flag(const json& options, const char* key) {
  const json* v = member(options, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string text(const json& options, const char* key) {
  const json* v = member(options, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

void add_filters(GtkFileChooser* chooser, const json& options) {
  const json* filters = member(options, "filters");
  if (filters == nullptr || !filters->is_array()) return;
  for (const auto& f : *filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text(f, "name").c_str());
    if (const json* exts = member(f, "extensions"); exts != nullptr && exts->is_array()) {
      for (const auto& e : *exts) {
        if (!e.is_string()) continue;
        const std::string ext = e.get<std::string>();
        if (ext == "*") {
          gtk_file_filter_add_pattern(filter, "*");
          continue;
        }
        // Case-insensitive "*.ext": every letter as a [xX] class.
        std::string pattern = "*.";
        for (unsigned char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(g_ascii_tolower(c));
            pattern += static_cast<char>(g_ascii_toupper(c));
            pattern += ']';
          } else {
            pattern += static_cast<char>(c);
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    if (p.has_parent_path() && p.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (p.is_absolute()) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// An open or save panel waiting for its answer; it holds the panel's only reference.
struct Pending {
  detail::GObjectPtr<GtkFileChooserNative> dialog;
  Responder responder;
  bool multiple = false;
};

struct FreeFileNames {
  void operator()(GSList* names) const { g_slist_free_full(names, g_free); }
};

void chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder.resolve(nullptr);
    return;
  }
  const std::unique_ptr<GSList, FreeFileNames> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
  json paths = json::array();
  for (GSList* f = files.get(); f != nullptr; f = f->next) {
    paths.push_back(static_cast<const char*>(f->data));
  }
  if (pending->multiple) {
    pending->responder.resolve(paths);
  } else {
    pending->responder.resolve(paths.empty() ? json(nullptr) : paths.front());
  }
}

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(AppHandle& handle, Invoke& call) override {
    auto* app = dynamic_cast<detail::GtkApp*>(&handle);
    if (app == nullptr) return false;
    const json* args = std::get_if<json>(&call.payload);
    static const json kEmpty = json::object();
    if (args == nullptr) args = &kEmpty;
    const std::string_view command = std::string_view(call.command).substr(std::string_view("plugin:dialog|").size());
    if (command == "open" || command == "save") {
      const json* found = member(*args, "options");
      const json& options = found != nullptr ? *found : kEmpty;
      const bool save = command == "save";
      const bool directory = !save && flag(options, "directory");
      const bool multiple = !save && flag(options, "multiple");
      std::string title = text(options, "title");
      GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
      if (title.empty()) title = save ? "Save File" : directory ? "Open Folder" : "Open File";
      auto pending = std::make_unique<Pending>(Pending{
          detail::GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
              title.c_str(), app->window(), action, save ? "_Save" : "_Open", "_Cancel")),
          call.responder, multiple});
      GtkFileChooserNative* dialog = pending->dialog.get();
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
      if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, options);
      apply_default_path(chooser, text(options, "defaultPath"), save);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      // The response takes the panel and its responder over.
      g_signal_connect(dialog, "response", G_CALLBACK(chooser_response), pending.release());
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
      return true;
    }
    if (command == "message") {
      const std::string kind = text(*args, "kind");
      const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                  : kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
      GtkWidget* dialog = gtk_message_dialog_new(app->window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                                 text(*args, "message").c_str());
      const std::string title = text(*args, "title");
      gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? app->context().product_name.c_str() : title.c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         const std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
                         responder->resolve(nullptr);
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       std::make_unique<Responder>(call.responder).release());
      gtk_widget_show(dialog);
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace vellmar_shell
