/*
 * Tests the process-wide CError holder together with the CStringWareHouse string store. A key
 * passed to SetErrorI or the SetErrorArg calls is looked up in the store, and its text, formatted
 * with the arguments, becomes the message returned by GetLastError, while GetError keeps the key
 * itself. When the key is missing or the format cannot be applied, the message falls back to the
 * key followed by its arguments in parentheses. Both objects are singletons shared by every test,
 * so the fixture clears the error and removes any stored strings around each test.
 */
#include "platform/error.h"
#include "platform/string_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ErrorTest : public ::testing::Test {
  protected:
    void SetUp() override { CError::Instance()->SetError(0); }
    // SetError(0) also releases a lock, so a test that locks the error cannot leak that lock into
    // the next test.
    void TearDown() override {
        CError::Instance()->SetError(0);
        for (const auto& k : added)
            CStringWareHouse::Instance()->RemoveString(k);
    }
    // Records each key for TearDown to remove. A key stored repeatedly, as the format test does
    // once per case, is recorded once per call.
    void Store(const std::wstring& key, const std::wstring& text) {
        CStringWareHouse::Instance()->SetString(key, text);
        added.push_back(key);
    }
    std::vector<std::wstring> added;
};

TEST_F(ErrorTest, ClearSetAndKey) {
    CError* e = CError::Instance();
    EXPECT_EQ(e->IsError(), 0);
    Store(L"IDS_TEST_PLAIN", L"Plain text");
    e->SetErrorI(L"IDS_TEST_PLAIN");
    EXPECT_NE(e->IsError(), 0);
    EXPECT_EQ(std::wstring(e->GetError()), L"IDS_TEST_PLAIN");
    EXPECT_EQ(std::wstring(e->GetLastError()), L"Plain text");
    e->SetError(0);
    EXPECT_EQ(e->IsError(), 0);
    // Clearing empties the formatted message as well as the key.
    EXPECT_EQ(std::wstring(e->GetLastError()), L"");
}

TEST_F(ErrorTest, FreeTextIsStoredAsMessage) {
    // Text that is not a stored key is kept as the message exactly as given.
    CError::Instance()->SetError(L"S12, N40, ");
    EXPECT_NE(CError::Instance()->IsError(), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetLastError()), L"S12, N40, ");
}

struct FormatCase {
    const wchar_t* format;
    std::vector<CErrorArg> args;
    const wchar_t* expected;
};

// Worked case: "%5d|%-4d|%03d|%x|%X" with 42, 7, 5, 255, 255 gives "   42", "7   ", "005", "ff"
// and "FF". A type mismatch, too few arguments, an unsupported conversion, a `*` width or a
// positional index outside 1..count makes the message fall back to "key (args)", or to the bare
// key when there are no arguments.
TEST_F(ErrorTest, FormatChecksEveryConversion) {
    const FormatCase cases[] = {
        {L"No PRG %s keys %d, %d, %d", {L"10-29", 1, 2, 3}, L"No PRG 10-29 keys 1, 2, 3"},
        {L"%5d|%-4d|%03d|%x|%X", {42, 7, 5, 255, 255}, L"   42|7   |005|ff|FF"},
        {L"100%% of %ls", {L"all"}, L"100% of all"},
        {L"%.3s", {L"abcdef"}, L"abc"},
        // an int where a text is expected: shown plainly
        {L"File %s failed", {5}, L"IDS_TEST_FMT (5)"},
        // a text where an int is expected
        {L"Mode %d", {L"x"}, L"IDS_TEST_FMT (x)"},
        // too few arguments
        {L"%d and %d", {1}, L"IDS_TEST_FMT (1)"},
        // conversions the formatter does not take
        {L"%f %n %p", {1, 2, 3}, L"IDS_TEST_FMT (1, 2, 3)"},
        {L"%*d", {3, 4}, L"IDS_TEST_FMT (3, 4)"},
        // more arguments than conversions are harmless
        {L"only %d", {1, 2}, L"only 1"},
        // positional conversions pick their argument
        {L"%3$s/%4$s/v%1$d", {7, 0, L"MDW", L"USA"}, L"MDW/USA/v7"},
        {L"%5$d", {1}, L"IDS_TEST_FMT (1)"},
        {L"%0$d", {1}, L"IDS_TEST_FMT (1)"},
        // a dangling percent sign
        {L"end %", {}, L"IDS_TEST_FMT"},
    };
    for (const auto& c : cases) {
        Store(L"IDS_TEST_FMT", c.format);
        // Clearing before each case ensures the checked message comes only from this case's call.
        CError::Instance()->SetError(0);
        CError::Instance()->SetErrorArgV(L"IDS_TEST_FMT", c.args);
        EXPECT_EQ(std::wstring(CError::Instance()->GetLastError()), c.expected) << c.format;
        // The key is kept even when formatting falls back.
        EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_TEST_FMT");
    }
}

TEST_F(ErrorTest, UnknownKeyWithArgumentsShowsKeyAndArguments) {
    // The key is absent from the store, so the arguments are joined with ", " inside parentheses.
    // GetErrorArgs still holds the raw values.
    CError::Instance()->SetErrorArgI(L"IDS_TEST_NOT_IN_STORE", 7, L"x");
    EXPECT_EQ(std::wstring(CError::Instance()->GetLastError()), L"IDS_TEST_NOT_IN_STORE (7, x)");
    ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 2u);
    EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].i, 7);
}

TEST_F(ErrorTest, LockKeepsMessageUntilCleared) {
    CError* e = CError::Instance();
    e->SetErrorI(L"IDS_TEST_FIRST");
    // While the error is locked, neither SetErrorArgI nor SetError with text replaces the first
    // key.
    e->LockError(1);
    e->SetErrorArgI(L"IDS_TEST_SECOND", 1);
    e->SetError(L"IDS_TEST_THIRD");
    EXPECT_EQ(std::wstring(e->GetError()), L"IDS_TEST_FIRST");
    e->SetError(0); // clearing releases the lock
    EXPECT_EQ(e->IsLocked(), 0);
    e->SetError(L"IDS_TEST_THIRD");
    EXPECT_EQ(std::wstring(e->GetError()), L"IDS_TEST_THIRD");
}

TEST_F(ErrorTest, NumericKeyUsesItsDecimalText) {
    Store(L"8032", L"numbered message %d");
    // An integer key is looked up by its decimal text, here "8032".
    CError::Instance()->SetErrorArg(8032, 4);
    EXPECT_EQ(std::wstring(CError::Instance()->GetLastError()), L"numbered message 4");
}

} // namespace
