/*
 * Checks a document a page hands over for saving and turns it into the bytes to write.
 * is_acceptable_name tests the name byte by byte. prepare_document runs that test and the overall
 * size limit first, then chooses by encoding: it borrows the text for "utf8" and strictly decodes
 * it for "base64".
 */
#include "files/document.hpp"

#include "fw/base64.hpp"

namespace nuvek::files {

namespace {

// Matches the nine path and wildcard characters a file name may not contain; every other byte,
// including any byte of 0x80 or above, passes.
bool is_reserved(unsigned char byte) {
    switch (byte) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return false;
    }
}

} // namespace

bool is_acceptable_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // Bytes below 0x20 and 0x7f are refused on their own, while bytes of 0x80 and above pass,
        // so multi-byte UTF-8 characters survive this test.
        if (byte < 0x20 || byte == 0x7f || is_reserved(byte)) {
            return false;
        }
        // U+0080 to U+009F are C2 80 to C2 9F; in valid UTF-8 a C2 byte is always a lead byte.
        if (byte == 0xc2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return false;
            }
        }
    }
    return true;
}

fw::Result<DocumentBytes> prepare_document(std::string_view name, std::string_view content,
                                           const std::optional<std::string>& encoding) {
    if (!is_acceptable_name(name) || content.size() > max_content_bytes) {
        return fw::error(invalid_document);
    }
    // A missing encoding counts as "utf8"; for example, a 100-byte text with no encoding comes
    // back borrowed, so the caller's string must outlive the result.
    const std::string_view form = encoding ? std::string_view(*encoding) : std::string_view("utf8");
    if (form == "utf8" && content.size() <= max_utf8_content_bytes) {
        return DocumentBytes::borrowed(content);
    }
    if (form == "base64") {
        auto decoded = fw::base64_decode_strict(content);
        if (!decoded) {
            return fw::error(invalid_file_data);
        }
        return DocumentBytes::owned(std::move(*decoded));
    }
    return fw::error(unsupported_format);
}

} // namespace nuvek::files
