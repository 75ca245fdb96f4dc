#include "shell/folder_chooser.hpp"

#include <gtk/gtk.h>

#include <future>
#include <string>

#include "shell/main_window.hpp"

namespace quillmere::shell {
namespace {

struct Ask {
  GtkWindow* parent = nullptr;
  std::string title;
  std::optional<std::filesystem::path> start;
  std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  ask->answer.set_value(std::move(chosen));
  g_object_unref(dialog);
}

// Runs on the main thread. The chooser is not modal to the event loop, so the page keeps drawing.
gboolean show_chooser(gpointer data) {
  auto* ask = static_cast<Ask*>(data);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(ask->title.empty() ? nullptr : ask->title.c_str(), ask->parent,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  if (ask->start && std::filesystem::is_directory(*ask->start))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), ask->start->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), ask);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

class FolderChooser final : public bridge::FolderPicker {
 public:
  std::optional<std::filesystem::path> pick_folder(
      bridge::Window* window, std::string_view title,
      const std::optional<std::filesystem::path>& start) override {
    auto ask = std::make_unique<Ask>();
    if (auto* own = dynamic_cast<Window*>(window)) ask->parent = own->gtk();
    ask->title = std::string(title);
    ask->start = start;
    auto answer = ask->answer.get_future();
    g_main_context_invoke(nullptr, show_chooser, ask.release());
    return answer.get();
  }
};

}  // namespace

std::shared_ptr<bridge::FolderPicker> make_folder_chooser() {
  return std::make_shared<FolderChooser>();
}

}  // namespace quillmere::shell
