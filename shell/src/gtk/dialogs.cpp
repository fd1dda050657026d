// The dialog service: native open and save panels and message boxes for the page.
#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "gtk_app.hpp"
#include "vellmar_platform/environment.hpp"
#include "vellmar_shell/shell_protocol.hpp"

namespace vellmar_shell {

namespace {

using nlohmann::json;
using Filters = protocol::Loose<protocol::List<protocol::DialogFilter>>;

// Builds one GtkFileFilter per entry. The entry "*" matches every name, including names without a
// dot. Any other extension becomes a case-insensitive glob: "Png" becomes "*.[pP][nN][gG]", and
// "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]".
void add_filters(GtkFileChooser* chooser, const Filters& filters) {
  for (const auto& [name, extensions] : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& ext : extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-insensitive "*.ext": every letter as a [xX] class.
      std::string pattern = "*.";
      // Bytes that are not ASCII letters, such as digits, dots or bytes above 0x7F, are copied
      // unchanged.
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
    // The chooser sinks the filter's floating reference, so the filter is not unreffed here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The home folder, when it is an absolute path.
std::optional<std::filesystem::path> absolute_home() {
  const auto home = vellmar_platform::home_folder();
  // A relative home is dropped so that it is never resolved against the working folder the panel
  // would otherwise use.
  if (!home || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
  return std::filesystem::path(*home);
}

// A path without a folder (a bare name, or none for a save panel) is taken in the home folder,
// as for a program started from the desktop: GTK would start the panel in the process's working
// folder, and a file saved there lands wherever the program was started from.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  const auto home = absolute_home();
  // An empty path changes only a save panel; an open panel keeps GTK's own starting folder.
  if (path.empty()) {
    if (save && home) gtk_file_chooser_set_current_folder(chooser, home->c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::path p(path);
  // With no usable home, a relative path stays relative. A save panel then gets only the file
  // name, and an open panel gets nothing.
  if (p.is_relative() && home) p = *home / p;
  // The error_code overload makes a missing or unreadable path count as "not a folder" instead of
  // throwing.
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (save) {
    if (p.has_parent_path() && p.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (p.is_absolute()) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

// An open or save panel waiting for its answer; it holds the panel's only reference.
struct Pending {
  // The native chooser is a GObject rather than a widget, so this reference is the only thing
  // keeping it alive.
  detail::GObjectPtr<GtkFileChooserNative> dialog;
  Responder responder;
  // When true, the answer is an array of paths; otherwise it is a single path or null.
  bool multiple = false;
};

struct FreeFileNames {
  void operator()(GSList* names) const { g_slist_free_full(names, g_free); }
};

void chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Taking ownership here frees the Pending, with its panel reference and responder copy, when the
  // handler returns, on every path out.
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  // Cancel, closing the panel or any other non-accept response answers null rather than rejecting,
  // so the page reads null as "nothing chosen".
  if (response != GTK_RESPONSE_ACCEPT) {
    pending->responder.resolve(nullptr);
    return;
  }
  // Both the list and each file name are newly allocated, so they are freed together through
  // FreeFileNames.
  const std::unique_ptr<GSList, FreeFileNames> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
  json paths = json::array();
  for (GSList* f = files.get(); f != nullptr; f = f->next) {
    paths.push_back(static_cast<const char*>(f->data));
  }
  if (pending->multiple) {
    pending->responder.resolve(paths);
  } else {
    // For a single selection, an accepted panel that returned no file still answers null.
    pending->responder.resolve(paths.empty() ? json(nullptr) : paths.front());
  }
}

class DialogService final : public Service {
 public:
  std::string_view name() const override { return "dialog"; }

  bool handle(AppHandle& handle, Invoke& call) override {
    // Returns false for any other kind of handle, which leaves the call to the next service or to
    // the not-found rejection.
    auto* app = dynamic_cast<detail::GtkApp*>(&handle);
    if (app == nullptr) return false;
    if (call.command == protocol::DialogOpen::name) {
      const auto [options] = protocol::read_loose<protocol::DialogOpen::Arguments>(call.payload);
      const auto& [multiple, directory, filters, default_path, title] = options;
      const GtkFileChooserAction action = directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      show_chooser(*app, call.responder, action, multiple, filters, default_path,
                   !title.empty() ? title : directory ? "Open Folder" : "Open File");
      return true;
    }
    if (call.command == protocol::DialogSave::name) {
      const auto [options] = protocol::read_loose<protocol::DialogSave::Arguments>(call.payload);
      const auto& [default_path, filters, title] = options;
      show_chooser(*app, call.responder, GTK_FILE_CHOOSER_ACTION_SAVE, false, filters, default_path,
                   !title.empty() ? title : "Save File");
      return true;
    }
    if (call.command == protocol::DialogMessage::name) {
      const auto [message, title, kind] = protocol::read_loose<protocol::DialogMessage::Arguments>(call.payload);
      // Any other kind, including an empty one, gives an information box.
      const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                  : kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
      GtkWidget* dialog =
          gtk_message_dialog_new(app->window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? app->context().product_name.c_str() : title.c_str());
      // Every response, whether OK or a closed window, resolves null once, frees the heap
      // responder and destroys the box.
      g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                         const std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
                         responder->resolve(nullptr);
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       std::make_unique<Responder>(call.responder).release());
      // The box is shown without blocking: the command is claimed now and answered later from the
      // response handler.
      gtk_widget_show(dialog);
      return true;
    }
    return false;
  }

 private:
  static void show_chooser(detail::GtkApp& app, const Responder& responder, GtkFileChooserAction action, bool multiple,
                           const Filters& filters, const std::string& default_path, const std::string& title) {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    auto pending = std::make_unique<Pending>(Pending{
        detail::GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
            title.c_str(), app.window(), action, save ? "_Save" : "_Open", "_Cancel")),
        responder, multiple});
    GtkFileChooserNative* dialog = pending->dialog.get();
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
    // Saving over an existing file asks the user first.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, filters);
    apply_default_path(chooser, default_path, save);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The response takes the panel and its responder over.
    g_signal_connect(dialog, "response", G_CALLBACK(chooser_response), pending.release());
    // Returns at once; the result arrives only through chooser_response.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace vellmar_shell
