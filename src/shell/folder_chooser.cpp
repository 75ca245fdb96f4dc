#include "shell/folder_chooser.hpp"

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <string>

#include "shell/main_window.hpp"

namespace quillmere::shell {
namespace {

class FolderChooser;

struct Ask {
  FolderChooser* chooser = nullptr;
  GtkWindow* parent = nullptr;
  std::string title;
  std::optional<std::filesystem::path> start;
  std::promise<std::optional<std::filesystem::path>> answer;
};

gboolean show_chooser(gpointer data);

class FolderChooser final : public bridge::FolderPicker {
 public:
  std::optional<std::filesystem::path> pick_folder(
      bridge::Window* window, std::string_view title,
      const std::optional<std::filesystem::path>& start) override {
    auto ask = std::make_unique<Ask>();
    ask->chooser = this;
    if (auto* own = dynamic_cast<Window*>(window)) ask->parent = own->gtk();
    ask->title = std::string(title);
    ask->start = start_folder(start);
    auto answer = ask->answer.get_future();
    g_main_context_invoke(nullptr, show_chooser, ask.release());
    return answer.get();
  }

  void remember(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    last_ = folder;
  }

 private:
  // The caller's folder, else the last one the player chose, else the home folder: never the chooser's own
  // empty list of recent files.
  std::optional<std::filesystem::path> start_folder(const std::optional<std::filesystem::path>& start) {
    std::error_code ec;
    if (start && start->is_absolute() && std::filesystem::is_directory(*start, ec)) return start;
    {
      std::lock_guard lock(mutex_);
      if (last_ && std::filesystem::is_directory(*last_, ec)) return last_;
    }
    if (const gchar* home = g_get_home_dir(); home && std::filesystem::is_directory(home, ec))
      return std::filesystem::path(home);
    return std::nullopt;
  }

  std::mutex mutex_;
  std::optional<std::filesystem::path> last_;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
      ask->chooser->remember(*chosen);
    } else if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
      // A network place or another item without a local path: handed on as its text, which no command takes
      // for a folder, so the player hears why instead of seeing a cancel.
      chosen = std::filesystem::path(uri);
      g_free(uri);
    } else {
      chosen = std::filesystem::path();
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
  // The page waits on the answer; the window takes no input meanwhile.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (ask->start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), ask->start->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), ask);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<bridge::FolderPicker> make_folder_chooser() {
  return std::make_shared<FolderChooser>();
}

}  // namespace quillmere::shell
