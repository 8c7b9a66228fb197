// Every codec element of the factory built from XML and exercised once
// through the visitors; clones; refusals of every codec on an empty block;
// the pack and unpack visitors.

#include "codecs/codec_test_util.h"

#include "api/package_api.h"
#include "platform/app_folder.h"
#include "platform/string_store.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <typeinfo>

namespace {

using namespace codec_test;

// The 49 codec element names, in the factory's order.
const std::vector<std::wstring>& CodecNames() {
    // Built once on first call and returned by reference. The order must match both kCodecXml,
    // element by element, and the CMemSpec-producing names of CSchemaFactory::ElementNames(),
    // because the tests compare against it by index and as a whole vector.
    static const std::vector<std::wstring> names = {
        L"Bit",
        L"BitArray",
        L"Byte",
        L"ByteBCD",
        L"Master1304",
        L"ByteNibbleString",
        L"ByteNibbleString8301",
        L"Nibble1504",
        L"Nibble1516",
        L"ByteArray",
        L"Ascii",
        L"AsciiBlank",
        L"Master3003",
        L"DialData",
        L"DialDataTm",
        L"DialData4315",
        L"DigitToDialData",
        L"Word",
        L"WordWithHash",
        L"WordString9034",
        L"WordNibbleString",
        L"WordNibbleString9014",
        L"WordByteString",
        L"DWord",
        L"DWordByteString",
        L"HourMinSec",
        L"HourMin",
        L"MinHour",
        L"DayHourMin",
        L"LEndienBit",
        L"BEndienBit",
        L"BitPattern",
        L"Master1507",
        L"YearMonthDay",
        L"ByteYearMonthDay",
        L"DayMonth",
        L"MonthDay",
        L"ByteYearMonthDayHourMinSec",
        L"ResourceInfo",
        L"TimeDateInfo",
        L"OLEDateTime",
        L"Bit151503_1",
        L"Bit151503_2",
        L"Bit151503_3",
        L"Bit151503_4",
        L"ByteArray9027",
        L"DateTimeInfo",
        L"Master2039",
        L"Master2040",
    };
    return names;
}

// One XML element per codec, in the order of CodecNames().
const char* const kCodecXml = R"(<Codecs>
  <Bit Name="0" Size="3" Shift="2"/>
  <BitArray Size="2" BitSize="1" BitModular="8"/>
  <Byte/>
  <ByteBCD/>
  <Master1304><Attr EncodedData="18"/><Attr EncodedData="19"/></Master1304>
  <ByteNibbleString/>
  <ByteNibbleString8301 FormatString="%d%s%d%s%d" CharSeparator="-"/>
  <Nibble1504/>
  <Nibble1516/>
  <ByteArray Size="4"/>
  <Ascii Size="4"/>
  <AsciiBlank Size="4"/>
  <Master3003 Size="4" EncodedData="AB"/>
  <DialData Size="2"/>
  <DialDataTm Size="2"/>
  <DialData4315 Size="2"/>
  <DigitToDialData Size="2" EndianSize="2"/>
  <Word/>
  <WordWithHash/>
  <WordString9034/>
  <WordNibbleString/>
  <WordNibbleString9014/>
  <WordByteString/>
  <DWord/>
  <DWordByteString/>
  <HourMinSec/>
  <HourMin/>
  <MinHour/>
  <DayHourMin/>
  <LEndienBit Size="4" BitSizeHiAddr="4"/>
  <BEndienBit Size="4" BitSizeHiAddr="4" BitShiftHiAddr="4"/>
  <BitPattern Ofs="4" Size="4" BitSize="4"/>
  <Master1507/>
  <YearMonthDay/>
  <ByteYearMonthDay/>
  <DayMonth/>
  <MonthDay/>
  <ByteYearMonthDayHourMinSec/>
  <ResourceInfo/>
  <TimeDateInfo/>
  <OLEDateTime Size="192" BitSize="4" BitModular="8"/>
  <Bit151503_1 Size="4"/>
  <Bit151503_2 Size="4"/>
  <Bit151503_3 Size="4"/>
  <Bit151503_4 Size="3" Size2="7" Shift2="0" Ofs2="1"/>
  <ByteArray9027 Size="4"><ResourceInfo Ofs="4"/></ByteArray9027>
  <DateTimeInfo/>
  <Master2039/>
  <Master2040/>
</Codecs>)";

// Everything one parse produces. It is heap-allocated by ParseCodecs so its address, handed to the
// parser as callback context, stays fixed while elements arrive.
struct Parsed {
    // The factory the parser asks for through Collect when it needs to create elements; built with
    // a null argument, as in the other tests here.
    CSchemaFactory factory{nullptr};
    // Owns each element the parser hands back, in document order, so index i matches
    // CodecNames()[i].
    std::vector<std::unique_ptr<CXMLElement>> elements;
};

// Parser callback. Code 0 asks for the factory and gets the one in Parsed. Code 1 delivers a
// created element, whose ownership passes to the vector. Any other code is ignored, and the answer
// is null.
void* Collect(void* context, int code, void* arg) {
    auto* parsed = static_cast<Parsed*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(&parsed->factory);
    if (code == 1) parsed->elements.emplace_back(static_cast<CXMLElement*>(arg));
    return nullptr;
}

// EXPECT rather than ASSERT because ASSERT cannot return from a function with a value. A failed
// parse is recorded and whatever was collected is still returned, so callers check the element
// count themselves.
std::unique_ptr<Parsed> ParseCodecs() {
    auto parsed = std::make_unique<Parsed>();
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(parsed.get(), Collect);
    EXPECT_NE(parser.ParseBuffer(kCodecXml, std::strlen(kCodecXml), L"codecs.xml"), 0)
        << KtsNarrow(parser.GetLastParseError());
    return parsed;
}

// Builders for expected variants. Each fixes the variant type as well as the value, so a codec
// that yields the right number under the wrong type still fails the comparison.
CVariant Signed(int v) {
    CVariant out;
    out.SetSigned(v);
    return out;
}
CVariant Unsigned(uint32_t v) {
    CVariant out;
    out.SetUnsigned(v);
    return out;
}
// Stores raw bytes with an explicit length, so embedded 0x12 bytes survive and Text("") is a
// zero-length byte string.
CVariant Text(const std::string& text) {
    CVariant out;
    out.SetBytes(text.data(), static_cast<int>(text.size()));
    return out;
}
// The kind is passed straight to SetDateTime. The table uses 2 for hour and minute codecs, 3 for
// date-only codecs and 4 for those carrying both. The optional seventh field goes into nWeekDay
// and defaults to 0.
CVariant Stamp(int kind, int hour, int minute, int second, int year, int month, int day,
               int seventh = 0) {
    tagTimeDateInfo r;
    r.nHour = hour;
    r.nMinute = minute;
    r.nSecond = second;
    r.nYear = year;
    r.nMonth = month;
    r.nDay = day;
    r.nWeekDay = seventh;
    CVariant out;
    out.SetDateTime(kind, r);
    return out;
}

// Shares state across tests only through singletons: the string store, the error object and the
// package API. Each of these is put back or cleared in TearDown.
class CodecSpecialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearError();
        // Saves the four 9027 value strings before touching them. An absent key is kept as
        // nullopt, so TearDown can tell it from an empty string and remove it rather than store
        // one.
        for (int i = 0; i < 4; ++i) {
            const std::wstring key = L"IDS_RESOURCE_9027_VALUE_STRING_" + std::to_wstring(i);
            const wchar_t* previous = CStringWareHouse::Instance()->LoadStringW(key.c_str());
            m_saved[key] = previous ? std::optional<std::wstring>(previous) : std::nullopt;
        }
        // Only key 0 is set. The table's "None" reads for ResourceInfo and ByteArray9027 depend on
        // this entry being in place.
        CStringWareHouse::Instance()->SetString(L"IDS_RESOURCE_9027_VALUE_STRING_0", L"None");
    }
    void TearDown() override {
        for (const auto& [key, previous] : m_saved) {
            if (previous)
                CStringWareHouse::Instance()->SetString(key, *previous);
            else
                CStringWareHouse::Instance()->RemoveString(key);
        }
        // The package API is torn down before the error is cleared, so any error raised during
        // teardown does not leak into the next test.
        CPackageAPI::Destroy();
        ClearError();
    }

  private:
    std::map<std::wstring, std::optional<std::wstring>> m_saved;
};

// A temporary factory creates each known element. Only those that are CMemSpec count as codecs, so
// adding, removing or reordering a codec in the factory means updating CodecNames and kCodecXml to
// match.
TEST_F(CodecSpecialTest, TheFactoryMakesEveryCodecName) {
    const std::vector<std::wstring>& all = CSchemaFactory::ElementNames();
    std::vector<std::wstring> made;
    for (const std::wstring& name : all) {
        std::unique_ptr<CXMLElement> element(
            CSchemaFactory(nullptr).CreateElement(name.c_str(), L""));
        if (dynamic_cast<CMemSpec*>(element.get())) made.push_back(name);
    }
    EXPECT_EQ(made, CodecNames());
}

// Every codec from XML, bound to a block of 0x12 bytes and read through the
// unpack visitor, then written back through the pack visitor.
TEST_F(CodecSpecialTest, EveryCodecFromXmlIsExercisedOnce) {
    // The size check below guards against a partial parse, which ParseCodecs only reports and does
    // not stop.
    auto parsed = ParseCodecs();
    ASSERT_EQ(parsed->elements.size(), CodecNames().size());
    long long serial = 0;
    // The serial for this date becomes the bind stride for OLEDateTime alone (see the stride
    // below); every other codec binds with stride 1.
    ASSERT_TRUE(TOLEDateTime::DateToSerial(2024, 1, 2, serial)); // element 1

    // Values read from bytes that are all 0x12 (decimal 18). For example, Byte gives 18 and
    // ByteBCD gives 12 (tens 1, units 2). Nibble1504 takes digits 1,2,1,2,1,2 and the low nibble 2
    // of byte 3, giving 0x1212122. WordWithHash gives "4626", which is 0x1212 in decimal.
    const std::map<std::wstring, CVariant> expected = {
        {L"Bit", Signed(4)},
        {L"BitArray", Signed(1)},
        {L"Byte", Signed(18)},
        {L"ByteBCD", Signed(12)},
        {L"Master1304", Signed(18)},
        {L"ByteNibbleString", Text("12")},
        {L"ByteNibbleString8301", Text("0-0-2")},
        {L"Nibble1504", Unsigned(0x1212122)},
        {L"Nibble1516", Text("18")},
        {L"ByteArray", Text("\x12\x12\x12\x12")},
        {L"Ascii", Text("\x12\x12\x12\x12")},
        {L"AsciiBlank", Text("\x12\x12\x12\x12")},
        {L"Master3003", Text("\x12\x12\x12\x12")},
        {L"DialData", Text("2121")},
        {L"DialDataTm", Text("1212")},
        {L"DialData4315", Text("1212")},
        {L"DigitToDialData", Text("2121")},
        {L"Word", Signed(0x1212)},
        {L"WordWithHash", Text("4626")},
        {L"WordString9034", Text("1212")},
        {L"WordNibbleString", Text("1212")},
        {L"WordNibbleString9014", Text("000018")},
        {L"WordByteString", Text("1818")},
        {L"DWord", Unsigned(0x12121212)},
        {L"DWordByteString", Text("18181818")},
        {L"HourMinSec", Stamp(2, 18, 18, 18, 0, 0, 0)},
        {L"HourMin", Stamp(2, 18, 18, 0, 0, 0, 0)},
        {L"MinHour", Stamp(2, 18, 18, 0, 0, 0, 0)},
        {L"DayHourMin", Stamp(4, 18, 18, 0, 0, 0, 18)},
        {L"LEndienBit", Signed(0x22)},
        {L"BEndienBit", Signed(0x21)},
        {L"BitPattern", Text("12121212")},
        {L"Master1507", Text("")},
        {L"YearMonthDay", Stamp(3, 0, 0, 0, 0x1212, 19, 18)},
        {L"ByteYearMonthDay", Stamp(3, 0, 0, 0, 18, 18, 18)},
        {L"DayMonth", Stamp(3, 0, 0, 0, 0, 18, 18)},
        {L"MonthDay", Stamp(3, 0, 0, 0, 0, 18, 18)},
        {L"ByteYearMonthDayHourMinSec", Stamp(4, 18, 18, 18, 18, 18, 18)},
        {L"ResourceInfo", Text("None")},
        {L"TimeDateInfo", Stamp(4, 18, 18, 18, 0x1212, 18, 18, 18)},
        {L"OLEDateTime", Signed(1)},
        {L"Bit151503_1", Signed(2)},
        {L"Bit151503_2", Signed(2)},
        {L"Bit151503_3", Signed(2)},
        {L"Bit151503_4", Signed(2 * 128 + 0x12)},
        {L"ByteArray9027", Text("None")},
        {L"DateTimeInfo", Stamp(4, 18, 18, 18, 18, 18, 18, 18)},
        {L"Master2039", Text("")},
        {L"Master2040", Text("")},
    };
    // For these codecs the pack visit answers 0. The loop still requires that no error is raised,
    // so a refusal here is silent.
    const std::set<std::wstring> readOnly = {L"Bit151503_1",  L"Bit151503_2",    L"Bit151503_3",
                                             L"Bit151503_4",  L"WordByteString", L"ResourceInfo",
                                             L"ByteArray9027"};
    // Map keys are unique, so equal sizes plus expected.at(name), which throws on a missing key,
    // ensure exactly one entry per codec.
    ASSERT_EQ(expected.size(), CodecNames().size());

    for (size_t i = 0; i < parsed->elements.size(); ++i) {
        CMemSpec* spec = dynamic_cast<CMemSpec*>(parsed->elements[i].get());
        ASSERT_NE(spec, nullptr) << i;
        const std::wstring name = spec->GetElementName();
        SCOPED_TRACE(KtsNarrow(name));
        EXPECT_EQ(name, CodecNames()[i]);
        ClearError();
        // Bytes from 16 onward act as a tripwire: after the write-back they must still be 0x12, so
        // each codec's write must stay within the first 16 bytes.
        Bytes block(200, 0x12);
        const int stride = name == L"OLEDateTime" ? static_cast<int>(serial) : 1;
        // Byte order 1, matching the intel field of the number tests.
        BindTo(*spec, block, 1, 0, 0, stride);

        CVariant value;
        CUnpackVisitor unpack(&value);
        EXPECT_EQ(spec->Accept(&unpack), 1);
        EXPECT_FALSE(CError::Instance()->IsError())
            << KtsNarrow(CError::Instance()->GetLastError());
        // The expected entries use the variant type each codec yields, for example Unsigned for
        // DWord and Nibble1504 and Signed for Word, as the unpack-type test checks.
        EXPECT_TRUE(value == expected.at(name))
            << KtsNarrow(value.ToString()) << " type " << value.GetType();

        // Write the value back: only the read-only codecs refuse, and nothing
        // beyond the codec's bytes changes.
        CPackVisitor pack(&value);
        // set::count is 0 or 1, so read-only codecs must answer 0 and all the others 1.
        EXPECT_EQ(spec->Accept(&pack), readOnly.count(name) ? 0 : 1);
        EXPECT_FALSE(CError::Instance()->IsError());
        for (size_t b = 16; b < block.size(); ++b)
            ASSERT_EQ(block[b], 0x12) << "byte " << b;

        // A clone is the same codec with the same properties and reads the same.
        std::unique_ptr<CMemSpec> clone(spec->Clone());
        const CMemSpec& cloneRef = *clone;
        const CMemSpec& specRef = *spec;
        EXPECT_EQ(typeid(cloneRef), typeid(specRef));
        for (int p = 0; p < CMemSpec::kPropertyCount; ++p)
            EXPECT_EQ(clone->GetProperty(p), spec->GetProperty(p)) << p;
        EXPECT_FALSE(clone->IsBound());
        // A fresh block, because the write-back may have changed the first bytes of block. Both
        // codecs then read identical input.
        Bytes again(200, 0x12);
        BindTo(*spec, again, 1, 0, 0, stride);
        BindTo(*clone, again, 1, 0, 0, stride);
        CVariant fromSpec;
        CVariant fromClone;
        CUnpackVisitor a(&fromSpec);
        CUnpackVisitor b(&fromClone);
        spec->Accept(&a);
        clone->Accept(&b);
        EXPECT_TRUE(fromSpec == fromClone) << KtsNarrow(fromClone.ToString());
    }
}

// Every codec refuses to read or write when its block has no bytes; nothing
// around the block changes.
TEST_F(CodecSpecialTest, EveryCodecRefusesAnEmptyBlock) {
    // An empty block: begin and end both sit at offset 8 of a larger buffer, so any stray access
    // lands on 0x3C bytes that are checked afterwards.
    auto parsed = ParseCodecs();
    for (auto& element : parsed->elements) {
        CMemSpec* spec = dynamic_cast<CMemSpec*>(element.get());
        ASSERT_NE(spec, nullptr);
        SCOPED_TRACE(KtsNarrow(spec->GetElementName()));
        Bytes whole(256, 0x3C);
        spec->SetBounds(whole.data() + 8, whole.data() + 8);
        spec->Bind(whole.data() + 8, 0, 1);
        ClearError();
        CVariant value;
        CUnpackVisitor unpack(&value);
        EXPECT_EQ(spec->Accept(&unpack), 0);
        // Out-of-block is the error for a bound codec with no room. The unbound case below expects
        // a different key, so the two states are distinguishable.
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        // Values of every kind, written through every operation.
        ClearError();
        // Return values are ignored. What matters is that none of these writes, including a null
        // pointer with length 0, changes any byte of whole.
        spec->SetNumber(0x7F);
        const uint8_t text[] = "12";
        spec->SetBytes(text, 2);
        spec->SetBytes(nullptr, 0);
        tagTimeDateInfo record;
        record.nYear = 2024;
        spec->SetDateTime(record);
        spec->Normalize();
        spec->ConvertDigits(1);
        spec->ConvertDigits(0);
        spec->IsValid();
        EXPECT_EQ(whole, Bytes(256, 0x3C));
        // And unbound: no position at all.
        spec->Unbind();
        ClearError();
        // The same visitor is reused; only the binding has changed since the first visit.
        EXPECT_EQ(spec->Accept(&unpack), 0);
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_NOBASE_SPEC");
    }
}

// Whatever offsets, sizes, shifts and positions the schema and the command
// give, no codec touches a byte outside its block. The block is either its
// own allocation (so a sanitizer build catches any stray read or write) or
// sits between guard bytes that must never change.
TEST_F(CodecSpecialTest, NoCodecEverLeavesItsBlock) {
    // Attribute names and values are combined at random. The values include INT_MIN and INT_MAX so
    // offset and size arithmetic can overflow.
    static const wchar_t* const kAttributes[] = {
        L"Ofs",        L"Size",          L"Shift",          L"BitSize",  L"BitModular",
        L"EndianSize", L"BitSizeHiAddr", L"BitShiftHiAddr", L"MinIndex", L"MaxIndex",
        L"MaskedVal",  L"DynamicOfs1",   L"DynamicOfs2",    L"MinVal",   L"MaxVal",
        L"Size2",      L"Shift2",        L"Ofs2",
    };
    static const wchar_t* const kValues[] = {
        L"-2147483648", L"-100", L"-2", L"-1", L"0",  L"1",  L"2",  L"3",  L"4",   L"5",
        L"7",           L"8",    L"9",  L"15", L"16", L"17", L"31", L"64", L"200", L"2147483647",
    };
    static const int kPositions[] = {INT_MIN, -1000, -3, -1, 0,  1,   2,      3,
                                     5,       8,     15, 16, 17, 100, INT_MAX};
    // A fixed seed makes every round reproducible. The trace below names the round, codec and
    // block size of a failure.
    std::mt19937 random(20240329);
    // Returns 0 to n-1. Every call site passes n of at least 1, so the modulus is never zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::wstring>& names = CodecNames();
    // The names are taken in turn, so each of the 49 codecs gets about 122 rounds.
    for (int round = 0; round < 6000; ++round) {
        const std::wstring& name = names[static_cast<size_t>(round) % names.size()];
        std::unique_ptr<CXMLElement> element(
            CSchemaFactory(nullptr).CreateElement(name.c_str(), L""));
        CMemSpec* spec = dynamic_cast<CMemSpec*>(element.get());
        ASSERT_NE(spec, nullptr);
        // Up to five attributes, possibly repeating a name, on top of the codec's defaults.
        const int attributeCount = pick(6);
        for (int a = 0; a < attributeCount; ++a)
            spec->Add(kAttributes[pick(static_cast<int>(std::size(kAttributes)))],
                      kValues[pick(static_cast<int>(std::size(kValues)))]);
        // In about half its rounds ByteArray9027 gets a ResourceInfo child, as in the XML, with a
        // random offset. The spec takes the child through Add.
        if (name == L"ByteArray9027" && pick(2)) {
            auto* child = new TResourceInfo(L"ResourceInfo", L"");
            child->Add(L"Ofs", kValues[pick(static_cast<int>(std::size(kValues)))]);
            spec->Add(child);
        }
        // Property 22 is the byte order, the intel field of the number tests, chosen as 0 or 1 at
        // random.
        spec->SetProperty(22, pick(2));
        // Block sizes run from 0 to 17 bytes, so the empty block and blocks just short of a
        // codec's width both occur.
        const size_t blockSize = static_cast<size_t>(pick(18));
        const bool guarded = round % 2 == 0;
        constexpr size_t kGuard = 32;
        // Even rounds add 32 guard bytes on each side. Odd rounds use an exact-size allocation,
        // leaving overruns to a sanitizer build. All bytes start random, so a write of a constant
        // value still shows.
        std::vector<uint8_t> storage(guarded ? blockSize + 2 * kGuard : blockSize);
        for (size_t b = 0; b < storage.size(); ++b)
            storage[b] = static_cast<uint8_t>(random());
        const std::vector<uint8_t> original = storage;
        uint8_t* begin = storage.data() + (guarded ? kGuard : 0);
        spec->SetBounds(begin, begin + blockSize);
        // The base is always inside or at the end of the block; index and
        // stride may carry it anywhere.
        const size_t baseOffset =
            blockSize ? static_cast<size_t>(pick(static_cast<int>(blockSize) + 1)) : 0;
        spec->Bind(begin + baseOffset, kPositions[pick(static_cast<int>(std::size(kPositions)))],
                   kPositions[pick(static_cast<int>(std::size(kPositions)))]);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " " << KtsNarrow(name) << " block " << blockSize);
        CVariant value;
        CUnpackVisitor unpack(&value);
        spec->Accept(&unpack);
        int number = 0;
        spec->GetNumber(number);
        uint8_t buffer[600];
        // GetBytes takes the capacity in length and gives back the length it reports. That result
        // must lie between 0 and the capacity, both for the full buffer and for a capacity of 3.
        int length = static_cast<int>(sizeof(buffer));
        spec->GetBytes(buffer, length);
        ASSERT_GE(length, 0);
        ASSERT_LE(length, static_cast<int>(sizeof(buffer)));
        length = 3;
        spec->GetBytes(buffer, length);
        ASSERT_LE(length, 3);
        tagTimeDateInfo record;
        spec->GetDateTime(record);
        spec->IsValid();
        spec->SetNumber(static_cast<int>(random()));
        // Mixes digits, '*' and '#' with two trailing bytes above 0x7F, so digit and text codecs
        // meet characters they cannot encode. sizeof minus 1 drops the terminator.
        const uint8_t text[] = "12*#45678901234567890123456789\xC3\xA9";
        spec->SetBytes(text, static_cast<int>(sizeof(text) - 1));
        // A null pointer with a nonzero length.
        spec->SetBytes(nullptr, 4);
        record.nYear = 2024;
        record.nMonth = 3;
        record.nDay = 29;
        spec->SetDateTime(record);
        // Writes back whatever the unpack visit above produced, even if that visit failed.
        CPackVisitor pack(&value);
        spec->Accept(&pack);
        spec->Normalize();
        spec->ConvertDigits(1);
        spec->ConvertDigits(0);
        spec->GetPointer();
        // Codecs with element access get indices from -10 to 289, well outside any valid range at
        // both ends.
        if (auto* array = dynamic_cast<TBitArray*>(spec)) {
            array->GetElement(pick(300) - 10, number);
            array->SetElement(pick(300) - 10, 1);
        }
        if (auto* pattern = dynamic_cast<TBitPattern*>(spec)) {
            pattern->GetElement(pick(300) - 10, number);
            pattern->SetElement(pick(300) - 10, 1);
        }
        if (auto* dial = dynamic_cast<TDialData*>(spec)) {
            dial->GetElement(pick(300) - 10, number);
            dial->SetElement(pick(300) - 10, 1);
        }
        // Only guarded rounds can be checked here; unguarded rounds rely on the sanitizer.
        if (guarded) {
            for (size_t b = 0; b < kGuard; ++b) {
                ASSERT_EQ(storage[b], original[b]) << "guard byte before the block " << b;
                ASSERT_EQ(storage[kGuard + blockSize + b], original[kGuard + blockSize + b])
                    << "guard byte after the block " << b;
            }
        }
        // Errors raised in a round are expected and unchecked. Clearing them keeps one round from
        // affecting the next.
        ClearError();
    }
}

// The pack visitor keeps a pointer to its variant, not a copy, so reassigning number below changes
// what the same visitor writes.
TEST_F(CodecSpecialTest, PackVisitorTakesMatchingVariantTypes) {
    Bytes block = {0, 0, 0, 0};
    TByte byte(L"Byte", L"");
    BindTo(byte, block);
    CVariant number = Signed(0x41);
    CPackVisitor pack(&number);
    EXPECT_EQ(byte.Accept(&pack), 1);
    EXPECT_EQ(block[0], 0x41);
    number = Unsigned(0x42);
    EXPECT_EQ(byte.Accept(&pack), 1);
    EXPECT_EQ(block[0], 0x42);
    // A text variant does not fit a number codec.
    CVariant text(std::wstring(L"7"));
    CPackVisitor packText(&text);
    // A refused pack leaves the byte as it was: still 0x42.
    EXPECT_EQ(byte.Accept(&packText), 0);
    EXPECT_EQ(block[0], 0x42);
    // Text and bytes variants both fit a text codec.
    TAscii ascii(L"Ascii", L"");
    ascii.Add(L"Size", L"4");
    BindTo(ascii, block);
    EXPECT_EQ(ascii.Accept(&packText), 1);
    // A write of text shorter than Size zero-fills the rest, so the later "AB" also clears the
    // earlier '7' beyond its length.
    EXPECT_EQ(block, (Bytes{'7', 0, 0, 0}));
    CVariant bytes = Text("AB");
    CPackVisitor packBytes(&bytes);
    EXPECT_EQ(ascii.Accept(&packBytes), 1);
    EXPECT_EQ(block, (Bytes{'A', 'B', 0, 0}));
    EXPECT_EQ(ascii.Accept(&pack), 0); // a number does not fit
    // Without a variant nothing happens.
    CPackVisitor none(nullptr);
    EXPECT_EQ(ascii.Accept(&none), 0);
    EXPECT_EQ(byte.Accept(&none), 0);
}

// One visitor and one variant are reused throughout; each visit overwrites both the type and the
// value.
TEST_F(CodecSpecialTest, UnpackVisitorGivesTheKindsVariantType) {
    Bytes block = {0xFF, 0xFF, 0xFF, 0xFF};
    TDWord dword(L"DWord", L"");
    TWord word(L"Word", L"");
    TBit bit(L"Bit", L"");
    bit.Add(L"Size", L"8");
    CVariant value;
    CUnpackVisitor unpack(&value);
    BindTo(dword, block);
    EXPECT_EQ(dword.Accept(&unpack), 1);
    EXPECT_EQ(value.GetType(), CVariant::kTypeUnsigned);
    EXPECT_EQ(value.ToUInt(), 0xFFFFFFFFu);
    BindTo(word, block);
    EXPECT_EQ(word.Accept(&unpack), 1);
    EXPECT_EQ(value.GetType(), CVariant::kTypeSigned);
    // A Word of 0xFFFF stays 65535; it is not sign-extended to -1.
    EXPECT_EQ(value.ToInt(), 0xFFFF);
    BindTo(bit, block);
    EXPECT_EQ(bit.Accept(&unpack), 1);
    EXPECT_EQ(value.ToInt(), 0xFF);
    // Text comes as a byte string.
    Bytes text = {'h', 'i', 0, 0};
    TAscii ascii(L"Ascii", L"");
    ascii.Add(L"Size", L"4");
    BindTo(ascii, text);
    EXPECT_EQ(ascii.Accept(&unpack), 1);
    EXPECT_EQ(value.GetType(), CVariant::kTypeBytes);
    EXPECT_EQ(value.ToString(), L"hi");
    // Reading stops at the first zero byte, so the four-byte field gives a length of 2.
    EXPECT_EQ(value.GetBytes().nLength, 2);
    // Unbound: the value is reset to the codec's kind and the answer is 0.
    TWord unbound(L"Word", L"3");
    // Seeded with 77 to show that a failed visit still resets the variant: the value reads back as
    // 0.
    value = Signed(77);
    EXPECT_EQ(unbound.Accept(&unpack), 0);
    EXPECT_EQ(value.ToInt(), 0);
    ExpectSpecError(unbound, L"IDS_PKG_ARG_NOBASE_SPEC");
    // A date codec with an unknown record kind is not visited.
    THourMin odd(L"HourMin", L"");
    odd.SetProperty(2, 7);
    EXPECT_EQ(odd.Accept(&unpack), 0);
}

// The table's reads of 0x12 bytes show that the two codecs order nibbles oppositely ("2121" versus
// "1212"), so source byte 0x21 becomes target byte 0x12. The remaining target bytes read 0xFF.
TEST_F(CodecSpecialTest, CopyBetweenCodecsThroughVisitors) {
    // The conversion copy of a command: read one codec, write another.
    Bytes from = {0x21, 0x0B};
    Bytes to = {0xFF, 0xFF, 0xFF, 0xFF};
    TDialData source(L"DialData", L"");
    source.Add(L"Size", L"2");
    TDialData4315 target(L"DialData4315", L"");
    target.Add(L"Size", L"4");
    BindTo(source, from);
    BindTo(target, to);
    // Compatibility is checked first; the copy itself runs only through one shared variant, read
    // by the unpack visitor and written by the pack visitor.
    ASSERT_TRUE(target.IsCompatible(&source));
    CVariant value;
    CUnpackVisitor unpack(&value);
    CPackVisitor pack(&value);
    EXPECT_EQ(source.Accept(&unpack), 1);
    EXPECT_EQ(target.Accept(&pack), 1);
    EXPECT_EQ(Hex(to), Hex({0x12, 0xBF, 0xFF, 0xFF}));
}

} // namespace
