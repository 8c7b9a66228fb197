/*
 * Checks CVersion, a 28-byte version record built from a tagVersionInfo or from raw bytes, and
 * CVersionHeader, which finds such a record in a file head. Fields are read and written both as
 * numbers and as text. The country text and the file specification text come from the
 * CStringWareHouse singleton. That store is shared by every test, so each test that puts a string
 * into it removes the string or reloads the store afterwards, and no lookup leaks into a later
 * test.
 */
#include "platform/string_store.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Fills all four members before constructing, so no test depends on the default values of
// tagVersionInfo.
CVersion Make(int country, int main, int sub, int model) {
    tagVersionInfo info;
    info.nCountry = country;
    info.nMainVersion = main;
    info.nSubVersion = sub;
    info.nModel = model;
    return CVersion(info);
}

TEST(VersionTest, InfoRoundTripAndLayout) {
    CVersion v = Make(1, 7, 3, 6);
    ASSERT_TRUE(v.IsValid());
    const auto& b = v.GetBytes();
    // Layout checked below: bytes 0 to 3 read as the little-endian count 24, which is 28 minus
    // those four bytes; byte 4 is the country, text starts at bytes 5 and 14, and the model is the
    // last byte, 27.
    ASSERT_EQ(b.size(), 28u);
    EXPECT_EQ(b[0], 24);
    EXPECT_EQ(b[1] | b[2] | b[3], 0);
    EXPECT_EQ(b[4], 1);
    // std::string stops at the first zero byte, so this also checks that the text is
    // zero-terminated inside its field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5])), "7");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[14])), "3");
    EXPECT_EQ(b[27], 6);
    tagVersionInfo out;
    v.GetInfo(&out);
    EXPECT_EQ(out.nCountry, 1);
    EXPECT_EQ(out.nMainVersion, 7);
    EXPECT_EQ(out.nSubVersion, 3);
    EXPECT_EQ(out.nModel, 6);
}

// Records equal in country and main version compare as 1 even though sub version and model differ.
// A different main version or country gives 0, and IsOther answers 0 for the equal pair.
TEST(VersionTest, CompareIgnoresModelAndSubVersion) {
    EXPECT_EQ(Make(1, 7, 3, 6).Compare(Make(1, 7, 9, 4)), 1);
    EXPECT_EQ(Make(1, 7, 3, 6).IsOther(Make(1, 7, 9, 4)), 0);
    EXPECT_EQ(Make(1, 7, 3, 6).Compare(Make(1, 8, 3, 6)), 0);
    EXPECT_EQ(Make(1, 7, 3, 6).Compare(Make(2, 7, 3, 6)), 0);
}

TEST(VersionTest, ShortRawBytesGiveAnEmptyRecord) {
    // This is one byte short of the 28 a record needs, so the record is invalid and every field
    // reads as 0 or empty text. n and text are preset to other values so the test sees them
    // overwritten rather than left alone.
    uint8_t bytes[27] = {24, 0, 0, 0, 1, '7'};
    CVersion v(bytes, sizeof bytes);
    EXPECT_FALSE(v.IsValid());
    for (int field : {0, 1, 10, 19, 23}) {
        int n = -5;
        v.GetField(field, n);
        EXPECT_EQ(n, 0) << field;
        std::wstring text = L"x";
        v.GetFieldText(field, text);
        EXPECT_TRUE(text.empty()) << field;
    }
}

TEST(VersionTest, FieldTexts) {
    // The number of a text field comes from its first run of digits ("V12.5" gives 12, "x9y8"
    // gives 9, no digits give 0), while the text reads back exactly as written.
    CVersion v = Make(1, 0, 0, 4);
    struct Case {
        const wchar_t* text;
        int number;
    } cases[] = {{L"V12.5", 12}, {L"3A", 3}, {L"abc", 0}, {L"", 0}, {L"x9y8", 9}};
    for (const auto& c : cases) {
        v.SetFieldText(CVersion::MainVersion, c.text);
        EXPECT_EQ(v.GetField(CVersion::MainVersion), c.number) << c.text;
        std::wstring back;
        v.GetFieldText(CVersion::MainVersion, back);
        EXPECT_EQ(back, c.text);
    }
    // 123456789 has nine digits, but the field keeps only the first eight characters: the nine
    // bytes from offset 5 to 13 hold eight characters and a terminating zero.
    v.SetField(CVersion::MainVersion, 123456789);
    std::wstring text;
    v.GetFieldText(CVersion::MainVersion, text);
    EXPECT_EQ(text, L"12345678");
    v.SetFieldText(CVersion::SubVersion, L"LONGER-THAN-8");
    v.GetFieldText(CVersion::SubVersion, text);
    EXPECT_EQ(text, L"LONGER-T");
    // The value field is stored little-endian in bytes 23 to 26: the low byte 0x04 lands at 23 and
    // the high byte 0x01 at 26.
    v.SetField(CVersion::Value, 0x01020304);
    EXPECT_EQ(v.GetBytes()[23], 4);
    EXPECT_EQ(v.GetBytes()[26], 1);
    EXPECT_EQ(v.GetField(CVersion::Value), 0x01020304);
    v.SetFieldText(CVersion::Model, L"6");
    EXPECT_EQ(v.GetField(CVersion::Model), 6);
    v.GetFieldText(CVersion::Model, text);
    EXPECT_EQ(text, L"6");
    // unknown fields change and give nothing
    v.SetField(5, 9);
    EXPECT_EQ(v.GetField(5), 0);
}

TEST(VersionTest, CountryTextComesFromTheStore) {
    // Country texts are looked up under IDS_SCHEMA_COUNTRY_ followed by the country number. A
    // number with no entry, 9 here, gives empty text rather than an error.
    CStringWareHouse::Instance()->SetString(L"IDS_SCHEMA_COUNTRY_3", L"Testland");
    std::wstring text;
    Make(3, 1, 0, 4).GetFieldText(CVersion::Country, text);
    EXPECT_EQ(text, L"Testland");
    Make(9, 1, 0, 4).GetFieldText(CVersion::Country, text);
    EXPECT_EQ(text, L"");
    CStringWareHouse::Instance()->RemoveString(L"IDS_SCHEMA_COUNTRY_3");
}

// SetUp registers a specification string longer than 16 characters, and the heads built by Head
// carry only its first 16. TearDown reloads the store to drop the strings set by the tests.
class VersionHeaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CStringWareHouse::Instance()->SetString(L"IDS_MEADOW_FILE_SPECIFICATION",
                                                L"TEST FILE SPEC 16 and more");
    }
    void TearDown() override { CStringWareHouse::Instance()->Reload(); }
    // Lays out 16 specification bytes, 0xFF at offset 16, the kind at 17, and the 28 version bytes
    // at 18 to 45. The version bytes are copied only when length is at least 46, so shorter heads
    // carry no record.
    std::vector<uint8_t> Head(uint8_t kind, size_t length) {
        std::vector<uint8_t> data(length, 0);
        std::memcpy(data.data(), "TEST FILE SPEC 1", 16);
        data[16] = 0xFF;
        data[17] = kind;
        CVersion v = Make(1, 7, 2, 6);
        if (length >= 46) std::memcpy(data.data() + 18, v.GetBytes().data(), 28);
        return data;
    }
};

TEST_F(VersionHeaderTest, RecognisesHeads) {
    struct Case {
        uint8_t kind;
        size_t length;
        bool recognised;
    } cases[] = {{0, 46, true}, {1, 100, true}, {2, 46, false}, {0, 45, false}};
    for (const auto& c : cases) {
        auto data = Head(c.kind, c.length);
        CVersionHeader header(data.data(), data.size());
        EXPECT_EQ(header.GetVersion() != nullptr, c.recognised) << int(c.kind) << " " << c.length;
        if (header.GetVersion()) {
            EXPECT_EQ(header.GetVersion()->GetField(CVersion::Model), 6);
        }
    }
    auto other = Head(0, 46);
    // Changing a single specification byte is enough to reject the head.
    other[3] = 'X';
    EXPECT_EQ(CVersionHeader(other.data(), other.size()).GetVersion(), nullptr);
}

TEST_F(VersionHeaderTest, ShortSpecificationTextIsPaddedWithZeros) {
    // A specification shorter than 16 characters matches a head whose remaining specification
    // bytes are zero. Here offset 16 is also zero rather than 0xFF, and the head is still
    // recognised.
    CStringWareHouse::Instance()->SetString(L"IDS_MEADOW_FILE_SPECIFICATION", L"SHORT");
    std::vector<uint8_t> data(46, 0);
    std::memcpy(data.data(), "SHORT", 5);
    CVersion v = Make(1, 5, 0, 4);
    std::memcpy(data.data() + 18, v.GetBytes().data(), 28);
    CVersionHeader header(data.data(), data.size());
    ASSERT_NE(header.GetVersion(), nullptr);
    EXPECT_EQ(header.GetVersion()->GetField(CVersion::MainVersion), 5);
}

} // namespace
