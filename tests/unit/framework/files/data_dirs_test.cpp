/*
 * Checks fw::data_dirs_with_schemas, which takes a colon-separated folder list (null when unset)
 * and a list of standard folders. A folder counts as holding schemas only when it has
 * glib-2.0/schemas/gschemas.compiled. The function returns nullopt when the list is unset or
 * empty, or when any folder in it holds schemas. Otherwise it returns the given list with the
 * standard folders that are not already in it appended.
 */
#include "fw/data_dirs.hpp"

#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using fw::test::TestDir;
using fw::test::write_file;

TEST(DataDirs, StandardFoldersAreAppendedWhenNoGivenFolderHoldsSchemas) {
    TestDir dir;
    // Two stand-ins for the system's folders, the second one with compiled schemas.
    const std::string local = (dir.path() / "local").string();
    const std::string system = (dir.path() / "system").string();
    const std::string empty = (dir.path() / "empty").string();
    const std::string own = (dir.path() / "own").string();
    for (const char* folder :
         {"local", "system/glib-2.0/schemas", "empty/glib-2.0/schemas", "own/glib-2.0/schemas"}) {
        std::filesystem::create_directories(dir.path() / folder);
    }
    write_file(dir.path() / "system/glib-2.0/schemas/gschemas.compiled", "schemas");
    write_file(dir.path() / "own/glib-2.0/schemas/gschemas.compiled", "schemas");
    // A folder with schemas sources only, not compiled: GLib reads none there.
    write_file(dir.path() / "empty/glib-2.0/schemas/org.example.gschema.xml", "<schemalist/>");
    const std::vector<std::string> standard = {local, system};
    struct Case {
        const char* name;
        std::optional<std::string> given; // nullopt: unset
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"a folder with schemas", own, std::nullopt},
        {"schemas behind other folders", empty + ":" + own, std::nullopt},
        {"the standard folder with schemas", system + "/", std::nullopt},
        {"no folder with schemas", local, local + ":" + system},
        {"sources but no compiled schemas", empty, empty + ":" + local + ":" + system},
        {"missing folders", "/nonexistent:relative", "/nonexistent:relative:" + local + ":" + system},
        {"the standard folder without schemas", empty + ":" + local + "/",
         empty + ":" + local + "/:" + system},
    };
    for (const Case& c : cases) {
        // A null pointer represents an unset list, as opposed to an empty string.
        EXPECT_EQ(fw::data_dirs_with_schemas(c.given ? c.given->c_str() : nullptr, standard), c.expected)
            << c.name;
    }
    // When the system has none either, nothing is added.
    EXPECT_EQ(fw::data_dirs_with_schemas(empty.c_str(), {local}), std::nullopt);
}

} // namespace
