#include "save_line.hpp"

namespace fw {

void SaveLine::ask(std::string name, Answer answer, const Show& show) {
    if (open_) {
        waiting_.emplace_back(std::move(name), std::move(answer));
        return;
    }
    open_ = true;
    show(name, std::move(answer));
}

void SaveLine::answered(const Show& show) {
    if (waiting_.empty()) {
        open_ = false;
        return;
    }
    auto [name, answer] = std::move(waiting_.front());
    waiting_.pop_front();
    show(name, std::move(answer));
}

void SaveLine::document_ended() {
    // Let go of outside the line: an answer's end may resume a body that asks again.
    std::deque<std::pair<std::string, Answer>> ended;
    ended.swap(waiting_);
}

} // namespace fw
