/*
 * Counts UTF-16 code units by decoding UTF-8 one sequence at a time. The lead byte fixes how many
 * continuation bytes follow and how many value bits it carries. A scalar at or past U+10000 counts
 * as two units.
 */
#include "utf8.hpp"

#include <cstdint>

namespace fw::secret_detail {

std::optional<std::size_t> utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        std::uint32_t min;
        if (lead < 0x80) {
            ++units;
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // text.size() - i includes the lead byte. For "E2 82" at the end, 2 <= 2 rejects the
        // sequence, because it has one continuation byte fewer than its lead announces.
        if (text.size() - i <= extra) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        // U+1F600 needs a surrogate pair, so it adds 2. U+00E9 adds 1.
        units += cp >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

} // namespace fw::secret_detail
