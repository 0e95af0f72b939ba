// The blocking half of saving a document: the native save dialog, then the atomic replace of the
// chosen file. Runs as one task on the blocking pool, never on the main thread or a worker.
#pragma once

#include "fw/app.hpp"
#include "fw/atomic_file.hpp"
#include "fw/result.hpp"

#include <filesystem>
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

// Asks the main loop for the save dialog with `name` suggested and waits for the user on this
// (blocking-pool) thread. False when the dialog is cancelled; nothing is written then. Throws when
// the main loop can no longer answer, so the task delivers no result.
fw::Result<bool> write_chosen_file(const fw::App& app, const std::string& name, std::string_view bytes);

} // namespace nuvek::files
