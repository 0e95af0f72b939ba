// A folder that only its owner may enter. What it holds (browser storage, cookies) is then out of
// other users' reach whatever the modes of its files, which the engine chooses (0644 for some).
#pragma once

#include "fw/result.hpp"

#include <filesystem>

namespace fw {

// Creates the missing folders of `dir` (itself and its ancestors) with mode 0700, so that none is
// ever open for a moment; existing ones keep their modes.
Status create_private_folders(const std::filesystem::path& dir);

// Creates `dir` and its missing ancestors with mode 0700, and takes the group's and others'
// permissions off `dir` when it exists with them (what it holds keeps its modes). Fails when `dir`
// is not a folder afterwards or keeps such permissions; a link to a folder counts as that folder.
Status make_private_folder(const std::filesystem::path& dir);

} // namespace fw
