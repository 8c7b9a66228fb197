/*
 * Reads the decimal integer at the start of schema attribute texts, with saturation, and provides
 * trimming and case-insensitive comparison. KtsTextToInt and KtsHasInteger both go through
 * SkipToDigits, so they accept the same white space and sign before the digits.
 */
#include "schema/text_value.h"

#include <climits>
#include <cwctype>

namespace {

constexpr long long kSaturation = 1000000000000000000LL; // 10^18

// Position of the first character after leading white space and a sign;
// negative is set when the sign is '-'.
const wchar_t* SkipToDigits(const wchar_t* text, bool& negative) {
    negative = false;
    while (*text && std::iswspace(static_cast<wint_t>(*text)))
        ++text;
    if (*text == L'+' || *text == L'-') {
        negative = *text == L'-';
        ++text;
    }
    return text;
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

} // namespace

long long KtsTextToInt64(const wchar_t* text) {
    if (!text) return 0;
    bool negative = false;
    const wchar_t* p = SkipToDigits(text, negative);
    long long value = 0;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + (*p - L'0');
        // Accumulation stops at the 10^18 cap, and any further digits are ignored.
        if (value >= kSaturation) {
            value = kSaturation;
            break;
        }
    }
    return negative ? -value : value;
}

int KtsTextToInt(const wchar_t* text) {
    const long long value = KtsTextToInt64(text);
    // The clamp works on the 64-bit value, so "3000000000" yields INT_MAX and "-3000000000" yields
    // INT_MIN instead of wrapping.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool KtsHasInteger(const wchar_t* text) {
    if (!text) return false;
    bool negative = false;
    return IsDigit(*SkipToDigits(text, negative));
}

std::wstring KtsTrim(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool KtsEqualNoCase(const wchar_t* a, const wchar_t* b) {
    // Two null texts compare equal, and a null text never equals a non-null one.
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b)
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b)))
            return false;
    // A shared prefix is not enough: "ab" against "abc" ends with one terminator unmatched, so the
    // result is false.
    return *a == *b;
}
