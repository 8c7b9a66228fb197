/*
 * Loads key=value entries from settings.txt into a map whose keys compare without regard to ASCII
 * case, and answers string and integer lookups from it. HRegistryWrapper turns a (key id, value
 * id) pair into one of those keys through a fixed table and reads it from the same shared
 * instance. The instance reads the file on first use, and Reload or LoadFile replace every entry,
 * so later lookups see only the newly read file.
 */
#include "platform/settings.h"

#include "platform/app_folder.h"

#include <cerrno>
#include <climits>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
constexpr const wchar_t* kSpace = L" \t\r\n\v\f";

// Strips the kSpace blanks from both ends: "  \r" gives an empty text and " a b " gives "a b", so
// callers can test for emptiness after trimming.
std::wstring Trim(const std::wstring& text) {
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::wstring::npos) return std::wstring();
    const size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// Folds only A to Z; any other character, including non-ASCII letters, compares by its code unit
// value.
wchar_t LowerAscii(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c;
}

struct RegistryEntry {
    int keyId;
    int valueId;
    const wchar_t* settingsKey;
};

// SettingsKey searches this table linearly, and both ids of a pair must match.
constexpr RegistryEntry kRegistryEntries[] = {
    {8032, 8039, L"ProtocolBackdoor"},
};
} // namespace

CSettings* CSettings::s_instance = nullptr;

// Compares folded characters up to the shorter length, then by length, so "Key" and "KEY" are one
// map key and "ab" sorts before "abc".
bool CSettings::LessNoCase::operator()(const std::wstring& a, const std::wstring& b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t x = LowerAscii(a[i]);
        const wchar_t y = LowerAscii(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// After Destroy, the next call builds a new instance, which reads the file again.
CSettings* CSettings::Instance() {
    if (s_instance == nullptr) s_instance = new CSettings();
    return s_instance;
}

void CSettings::Destroy() {
    delete s_instance;
    s_instance = nullptr;
}

CSettings::CSettings() {
    Reload();
}

int CSettings::Reload() {
    return LoadFile(KtsAppFolderNarrow() + "settings.txt");
}

int CSettings::LoadFile(const std::string& path) {
    // Entries are cleared before the open, so a missing file leaves the map empty and returns 0.
    m_values.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text = KtsWiden(bytes);
    // A leading byte-order mark is dropped so it does not become part of the first key.
    if (!text.empty() && text.front() == 0xFEFF) text.erase(0, 1);

    std::wistringstream lines(text);
    std::wstring line;
    // getline splits on '\n' only; Trim removes the '\r' of a CRLF line along with the other
    // blanks.
    while (std::getline(lines, line)) {
        const std::wstring trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == L'#') continue;
        const size_t eq = trimmed.find(L'=');
        if (eq == std::wstring::npos) continue;
        const std::wstring key = Trim(trimmed.substr(0, eq));
        if (key.empty()) continue;
        // Only the first '=' splits, so "a = x = y" stores "x = y" under "a". operator[]
        // overwrites an entry whose key matches ignoring case, so the last line wins, but the
        // first spelling stays as the stored key.
        m_values[key] = Trim(trimmed.substr(eq + 1));
    }
    return 1;
}

int CSettings::GetString(const std::wstring& key, std::wstring& out) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) return 0;
    out = it->second;
    return 1;
}

int CSettings::GetInt(const std::wstring& key, int defaultValue) const {
    std::wstring value;
    // An empty value, as in "k=", gives the default here, although GetString reports it as found.
    if (!GetString(key, value) || value.empty()) return defaultValue;
    const wchar_t* begin = value.c_str();
    // wcstol would skip leading blanks and accept a lone sign; values are
    // already trimmed, so demand a digit after an optional sign.
    const wchar_t* digits = (*begin == L'+' || *begin == L'-') ? begin + 1 : begin;
    if (*digits < L'0' || *digits > L'9') return defaultValue;
    wchar_t* end = nullptr;
    // errno is cleared first so that an ERANGE seen below comes from this wcstoll call.
    errno = 0;
    const long long number = std::wcstoll(begin, &end, 10);
    // "12x" fails the end check. "3000000000" fits in a long long but exceeds INT_MAX. Both give
    // the default.
    if (errno == ERANGE || *end != L'\0' || number < INT_MIN || number > INT_MAX)
        return defaultValue;
    return static_cast<int>(number);
}

HRegistryWrapper::HRegistryWrapper(HRegistryRoot root, int access)
    : m_root(root), m_access(access) {}

const wchar_t* HRegistryWrapper::SettingsKey(int keyId, int valueId) {
    for (const RegistryEntry& entry : kRegistryEntries)
        if (entry.keyId == keyId && entry.valueId == valueId) return entry.settingsKey;
    return nullptr;
}

// An unknown pair answers 0 without touching out or reading the settings.
int HRegistryWrapper::GetStringValue(int keyId, int valueId, std::wstring& out) const {
    const wchar_t* key = SettingsKey(keyId, valueId);
    if (key == nullptr) return 0;
    return CSettings::Instance()->GetString(key, out);
}
