// Number codecs: Byte, ByteBCD, Master1304, Word, DWord, Nibble1504.
// Stored bytes and values side by side, both directions, both byte orders.

#include "codecs/codec_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace codec_test;

class CodecNumbersTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearError(); }
    void TearDown() override { ClearError(); }
};

struct NumberCase {
    const wchar_t* element;
    Attributes attributes;
    int intel; // byte order (property 22)
    Bytes stored;
    int value; // what GetNumber gives for stored; SetNumber(value) stores stored
};

void CheckNumberCase(const NumberCase& c) {
    SCOPED_TRACE(testing::Message()
                 << "stored " << Hex(c.stored) << " value " << c.value << " intel " << c.intel);
    // Read.
    auto spec = Make(c.element, c.attributes);
    ASSERT_NE(spec, nullptr);
    Bytes block = c.stored;
    BindTo(*spec, block, c.intel);
    int value = -1;
    EXPECT_EQ(spec->GetNumber(value), 1);
    EXPECT_EQ(value, c.value);
    // Write over a block of other bytes.
    Bytes written(c.stored.size(), 0);
    BindTo(*spec, written, c.intel);
    EXPECT_EQ(spec->SetNumber(c.value), 1);
    EXPECT_EQ(Hex(written), Hex(c.stored));
    EXPECT_FALSE(CError::Instance()->IsError());
}

TEST_F(CodecNumbersTest, Table) {
    const NumberCase cases[] = {
        // Byte: one byte, unsigned, at Ofs.
        {L"Byte", {}, 1, {0x00}, 0},
        {L"Byte", {}, 1, {0xFF}, 255},
        {L"Byte", {{L"Ofs", L"2"}}, 1, {0x00, 0x00, 0x81}, 0x81},
        // ByteBCD: high nibble tens, low nibble units (47 <-> 0x47).
        {L"ByteBCD", {}, 1, {0x47}, 47},
        {L"ByteBCD", {}, 0, {0x99}, 99},
        {L"ByteBCD", {}, 1, {0x00}, 0},
        {L"ByteBCD", {}, 1, {0x10}, 10},
        // Master1304 is a byte.
        {L"Master1304", {}, 1, {0x11}, 17},
        // Word: 16 bits in the spec's byte order.
        {L"Word", {}, 1, {0x34, 0x12}, 0x1234},
        {L"Word", {}, 0, {0x12, 0x34}, 0x1234},
        {L"Word", {}, 1, {0xFF, 0xFF}, 0xFFFF},
        {L"Word", {{L"Ofs", L"1"}}, 0, {0x00, 0xAB, 0xCD}, 0xABCD},
        // DWord: 32 bits, unsigned, in the spec's byte order.
        {L"DWord", {}, 1, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {L"DWord", {}, 0, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {L"DWord", {}, 1, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        // Nibble1504: seven hexadecimal digits, big-endian whatever the MB order,
        // the high nibble of byte 3 written as 0.
        {L"Nibble1504", {}, 1, {0x12, 0x34, 0x56, 0x07}, 0x1234567},
        {L"Nibble1504", {}, 0, {0x12, 0x34, 0x56, 0x07}, 0x1234567},
        {L"Nibble1504", {}, 1, {0x00, 0x00, 0x00, 0x0F}, 0xF},
        {L"Nibble1504", {{L"Size", L"3"}}, 1, {0x01, 0x23, 0x40}, 0x123400},
    };
    for (const NumberCase& c : cases)
        CheckNumberCase(c);
}

TEST_F(CodecNumbersTest, ByteBcdWorkedExample) {
    Bytes block = {0x00};
    TByteBCD bcd(L"ByteBCD", L"");
    BindTo(bcd, block);
    EXPECT_EQ(bcd.SetNumber(47), 1);
    EXPECT_EQ(block[0], 0x47);
    block[0] = 0x47;
    EXPECT_EQ(ReadNumber(bcd), 47);
    // Values outside 0 .. 99 are not written.
    EXPECT_EQ(bcd.SetNumber(100), 0);
    EXPECT_EQ(bcd.SetNumber(-1), 0);
    EXPECT_EQ(block[0], 0x47);
}

TEST_F(CodecNumbersTest, ByteKeepsTheLowEightBits) {
    Bytes block = {0x00, 0x77};
    TByte byte(L"Byte", L"");
    BindTo(byte, block);
    EXPECT_EQ(byte.SetNumber(0x1FE), 1);
    EXPECT_EQ(block, (Bytes{0xFE, 0x77}));
    EXPECT_EQ(byte.SetNumber(-1), 1);
    EXPECT_EQ(block[0], 0xFF);
}

TEST_F(CodecNumbersTest, Nibble1504KeepsTheHighNibbleOfByteThreeZero) {
    Bytes block = {0xFF, 0xFF, 0xFF, 0xFF, 0xEE};
    TNibble1504 nibble(L"Nibble1504", L"");
    BindTo(nibble, block);
    EXPECT_EQ(nibble.SetNumber(0x0ABCDEF1), 1);
    EXPECT_EQ(block, (Bytes{0xAB, 0xCD, 0xEF, 0x01, 0xEE}));
    EXPECT_EQ(ReadNumber(nibble), 0x0ABCDEF1);
    // An eighth digit does not fit.
    EXPECT_EQ(nibble.SetNumber(0x1ABCDEF1), 1);
    EXPECT_EQ(ReadNumber(nibble), 0x0ABCDEF1);
    EXPECT_EQ(nibble.GetProperty(1), 2); // unsigned
}

TEST_F(CodecNumbersTest, Master1304IsValidByItsTable) {
    auto spec = Make(L"Master1304", {{L"EncodedData", L"3"}, {L"EncodedData", L"200"}});
    Bytes block = {3};
    BindTo(*spec, block);
    EXPECT_EQ(spec->IsValid(), 1);
    block[0] = 200;
    EXPECT_EQ(spec->IsValid(), 1);
    block[0] = 4;
    EXPECT_EQ(spec->IsValid(), 0);
}

TEST_F(CodecNumbersTest, NumbersOutsideTheBlockAreRefused) {
    struct Case {
        const wchar_t* element;
        int blockSize;
    };
    // Each codec's bytes reach one past the block end.
    const Case cases[] = {
        {L"Byte", 0}, {L"ByteBCD", 0}, {L"Master1304", 0},
        {L"Word", 1}, {L"DWord", 3},   {L"Nibble1504", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.blockSize);
        ClearError();
        auto spec = Make(c.element);
        Bytes whole(8, 0x5A);
        spec->SetBounds(whole.data(), whole.data() + c.blockSize);
        spec->Bind(whole.data(), 0, 0);
        EXPECT_EQ(spec->SetNumber(0x12), 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        EXPECT_EQ(whole, Bytes(8, 0x5A));
        int value = 9;
        EXPECT_EQ(spec->GetNumber(value), 0);
        EXPECT_EQ(value, 0);
    }
}

TEST_F(CodecNumbersTest, NumberCodecsDoNotAnswerTheOtherKinds) {
    Bytes block(4, 0x31);
    TWord word(L"Word", L"");
    BindTo(word, block);
    uint8_t buffer[8] = {};
    int length = 8;
    EXPECT_EQ(word.GetBytes(buffer, length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(word.SetBytes(buffer, 8), 0);
    tagTimeDateInfo record;
    EXPECT_EQ(word.SetDateTime(record), 0);
    EXPECT_EQ(block, Bytes(4, 0x31));
}

} // namespace
