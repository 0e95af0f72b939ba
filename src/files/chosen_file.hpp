// Saving a document: the native save dialog on the main thread, then the atomic replace of the
// chosen file on the blocking pool; the body waits for both without blocking a thread.
#pragma once

#include "fw/app.hpp"
#include "fw/atomic_file.hpp"
#include "fw/result.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvek::files {

inline constexpr const char* invalid_destination = "Invalid destination";
inline constexpr const char* destination_unavailable = "The destination is unavailable";
inline constexpr const char* not_saved = "The file could not be saved. Your original file has not changed.";
inline constexpr const char* not_replaced =
    "The file could not be replaced. Your original file has not changed.";

// The page's text for an outcome of the atomic replace; none for success.
const char* replace_failure_text(fw::ReplaceOutcome outcome);

// Writes `bytes` over `destination` (a path the dialog gave): true once saved, else the error text.
fw::Result<bool> write_destination(const std::string& destination, std::string_view bytes);

// Asks the user for the destination with the save dialog of `document`'s window (awaited without
// holding a thread; after the window's earlier saves), then writes `bytes` there on the blocking
// pool. False when the dialog is cancelled; nothing is written then. None when the dialog or the
// write delivered no result (the main loop is gone, the document ended before its dialog, the task
// was dropped).
asio::awaitable<std::optional<fw::Result<bool>>> write_chosen_file(fw::App app, fw::DocumentRef document,
                                                                   std::string name, std::string_view bytes);

} // namespace nuvek::files
