#pragma once

#include <string>

// Helpers for reading schema attribute texts.

// The integer at the start of a text: leading white space is skipped, an
// optional sign is taken, then the decimal digits up to the first other
// character. A text without digits (or a null text) gives 0. Values beyond
// the int range saturate at INT_MIN or INT_MAX.
int KtsTextToInt(const wchar_t* text);
inline int KtsTextToInt(const std::wstring& text) {
    return KtsTextToInt(text.c_str());
}

// As KtsTextToInt, with a 64-bit result; values whose magnitude exceeds
// 10^18 saturate at +-10^18, so callers can test the result against the int
// range to detect an out-of-range number.
long long KtsTextToInt64(const wchar_t* text);

// True when the text starts (after white space and an optional sign) with a
// decimal digit, i.e. when KtsTextToInt reads an actual number from it.
bool KtsHasInteger(const wchar_t* text);

// The text without white space at both ends.
std::wstring KtsTrim(const std::wstring& text);

// Equality without regard to letter case; null texts equal only each other.
bool KtsEqualNoCase(const wchar_t* a, const wchar_t* b);
