// Bit codecs: Bit, LEndienBit, BEndienBit, the ranged Bit151503_* codecs,
// BitArray, OLEDateTime and BitPattern.

#include "codecs/codec_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace codec_test;

// Exercises the bit-level codecs by building each spec with Make from an element name and
// attributes, binding it with BindTo to a local byte vector, then reading, writing and comparing
// the bytes in hex. Table-driven tests cover plain, split and ranged bit fields, bit arrays
// addressed by element index or by date serial, and digit patterns. The last tests shrink the
// bounds with SetBounds and Bind, and expect the out-of-block error with every byte left as it
// was. SetUp and TearDown clear the shared CError, so each test's error checks start and end
// clean.
class CodecBitsTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearError(); }
    void TearDown() override { ClearError(); }
};

// ---- TBit ----------------------------------------------------------------

struct BitCase {
    const wchar_t* element;
    Attributes attributes;
    // Byte order given to BindTo: the rows with 1 are read as little-endian, and the rows with 0
    // go through the big-endian mapping.
    int intel;
    Bytes stored;
    int value;   // read from stored
    int write;   // value written over stored
    Bytes after; // stored bytes after the write
};

// Works on a copy of the stored bytes so the case table stays untouched. value starts at -1, so a
// GetNumber that never sets it fails the comparison, and the hex comparison after SetNumber shows
// exactly which bits the write changed.
void CheckBitCase(const BitCase& c) {
    SCOPED_TRACE(testing::Message()
                 << "stored " << Hex(c.stored) << " value " << c.value << " write " << c.write);
    auto spec = Make(c.element, c.attributes);
    ASSERT_NE(spec, nullptr);
    Bytes block = c.stored;
    BindTo(*spec, block, c.intel);
    int value = -1;
    EXPECT_EQ(spec->GetNumber(value), 1);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(spec->SetNumber(c.write), 1);
    EXPECT_EQ(Hex(block), Hex(c.after));
    EXPECT_FALSE(CError::Instance()->IsError());
}

TEST_F(CodecBitsTest, BitTable) {
    // Worked first row: bits 2..4 of 0xB5 are (0xB5 >> 2) & 7 = 5. Writing 2 clears them (0xB5 &
    // 0xE3 = 0xA1) and ORs in 2 << 2, giving 0xA9. In the Shift 4 row the written 0x1F is cut to
    // four bits, so 0xA5 becomes 0xF5. In the Ofs 1 row (0x18 >> 3) & 3 = 3, and byte 0 is never
    // touched.
    const BitCase cases[] = {
        // The worked example: Size 3, Shift 2 on 1011 0101.
        {L"Bit", {{L"Size", L"3"}, {L"Shift", L"2"}}, 1, {0xB5}, 5, 2, {0xA9}},
        {L"Bit", {{L"Size", L"1"}, {L"Shift", L"7"}}, 1, {0x80}, 1, 0, {0x00}},
        {L"Bit", {{L"Size", L"1"}}, 1, {0xFE}, 0, 1, {0xFF}}, // no Shift: 0
        {L"Bit", {{L"Size", L"8"}}, 1, {0xC3}, 0xC3, 0x3C, {0x3C}},
        {L"Bit", {{L"Size", L"4"}, {L"Shift", L"4"}}, 1, {0xA5}, 0xA, 0x1F, {0xF5}},
        {L"Bit",
         {{L"Size", L"2"}, {L"Shift", L"3"}, {L"Ofs", L"1"}},
         1,
         {0xFF, 0x18},
         3,
         1,
         {0xFF, 0x08}},
        // Big-endian MB with EndianSize 2: Ofs 0 is byte 1.
        {L"Bit", {{L"Size", L"4"}, {L"EndianSize", L"2"}}, 0, {0x0C, 0x0D}, 0xD, 3, {0x0C, 0x03}},
        // Big-endian without EndianSize: Size is a bit count, no mapping.
        {L"Bit", {{L"Size", L"4"}}, 0, {0x0C, 0x0D}, 0xC, 3, {0x03, 0x0D}},
        // Big-endian, EndianSize 4, Ofs 5 is byte 6.
        {L"Bit",
         {{L"Size", L"8"}, {L"Ofs", L"5"}, {L"EndianSize", L"4"}},
         0,
         {0, 0, 0, 0, 0, 0, 0x77, 0},
         0x77,
         0x11,
         {0, 0, 0, 0, 0, 0, 0x11, 0}},
        // Split fields.
        {L"LEndienBit",
         {{L"Size", L"4"}, {L"Shift", L"4"}, {L"BitSizeHiAddr", L"4"}},
         1,
         {0x5F, 0xFA},
         0xA5,
         0x3C,
         {0xCF, 0xF3}},
        {L"LEndienBit",
         {{L"Size", L"8"}, {L"BitSizeHiAddr", L"4"}, {L"EndianSize", L"2"}},
         0,
         {0x0A, 0x5B},
         0xA5B,
         0x3C4,
         {0x03, 0xC4}},
        {L"LEndienBit", {{L"Size", L"3"}}, 1, {0x06}, 6, 1, {0x01}}, // acts as Bit
        {L"BEndienBit",
         {{L"Size", L"3"}, {L"BitSizeHiAddr", L"5"}, {L"BitShiftHiAddr", L"3"}},
         1,
         {0x05, 0xF8},
         5 * 32 + 31,
         100,
         {0x03, 0x20}},
        {L"BEndienBit", {{L"Size", L"3"}}, 1, {0x06}, 6, 1, {0x01}}, // acts as Bit
    };
    // The split rows join two pieces. LEndienBit puts the BitSizeHiAddr bits of byte Ofs + 1 above
    // the Size bits, so 0x5F, 0xFA gives (0xA << 4) | 5 = 0xA5. BEndienBit puts the byte at Ofs on
    // top, so 0x05, 0xF8 gives (5 << 5) | (0xF8 >> 3) = 191, and writing 100 = 3 * 32 + 4 stores
    // 0x03 and 4 << 3 = 0x20. In the EndianSize 4 row, Ofs 5 is mirrored within the group of bytes
    // 4..7 to 4 + 3 - 1 = 6.
    for (const BitCase& c : cases)
        CheckBitCase(c);
}

TEST_F(CodecBitsTest, BitMapsItsOffsetOnce) {
    Bytes block = {0x01, 0x02};
    TBit bit(L"Bit", L"");
    bit.Add(L"Size", L"8");
    bit.Add(L"EndianSize", L"2");
    BindTo(bit, block, 0);
    // Mapping waits for the first access: before it IsMapped is false, and the read of byte 1
    // (value 2) sets it.
    EXPECT_FALSE(bit.IsMapped());
    EXPECT_EQ(ReadNumber(bit), 2);
    EXPECT_TRUE(bit.IsMapped());
    EXPECT_EQ(bit.GetProperty(3), 1);
    EXPECT_EQ(bit.GetProperty(22), 1);
    // The command setting the MB's order again does not map a second time.
    bit.SetProperty(22, 0);
    // Still byte 1 and property 3 still 1, so the mapping is not applied a second time after
    // property 22 is reset.
    EXPECT_EQ(ReadNumber(bit), 2);
    EXPECT_EQ(bit.GetProperty(3), 1);
    // An unbound access does not map.
    TBit other(L"Bit", L"");
    other.Add(L"EndianSize", L"2");
    other.SetProperty(22, 0);
    EXPECT_EQ(ReadNumber(other), 0);
    EXPECT_FALSE(other.IsMapped());
}

// Bit151503_1 reads a Size-bit value and shows it one higher when it lies within MinVal..MaxVal,
// else 0. Any byte at index MinIndex..MaxIndex that holds every bit of MaskedVal also gives 0. The
// codec refuses writes, so each case expects SetNumber to return 0 with the bytes unchanged.
TEST_F(CodecBitsTest, RangedBitValues) {
    const Attributes range = {{L"Size", L"4"},     {L"MinVal", L"1"},   {L"MaxVal", L"9"},
                              {L"MinIndex", L"1"}, {L"MaxIndex", L"2"}, {L"MaskedVal", L"128"}};
    struct Case {
        Bytes stored;
        int value;
    };
    const Case cases[] = {
        {{0x03, 0x00, 0x00}, 4},                           // raw 3 in 1 .. 9: shown one higher
        {{0x09, 0x00, 0x00}, 10}, {{0x00, 0x00, 0x00}, 0}, // below the range: none
        {{0x0C, 0x00, 0x00}, 0},                           // above the range
        {{0x03, 0x80, 0x00}, 0},                           // a masked byte at index 1
        {{0x03, 0x00, 0xFF}, 0},                           // at index 2
        {{0x03, 0x7F, 0x00}, 4},                           // not all masked bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        auto spec = Make(L"Bit151503_1", range);
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(ReadNumber(*spec), c.value);
        EXPECT_EQ(spec->SetNumber(5), 0); // read-only
        EXPECT_EQ(block, c.stored);
    }
    // Without a range the raw value is shown.
    auto raw = Make(L"Bit151503_1", {{L"Size", L"4"}});
    Bytes block = {0x0C};
    BindTo(*raw, block);
    EXPECT_EQ(ReadNumber(*raw), 12);
}

// Bit151503_4 puts the Size bits at Ofs above the Size2 bits at Ofs2, so 0x05, 0x22 gives 5 * 128
// + 0x22, where 128 = 1 << Size2. The second part is dropped when the first byte holds MaskedVal's
// bit, and the whole value is 0 when the byte at index 2 does.
TEST_F(CodecBitsTest, RangedTwoPartValue) {
    const Attributes attributes = {{L"Size", L"3"},    {L"Size2", L"7"},       {L"Shift2", L"0"},
                                   {L"Ofs2", L"1"},    {L"MaskedVal", L"128"}, {L"MinIndex", L"2"},
                                   {L"MaxIndex", L"2"}};
    struct Case {
        Bytes stored;
        int value;
    };
    const Case cases[] = {
        {{0x05, 0x22, 0x00}, 5 * 128 + 0x22},
        {{0x85, 0x22, 0x00}, 5 * 128}, // own byte masked: no second part
        {{0x05, 0x22, 0x80}, 0},       // masked index: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        auto spec = Make(L"Bit151503_4", attributes);
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(ReadNumber(*spec), c.value);
        EXPECT_EQ(spec->SetNumber(1), 0);
        EXPECT_EQ(block, c.stored);
    }
    auto spec = Make(L"Bit151503_4", attributes);
    Bytes block = {0, 0, 0};
    BindTo(*spec, block);
    // The second part is read through its own spec, whose properties 4, 10 and 3 hold the Size2,
    // Shift2 and Ofs2 values 7, 0 and 1.
    auto* split = dynamic_cast<TBit151503_4*>(spec.get());
    ASSERT_NE(split->GetSecondSpec(), nullptr);
    EXPECT_EQ(split->GetSecondSpec()->GetProperty(4), 7);
    EXPECT_EQ(split->GetSecondSpec()->GetProperty(10), 0);
    EXPECT_EQ(split->GetSecondSpec()->GetProperty(3), 1);
}

// Bit151503_2 and _3 move the read offset to DynamicOfs1 plus the index of the first masked byte
// in MinIndex..MaxIndex. With MinVal 0 every raw value in range is shown one higher, so raw 7 at
// offset 3 reads 8.
TEST_F(CodecBitsTest, RangedMovingValue) {
    const Attributes base = {{L"Size", L"4"},       {L"MinVal", L"0"},   {L"MaxVal", L"9"},
                             {L"MinIndex", L"1"},   {L"MaxIndex", L"3"}, {L"MaskedVal", L"128"},
                             {L"DynamicOfs1", L"1"}};
    struct Case {
        const wchar_t* element;
        bool widthTwo; // DynamicOfs2 = 1: the moving width is 2
        Bytes stored;
        int value;
    };
    const Case cases[] = {
        // No masked byte: the value stays at Ofs.
        {L"Bit151503_2", false, {0x03, 0x00, 0x00, 0x00, 0x00}, 4},
        // First masked byte at index 2: offset DynamicOfs1 + 2 = 3.
        {L"Bit151503_2", false, {0x03, 0x00, 0x80, 0x07, 0x00}, 8},
        // Moving width 2 and the byte before offset 3 is masked: none.
        {L"Bit151503_2", true, {0x03, 0x00, 0x80, 0x07, 0x00}, 0},
        // Bit151503_3 moves on: + 3 when neither the byte at 3 nor at 4 is masked.
        {L"Bit151503_3", false, {0x03, 0x00, 0x80, 0x07, 0x00, 0x00, 0x05}, 6},
        // + 1 when the byte at 3 is masked.
        {L"Bit151503_3", false, {0x03, 0x00, 0x80, 0x87, 0x09, 0x00, 0x00}, 10},
        // + 2 when the byte at 4 is masked.
        {L"Bit151503_3", false, {0x03, 0x00, 0x80, 0x07, 0x80, 0x02, 0x00}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Hex(c.stored));
        Attributes attributes = base;
        // DynamicOfs2 is added only for the width-two row; the other rows run with the attribute
        // absent.
        if (c.widthTwo) attributes.push_back({L"DynamicOfs2", L"1"});
        auto spec = Make(c.element, attributes);
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(ReadNumber(*spec), c.value);
        // None of the moving cases may raise an error, not even those whose value is 0.
        EXPECT_FALSE(CError::Instance()->IsError());
        EXPECT_EQ(spec->SetNumber(1), 0);
        EXPECT_EQ(block, c.stored);
    }
}

// ---- TBitArray -------------------------------------------------------------

TEST_F(CodecBitsTest, BitArrayElements) {
    // The rows fit byte Ofs + n / k and shift (n mod k) * BitSize, with k = BitModular / BitSize
    // elements per byte. For example, element 10 with one bit is byte 1, shift 2 (0x04), and
    // element 3 with three bits and BitModular 6 is byte 1, shift 3, so 0x28 reads 5.
    struct Case {
        Attributes attributes;
        int intel;
        int element;
        Bytes stored;
        int value;
        int write;
        Bytes after;
    };
    const Case cases[] = {
        // One bit per element: byte n div 8, shift n mod 8.
        {{{L"Size", L"2"}, {L"BitSize", L"1"}, {L"BitModular", L"8"}},
         1,
         10,
         {0x00, 0x04},
         1,
         0,
         {0x00, 0x00}},
        {{{L"Size", L"2"}, {L"BitSize", L"1"}, {L"BitModular", L"8"}},
         1,
         0,
         {0x00, 0x00},
         0,
         1,
         {0x01, 0x00}},
        // Big-endian: the element's byte is mirrored in the Size group.
        {{{L"Size", L"2"}, {L"BitSize", L"1"}, {L"BitModular", L"8"}},
         0,
         0,
         {0x00, 0x01},
         1,
         0,
         {0x00, 0x00}},
        // Four bits: BitModular from the default (8 div 4) x 4.
        {{{L"Size", L"2"}, {L"BitSize", L"4"}}, 1, 3, {0x00, 0xA0}, 0xA, 5, {0x00, 0x50}},
        // Three bits: Prepare sets BitModular 6 (two per byte, shifts 0 and 3).
        {{{L"Size", L"2"}, {L"BitSize", L"3"}}, 1, 3, {0x00, 0x28}, 5, 2, {0x00, 0x10}},
        // Five bits: BitModular 5, one per byte at shift 0.
        {{{L"Size", L"3"}, {L"BitSize", L"5"}, {L"BitModular", L"8"}},
         1,
         2,
         {0, 0, 0xFF},
         0x1F,
         0,
         {0, 0, 0xE0}},
        // Ofs moves the array.
        {{{L"Size", L"1"}, {L"BitSize", L"2"}, {L"BitModular", L"8"}, {L"Ofs", L"1"}},
         1,
         2,
         {0xFF, 0x30},
         3,
         1,
         {0xFF, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "element " << c.element << " " << Hex(c.stored));
        auto spec = Make(L"BitArray", c.attributes);
        Bytes block = c.stored;
        // The element index is the stride argument (the command passes
        // base, location width, location index).
        BindTo(*spec, block, c.intel, 0, 0, c.element);
        EXPECT_EQ(ReadNumber(*spec), c.value);
        EXPECT_EQ(spec->SetNumber(c.write), 1);
        EXPECT_EQ(Hex(block), Hex(c.after));
        EXPECT_FALSE(CError::Instance()->IsError());
    }
    // Property 11 after Prepare is BitSize × (8 div BitSize): 3 × 2 = 6 even though BitModular 8
    // was given, and 7 × 1 = 7.
    auto three = Make(L"BitArray", {{L"BitSize", L"3"}, {L"BitModular", L"8"}});
    three->Prepare();
    EXPECT_EQ(three->GetProperty(11), 6);
    auto seven = Make(L"BitArray", {{L"BitSize", L"7"}});
    seven->Prepare();
    EXPECT_EQ(seven->GetProperty(11), 7);
}

// The base from BindTo moves element 0: base 1 plus 15 / 8 is byte 2, and 15 mod 8 is bit 7, so
// 0x80 reads as 1. GetElement and SetElement count from the same base and ignore the bound
// element, so element 7 is bit 7 of byte 1 and element 0 is its bit 0.
TEST_F(CodecBitsTest, BitArrayPositionIsTheBase) {
    Bytes block = {0x00, 0x00, 0x80};
    auto spec = Make(L"BitArray", {{L"Size", L"2"}, {L"BitSize", L"1"}, {L"BitModular", L"8"}});
    BindTo(*spec, block, 1, 1, 5, 15); // base 1, width 5 ignored, element 15
    EXPECT_EQ(ReadNumber(*spec), 1);
    auto* array = dynamic_cast<TBitArray*>(spec.get());
    EXPECT_EQ(array->GetBoundElement(), 15);
    int value = 0;
    EXPECT_EQ(array->GetElement(7, value), 1);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(array->SetElement(0, 1), 1);
    EXPECT_EQ(block[1], 0x01);
}

// Bounds cover only the first two of four bytes, so element 16 (byte 2), a negative element and
// INT_MAX must each be refused. The final comparison proves no write reached the buffer.
TEST_F(CodecBitsTest, BitArrayElementsOutsideTheBlockAreRefused) {
    Bytes whole(4, 0);
    auto spec = Make(L"BitArray", {{L"Size", L"2"}, {L"BitSize", L"1"}, {L"BitModular", L"8"}});
    spec->SetBounds(whole.data(), whole.data() + 2);
    for (int element : {16, 100, -1, 0x7FFFFFFF}) {
        ClearError();
        spec->Bind(whole.data(), 0, element);
        EXPECT_EQ(spec->SetNumber(1), 0) << element;
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        EXPECT_EQ(ReadNumber(*spec), 0);
    }
    EXPECT_EQ(whole, Bytes(4, 0));
}

// ---- TOLEDateTime ----------------------------------------------------------

TEST_F(CodecBitsTest, OleDateSerials) {
    // Serials count days from 1899-12-30, with 1900 treated as a common year (60 is 1900-02-28, 61
    // is 1900-03-01). The accepted range runs from -657434 (0100-01-01) to 2958465 (9999-12-31);
    // one past either end is refused, as are dates that do not exist.
    struct Case {
        long long serial;
        int year, month, day;
    };
    const Case cases[] = {
        {0, 1899, 12, 30},       {1, 1899, 12, 31},    {2, 1900, 1, 1},     {60, 1900, 2, 28},
        {61, 1900, 3, 1},        {25569, 1970, 1, 1},  {36526, 2000, 1, 1}, {36585, 2000, 2, 29},
        {45292, 2024, 1, 1},     {45351, 2024, 2, 29}, {-1, 1899, 12, 29},  {-657434, 100, 1, 1},
        {2958465, 9999, 12, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        int year = 0, month = 0, day = 0;
        ASSERT_TRUE(TOLEDateTime::SerialToDate(c.serial, year, month, day));
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
        long long serial = 0;
        ASSERT_TRUE(TOLEDateTime::DateToSerial(c.year, c.month, c.day, serial));
        EXPECT_EQ(serial, c.serial);
    }
    int y = 0, m = 0, d = 0;
    EXPECT_FALSE(TOLEDateTime::SerialToDate(-657435, y, m, d));
    EXPECT_FALSE(TOLEDateTime::SerialToDate(2958466, y, m, d));
    long long serial = 0;
    EXPECT_FALSE(TOLEDateTime::DateToSerial(2023, 2, 29, serial));
    EXPECT_FALSE(TOLEDateTime::DateToSerial(2023, 13, 1, serial));
    // Every day of four years round-trips and advances by one.
    long long first = 0;
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2023, 1, 1, first));
    // Seeded with 2022-12-31 so the first serial passes the next-year check. The 4 × 366 steps
    // span the leap year 2024, so a skipped or repeated day anywhere fails.
    int lastYear = 2022, lastMonth = 12, lastDay = 31;
    for (long long s = first; s < first + 4 * 366; ++s) {
        ASSERT_TRUE(TOLEDateTime::SerialToDate(s, y, m, d));
        const bool nextDay = (y == lastYear && m == lastMonth && d == lastDay + 1);
        const bool nextMonth = (y == lastYear && m == lastMonth + 1 && d == 1);
        const bool nextYear = (y == lastYear + 1 && m == 1 && d == 1);
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << s;
        lastYear = y;
        lastMonth = m;
        lastDay = d;
    }
}

// OLEDateTime treats the bound element as a date serial. It addresses row (month - 1) × 16 and day
// element day - 1, with two four-bit days per byte, low nibble first. March 5 is byte 2 × 16 + 4 /
// 2 = 34, low nibble; December 31 is element 30, byte 11 × 16 + 15, low nibble.
TEST_F(CodecBitsTest, OleDateTimeAddressesMonthRowsAndDays) {
    // The annual calendar of the sample model: twelve rows of 16 bytes, four
    // bits per day.
    auto spec =
        Make(L"OLEDateTime", {{L"Size", L"192"}, {L"BitSize", L"4"}, {L"BitModular", L"8"}});
    Bytes block(192, 0);
    long long march5 = 0, march6 = 0, december31 = 0, january1 = 0;
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2024, 3, 5, march5));
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2024, 3, 6, march6));
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2025, 12, 31, december31));
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2025, 1, 1, january1));
    struct Case {
        long long serial;
        size_t byte;
        int value;
        uint8_t stored;
    };
    const Case cases[] = {
        {march5, 2 * 16 + 2, 7, 0x07}, // day 5: element 4, low nibble
        {march6, 2 * 16 + 2, 9, 0x90}, // day 6: element 5, high nibble
        {december31, 11 * 16 + 15, 15, 0x0F},
        {january1, 0, 3, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::fill(block.begin(), block.end(), 0);
        BindTo(*spec, block, 1, 0, 0, static_cast<int>(c.serial));
        EXPECT_EQ(spec->SetNumber(c.value), 1);
        EXPECT_EQ(block[c.byte], c.stored);
        EXPECT_EQ(ReadNumber(*spec), c.value);
        // 191 zero bytes out of 192 prove the write changed exactly one byte.
        EXPECT_EQ(std::count(block.begin(), block.end(), 0), 191);
    }
    // A serial that cannot be converted addresses nothing.
    ClearError();
    // 3000000 lies past 2958465, the last serial SerialToDate accepts.
    BindTo(*spec, block, 1, 0, 0, 3000000);
    EXPECT_EQ(spec->SetNumber(1), 0);
    ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    // A block shorter than the calendar refuses the late months.
    ClearError();
    // Sixteen bytes hold only the January row, so March's byte 34 lies outside the block.
    Bytes shortBlock(16, 0);
    BindTo(*spec, shortBlock, 1, 0, 0, static_cast<int>(march5));
    EXPECT_EQ(spec->SetNumber(1), 0);
    ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    EXPECT_EQ(shortBlock, Bytes(16, 0));
}

// ---- TBitPattern -----------------------------------------------------------

TEST_F(CodecBitsTest, BitPatternDigits) {
    // The rows fit digits taken from the Size bytes just before Ofs, BitSize bits each from the
    // top bit down. The count comes from the low seven bits of the byte at Ofs and is capped at
    // Size × 8 / BitSize elements, which is 8 in every row.
    struct Case {
        Attributes attributes;
        Bytes stored;
        std::string text;
    };
    const Case cases[] = {
        // 11-20 of the sample model: digits in bytes 0 .. 3, count in byte 4.
        {{{L"Ofs", L"4"}, {L"Size", L"4"}, {L"BitSize", L"4"}},
         {0x12, 0x34, 0x56, 0x78, 0x03},
         "123"},
        {{{L"Ofs", L"4"}, {L"Size", L"4"}, {L"BitSize", L"4"}},
         {0x12, 0x34, 0x56, 0x78, 0x88}, // 7-bit count 8; the top bit is not part of it
         "12345678"},
        {{{L"Ofs", L"4"}, {L"Size", L"4"}, {L"BitSize", L"4"}},
         {0x12, 0x34, 0x56, 0x78, 0x7F}, // capped at the element count
         "12345678"},
        // Three-bit elements span byte boundaries: 001 010 011 100 101 110 111 000.
        {{{L"Ofs", L"3"}, {L"Size", L"3"}, {L"BitSize", L"3"}},
         {0x29, 0xCB, 0xB8, 0x08},
         "12345670"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        auto spec = Make(L"BitPattern", c.attributes);
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(ReadText(*spec), c.text);
        // Writing the same text over cleared elements gives the stored elements back.
        Bytes cleared = c.stored;
        // Zeroes every byte but the count, which is the last byte in all rows.
        std::fill(cleared.begin(), cleared.end() - 1, 0);
        BindTo(*spec, cleared);
        EXPECT_EQ(WriteText(*spec, c.text), 1);
        const size_t fieldBytes = cleared.size() - 1;
        const size_t written = c.text.size();
        // Bytes are compared only when the text fills the whole field, since a shorter text leaves
        // later elements at zero where stored kept other digits; for example, "123" covers 12 of
        // 32 bits.
        if (written * static_cast<size_t>(spec->GetProperty(9)) == fieldBytes * 8) {
            EXPECT_EQ(Hex(cleared), Hex(c.stored));
        }
        EXPECT_EQ(ReadText(*spec), c.text);
        // Property 5 equals the element count fieldBytes × 8 / BitSize.
        EXPECT_EQ(spec->GetProperty(5), static_cast<int>(fieldBytes * 8 / spec->GetProperty(9)));
    }
}

// Writing changes only as many elements as the text has and keeps the count byte. After "9876543"
// the eighth digit 8 stays in the low nibble of byte 3, and the text read back stops at the stored
// count of 3.
TEST_F(CodecBitsTest, BitPatternWriteLeavesTheLengthAndLaterElements) {
    auto spec = Make(L"BitPattern", {{L"Ofs", L"4"}, {L"Size", L"4"}, {L"BitSize", L"4"}});
    Bytes block = {0x12, 0x34, 0x56, 0x78, 0x03};
    BindTo(*spec, block);
    EXPECT_EQ(WriteText(*spec, "9876543"), 1);
    EXPECT_EQ(Hex(block), Hex({0x98, 0x76, 0x54, 0x38, 0x03}));
    EXPECT_EQ(ReadText(*spec), "987");
    // More characters than elements: cut.
    EXPECT_EQ(WriteText(*spec, "1111111122"), 1);
    EXPECT_EQ(Hex(block), Hex({0x11, 0x11, 0x11, 0x11, 0x03}));
    auto* pattern = dynamic_cast<TBitPattern*>(spec.get());
    int value = 0;
    // Element indexes run 0..7 over the field regardless of the count byte: index 7 is the low
    // nibble of byte 3, and index 8 is refused.
    EXPECT_EQ(pattern->GetElement(7, value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(pattern->SetElement(7, 9), 1);
    EXPECT_EQ(block[3], 0x19);
    EXPECT_EQ(pattern->GetElement(8, value), 0);
}

// The digits sit Size bytes before Ofs, so with Ofs 2 and Size 4 they would start at whole + 0,
// two bytes before the block at whole + 2. Read and write are both refused, and the 0x44 fill
// stays.
TEST_F(CodecBitsTest, BitPatternFieldBeforeTheBlockIsRefused) {
    Bytes whole(8, 0x44);
    auto spec = Make(L"BitPattern", {{L"Ofs", L"2"}, {L"Size", L"4"}, {L"BitSize", L"4"}});
    spec->SetBounds(whole.data() + 2, whole.data() + 8);
    spec->Bind(whole.data() + 2, 0, 0); // field would start 2 bytes before the block
    EXPECT_EQ(ReadText(*spec), "");
    ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    ClearError();
    EXPECT_EQ(WriteText(*spec, "1234"), 0);
    ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    EXPECT_EQ(whole, Bytes(8, 0x44));
}

// ---- refusals ---------------------------------------------------------------

TEST_F(CodecBitsTest, SplitBitWritesBothBytesOrNeither) {
    // For both split codecs, the second byte at Ofs + 1 = 2 lies past the two-byte bounds. The
    // write must be refused before the first byte at Ofs 1 changes, and the read gives 0.
    for (const wchar_t* element : {L"LEndienBit", L"BEndienBit"}) {
        ClearError();
        auto spec = Make(element, {{L"Size", L"4"}, {L"BitSizeHiAddr", L"4"}, {L"Ofs", L"1"}});
        Bytes whole = {0x00, 0x00, 0x00};
        spec->SetBounds(whole.data(), whole.data() + 2); // byte Ofs + 1 lies outside
        spec->Bind(whole.data(), 0, 0);
        EXPECT_EQ(spec->SetNumber(0xFF), 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        EXPECT_EQ(whole, (Bytes{0x00, 0x00, 0x00}));
        EXPECT_EQ(ReadNumber(*spec), 0);
    }
}

// Every row reaches past the four-byte bounds. The rows use byte 4; a negative or overflowing Ofs;
// a scan of MinIndex..MaxIndex up to index 9; a moving offset of DynamicOfs1 5 + 3 = 8, found
// through the 0x01 at index 3 with MaskedVal 1; and an Ofs2 of 4. Bytes 4 and 5 lie outside the
// bounds, so a stray write would show in the comparison.
TEST_F(CodecBitsTest, BitsOutsideTheBlockAreRefused) {
    struct Case {
        const wchar_t* element;
        Attributes attributes;
    };
    const Case cases[] = {
        {L"Bit", {{L"Size", L"3"}, {L"Ofs", L"4"}}},
        {L"Bit", {{L"Size", L"3"}, {L"Ofs", L"-1"}}},
        {L"Bit", {{L"Size", L"3"}, {L"Ofs", L"2147483647"}}},
        {L"Bit151503_1",
         {{L"Size", L"3"}, {L"MinIndex", L"0"}, {L"MaxIndex", L"9"}, {L"MaskedVal", L"2"}}},
        {L"Bit151503_2",
         {{L"Size", L"3"},
          {L"MinIndex", L"3"},
          {L"MaxIndex", L"3"},
          {L"MaskedVal", L"1"},
          {L"DynamicOfs1", L"5"}}},
        {L"Bit151503_4", {{L"Size", L"3"}, {L"Size2", L"3"}, {L"Ofs2", L"4"}}},
    };
    for (const Case& c : cases) {
        ClearError();
        auto spec = Make(c.element, c.attributes);
        Bytes whole = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
        spec->SetBounds(whole.data(), whole.data() + 4);
        spec->Bind(whole.data(), 0, 0);
        // Starts at 9 so the refused read is seen to reset it to 0.
        int value = 9;
        EXPECT_EQ(spec->GetNumber(value), 0);
        EXPECT_EQ(value, 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        // Its result is not checked; only the unchanged buffer is.
        spec->SetNumber(7);
        EXPECT_EQ(whole, (Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    }
}

} // namespace
