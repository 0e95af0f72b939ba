// The native save dialog: only a suggested name, no title, filter or starting folder. It stands over
// the window that asked and is modal to it, so it is plainly that window's. Should the window go while
// it is open, the dialog stays: what the user picks there is still written.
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

void run_save_dialog(GtkWindow* parent, const std::string& suggested_name,
                     std::function<void(std::optional<std::string>)> done) {
    auto* job = new SaveJob;
    job->done = std::move(done);
    job->dialog.reset(
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job->dialog.get()), parent != nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(job->dialog.get()), suggested_name.c_str());
    g_signal_connect(job->dialog.get(), "response", G_CALLBACK(on_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job->dialog.get()));
}

} // namespace fw::gtk
