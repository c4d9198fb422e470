/*
 * Shows the desktop's native folder chooser without blocking. The callback is moved to the heap
 * and travels as the response signal's user data. The handler calls it with the chosen path, or
 * with nothing on cancel.
 */
#include "shell/dialogs.hpp"

#include <gtk/gtk.h>

namespace vh::shell {

void pick_folder(GtkWindow* parent, const std::string& title, const std::string& start_folder,
                 std::function<void(std::optional<std::string>)> done) {
    // An empty title falls back to a default caption; an empty start folder leaves the chooser at
    // its own starting place.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? "Select Folder" : title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (!start_folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start_folder.c_str());
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    // A lambda without captures converts to a plain function pointer, which G_CALLBACK needs; the
    // state rides in data instead.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         auto* fn = static_cast<std::function<void(std::optional<std::string>)>*>(data);
                         std::optional<std::string> result;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                                 result = path;
                                 g_free(path);
                             }
                         }
                         (*fn)(std::move(result));
                         // The callback and the chooser live until this handler runs, and it frees
                         // both after answering.
                         delete fn;
                         g_object_unref(dialog);
                     }),
                     cb);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace vh::shell
