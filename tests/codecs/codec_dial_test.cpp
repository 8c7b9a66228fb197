// Dial-digit codecs: DialData, DialDataTm, DialData4315, DigitToDialData.

#include "codecs/codec_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace codec_test;

// Tests the dial-digit codecs, which keep a number as four-bit digits. Each case reads a byte
// field as text with ReadText, writes text back with WriteText, and compares the bytes in hex.
// DialData reads low nibble first and ends at a 0 digit; DialDataTm reads from the last byte, high
// nibble first, and ends at 15; DialData4315 reads from the first byte, high nibble first. Other
// tests cover padding on write, single digits through SetElement and GetElement, Normalize,
// conversion with ConvertDigits, and refusal outside the block.
class CodecDialTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearError(); }
    void TearDown() override { ClearError(); }
};

// Stored bytes and text side by side: reading stored gives text; writing
// text over any bytes gives stored (when exact).
struct DialCase {
    const wchar_t* element;
    Attributes attributes;
    int intel;
    Bytes stored;
    std::string text;
    bool exact; // writing text gives exactly stored
};

// Worked DialData row: nibbles 1, 2, 0xB, 0 taken low first from 0x21, 0x0B give "1", "2", "*",
// and the 0 ends the number. In the big-endian EndianSize 2 row each byte pair is swapped before
// reading, so 0x43, 0x21, 0x00, 0xC5 reads as 0x21, 0x43, 0xC5, 0x00, which gives "12345#" and
// then the 0 stop. Rows marked inexact hold nibbles after the end of the number, and the write
// does not restore them.
TEST_F(CodecDialTest, Table) {
    const DialCase cases[] = {
        // DialData: table 1, low nibble first, 0 ends the number.
        {L"DialData", {{L"Size", L"2"}}, 1, {0x21, 0x0B}, "12*", true}, // worked example
        {L"DialData", {{L"Size", L"2"}}, 1, {0x21, 0x43}, "1234", true},
        {L"DialData", {{L"Size", L"2"}}, 1, {0xED, 0xAF}, "PR@0", true},
        {L"DialData", {{L"Size", L"2"}}, 1, {0x00, 0x00}, "", true},
        {L"DialData", {{L"Size", L"2"}}, 1, {0x01, 0x03}, "1", false}, // 0 ends
        // Big-endian: the bytes are mirrored in the Size group.
        {L"DialData", {{L"Size", L"2"}}, 0, {0x0B, 0x21}, "12*", true},
        {L"DialData",
         {{L"Size", L"4"}, {L"EndianSize", L"2"}},
         0,
         {0x43, 0x21, 0x00, 0xC5},
         "12345#",
         true},
        {L"DialData", {{L"Size", L"1"}, {L"Ofs", L"1"}}, 1, {0xFF, 0x9A}, "09", true},
        // DialDataTm: table 0, digits from the end, high nibble first, 15 ends.
        {L"DialDataTm", {{L"Size", L"2"}}, 1, {0xFF, 0x12}, "12", true},
        {L"DialDataTm", {{L"Size", L"2"}}, 1, {0x34, 0x12}, "1234", true},
        {L"DialDataTm", {{L"Size", L"2"}}, 1, {0xFF, 0xBC}, "*#", true},
        {L"DialDataTm", {{L"Size", L"2"}}, 1, {0x3D, 0x12}, "123", false}, // 13 is past table 0
        {L"DialDataTm", {{L"Size", L"2"}}, 0, {0x12, 0xFF}, "12", true},
        // DialData4315: table 0, digits from the start, high nibble first.
        {L"DialData4315", {{L"Size", L"2"}}, 1, {0x12, 0x3F}, "123", true},
        {L"DialData4315", {{L"Size", L"2"}}, 1, {0xA1, 0xFF}, "01", true},
        {L"DialData4315", {{L"Size", L"2"}}, 0, {0x3F, 0x12}, "123", true},
        {L"DialData4315", {{L"Size", L"2"}}, 1, {0x12, 0x03}, "12", false}, // 0 ends
        // DigitToDialData reads and writes as DialData.
        {L"DigitToDialData", {{L"Size", L"2"}}, 1, {0x21, 0x0B}, "12*", true},
    };
    for (const DialCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Hex(c.stored) << " \"" << c.text << "\" intel " << c.intel);
        auto spec = Make(c.element, c.attributes);
        ASSERT_NE(spec, nullptr);
        Bytes block = c.stored;
        BindTo(*spec, block, c.intel);
        EXPECT_EQ(ReadText(*spec), c.text);
        EXPECT_EQ(spec->GetProperty(5), 2 * spec->GetProperty(4)); // digit count
        // Filled with 0x77 so an exact row proves the write sets every nibble, padding included.
        Bytes written(c.stored.size(), 0x77);
        // When property 3 is positive, the first byte is copied from stored, since the write
        // leaves it alone in the Ofs 1 row.
        if (spec->GetProperty(3) > 0) written[0] = c.stored[0];
        BindTo(*spec, written, c.intel);
        EXPECT_EQ(WriteText(*spec, c.text), 1);
        EXPECT_EQ(ReadText(*spec), c.text);
        if (c.exact) {
            EXPECT_EQ(Hex(written), Hex(c.stored));
        }
        EXPECT_FALSE(CError::Instance()->IsError());
    }
}

// Characters missing from the codec's table become 0 for DialData and 15 for DialDataTm, and
// digits beyond 2 × Size are cut. Unused nibbles take 0 for DialData and 15 for the other two,
// replacing the 0x55 starting bytes.
TEST_F(CodecDialTest, WritingFillsUnusedAndUnknownDigits) {
    struct Case {
        const wchar_t* element;
        std::string text;
        Bytes stored;
    };
    const Case cases[] = {
        {L"DialData", "1X3", {0x01, 0x03}},    // not in table 1: 0
        {L"DialData", "123456", {0x21, 0x43}}, // cut at 2 x Size digits
        {L"DialDataTm", "1P", {0xFF, 0x1F}},   // not in table 0: 15
        {L"DialDataTm", "", {0xFF, 0xFF}},     {L"DialData4315", "12345", {0x12, 0x34}},
        {L"DialData4315", "9", {0x9F, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = Make(c.element, {{L"Size", L"2"}});
        Bytes block = {0x55, 0x55};
        BindTo(*spec, block);
        EXPECT_EQ(WriteText(*spec, c.text), 1);
        EXPECT_EQ(Hex(block), Hex(c.stored));
    }
}

// In DialDataTm digit 0 is the high nibble of the last byte and digits count towards the front, so
// digit 3 is the low nibble of byte 0. Index 4 is past the 2 × Size digits and is refused.
TEST_F(CodecDialTest, TmDigitZeroIsTheHighNibbleOfTheLastByte) {
    auto spec = Make(L"DialDataTm", {{L"Size", L"2"}});
    Bytes block = {0xFF, 0xFF};
    BindTo(*spec, block);
    auto* dial = dynamic_cast<TDialData*>(spec.get());
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->SetElement(0, 1), 1);
    EXPECT_EQ(block, (Bytes{0xFF, 0x1F}));
    EXPECT_EQ(dial->SetElement(3, 4), 1);
    EXPECT_EQ(block, (Bytes{0xF4, 0x1F}));
    int value = 0;
    EXPECT_EQ(dial->GetElement(1, value), 1);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(dial->GetElement(4, value), 0); // beyond the digits
}

// Normalize turns each zero digit after the last non-zero one, in reading order, into 15. In
// DialData4315, 0x10, 0x20 reads 1, 0, 2, 0, so only the final 0 becomes F, giving 0x2F, and the
// inner 0 stays.
TEST_F(CodecDialTest, NormalizeTurnsTrailingZeroDigitsIntoFifteen) {
    struct Case {
        const wchar_t* element;
        Bytes before;
        Bytes after;
    };
    const Case cases[] = {
        {L"DialDataTm", {0x00, 0x12}, {0xFF, 0x12}},
        {L"DialDataTm", {0x30, 0x12}, {0x3F, 0x12}},
        {L"DialDataTm", {0x00, 0x00}, {0xFF, 0xFF}},
        {L"DialData4315", {0x12, 0x00}, {0x12, 0xFF}},
        {L"DialData4315", {0x10, 0x20}, {0x10, 0x2F}},
        {L"DialData", {0x01, 0x00}, {0x01, 0x00}}, // plain dial data has no padding
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.before));
        auto spec = Make(c.element, {{L"Size", L"2"}});
        Bytes block = c.before;
        BindTo(*spec, block);
        spec->Normalize();
        EXPECT_EQ(Hex(block), Hex(c.after));
    }
}

// ConvertDigits(1) turns the binary number in the field into DialData digits, and ConvertDigits(0)
// turns them back; the number's width follows EndianSize and is 16 bits when unset. 0x69 = 105
// becomes 0xA1, 0x05: the digit 0 is stored as nibble 0xA, since nibble 0 ends the number.
TEST_F(CodecDialTest, DigitToDialDataConvertsBothWays) {
    struct Case {
        Attributes attributes;
        int intel;
        Bytes number;
        Bytes digits;
        std::string text;
    };
    const Case cases[] = {
        // 16 bits (EndianSize 2 or unset).
        {{{L"Size", L"2"}, {L"EndianSize", L"2"}}, 1, {0x2A, 0x00}, {0x24, 0x00}, "42"},
        {{{L"Size", L"2"}}, 1, {0x69, 0x00}, {0xA1, 0x05}, "105"},
        {{{L"Size", L"2"}, {L"EndianSize", L"2"}}, 0, {0x00, 0x2A}, {0x00, 0x24}, "42"},
        // 32 bits.
        {{{L"Size", L"4"}, {L"EndianSize", L"4"}},
         1,
         {0x87, 0xD6, 0x12, 0x00},
         {0x21, 0x43, 0x65, 0x07},
         "1234567"},
        // 8 bits.
        {{{L"Size", L"1"}, {L"EndianSize", L"1"}}, 1, {0x09}, {0x09}, "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = Make(L"DigitToDialData", c.attributes);
        Bytes block = c.number;
        BindTo(*spec, block, c.intel);
        EXPECT_EQ(spec->ConvertDigits(1), 1);
        EXPECT_EQ(Hex(block), Hex(c.digits));
        EXPECT_EQ(ReadText(*spec), c.text);
        EXPECT_EQ(spec->ConvertDigits(0), 1);
        EXPECT_EQ(Hex(block), Hex(c.number));
    }
    // More digits than the field holds are cut: 12345 in four digits.
    auto spec = Make(L"DigitToDialData", {{L"Size", L"2"}});
    Bytes block = {0x39, 0x30};
    BindTo(*spec, block);
    EXPECT_EQ(spec->ConvertDigits(1), 1);
    EXPECT_EQ(ReadText(*spec), "1234");
    // A number wider than the field is not converted.
    auto narrow = Make(L"DigitToDialData", {{L"Size", L"1"}});
    Bytes one = {0x12};
    BindTo(*narrow, one);
    // Size 1 with EndianSize unset means a 16-bit number, which does not fit one byte, so the byte
    // keeps 0x12.
    EXPECT_EQ(narrow->ConvertDigits(1), 0);
    EXPECT_EQ(one[0], 0x12);
    // Only DigitToDialData converts.
    auto plain = Make(L"DialData", {{L"Size", L"2"}});
    BindTo(*plain, block);
    EXPECT_EQ(plain->ConvertDigits(1), 0);
}

// Bounds cover three of five bytes, and each row's field reaches at least one byte past them. The
// byte order is set through property 22 since Bind is called directly, not through BindTo. After
// the refused read and write, Normalize and ConvertDigits must leave the bytes as well.
TEST_F(CodecDialTest, DialFieldsOutsideTheBlockAreRefused) {
    struct Case {
        const wchar_t* element;
        Attributes attributes;
        int intel;
    };
    const Case cases[] = {
        {L"DialData", {{L"Size", L"4"}}, 1},
        {L"DialDataTm", {{L"Size", L"3"}, {L"Ofs", L"1"}}, 1},
        {L"DialData4315", {{L"Size", L"2"}, {L"Ofs", L"-1"}}, 1},
        // Big-endian groups of 2 over 3 bytes reach a fourth byte.
        {L"DialData", {{L"Size", L"3"}, {L"EndianSize", L"2"}}, 0},
        {L"DigitToDialData", {{L"Size", L"4"}}, 1},
    };
    for (const Case& c : cases) {
        ClearError();
        auto spec = Make(c.element, c.attributes);
        Bytes whole = {0x21, 0x43, 0x65, 0x87, 0xA9};
        spec->SetProperty(22, c.intel);
        spec->SetBounds(whole.data(), whole.data() + 3);
        spec->Bind(whole.data(), 0, 0);
        EXPECT_EQ(ReadText(*spec), "");
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        ClearError();
        EXPECT_EQ(WriteText(*spec, "123"), 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        spec->Normalize();
        spec->ConvertDigits(1);
        EXPECT_EQ(whole, (Bytes{0x21, 0x43, 0x65, 0x87, 0xA9}));
    }
}

} // namespace
