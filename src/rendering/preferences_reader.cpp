// A strict reader of "rendering.json" on the JSON library's SAX interface, so repeated members,
// unknown members and out-of-range numbers are refused instead of silently merged or converted.
#include "rendering/preferences.hpp"

#include <nlohmann/json.hpp>

namespace nuvek::rendering {

namespace {

// Receives the parser's events and fills the Preferences. Any handler that returns false stops the
// parse, which makes sax_parse report failure and parse_preferences return none.
class PreferencesSax : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit PreferencesSax(Preferences& out) : out_(out) {}

    bool null() override { return scalar_rejected(); }
    bool boolean(bool value) override {
        if (!begin_value()) {
            return false;
        }
        if (slot_ != Slot::gpu) {
            return false;
        }
        out_.gpu_acceleration = value;
        return true;
    }
    bool number_integer(number_integer_t) override { return scalar_rejected(); } // negative
    bool number_unsigned(number_unsigned_t value) override {
        if (!begin_value()) {
            return false;
        }
        // The version must be a non-negative integer no greater than 255 so that the narrowing
        // cast keeps it exactly; for example, 256 is refused rather than wrapping to 0.
        if (slot_ != Slot::version || value > 255) {
            return false;
        }
        out_.version = static_cast<std::uint8_t>(value);
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return scalar_rejected(); }
    bool string(string_t&) override { return scalar_rejected(); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Container::object); }
    // Only the two known names are accepted, each at most once, and the slot they set tells the
    // next scalar which member it fills; for example, {"version":1,"version":2} fails at the
    // second key.
    bool key(string_t& name) override {
        bool* seen = nullptr;
        if (name == "version") {
            slot_ = Slot::version;
            seen = &seen_version_;
        } else if (name == "gpu_acceleration") {
            slot_ = Slot::gpu;
            seen = &seen_gpu_;
        } else {
            return false;
        }
        if (*seen) {
            return false;
        }
        *seen = true;
        return true;
    }
    // open already refuses any nested container, so an end can only close the top-level one.
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return open(Container::array); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Container { none, object, array };
    enum class Slot { none, version, gpu };

    // Places a scalar: only inside the top-level container; in an array its position picks the member.
    bool begin_value() {
        // A bare scalar at the top level, such as the text true, is refused.
        if (container_ == Container::none) {
            return false;
        }
        if (container_ == Container::array) {
            // In an array, position picks the member: [1,true] fills both, and a third element
            // gets no slot, so its handler refuses it.
            slot_ = index_ == 0 ? Slot::version : index_ == 1 ? Slot::gpu : Slot::none;
            ++index_;
        }
        return true;
    }
    bool scalar_rejected() { return false; }
    // Only the top-level value may be a container.
    bool open(Container container) {
        if (container_ != Container::none) {
            return false;
        }
        container_ = container;
        return true;
    }

    Preferences& out_;
    Container container_ = Container::none;
    Slot slot_ = Slot::none;
    std::size_t index_ = 0;
    bool seen_version_ = false;
    bool seen_gpu_ = false;
};

} // namespace

std::optional<Preferences> parse_preferences(std::string_view text) {
    // The library skips a leading byte-order mark; the file format does not allow one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        return std::nullopt;
    }
    Preferences parsed;
    PreferencesSax sax(parsed);
    bool ok =
        nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    if (!ok) {
        return std::nullopt;
    }
    return parsed;
}

std::string written_form(const Preferences& preferences) {
    // Always writes version first and adds no spaces; for example, version 1 with the flag off
    // gives {"version":1,"gpu_acceleration":false}, which parse_preferences reads back.
    return std::string("{\"version\":") + std::to_string(preferences.version) +
           ",\"gpu_acceleration\":" + (preferences.gpu_acceleration ? "true" : "false") + "}";
}

} // namespace nuvek::rendering
