/*
 * Turns arbitrary bytes into text that JSON can hold. One decoder, SequenceAt, steps through a
 * string for both the check and the repair, so the two agree on what is valid. PutName keeps the
 * original bytes in hex only when the check fails.
 */
#include "cli/jsontext.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t SequenceAt(const std::string& s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b = byte(i);
    if (b < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0, least = 0;
    // C0 and C1 are left out, as they could only begin overlong forms.
    if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F, least = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F, least = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07, least = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes need, so it is rejected.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool IsUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const size_t n = SequenceAt(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

std::string ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = SequenceAt(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte only, so a valid sequence right after a bad byte is kept.
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

void PutName(nlohmann::json& o, const std::string& key, const std::string& name)
{
    if (IsUtf8(name)) {
        o[key] = name;
        return;
    }
    o[key] = ValidUtf8(name);
    static const char HEX[] = "0123456789abcdef";
    std::string hex;
    for (const char c : name) {
        // The cast keeps a negative char from indexing before HEX.
        hex += HEX[static_cast<uint8_t>(c) >> 4];
        hex += HEX[static_cast<uint8_t>(c) & 15];
    }
    o[key + "Bytes"] = hex;
}

std::string JsonText(const nlohmann::json& j, int indent)
{
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
