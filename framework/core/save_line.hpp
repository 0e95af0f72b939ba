// One window's save dialogs: one is open at a time, later saves wait their turn in call order, and
// the saves still waiting when the window's document ends (or the window itself) end there, with no
// dialog: the document that asked for them is gone. Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace fw {

class SaveLine {
public:
    // Takes the chosen path, or none when the user cancelled. A save that ends without a dialog
    // drops its answer unanswered.
    using Answer = std::function<void(std::optional<std::string>)>;
    // Opens the dialog for one save.
    using Show = std::function<void(const std::string& name, Answer answer)>;

    // The save's dialog now when none is open, otherwise once the saves before it are answered.
    void ask(std::string name, Answer answer, const Show& show);
    // The open dialog was answered: the next waiting save, if any, gets its dialog.
    void answered(const Show& show);
    // The document that asked for the waiting saves ended: they end without a dialog. A dialog
    // already open stays, so that what the user picks there is still written.
    void document_ended();

    bool dialog_open() const { return open_; }
    std::size_t waiting() const { return waiting_.size(); }

private:
    bool open_ = false;
    std::deque<std::pair<std::string, Answer>> waiting_;
};

} // namespace fw
