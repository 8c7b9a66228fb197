#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

// The string store: user texts (printf-style formats) and numeric settings
// under keys such as "IDS_PKG_NO_SCHEMA", read from the UTF-8 text file
// "strings.txt" in the application folder.
//
// File format:
// - one "KEY=text" entry per line; lines end with "\n" or "\r\n";
// - lines whose first non-blank character is '#' are comments; blank lines,
//   lines without '=' and lines with an empty key are skipped;
// - whitespace around the key is trimmed; the text is everything after the
//   first '=' exactly as written (no trimming), with the escapes
//   \n (new line), \t (tab) and \\ (backslash) replaced; any other backslash
//   (such as "\q", or one at the end of the line) is kept as written;
// - when a key appears more than once, the LAST entry wins, so a file can
//   override an entry by repeating it further down;
// - bytes that are not valid UTF-8 read as U+FFFD (one per maximal invalid
//   sequence); a leading byte-order mark is ignored;
// - a file larger than kMaxFileBytes is refused and leaves the store empty.
class CStringWareHouse {
  public:
    static constexpr size_t kMaxFileBytes = size_t{16} * 1024 * 1024;

    // The single store, loaded from the application folder on first use.
    static CStringWareHouse* Instance();
    static void Destroy();

    CStringWareHouse(const CStringWareHouse&) = delete;
    CStringWareHouse& operator=(const CStringWareHouse&) = delete;

    // The text stored under key, or null when there is none (or key is null).
    // The pointer stays valid until the store is reloaded, or until that very
    // key is set or removed.
    const wchar_t* LoadStringW(const wchar_t* key) const;

    // Re-reads strings.txt from the current application folder.
    int Reload();
    // Replaces the whole store with the entries of the given file. Non-zero
    // when the file was read; a missing, unreadable or too large file leaves
    // the store empty and gives 0.
    int LoadFile(const std::string& path);

    // Overrides one entry (tests, tools); the text is taken as is, without
    // escape processing.
    void SetString(const std::wstring& key, const std::wstring& text);
    // Removes one entry; non-zero when it existed.
    int RemoveString(const std::wstring& key);
    // Number of entries.
    size_t GetCount() const { return m_strings.size(); }

    // Decodes UTF-8 bytes; every maximal invalid sequence becomes U+FFFD.
    static std::wstring DecodeUtf8(const std::string& bytes);

  private:
    CStringWareHouse();
    void Parse(const std::wstring& text);

    static CStringWareHouse* s_instance;
    std::map<std::wstring, std::wstring, std::less<>> m_strings;
};

// Store entries that describe schema elements.
class CStringElement {
  public:
    // Non-zero when the store holds "IDS_SCHEMA_COUNTRY_%01d" for the code.
    static int HasCountry(int code);
};
