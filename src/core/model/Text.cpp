#include "core/model/Text.h"

#include <array>
#include <cstdint>

namespace meterly {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 outside the alphabet. '=' is -1 too, so padding has
// to be recognised before the lookup.
constexpr std::array<int, 256> decodingTable()
{
    std::array<int, 256> table{};
    for (int& entry : table)
        entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr std::array<int, 256> kDecoding = decodingTable();

} // namespace

std::string Text::base64Encode(std::string_view bytes)
{
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16
            | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[chunk >> 18 & 63];
        out += kAlphabet[chunk >> 12 & 63];
        out += kAlphabet[chunk >> 6 & 63];
        out += kAlphabet[chunk & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One or two bytes remain, padded with zero bits to a whole group: "M" (0x4D) gives the values
    // 19 and 16, hence "TQ==".
    if (rest > 0) {
        std::uint32_t chunk = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            chunk |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[chunk >> 18 & 63];
        out += kAlphabet[chunk >> 12 & 63];
        out += rest == 2 ? kAlphabet[chunk >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Text::base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding is accepted in the last group alone, and there only in its third and fourth
        // places.
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) // a character after padding
                return std::nullopt;
            // Without the cast, a byte above 0x7F could be a negative char and index before the
            // table.
            values[k] = kDecoding[static_cast<unsigned char>(c)];
            if (values[k] < 0)
                return std::nullopt;
        }
        // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, whose top byte is "M". "TR==" gives
        // 0x4D1000 and is refused below, since one byte string must have one spelling.
        const std::uint32_t chunk = static_cast<std::uint32_t>(values[0]) << 18
            | static_cast<std::uint32_t>(values[1]) << 12 | static_cast<std::uint32_t>(values[2]) << 6
            | static_cast<std::uint32_t>(values[3]);
        // Bits that padding drops must be zero in canonical base64.
        if ((padding == 1 && (chunk & 0xFF) != 0) || (padding == 2 && (chunk & 0xFFFF) != 0))
            return std::nullopt;
        out += static_cast<char>(chunk >> 16 & 0xFF);
        if (padding < 2)
            out += static_cast<char>(chunk >> 8 & 0xFF);
        if (padding < 1)
            out += static_cast<char>(chunk & 0xFF);
    }
    return out;
}

std::string Text::lowercased(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

bool Text::isValidUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The lead byte fixes the length and gives the point's top bits. 0xC0 and 0xC1 could only
        // begin overlong pairs, which is why length 2 needs no check further down; 0xF5 and above
        // would pass U+10FFFF.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        std::uint32_t point;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which would otherwise read past the end of a sequence cut
        // short.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // E2 82 AC grows from 0x2 to 0x82 to 0x20AC, the euro sign.
            point = point << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF
            || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string Text::plainLine(std::string_view text, std::size_t limit)
{
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x1b) {
            // ESC [ parameters final (CSI); ESC ] ... BEL or ESC \ (OSC and the
            // other strings); ESC and one byte otherwise.
            ++i;
            if (i < text.size() && text[i] == '[') {
                ++i;
                while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e))
                    ++i;
                ++i;
            } else if (i < text.size() && (text[i] == ']' || text[i] == 'P' || text[i] == '_' || text[i] == '^')) {
                ++i;
                while (i < text.size() && text[i] != '\a'
                    && !(text[i] == 0x1b && i + 1 < text.size() && text[i + 1] == '\\'))
                    ++i;
                i += i < text.size() && text[i] == 0x1b ? 2 : 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            kept += ' '; // a line break or a tab among the words
            ++i;
            continue;
        }
        if (c < 0x80) {
            kept += static_cast<char>(c);
            ++i;
            continue;
        }
        // One UTF-8 character, whole, or "?" for a broken one; C1 controls
        // (U+0080...U+009F) go like the others.
        const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        const std::string_view character = text.substr(i, length);
        if (length == 1 || character.size() < length || !isValidUtf8(character)) {
            kept += '?';
            ++i;
            continue;
        }
        if (!(c == 0xc2 && static_cast<unsigned char>(character[1]) < 0xa0))
            kept += character;
        i += length;
    }
    const std::size_t first = kept.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    kept = kept.substr(first, kept.find_last_not_of(' ') - first + 1);
    // Counted in characters, cut only before a character's first byte.
    std::size_t characters = 0;
    for (std::size_t at = 0; at < kept.size(); ++at) {
        if ((static_cast<unsigned char>(kept[at]) & 0xc0) != 0x80 && ++characters > limit)
            return kept.substr(0, at) + "\u2026";
    }
    return kept;
}

std::string Text::clause(std::string_view text, std::size_t limit)
{
    std::string line = plainLine(text, limit);
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
}

} // namespace meterly
