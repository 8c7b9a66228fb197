/*
 * Checks how memory-spec and codec elements turn XML attribute names into numbered properties and
 * codec settings. Elements are built by name through CSchemaFactory or constructed directly, then
 * filled with Add(name, value) as a parser would. The tests check the attribute-to-property table,
 * the default kind, record and size of each codec name, and format strings with named separators.
 * They also cover encoded data lists, the ranged bit attributes that only Bit151503 codecs accept,
 * and the rule that the last spec child is the linked spec.
 */
#include "codecs/codecs.h"

#include "memory/mem_spec.h"
#include "schema/factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The factory is created without a parent, and the returned element is owned by the unique_ptr.
std::unique_ptr<CXMLElement> Make(const wchar_t* name, const wchar_t* identity = L"") {
    CSchemaFactory factory(nullptr);
    return std::unique_ptr<CXMLElement>(factory.CreateElement(name, identity));
}

// Yields null when the element built for a name is not a CMemSpec, which the callers assert
// against.
CMemSpec* AsSpec(const std::unique_ptr<CXMLElement>& element) {
    return dynamic_cast<CMemSpec*>(element.get());
}

TEST(CodecAttributesTest, SpecAttributeTableAndConstruction) {
    // Maps each attribute name to the property index its parsed integer lands in.
    const std::pair<const wchar_t*, int> table[] = {
        {L"VTType", 1},          {L"Ofs", 3},         {L"Size", 4},
        {L"Primary", 6},         {L"Secondary", 7},   {L"BitSize", 9},
        {L"Shift", 10},          {L"BitModular", 11}, {L"BitSizeHiAddr", 12},
        {L"BitShiftHiAddr", 13}, {L"KeyOffset", 14},  {L"EndianSize", 23},
    };
    CMemSpec plain(L"Spec", L"", 3, 2);
    EXPECT_EQ(plain.GetPropertyCount(), 25);
    for (int i = 0; i < 25; ++i) {
        // A spec has 25 properties. The third constructor argument lands in Size (4) and the
        // fourth in Ofs (3), property 22 defaults to 1, and every other property is -1.
        const int expected = i == 4 ? 3 : i == 3 ? 2 : i == 22 ? 1 : -1;
        EXPECT_EQ(plain.GetProperty(i), expected) << i;
    }
    for (const auto& [name, property] : table) {
        CMemSpec spec(L"Spec", L"");
        spec.Add(name, L"12");
        // The text "12" is parsed, so each property reads the integer 12.
        EXPECT_EQ(spec.GetProperty(property), 12) << property;
    }
    // Ranged values are not read by the plain spec; a negative KeyOffset stays unset.
    CMemSpec spec(L"Spec", L"");
    spec.Add(L"MinVal", L"3");
    spec.Add(L"KeyOffset", L"-1");
    // MinVal maps to 15 only in the ranged Bit151503 codecs, so a plain spec leaves it at -1.
    EXPECT_EQ(spec.GetProperty(15), -1);
    EXPECT_EQ(spec.GetProperty(14), -1);
    // The identity is the K3 key.
    EXPECT_EQ(CMemSpec(L"Spec", L"2").GetProperty(0), 2);
    EXPECT_EQ(CMemSpec(L"Spec", L"").GetProperty(0), -1);
}

TEST(CodecAttributesTest, KindsRecordsAndWidths) {
    struct Case {
        const wchar_t* name;
        int kind;
        int record;
        int size;
    };
    // Columns are property 1 (kind), 2 (record) and 4 (size in bytes). Only kind 4 codecs have a
    // record value; all others keep -1. Bit, array and dial-data codecs have size 0.
    const Case cases[] = {
        {L"Bit", 1, -1, 0},
        {L"BEndienBit", 1, -1, 0},
        {L"Bit151503_4", 1, -1, 0},
        {L"Byte", 1, -1, 1},
        {L"ByteBCD", 1, -1, 1},
        {L"Master1304", 1, -1, 1},
        {L"ByteNibbleString", 3, -1, 1},
        {L"Word", 1, -1, 2},
        {L"WordWithHash", 3, -1, 2},
        {L"Master1507", 3, -1, 2},
        {L"ResourceInfo", 3, -1, 2},
        {L"WordString9034", 3, -1, 2},
        {L"DWord", 2, -1, 4},
        {L"DWordByteString", 3, -1, 4},
        {L"Nibble1504", 2, -1, 4},
        {L"Nibble1516", 3, -1, 1},
        {L"BitArray", 1, -1, 0},
        {L"OLEDateTime", 1, -1, 0},
        {L"BitPattern", 3, -1, 0},
        {L"ByteArray", 3, -1, 0},
        {L"Master3003", 3, -1, 0},
        {L"ByteArray9027", 3, -1, 0},
        {L"DialData4315", 3, -1, 0},
        {L"DigitToDialData", 3, -1, 0},
        {L"HourMin", 4, 2, 2},
        {L"MinHour", 4, 2, 2},
        {L"HourMinSec", 4, 2, 3},
        {L"DayHourMin", 4, 4, 3},
        {L"MonthDay", 4, 3, 2},
        {L"DayMonth", 4, 3, 2},
        {L"YearMonthDay", 4, 3, 4},
        {L"ByteYearMonthDay", 4, 3, 3},
        {L"ByteYearMonthDayHourMinSec", 4, 4, 6},
        {L"DateTimeInfo", 4, 4, 7},
        {L"TimeDateInfo", 4, 4, 9},
    };
    for (const Case& c : cases) {
        auto element = Make(c.name);
        CMemSpec* spec = AsSpec(element);
        ASSERT_NE(spec, nullptr);
        // On failure the property count is printed to show which shape of spec was built.
        EXPECT_EQ(spec->GetProperty(1), c.kind) << spec->GetPropertyCount();
        EXPECT_EQ(spec->GetProperty(2), c.record);
        EXPECT_EQ(spec->GetProperty(4), c.size);
        EXPECT_EQ(spec->GetProperty(22), 1);
    }
}

TEST(CodecAttributesTest, FormatsAndSeparators) {
    auto nibble = Make(L"ByteNibbleString8301");
    auto* byteString = dynamic_cast<TByteNibbleString*>(nibble.get());
    ASSERT_NE(byteString, nullptr);
    // One %s slot between two numbers means this codec takes exactly one separator.
    EXPECT_EQ(byteString->GetFormat().GetFormat(), L"%d%s%d");
    byteString->Add(L"CharSeparator", L"-");
    // A one-separator codec takes only the plain CharSeparator; the indexed name leaves separator
    // 0 at "-".
    byteString->Add(L"CharSeparator_0", L"x"); // not a name of a one-separator codec
    byteString->Add(L"FormatString", L"%X%s%X");
    EXPECT_EQ(byteString->GetFormat().GetSeparator(0), L"-");
    EXPECT_EQ(byteString->GetFormat().GetFormat(), L"%X%s%X");

    auto word = Make(L"WordNibbleString9014");
    auto* wordString = dynamic_cast<TWordNibbleString*>(word.get());
    ASSERT_NE(wordString, nullptr);
    // Three %s slots give three separators named CharSeparator_0 to CharSeparator_2. Index 3 and
    // the plain name are ignored, an unset index stays empty, and Size still reaches property 4.
    EXPECT_EQ(wordString->GetFormat().GetFormat(), L"%02d%s%02d%s%d%s");
    wordString->Add(L"CharSeparator_0", L"a");
    wordString->Add(L"CharSeparator_2", L"c");
    wordString->Add(L"CharSeparator_3", L"ignored");
    wordString->Add(L"CharSeparator", L"ignored");
    wordString->Add(L"Size", L"2");
    EXPECT_EQ(wordString->GetFormat().GetSeparatorCount(), 3);
    EXPECT_EQ(wordString->GetFormat().GetSeparator(0), L"a");
    EXPECT_EQ(wordString->GetFormat().GetSeparator(1), L"");
    EXPECT_EQ(wordString->GetFormat().GetSeparator(2), L"c");
    EXPECT_EQ(wordString->GetFormat().GetSeparator(3), L"");
    EXPECT_EQ(wordString->GetProperty(4), 2);

    const std::pair<const wchar_t*, const wchar_t*> defaults[] = {
        {L"WordByteString", L"%02d%s%02d"},
        {L"WordNibbleString", L"%d%s%d%s%d%s%d"},
        {L"WordString9034", L"%d%s%d%s%d%s%d"},
        {L"DWordByteString", L"%02d%s%02d%s%02d%s%02d"},
    };
    // Each name must cast to one of the three classes; the last matching cast supplies the format.
    for (const auto& [name, format] : defaults) {
        auto element = Make(name);
        const CCodecFormat* found = nullptr;
        if (auto* a = dynamic_cast<TWordByteString*>(element.get())) found = &a->GetFormat();
        if (auto* b = dynamic_cast<TWordNibbleString*>(element.get())) found = &b->GetFormat();
        if (auto* d = dynamic_cast<TDWordByteString*>(element.get())) found = &d->GetFormat();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->GetFormat(), format);
    }
}

TEST(CodecAttributesTest, EncodedDataAndRangedBits) {
    TMaster1304 byteTable(L"Master1304", L"");
    TMaster1507 wordTable(L"Master1507", L"");
    TMaster3003 textTable(L"Master3003", L"");
    // Repeated EncodedData attributes append in order. The byte and word tables keep integers, and
    // the text table keeps the strings.
    for (const wchar_t* value : {L"3", L"17", L"200"}) {
        byteTable.Add(L"EncodedData", value);
        wordTable.Add(L"EncodedData", value);
        textTable.Add(L"EncodedData", value);
    }
    EXPECT_EQ(byteTable.GetEncodedData(), (std::vector<int>{3, 17, 200}));
    EXPECT_EQ(wordTable.GetEncodedData(), (std::vector<int>{3, 17, 200}));
    EXPECT_EQ(textTable.GetEncodedData(), (std::vector<std::wstring>{L"3", L"17", L"200"}));

    const wchar_t* const ranged[] = {L"MinVal",    L"MaxVal",      L"MinIndex",   L"MaxIndex",
                                     L"MaskedVal", L"DynamicOfs1", L"DynamicOfs2"};
    for (const wchar_t* codec : {L"Bit151503_1", L"Bit151503_2", L"Bit151503_3", L"Bit151503_4"}) {
        auto element = Make(codec);
        CMemSpec* spec = AsSpec(element);
        ASSERT_NE(spec, nullptr);
        for (int i = 0; i < 7; ++i)
            spec->Add(ranged[i], std::to_wstring(40 + i).c_str());
        // The seven ranged attributes fill properties 15 to 21 in order, so "40" to "46" read back
        // as 40 to 46.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(spec->GetProperty(15 + i), 40 + i);
    }
    TBit plainBit(L"Bit", L"");
    plainBit.Add(L"MinVal", L"5");
    // A plain bit codec ignores MinVal, unlike the Bit151503 family.
    EXPECT_EQ(plainBit.GetProperty(15), -1);

    TBit151503_4 split(L"Bit151503_4", L"");
    // Size2, Shift2 and Ofs2 have their own getters, start at -1, and do not disturb Size in
    // property 4.
    EXPECT_EQ(split.GetSize2(), -1);
    split.Add(L"Size2", L"3");
    split.Add(L"Shift2", L"4");
    split.Add(L"Ofs2", L"1");
    split.Add(L"Size", L"2");
    EXPECT_EQ(split.GetSize2(), 3);
    EXPECT_EQ(split.GetShift2(), 4);
    EXPECT_EQ(split.GetOfs2(), 1);
    EXPECT_EQ(split.GetProperty(4), 2);
}

TEST(CodecAttributesTest, LastSpecChildIsTheLinkedSpec) {
    TByteArray parent(L"ByteArray", L"");
    TByte* first = new TByte(L"Byte", L"");
    TByte* second = new TByte(L"Byte", L"");
    parent.Add(first);
    EXPECT_EQ(parent.GetLinkedSpec(), first);
    parent.Add(second);
    // The linked spec follows the most recently added spec child.
    EXPECT_EQ(parent.GetLinkedSpec(), second);
    parent.Add(new CXMLElement(L"Other", L""));
    // A child that is not a spec, or the parent added to itself, leaves the linked spec unchanged.
    EXPECT_EQ(parent.GetLinkedSpec(), second);
    parent.Add(&parent);
    EXPECT_EQ(parent.GetLinkedSpec(), second);
}

} // namespace
