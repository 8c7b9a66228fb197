// UTF-8 to wide text and back: valid texts round-trip, every malformed or
// overlong form becomes U+FFFD.
#include "platform/app_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WidenCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// KtsWiden must replace every byte of a cut sequence separately: "A\xE2\x82" gives A followed by
// two U+FFFD. Overlong forms, surrogates and values above U+10FFFF also become one U+FFFD per
// byte.
TEST(TextEncodingTest, WidenDecodesOnlyWellFormedUtf8) {
    const WidenCase cases[] = {
        {"ascii", "10-29", L"10-29"},
        {"two bytes", "\xC3\xA9", L"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", L"\u20AC"},
        {"four bytes", "\xF0\x9F\x93\x9E", std::wstring(1, static_cast<wchar_t>(0x1F4DE))},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong NUL", "\xC0\x80", L"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut sequence", "A\xE2\x82", L"A\uFFFD\uFFFD"},
        {"stray continuation", "\x80Z", L"\uFFFDZ"},
    };
    for (const WidenCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KtsWiden(c.utf8), c.wide);
    }
}

// The text includes a character above U+FFFF, so the round trip covers four-byte UTF-8 as well as
// the two-byte and three-byte forms.
TEST(TextEncodingTest, NarrowThenWidenKeepsValidText) {
    const std::wstring text = std::wstring(L"Trunk \u00E9\u20AC ") + static_cast<wchar_t>(0x1F4DE);
    EXPECT_EQ(KtsWiden(KtsNarrow(text)), text);
}

} // namespace
