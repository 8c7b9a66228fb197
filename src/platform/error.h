#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One argument of an error report: an integer or a text.
struct CErrorArg {
    enum Kind { Int, Text } kind = Int;
    long long i = 0;
    std::wstring s;

    CErrorArg(int v) : kind(Int), i(v) {}
    CErrorArg(unsigned v) : kind(Int), i(v) {}
    CErrorArg(long v) : kind(Int), i(v) {}
    CErrorArg(unsigned long v) : kind(Int), i(static_cast<long long>(v)) {}
    CErrorArg(long long v) : kind(Int), i(v) {}
    CErrorArg(const wchar_t* v) : kind(Text), s(v ? v : L"") {}
    CErrorArg(const std::wstring& v) : kind(Text), s(v) {}
};

// The process-wide error object. Every public operation clears it first
// (SetError(0)) and reports a fault as a string-store key plus arguments.
// The text shown to the user is the store's text for the key, used as a
// printf-style format; the arguments are checked against its conversions.
class CError {
  public:
    static CError* Instance();
    static void Destroy();

    // 0 clears the error state (and releases a lock); any other number is a
    // numeric key, looked up in the string store as its decimal text.
    void SetError(int code);
    // A key of the string store, or a free text when the store does not know it.
    void SetError(const wchar_t* keyOrText);
    void SetErrorI(const wchar_t* key) { SetError(key); }

    void SetErrorArgV(const wchar_t* key, const std::vector<CErrorArg>& args);
    template <class... A> void SetErrorArg(const wchar_t* key, A&&... args) {
        SetErrorArgV(key, std::vector<CErrorArg>{CErrorArg(args)...});
    }
    template <class... A> void SetErrorArgI(const wchar_t* key, A&&... args) {
        SetErrorArgV(key, std::vector<CErrorArg>{CErrorArg(args)...});
    }
    template <class... A> void SetErrorArg(int code, A&&... args) {
        SetErrorArgV(std::to_wstring(code).c_str(), std::vector<CErrorArg>{CErrorArg(args)...});
    }

    // Freezes the current message: later reports do not replace it until the
    // error is cleared with SetError(0) or the lock is released with LockError(0).
    void LockError(int lock);
    int IsLocked() const { return m_locked; }

    // Non-zero while an error is set.
    int IsError() const { return m_isError; }
    // The current message text (empty when no error).
    const wchar_t* GetLastError() const { return m_text.c_str(); }
    // The key of the current error (empty when none, or the free text given to SetError).
    const wchar_t* GetError() const { return m_key.c_str(); }
    const std::vector<CErrorArg>& GetErrorArgs() const { return m_args; }

    // Formats a store text with arguments, checking every conversion against
    // the argument given for it; on a mismatch the key and arguments are
    // shown plainly. Conversions: d i u x X o c (integer), s S (text), %%, with
    // flags, width and precision, and positional "%N$" forms that pick the
    // N-th argument. Exposed for callers that format store texts themselves.
    static std::wstring Format(const std::wstring& key, const wchar_t* format,
                               const std::vector<CErrorArg>& args);
    // Formats like Format; false (and out untouched) when a conversion does
    // not fit its argument.
    static bool TryFormat(const wchar_t* format, const std::vector<CErrorArg>& args,
                          std::wstring& out);

  private:
    CError() = default;
    void Store(const std::wstring& key, std::wstring text, std::vector<CErrorArg> args);

    static CError* s_instance;
    int m_isError = 0;
    int m_locked = 0;
    std::wstring m_key;
    std::wstring m_text;
    std::vector<CErrorArg> m_args;
};
