// The document a workspace page hands over for saving: the checks of its name, size and encoding,
// in the order in which they are reported, and the bytes that end up in the file.
#pragma once

#include "fw/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nuvek::files {

inline constexpr std::size_t max_name_bytes = 180;
inline constexpr std::size_t max_content_bytes = 16'000'000;
inline constexpr std::size_t max_utf8_content_bytes = 2'000'000;

inline constexpr const char* invalid_document = "Invalid document";
inline constexpr const char* unsupported_format = "Unsupported file format";
inline constexpr const char* invalid_file_data = "Invalid file data";

// The bytes to write. A "utf8" document is written straight from the page's text, which the caller
// keeps alive; a Base64 one from its decoded bytes. Move-only, so a document of many megabytes is
// never copied by accident on its way to the blocking pool.
class DocumentBytes {
public:
    static DocumentBytes borrowed(std::string_view text) { return DocumentBytes(text); }
    static DocumentBytes owned(std::string bytes) { return DocumentBytes(std::move(bytes)); }

    DocumentBytes(DocumentBytes&&) = default;
    DocumentBytes& operator=(DocumentBytes&&) = default;
    DocumentBytes(const DocumentBytes&) = delete;
    DocumentBytes& operator=(const DocumentBytes&) = delete;

    std::string_view view() const {
        return std::visit([](const auto& held) { return std::string_view(held); }, held_);
    }

private:
    explicit DocumentBytes(std::string_view text) : held_(text) {}
    explicit DocumentBytes(std::string bytes) : held_(std::move(bytes)) {}
    std::variant<std::string_view, std::string> held_;
};

// 1 to 180 bytes, no control character (U+0000 to U+001F, U+007F to U+009F) and none of
// / \ : * ? " < > |. The name is UTF-8, as every text from the page's JSON is.
bool is_acceptable_name(std::string_view name);

// The checks after the caller's: name, then the size of the content, then the encoding (absent means
// "utf8"), then the Base64 form. The result borrows `content` for "utf8".
fw::Result<DocumentBytes> prepare_document(std::string_view name, std::string_view content,
                                           const std::optional<std::string>& encoding);

} // namespace nuvek::files
