/*
 * Loads strings.txt into one map from key to text and serves lookups as pointers into that map.
 * LoadFile reads the raw bytes under a size cap, DecodeUtf8 turns them into wide text, and Parse
 * splits the lines, skips comments and stores each unescaped value. Each load clears the map
 * first. CStringElement::HasCountry builds a key from a number and asks the shared instance
 * whether that key exists.
 */
#include "platform/string_store.h"

#include "platform/app_folder.h"

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <string_view>

namespace {
constexpr const wchar_t* kSpace = L" \t\r\n\v\f";
constexpr wchar_t kReplacement = 0xFFFD;

// Where wchar_t is 16 bits, code points above U+FFFF become a surrogate pair: for U+1F600, c -
// 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::wstring& out, uint32_t c) {
    if constexpr (sizeof(wchar_t) >= 4) {
        out += static_cast<wchar_t>(c);
    } else {
        if (c < 0x10000) {
            out += static_cast<wchar_t>(c);
        } else {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        }
    }
}

// Replaces \n, \t and \\; keeps any other backslash as written.
std::wstring Unescape(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // A backslash that is the last character has no partner and is copied as is.
        if (c != L'\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const wchar_t next = text[i + 1];
        if (next == L'n') {
            out += L'\n';
        } else if (next == L't') {
            out += L'\t';
        } else if (next == L'\\') {
            out += L'\\';
        } else {
            out += c;
            out += next;
        }
        // Both characters of the pair are consumed, so backslash, backslash, n yields a backslash
        // followed by 'n' rather than a new line.
        ++i;
    }
    return out;
}

// Reads at most limit + 1 bytes; false when the file cannot be opened or
// holds more than limit bytes.
bool ReadLimited(const std::string& path, size_t limit, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.clear();
    char chunk[65536];
    while (in) {
        in.read(chunk, sizeof chunk);
        const auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        // The check runs before the append, so bytes never grows past limit; a file of exactly
        // limit bytes is accepted.
        if (bytes.size() + got > limit) return false;
        bytes.append(chunk, got);
    }
    // Reaching end of file sets failbit, which ends the loop; only badbit counts as a read error.
    return !in.bad();
}
} // namespace

CStringWareHouse* CStringWareHouse::s_instance = nullptr;

CStringWareHouse* CStringWareHouse::Instance() {
    if (s_instance == nullptr) s_instance = new CStringWareHouse();
    return s_instance;
}

void CStringWareHouse::Destroy() {
    delete s_instance;
    s_instance = nullptr;
}

CStringWareHouse::CStringWareHouse() {
    Reload();
}

// The transparent std::less<> comparator lets the map look up a wstring_view over key without
// building a wstring.
const wchar_t* CStringWareHouse::LoadStringW(const wchar_t* key) const {
    if (key == nullptr) return nullptr;
    const auto it = m_strings.find(std::wstring_view(key));
    return it == m_strings.end() ? nullptr : it->second.c_str();
}

int CStringWareHouse::Reload() {
    return LoadFile(KtsAppFolderNarrow() + "strings.txt");
}

int CStringWareHouse::LoadFile(const std::string& path) {
    // The map is cleared before reading, so a refused or missing file leaves the store empty.
    m_strings.clear();
    std::string bytes;
    if (!ReadLimited(path, kMaxFileBytes, bytes)) return 0;
    Parse(DecodeUtf8(bytes));
    return 1;
}

void CStringWareHouse::Parse(const std::wstring& text) {
    std::wstring_view rest(text);
    if (!rest.empty() && rest.front() == 0xFEFF) rest.remove_prefix(1);
    while (!rest.empty()) {
        const size_t end = rest.find(L'\n');
        std::wstring_view line = rest.substr(0, end);
        // The last line needs no trailing newline: with npos, rest becomes empty and the loop ends
        // after this line.
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);

        const size_t first = line.find_first_not_of(kSpace);
        // A '#' counts as a comment only as the first non-blank character; after '=' it is part of
        // the text.
        if (first == std::wstring_view::npos || line[first] == L'#') continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring_view::npos) continue;
        std::wstring_view key = line.substr(0, eq);
        const size_t keyFirst = key.find_first_not_of(kSpace);
        if (keyFirst == std::wstring_view::npos) continue;
        // Only the key is trimmed; the value keeps its blanks, so "K = x " stores " x ".
        key = key.substr(keyFirst, key.find_last_not_of(kSpace) - keyFirst + 1);
        m_strings.insert_or_assign(std::wstring(key), Unescape(line.substr(eq + 1)));
    }
}

void CStringWareHouse::SetString(const std::wstring& key, const std::wstring& text) {
    m_strings.insert_or_assign(key, text);
}

int CStringWareHouse::RemoveString(const std::wstring& key) {
    return m_strings.erase(key) != 0 ? 1 : 0;
}

std::wstring CStringWareHouse::DecodeUtf8(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        }
        // Number of continuation bytes and the allowed range of the first
        // one; the narrowed ranges exclude overlong forms, surrogates and
        // code points above U+10FFFF.
        int extra = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        uint32_t c = 0;
        // 0xC0 and 0xC1 could only start overlong two-byte forms. They fall to the else branch,
        // together with 0x80 to 0xBF and 0xF5 to 0xFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            c = b0 & 0x0F;
            // After E0, a second byte below A0 would be overlong; after ED, a byte above 9F would
            // encode a surrogate in D800 to DFFF.
            if (b0 == 0xE0) low = 0xA0;
            if (b0 == 0xED) high = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            c = b0 & 0x07;
            // After F0, the second byte must be at least 90 to avoid an overlong form; after F4,
            // at most 8F to stay at or below U+10FFFF.
            if (b0 == 0xF0) low = 0x90;
            if (b0 == 0xF4) high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<uint8_t>(bytes[j]);
            const uint8_t lo = k == 0 ? low : 0x80;
            const uint8_t hi = k == 0 ? high : 0xBF;
            if (b < lo || b > hi) {
                ok = false;
                break;
            }
            // E2 82 AC traced: c starts at 0x2, becomes (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6)
            // | 0x2C = 0x20AC.
            c = (c << 6) | (b & 0x3F);
        }
        if (ok) {
            AppendCodePoint(out, c);
        } else {
            // The valid prefix counts as one invalid sequence; the byte that
            // broke it starts the next one.
            out += kReplacement;
        }
        // A failed loop stops without advancing past the offending byte. E2 82 41 therefore gives
        // one U+FFFD, and decoding resumes at 41 as 'A'.
        i = j;
    }
    return out;
}

int CStringElement::HasCountry(int code) {
    wchar_t key[48];
    // %01d has width one, so there is no padding and a negative code keeps its sign: 7 gives
    // IDS_SCHEMA_COUNTRY_7. The 19-character prefix plus any int fits in 48.
    std::swprintf(key, sizeof key / sizeof key[0], L"IDS_SCHEMA_COUNTRY_%01d", code);
    return CStringWareHouse::Instance()->LoadStringW(key) != nullptr ? 1 : 0;
}
