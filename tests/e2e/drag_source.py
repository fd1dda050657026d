"""A test-only drag source: a small window that drags the files named on the command line."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="drag source")
window.set_default_size(120, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)


def data_get(widget, context, selection, info, time):
    selection.set_uris(uris)


box.connect("drag-data-get", data_get)
# What the harness waits on: the drag under way (the pointer is the source's), and the drag over
# (the target has taken the data, or refused it).
box.connect("drag-begin", lambda *_: print("begun", flush=True))
box.connect("drag-end", lambda *_: print("ended", flush=True))
window.connect("destroy", Gtk.main_quit)


def mapped(*_):
    print("ready", flush=True)


window.connect("map-event", mapped)
window.show_all()
Gtk.main()
