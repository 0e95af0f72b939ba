// A test application with one workspace window at its organisation's page, a fresh folder to save
// into, and helpers to call save_workspace_file and read what landed on disk.
#pragma once

#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

namespace nuvek::testing {

inline const std::string service = "https://nuvek.zem.space";
inline const std::string acme = "workspace-acme";

inline nlohmann::json saved_answer(bool value) {
    return {{"ok", true}, {"value", value}};
}
inline nlohmann::json error_answer(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        t = make_test_app();
        t->add_window(acme, service + "/org/acme/app");
        std::string pattern = (std::filesystem::temp_directory_path() / "nuvek-save-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        t->sim->drain();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    nlohmann::json save(nlohmann::json args, const std::string& caller = acme) {
        return t->call(caller, "save_workspace_file", std::move(args));
    }
    // Saves `args` to `dir / file`, as though the user picked that file in the dialog.
    nlohmann::json save_as(const std::string& file, nlohmann::json args) {
        t->sim->answer_dialog((dir / file).string());
        return save(std::move(args));
    }

    std::string read(const std::string& file) const {
        std::ifstream in(dir / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string& file, const std::string& bytes) const {
        std::ofstream(dir / file, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    std::unique_ptr<TestApp> t;
    std::filesystem::path dir;
};

} // namespace nuvek::testing
