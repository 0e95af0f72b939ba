// The native save dialog: only a suggested name, no owner, title, filter or starting folder.
#include "gtk.backend.hpp"

namespace fw::gtk {

namespace {

struct SaveJob {
    g_object_ptr<GtkFileChooserNative> dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::unique_ptr<SaveJob> job(static_cast<SaveJob*>(data));
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        g_object_ptr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
        if (file) {
            g_string_ptr path(g_file_get_path(file.get()));
            // A location that is no local path is reported as an empty text.
            chosen = path ? std::string(path.get()) : std::string();
        }
    }
    gtk_native_dialog_destroy(dialog);
    job->done(std::move(chosen));
}

} // namespace

void run_save_dialog(const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> done) {
    auto* job = new SaveJob;
    job->done = std::move(done);
    job->dialog.reset(
        gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(job->dialog.get()), suggested_name.c_str());
    g_signal_connect(job->dialog.get(), "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->dialog.get()));
}

} // namespace fw::gtk
