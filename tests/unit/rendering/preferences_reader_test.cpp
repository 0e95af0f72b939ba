/*
 * Tests for rendering::load_preferences, using the RenderingTest fixture. Each case writes a
 * preference file, or leaves none, then loads it. The test checks the warning and both the active
 * and saved preferences. Further cases cover a folder in place of the file and a path that cannot
 * be resolved. written_form must produce its exact compact text.
 */
#include "rendering_fixture.hpp"

#include <optional>
#include <vector>

namespace nuvek::testing {
namespace {

// These are copied into std::string so they can be compared with the optional warning.
const std::string invalid = rendering::invalid_message;
const std::string newer = rendering::newer_version_message;

// size must be at least json's length, since the subtraction is unsigned. The 38-byte off string
// padded to 4096 gets 4058 spaces.
std::string padded(const std::string& json, std::size_t size) {
    return json + std::string(size - json.size(), ' ');
}

struct ReadCase {
    const char* name;
    std::optional<std::string> content; // none: no file
    std::optional<bool> gpu;            // the record read; none: defaults kept with `warning`
    std::optional<std::string> warning;
};

TEST_F(RenderingTest, StartUpLoadTable) {
    const std::string off = "{\"version\":1,\"gpu_acceleration\":false}";
    // At most 4096 bytes are accepted, including padding. The array form reads as [version,
    // gpu_acceleration]. Versions 0, 2 and 255 give the newer-version warning, while 300 and -1
    // are plainly invalid.
    const std::vector<ReadCase> cases = {
        {"no file", std::nullopt, true, std::nullopt},
        {"written form", off, false, std::nullopt},
        {"empty", "", std::nullopt, invalid},
        {"whitespace only", " \t\r\n ", std::nullopt, invalid},
        {"byte-order mark", "\xEF\xBB\xBF" + off, std::nullopt, invalid},
        {"4096 bytes with padding", padded(off, 4096), false, std::nullopt},
        {"4097 bytes with padding", padded(off, 4097), std::nullopt, invalid},
        {"surrounding whitespace", "\n\t " + off + "\r\n", false, std::nullopt},
        {"empty object", "{}", true, std::nullopt},
        {"empty array", "[]", true, std::nullopt},
        {"only gpu member", "{\"gpu_acceleration\":false}", false, std::nullopt},
        {"members reversed", "{\"gpu_acceleration\":false,\"version\":1}", false, std::nullopt},
        {"array form", "[1,false]", false, std::nullopt},
        {"array with version only", "[1]", true, std::nullopt},
        {"array of three", "[1,false,true]", std::nullopt, invalid},
        {"extra member", "{\"version\":1,\"gpu_acceleration\":false,\"x\":1}", std::nullopt, invalid},
        {"repeated member", "{\"gpu_acceleration\":false,\"gpu_acceleration\":false}", std::nullopt, invalid},
        {"version with fraction", "{\"version\":1.0}", std::nullopt, invalid},
        {"version with exponent", "{\"version\":1e0}", std::nullopt, invalid},
        {"version 300", "{\"version\":300}", std::nullopt, invalid},
        {"negative version", "{\"version\":-1}", std::nullopt, invalid},
        {"version as text", "{\"version\":\"1\"}", std::nullopt, invalid},
        {"gpu as text", "{\"gpu_acceleration\":\"false\"}", std::nullopt, invalid},
        {"gpu as number", "[1,0]", std::nullopt, invalid},
        {"nested value", "{\"version\":[1]}", std::nullopt, invalid},
        {"null", "null", std::nullopt, invalid},
        {"text", "\"rendering\"", std::nullopt, invalid},
        {"number", "1", std::nullopt, invalid},
        {"boolean", "false", std::nullopt, invalid},
        {"trailing bytes", off + "x", std::nullopt, invalid},
        {"two values", "{}{}", std::nullopt, invalid},
        {"version 0", "{\"version\":0,\"gpu_acceleration\":false}", std::nullopt, newer},
        {"version 2", "[2,false]", std::nullopt, newer},
        {"version 255", "{\"version\":255}", std::nullopt, newer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // State and file are reset for every case, so no case sees what the previous one left.
        reset_state();
        std::filesystem::remove(file);
        if (c.content) {
            write_file(*c.content);
        }
        rendering::load_preferences(app());
        auto s = state();
        EXPECT_EQ(s.warning, c.warning);
        // A case with no gpu value keeps the default, which is true. Active and saved must then
        // both be {1, true}.
        const bool gpu = c.gpu.value_or(true);
        EXPECT_EQ(s.active, (rendering::Preferences{1, gpu}));
        EXPECT_EQ(s.saved, (rendering::Preferences{1, gpu}));
    }
}

TEST_F(RenderingTest, AFolderInPlaceOfTheFileCannotBeRead) {
    // A folder at the file's path gives the unreadable warning, and the rendering flag stays true.
    std::filesystem::create_directories(file);
    rendering::load_preferences(app());
    EXPECT_EQ(state().warning, std::optional<std::string>(rendering::unreadable_message));
    EXPECT_TRUE(read_rendering_flag(app()));
}

TEST_F(RenderingTest, AnUnresolvablePathIsUnavailable) {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    const std::string saved_xdg = std::getenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset and a relative HOME, the path cannot resolve. Both variables are
    // restored before the check, so a failure leaves the environment as it was.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "relative", 1);
    rendering::load_preferences(app());
    setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
    setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(state().warning, std::optional<std::string>(rendering::unavailable_message));
}

TEST(WrittenForm, IsCompactWithVersionFirst) {
    EXPECT_EQ(rendering::written_form({1, true}), "{\"version\":1,\"gpu_acceleration\":true}");
    EXPECT_EQ(rendering::written_form({1, false}), "{\"version\":1,\"gpu_acceleration\":false}");
    // {"version":1,"gpu_acceleration":true} is 37 bytes. "false" is one letter longer, which gives
    // 38.
    EXPECT_EQ(rendering::written_form({1, true}).size(), 37u);
    EXPECT_EQ(rendering::written_form({1, false}).size(), 38u);
}

} // namespace
} // namespace nuvek::testing
