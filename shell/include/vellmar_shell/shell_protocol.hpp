#pragma once
#include <set>
#include <string>
#include <string_view>

#include "vellmar_shell/protocol.hpp"

// The shell's part of the bridge: its own commands, which the page reaches under names that begin
// with "plugin:", and the drag-and-drop events of the web view.
namespace vellmar_shell::protocol {

inline constexpr std::string_view kShellCommandPrefix = "plugin:";

// The open and save panels' options, read loosely: a member of another type counts as absent.
using DialogFilter = Record<"DialogFilter", OmittableKey<"name", Text>, OmittableKey<"extensions", List<Text>>>;
using OpenOptions = Record<"OpenOptions", OmittableKey<"multiple", Boolean>, OmittableKey<"directory", Boolean>,
                           OmittableKey<"filters", List<DialogFilter>>, OmittableKey<"defaultPath", Text>,
                           OmittableKey<"title", Text>>;
using SaveOptions = Record<"SaveOptions", OmittableKey<"defaultPath", Text>, OmittableKey<"filters", List<DialogFilter>>,
                           OmittableKey<"title", Text>>;

using AppVersion = ShellCommand<"appVersion", "plugin:app|version", Args<>, Text>;
using AppName = ShellCommand<"appName", "plugin:app|name", Args<>, Text>;
// `handler` is the page's id of the listener; the answer repeats it.
using EventListen =
    ShellCommand<"eventListen", "plugin:event|listen", Args<Key<"event", Text>, Key<"handler", Integer>>, Integer>;
using EventUnlisten =
    ShellCommand<"eventUnlisten", "plugin:event|unlisten", Args<Key<"event", Text>, Key<"eventId", Integer>>, Null>;
// The chosen path, or a list of them when several may be chosen; null when cancelled.
using DialogOpen = ShellCommand<"dialogOpen", "plugin:dialog|open", Args<OmittableKey<"options", OpenOptions>>,
                                OneOf<Null, Text, List<Text>>>;
using DialogSave =
    ShellCommand<"dialogSave", "plugin:dialog|save", Args<OmittableKey<"options", SaveOptions>>, OneOf<Null, Text>>;
// `kind` "error" or "warning" chooses the message type; anything else is information.
using DialogMessage = ShellCommand<"dialogMessage", "plugin:dialog|message",
                                   Args<OmittableKey<"message", Text>, OmittableKey<"title", Text>,
                                        OmittableKey<"kind", Text>>,
                                   Null>;

using ShellCommands = Types<AppVersion, AppName, EventListen, EventUnlisten, DialogOpen, DialogSave, DialogMessage>;

// Positions are the view's coordinates; paths are absolute, in the reversible form of names that
// are not UTF-8.
using DragPosition = Record<"DragPosition", Key<"x", Integer>, Key<"y", Integer>>;
using DragEnterPayload = Record<"DragEnter", Key<"paths", List<Text>>, Key<"position", DragPosition>>;
using DragOverPayload = Record<"DragOver", Key<"position", DragPosition>>;
using DragDropPayload = Record<"DragDrop", Key<"paths", List<Text>>, Key<"position", DragPosition>>;

using DragEnter = Event<"dragEnter", "vellmar://drag-enter", DragEnterPayload>;
using DragOver = Event<"dragOver", "vellmar://drag-over", DragOverPayload>;
using DragDrop = Event<"dragDrop", "vellmar://drag-drop", DragDropPayload>;
using DragLeave = Event<"dragLeave", "vellmar://drag-leave", Null>;

using ShellEvents = Types<DragEnter, DragOver, DragDrop, DragLeave>;

// The named records of the shell's part, in the order the interface's types define them.
using ShellRecords = Types<DialogFilter, OpenOptions, SaveOptions, DragPosition, DragEnterPayload, DragOverPayload,
                           DragDropPayload>;

// What a window that may use the shell and its dialogs may call: every shell command above.
inline std::set<std::string, std::less<>> shell_command_names() { return names_of(ShellCommands{}); }

}  // namespace vellmar_shell::protocol
