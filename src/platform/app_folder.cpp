/*
 * Locates the application folder and converts text between wide strings and UTF-8.
 * KtsAppFolderNarrow takes the first of these: the folder stored by KtsSetAppFolder, a non-empty
 * KTSPKG_HOME, the build-time install models folder, or the source models folder. KtsAppFolder
 * widens that answer with KtsWiden. Invalid code points and malformed bytes become U+FFFD in both
 * directions.
 */
#include "platform/app_folder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#ifndef KTSPKG_SOURCE_MODELS_DIR
// Folder macros the build does not define become empty texts.
#define KTSPKG_SOURCE_MODELS_DIR ""
#endif
#ifndef KTSPKG_INSTALL_MODELS_DIR
#define KTSPKG_INSTALL_MODELS_DIR ""
#endif

namespace {
// Holds the one process-wide override; an empty value means there is none.
std::string& OverrideFolder() {
    static std::string folder;
    return folder;
}

// Appends '/' only when it is missing; an empty text stays empty.
std::string WithSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}
} // namespace

std::string KtsAppFolderNarrow() {
    if (!OverrideFolder().empty()) return WithSlash(OverrideFolder());
    if (const char* home = std::getenv("KTSPKG_HOME"); home && *home) return WithSlash(home);
    std::error_code ec;
    // The install folder wins only when it is named, exists, and the source folder is absent;
    // filesystem errors land in ec and read as not a directory.
    if (*KTSPKG_INSTALL_MODELS_DIR &&
        std::filesystem::is_directory(KTSPKG_INSTALL_MODELS_DIR, ec) &&
        !std::filesystem::is_directory(KTSPKG_SOURCE_MODELS_DIR, ec))
        return WithSlash(KTSPKG_INSTALL_MODELS_DIR);
    return WithSlash(KTSPKG_SOURCE_MODELS_DIR);
}

std::wstring KtsAppFolder() {
    return KtsWiden(KtsAppFolderNarrow());
}

void KtsSetAppFolder(const std::string& folder) {
    OverrideFolder() = folder;
}

std::string KtsNarrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        // Example: U+00E9 takes the two-byte branch, giving 0xC3 then 0xA9.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring KtsWiden(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0;
        int extra = 0;
        // The lead byte gives the count of continuation bytes; a byte that cannot lead, such as a
        // stray continuation byte, becomes U+FFFD.
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are not UTF-8:
        // taking them would let one text hide behind another spelling.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (ok && (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        // On failure only the lead byte is consumed, so decoding resumes at the next byte: the
        // overlong pair C0 80 decodes to 0, which is below 0x80, and yields two U+FFFD.
        if (!ok) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}
