/*
 * Writes a UTF-8 text log through a C FILE opened in write mode. MsgLog first rewrites the wide
 * format with TranslateFormat, then expands it with vswprintf into a buffer that grows on failure.
 * It passes the text to Write, which converts it with KtsNarrow, writes it and flushes at once.
 */
#include "platform/log_file.h"

#include "platform/app_folder.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <vector>

namespace {
constexpr size_t kFirstBuffer = 512;
// The growth limit is counted in wchar_t elements, not bytes.
constexpr size_t kMaxBuffer = size_t{1} << 20;

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\'';
}
bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}
} // namespace

CLogFile::~CLogFile() {
    Close();
}

int CLogFile::Open(const std::wstring& path) {
    return Open(KtsNarrow(path));
}

int CLogFile::Open(const std::string& path) {
    Close();
    // An empty path leaves the log closed and returns 0; any earlier file was already closed
    // above.
    if (path.empty()) return 0;
    m_file = std::fopen(path.c_str(), "w");
    return IsOpen();
}

void CLogFile::Close() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void CLogFile::Write(const std::wstring& text) {
    if (m_file == nullptr || text.empty()) return;
    const std::string bytes = KtsNarrow(text);
    std::fwrite(bytes.data(), 1, bytes.size(), m_file);
    // Flushed on every write, so the file holds every message written so far.
    std::fflush(m_file);
}

std::wstring CLogFile::TranslateFormat(const wchar_t* format) {
    std::wstring out;
    if (format == nullptr) return out;
    const wchar_t* p = format;
    while (*p != L'\0') {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        // Flags, width and precision are copied as they are.
        while (IsFlag(*p))
            out += *p++;
        while (IsDigit(*p) || *p == L'*')
            out += *p++;
        if (*p == L'.') {
            out += *p++;
            while (IsDigit(*p) || *p == L'*')
                out += *p++;
        }
        // Length modifiers: 'h' before s/c means narrow, which is the plain
        // standard meaning in a wide format, so it is dropped.
        std::wstring length;
        while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'j' || *p == L'z' || *p == L't' ||
               *p == L'q')
            length += *p++;
        const wchar_t conv = *p;
        // A format ending inside a conversion keeps what was read, pending length modifiers
        // included, and stops.
        if (conv == L'\0') {
            out += length;
            break;
        }
        ++p;
        // For example, "%s" becomes "%ls", "%hs" becomes "%s" and "%ls" stays, while "%S" becomes
        // "%s" with any length dropped.
        if (conv == L's' || conv == L'c') {
            if (length.empty())
                out += L'l'; // plain: wide argument
            else if (length != L"h")
                out += length;
            out += conv;
        } else if (conv == L'S' || conv == L'C') {
            out += conv == L'S' ? L's' : L'c'; // narrow argument
        } else {
            out += length;
            out += conv;
        }
    }
    return out;
}

void CLogFile::MsgLog(const wchar_t* format, ...) {
    if (m_file == nullptr || format == nullptr) return;
    const std::wstring translated = TranslateFormat(format);
    std::vector<wchar_t> buffer(kFirstBuffer);
    for (;;) {
        va_list args;
        // va_start is repeated on each attempt because a va_list consumed by vswprintf cannot be
        // reused.
        va_start(args, format);
        const int written = std::vswprintf(buffer.data(), buffer.size(), translated.c_str(), args);
        va_end(args);
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            Write(std::wstring(buffer.data(), static_cast<size_t>(written)));
            return;
        }
        // vswprintf reports a too small buffer and an encoding failure alike
        // (a negative result); grow up to the limit, then give up.
        if (buffer.size() >= kMaxBuffer) break;
        // Sizes run 512, 2048, 8192, 32768, 131072, 524288, then 1048576 as the cap; a failure at
        // the cap ends the loop.
        buffer.assign(std::min(buffer.size() * 4, kMaxBuffer), L'\0');
    }
    std::wstring fallback = L"[unformatted] ";
    // The fallback uses the caller's format, not the translated one, and ends it with a newline.
    fallback += format;
    if (fallback.back() != L'\n') fallback += L'\n';
    Write(fallback);
}
