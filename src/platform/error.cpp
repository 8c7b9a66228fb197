/*
 * Keeps one process-wide error record and builds its message text. A report goes through
 * SetErrorArgV, which looks the key up in the string store, formats the store text with the
 * arguments through Format and TryFormat, and hands the result to Store. Formatting parses each
 * printf-style conversion itself and checks it against its argument's kind. On any mismatch it
 * falls back to a plain key-and-arguments text.
 */
#include "platform/error.h"

#include "platform/string_store.h"

#include <cwchar>

CError* CError::s_instance = nullptr;

CError* CError::Instance() {
    // Created lazily on first use; Destroy deletes it and resets the pointer, so a later Instance
    // call builds a fresh, cleared record.
    if (!s_instance) s_instance = new CError();
    return s_instance;
}

void CError::Destroy() {
    delete s_instance;
    s_instance = nullptr;
}

void CError::SetError(int code) {
    // Code 0 is handled here rather than in SetErrorArgV, so it clears the record and releases the
    // lock even while locked.
    if (code == 0) {
        m_isError = 0;
        m_locked = 0;
        m_key.clear();
        m_text.clear();
        m_args.clear();
        return;
    }
    // Any other code becomes its decimal text as a key: 1234 is looked up as L"1234".
    SetErrorArgV(std::to_wstring(code).c_str(), {});
}

void CError::SetError(const wchar_t* keyOrText) {
    SetErrorArgV(keyOrText, {});
}

void CError::SetErrorArgV(const wchar_t* key, const std::vector<CErrorArg>& args) {
    // While locked the whole report is dropped: key, text and arguments all stay as they were.
    if (m_locked) return;
    std::wstring k = key ? key : L"";
    const wchar_t* format =
        k.empty() ? nullptr : CStringWareHouse::Instance()->LoadStringW(k.c_str());
    std::wstring text;
    // With no store text, a key given with arguments comes out as Plain's text, since Format falls
    // back to it on a null format.
    if (format)
        text = Format(k, format, args);
    else if (args.empty())
        text = k; // a free text, or a key the store does not know: shown as it is
    else
        text = Format(k, nullptr, args);
    Store(k, std::move(text), args);
}

void CError::Store(const std::wstring& key, std::wstring text, std::vector<CErrorArg> args) {
    m_isError = 1;
    m_key = key;
    m_text = std::move(text);
    m_args = std::move(args);
}

void CError::LockError(int lock) {
    m_locked = lock ? 1 : 0;
}

namespace {

// Gives the key followed by the arguments in parentheses: key L"IDS_X" with 5 and L"a" gives
// L"IDS_X (5, a)"; with no arguments it gives just the key.
std::wstring Plain(const std::wstring& key, const std::vector<CErrorArg>& args) {
    std::wstring out = key;
    if (!args.empty()) {
        out += L" (";
        for (size_t i = 0; i < args.size(); ++i) {
            if (i) out += L", ";
            out += args[i].kind == CErrorArg::Int ? std::to_wstring(args[i].i) : args[i].s;
        }
        out += L")";
    }
    return out;
}

// One parsed conversion of a printf-style format.
struct Conversion {
    int position = -1; // 0-based argument of a "%N$" conversion, else -1
    std::wstring flags;
    int width = -1;
    int precision = -1;
    wchar_t type = 0;
};

// Parses the conversion starting after '%' at pos; false when it is not one
// this formatter supports (such as '*' widths, floating point or %n).
bool ParseConversion(const wchar_t* f, size_t& pos, Conversion& c) {
    size_t digits = pos;
    int n = 0;
    while (f[digits] >= L'0' && f[digits] <= L'9' && n < 100)
        n = n * 10 + (f[digits++] - L'0');
    // Digits not followed by '$' are not a position: pos is left alone so they are read again as
    // the width, as in "%5d".
    if (digits > pos && f[digits] == L'$') {
        if (n < 1) return false;
        c.position = n - 1;
        pos = digits + 1;
    }
    while (f[pos] && std::wcschr(L"-+ #0", f[pos]))
        c.flags += f[pos++];
    auto number = [&](int& out) {
        if (f[pos] < L'0' || f[pos] > L'9') return;
        out = 0;
        while (f[pos] >= L'0' && f[pos] <= L'9') {
            if (out < 1000) out = out * 10 + (f[pos] - L'0');
            ++pos;
        }
        // Width and precision stop at 256, which keeps the rebuilt integer conversion within the
        // 300-character buffer used in TryFormat.
        if (out > 256) out = 256;
    };
    number(c.width);
    if (f[pos] == L'.') {
        ++pos;
        c.precision = 0;
        number(c.precision);
    }
    // length modifiers are accepted and ignored: the argument kind decides
    while (f[pos] && std::wcschr(L"hlLqjzt", f[pos]))
        ++pos;
    if (!f[pos] || !std::wcschr(L"diuxXocsS", f[pos])) return false;
    c.type = f[pos++];
    return true;
}

std::wstring Pad(std::wstring body, const Conversion& c) {
    if (c.width > 0 && static_cast<int>(body.size()) < c.width) {
        size_t fill = c.width - body.size();
        if (c.flags.find(L'-') != std::wstring::npos)
            body.append(fill, L' ');
        else
            body.insert(0, fill, L' ');
    }
    return body;
}

} // namespace

std::wstring CError::Format(const std::wstring& key, const wchar_t* format,
                            const std::vector<CErrorArg>& args) {
    std::wstring out;
    if (!format || !TryFormat(format, args, out)) return Plain(key, args);
    return out;
}

bool CError::TryFormat(const wchar_t* format, const std::vector<CErrorArg>& args,
                       std::wstring& result) {
    if (!format) return false;
    std::wstring out;
    size_t next = 0;
    for (size_t pos = 0; format[pos];) {
        if (format[pos] != L'%') {
            out += format[pos++];
            continue;
        }
        ++pos;
        if (format[pos] == L'%') {
            out += L'%';
            ++pos;
            continue;
        }
        Conversion c;
        if (!ParseConversion(format, pos, c)) return false;
        // Positional conversions do not advance next, so in "%2$s %d" the %d takes the first
        // argument.
        size_t index = c.position >= 0 ? static_cast<size_t>(c.position) : next++;
        if (index >= args.size()) return false;
        const CErrorArg& a = args[index];
        bool text = c.type == L's' || c.type == L'S';
        // An integer conversion given a text, or %s given an integer, fails the whole format.
        if (text != (a.kind == CErrorArg::Text)) return false;
        if (text) {
            std::wstring s = a.s;
            // Precision truncates a text: "%.3s" with L"abcdef" gives L"abc".
            if (c.precision >= 0 && static_cast<int>(s.size()) > c.precision) s.resize(c.precision);
            out += Pad(std::move(s), c);
            continue;
        }
        if (c.type == L'c') {
            out += Pad(std::wstring(1, static_cast<wchar_t>(a.i)), c);
            continue;
        }
        // Rebuild a safe conversion for a long long argument.
        std::wstring spec = L"%" + c.flags;
        if (c.width >= 0) spec += std::to_wstring(c.width);
        if (c.precision >= 0) spec += L"." + std::to_wstring(c.precision);
        spec += L"ll";
        // Every integer is printed as long long and 'i' maps to 'd', so "%05i" with 42 becomes
        // "%05lld" and gives "00042".
        spec += c.type == L'i' ? L'd' : c.type;
        wchar_t buf[300];
        int n = std::swprintf(buf, sizeof(buf) / sizeof(buf[0]), spec.c_str(), a.i);
        if (n < 0) return false;
        out.append(buf, n);
    }
    result = std::move(out);
    return true;
}
