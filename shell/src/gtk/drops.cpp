// Files dragged onto the view, delivered to the page as drag events. GTK gives the paths only on
// request: they are asked for on the first motion and delivered with the drop.
#include "gtk_app.hpp"
#include "vellmar_platform/json_paths.hpp"
#include "vellmar_shell/shell_protocol.hpp"

namespace vellmar_shell::detail {

namespace {

// Packs view coordinates into the position value sent with drag events.
protocol::DragPosition::Value position(gint x, gint y) { return {x, y}; }

// Converts each URI of the offered uri-list to a local file name. URIs with no local file name are
// skipped, and missing data yields an empty list.
std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    g_autofree gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file != nullptr) paths.emplace_back(file);
  }
  return paths;
}

void request_paths(GtkWidget* widget, GdkDragContext* ctx, guint time) {
  // Only asks for the list; the paths arrive later through "drag-data-received".
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
}

}  // namespace

// Dropped paths that are not UTF-8 travel in the reversible form, as listings give them.
template <class E>
void GtkApp::emit_drag(const typename E::Payload::Value& payload) {
  // Delivers on the spot rather than through emit, since drag signals already run on the main
  // thread. The page receives it only if it listens for that event.
  deliver(std::string(E::name), vellmar_platform::json_paths::dump(E::Payload::write(payload)));
}

void GtkApp::cancel_pending_leave() {
  // Cancelling the idle leave means a leave followed by further motion or a drop is never
  // reported.
  if (drag_.leave_source == 0) return;
  g_source_remove(drag_.leave_source);
  drag_.leave_source = 0;
}

void GtkApp::connect_drops() {
  GtkWidget* widget = GTK_WIDGET(view_);
  g_signal_connect(widget, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
                     auto& app = *static_cast<GtkApp*>(self);
                     app.drag_.x = x;
                     app.drag_.y = y;
                     app.cancel_pending_leave();
                     // The first motion only asks for the paths, and "enter" is sent once they
                     // arrive. Later motions send "over", but only after that "enter".
                     if (!app.drag_.requested) {
                       app.drag_.requested = true;
                       request_paths(w, ctx, time);
                     } else if (app.drag_.entered) {
                       app.emit_drag<protocol::DragOver>({position(x, y)});
                     }
                     // Every motion offers a copy and claims the motion.
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     auto& app = *static_cast<GtkApp*>(self);
                     // Paths are requested once per drag, since requested stays set until the
                     // state is reset.
                     app.drag_.paths = dropped_paths(data);
                     // A drop that arrived before the paths is completed here. Otherwise, the
                     // first arrival of the paths sends "enter".
                     if (app.drag_.dropping) {
                       app.finish_drop(ctx, x, y, time);
                     } else if (!app.drag_.entered) {
                       app.drag_.entered = true;
                       app.emit_drag<protocol::DragEnter>({app.drag_.paths, position(x, y)});
                     }
                   }),
                   this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     // GTK also sends a leave right before a drop: only a leave that no drop follows
                     // is one.
                     auto& app = *static_cast<GtkApp*>(self);
                     // Only one deferred leave is kept at a time.
                     if (app.drag_.leave_source != 0) return;
                     app.drag_.leave_source = g_idle_add(
                         [](gpointer p) -> gboolean {
                           auto& a = *static_cast<GtkApp*>(p);
                           a.drag_.leave_source = 0;
                           const bool entered = a.drag_.entered;
                           // The whole state is reset before the event goes out, so the next drag
                           // starts by asking for paths again.
                           a.drag_ = DragState{};
                           if (entered) a.emit_drag<protocol::DragLeave>(nullptr);
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(widget, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
                     auto& app = *static_cast<GtkApp*>(self);
                     app.cancel_pending_leave();
                     // After "enter", the paths are already known and the drop finishes now.
                     // Before it, the drop waits for the requested paths.
                     if (app.drag_.entered) {
                       app.finish_drop(ctx, x, y, time);
                     } else {
                       app.drag_.dropping = true;
                       request_paths(w, ctx, time);
                     }
                     return TRUE;
                   }),
                   this);
}

void GtkApp::finish_drop(GdkDragContext* ctx, gint x, gint y, guint time) {
  // Moving the paths out and resetting first leaves a clean state for the next drag.
  std::vector<std::string> paths = std::move(drag_.paths);
  drag_ = DragState{};
  // The source is told the drop succeeded only when at least one path was read.
  gtk_drag_finish(ctx, paths.empty() ? FALSE : TRUE, FALSE, time);
  emit_drag<protocol::DragDrop>({std::move(paths), position(x, y)});
}

}  // namespace vellmar_shell::detail
