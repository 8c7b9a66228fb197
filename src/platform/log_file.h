#pragma once

#include <cstdio>
#include <string>

// A text log file written as UTF-8.
//
// MsgLog takes a printf-style wide format with the meaning the wide printf
// functions have on the original platform: %s and %c take wide arguments
// (const wchar_t*, wchar_t); %hs, %hc, %S and %C take narrow ones; %ls and
// %lc stay wide. The format is rewritten to the standard C meaning before it
// is expanded, so "\tverify %s key %d\n" with a wide name works unchanged.
class CLogFile {
  public:
    CLogFile() = default;
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    int IsOpen() const { return m_file != nullptr ? 1 : 0; }
    // Creates the file anew (an existing file is emptied) for text writing.
    // A file already open in this object is closed first. Non-zero on success.
    int Open(const std::wstring& path);
    int Open(const std::string& path);
    void Close();

    // Formats and writes one message. Nothing happens while the log is closed.
    // A message that cannot be formatted within 1 MiB characters (or whose
    // narrow arguments are not valid in the current locale) is logged as its
    // bare format, marked "[unformatted]".
    void MsgLog(const wchar_t* format, ...);
    // Writes the text as is (UTF-8) and flushes.
    void Write(const std::wstring& text);

    // The standard C format that MsgLog hands to vswprintf (exposed for tests).
    static std::wstring TranslateFormat(const wchar_t* format);

  private:
    std::FILE* m_file = nullptr;
};
