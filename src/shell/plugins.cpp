/*
 * Answers the page's plug-in commands for event listeners, the file picker, links and window
 * state. `add_shell_plugins` binds command keys to handlers on the bridge, and a handler reads its
 * JSON arguments and settles the call through its `ReplyHandle`, passing JSON text to `ok` or
 * `err`. The picker alone replies after its handler has returned: it moves the reply into a heap
 * object that a GTK signal picks up later. Opening a link also tests the address against the scope
 * its grant points to.
 */
#include "shell/plugins.hpp"

#include "json/write.hpp"
#include "platform/desktop/open_uri.hpp"
#include "shell/folder_chooser.hpp"
#include "shell/main_window.hpp"

namespace quillmere::shell {
namespace {

std::string text_json(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// A missing key and a value of another type both give nothing, so a number sent as `event` is
// reported as a missing field too.
std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Only a JSON true counts: null `options`, an absent key and the string "true" all give false.
bool bool_option(const json::Value* options, std::string_view key) {
  const json::Value* v = options ? options->find(key) : nullptr;
  return v && v->is_bool() && v->as_bool();
}

void listen(PageBridge& bridge, const rules::Grant&, const json::Value& args, ReplyHandle reply) {
  auto event = string_arg(args, "event");
  if (!event) return reply.err(text_json("invalid args `event` for command `listen`: missing field `event`"));
  // The listener's number is valid JSON as it stands, so it needs no quoting through `text_json`.
  reply.ok(std::to_string(bridge.add_listener(std::move(*event))));
}

void unlisten(PageBridge& bridge, const rules::Grant&, const json::Value& args, ReplyHandle reply) {
  auto event = string_arg(args, "event");
  const json::Value* id = args.find("eventId");
  if (!event)
    return reply.err(text_json("invalid args `event` for command `unlisten`: missing field `event`"));
  // An id that is absent, not an integer or negative removes nothing, yet the call still succeeds.
  // The sign is held apart from the magnitude, so without the test -3 would remove listener 3.
  if (id && id->is_integer() && !id->as_integer().negative)
    bridge.remove_listener(*event, id->as_integer().magnitude);
  reply.ok("null");
}

// The picker is not modal to the event loop: it answers from its response, so the window keeps drawing and
// other commands keep running while it is open.
struct Picker {
  // Holds the reference that `gtk_file_chooser_native_new` returned; the response handler releases
  // it.
  GtkFileChooserNative* dialog;
  ReplyHandle reply;
  bool multiple;
};

void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the object that `open_dialog` allocated, so every path frees it. The handler must
  // therefore run once for each `Picker`.
  std::unique_ptr<Picker> picker(static_cast<Picker*>(data));
  // Cancelling or closing the dialog is an answer of null, not an error.
  if (response != GTK_RESPONSE_ACCEPT) {
    picker->reply.ok("null");
  } else {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // An item without a local path (a network place) goes back as its address, which no command takes for a
    // folder, so the player hears why rather than seeing a cancel.
    if (!files) files = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
    if (files && !picker->multiple) {
      std::error_code ec;
      const std::filesystem::path chosen(static_cast<const char*>(files->data));
      if (chosen.is_absolute() && std::filesystem::is_directory(chosen, ec)) remember_chosen_folder(chosen);
    }
    // With `multiple` the reply is an array such as ["/a","/b"], or [] for no files; otherwise it
    // is one string, or null when nothing came back.
    std::string out = picker->multiple ? "[" : "";
    bool first = true;
    for (GSList* f = files; f; f = f->next) {
      if (!picker->multiple && !first) break;
      if (!first) out += ",";
      first = false;
      json::write_string(static_cast<const char*>(f->data), out);
    }
    // GTK hands over the list and its strings, so both are freed here, after the loop has copied
    // them into `out`.
    g_slist_free_full(files, g_free);
    if (picker->multiple) out += "]";
    picker->reply.ok(out.empty() ? "null" : out);
  }
  // Deleting the `Picker` frees only the struct, not the dialog it points to, so the reference is
  // dropped by hand.
  g_object_unref(picker->dialog);
}

void open_dialog(PageBridge& bridge, const rules::Grant&, const json::Value& args, ReplyHandle reply) {
  const json::Value* options = args.find("options");
  // Options of the wrong type are treated as absent, which leaves every setting at its default.
  if (options && !options->is_object()) options = nullptr;
  const bool directory = bool_option(options, "directory");
  const bool multiple = bool_option(options, "multiple");
  std::optional<std::string> title = options ? string_arg(*options, "title") : std::nullopt;
  std::optional<std::string> default_path = options ? string_arg(*options, "defaultPath") : std::nullopt;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, bridge.window().gtk(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Modal to the window only: the event loop runs on, so the page keeps drawing.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), bool_option(options, "canCreateDirectories"));
  // A default path that is no directory, say "/home/a/save.dat", is preselected when picking
  // files. A folder pick, an existing directory or an empty path goes through
  // `chooser_start_folder` instead.
  if (default_path && !default_path->empty() && !directory && !std::filesystem::is_directory(*default_path)) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), default_path->c_str());
  } else if (auto start = chooser_start_folder(default_path && !default_path->empty()
                                                   ? std::optional<std::filesystem::path>(*default_path)
                                                   : std::nullopt)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  }
  // From here the `Picker` owns the reply and belongs to the response handler. The signal is
  // connected before the dialog is shown, so no response can be missed.
  auto* picker = new Picker{dialog, std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), picker);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_url(PageBridge& bridge, const rules::Grant& grant, const json::Value& args, ReplyHandle reply) {
  auto url = string_arg(args, "url");
  if (!url) return reply.err(text_json("invalid args `url` for command `open_url`: missing field `url`"));
  const std::optional<std::string> with = string_arg(args, "with");
  // A grant without a scope opens nothing, whatever the address.
  if (!grant.scope) return reply.err(text_json("Not allowed to open url " + *url));
  // The scope is only an index, so it has meaning only in the tables that the grant came from.
  const rules::UrlScope& scope = bridge.context().permissions.scopes.at(*grant.scope);
  if (auto allowed = rules::check_open_url(scope, *url, with); !allowed)
    return reply.err(text_json(allowed.error()));
  if (auto opened = platform::desktop::open_uri(*url); !opened) return reply.err(text_json(opened.error()));
  reply.ok("null");
}

}  // namespace

// The window-state handlers keep a reference to `keeper`, so it must outlive their registration on
// the bridge. The keys must match the permission tables' spelling exactly.
void add_shell_plugins(PageBridge& bridge, const WindowStateKeeper& keeper) {
  bridge.add_plugin("plugin:event|listen", listen);
  bridge.add_plugin("plugin:event|unlisten", unlisten);
  bridge.add_plugin("plugin:dialog|open", open_dialog);
  bridge.add_plugin("plugin:opener|open_url", open_url);
  bridge.add_plugin("plugin:window-state|filename",
                    [](PageBridge&, const rules::Grant&, const json::Value&, ReplyHandle reply) {
                      reply.ok(text_json(window_state_file));
                    });
  bridge.add_plugin("plugin:window-state|save_window_state",
                    [&keeper](PageBridge& b, const rules::Grant&, const json::Value&, ReplyHandle reply) {
                      if (!keeper.save(b.window()))
                        return reply.err(text_json("the window state could not be saved"));
                      reply.ok("null");
                    });
  bridge.add_plugin(
      "plugin:window-state|restore_state",
      [&keeper](PageBridge& b, const rules::Grant&, const json::Value& args, ReplyHandle reply) {
        // A missing label, or that of another window, restores nothing and still gets a success
        // reply.
        auto label = string_arg(args, "label");
        if (label && *label == b.window().label()) keeper.restore(b.window());
        reply.ok("null");
      });
}

}  // namespace quillmere::shell
