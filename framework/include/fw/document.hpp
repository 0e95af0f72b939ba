// Which document of which window something belongs to. Work that a page asked for (a long call, a
// wait on its answer, a save dialog) is carried out only while that document is still shown: a
// window built later under the same label is another window, and a committed load, a reload or the
// end of the window's web process ends the document.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

struct DocumentRef {
    std::string label;
    std::uint64_t window = 0;   // the window's own number, never reused; 0: no such window
    std::uint64_t document = 0; // counts the window's documents
    bool operator==(const DocumentRef&) const = default;
};

} // namespace fw
