// A call too long for one bridge message arrives in numbered pieces, which are put back together
// here: the engine copies each message's text several times on the host's side, and a document
// handed over for saving would otherwise be held that many times at once.
#pragma once

#include "fw/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// One window's call in progress. A piece is "<index>/<count>\n<text>": the texts of pieces 0 to
// count - 1 in order make up "<sender URL>\n<call JSON>". Piece 0 starts a new call (dropping an
// unfinished one); any other piece must be the next one of the call in progress.
class PieceAssembly {
public:
    explicit PieceAssembly(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // The whole call once its last piece came, nothing while more are to come, or why the piece
    // was refused (which drops the call in progress).
    Result<std::optional<std::string>> add(std::string_view piece);

    // Lets go of the call in progress, if any, and of the memory it held.
    void drop();
    // The bytes the call in progress holds, reserved ones included.
    std::size_t held_bytes() const { return text_.capacity(); }

private:
    std::size_t max_bytes_;
    std::string text_;
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

} // namespace fw
