// Helpers of the data-section tests: schemas built from XML text, frames
// written in either byte order, and a picture of a descriptor's state that
// shows whether an operation changed anything.

#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/xml.h"
#include "schema/factory.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Tests the section format of every data-item kind in both byte orders. Writing is GetSectionSize
// then PackSection, and reading is CheckSection then UnpackSection. Each section starts with a
// 32-bit L that counts the bytes after it, followed by kind-specific counts, ids, keys or block
// numbers, then data. LoadSchema puts the byte order into the schema text, and Frame builds the
// bytes a test expects. Capture records everything an operation may change, so ExpectRefused can
// show that a refused section leaves a descriptor exactly as it was. The tests also require that a
// section is unpacked only after a check of the same buffer, and packed only after a measurement
// of the same selection.
void* SchemaCallBack(void* context, int code, void* arg) {
    CSchema* schema = static_cast<CSchema*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(schema->GetFactory());
    if (code == 1) schema->OnElement(static_cast<CXMLElement*>(arg));
    return nullptr;
}

// A schema parsed from text in which every "@" stands for the byte-order
// setting ("yes" little-endian, "no" big-endian).
std::unique_ptr<CSchema> LoadSchema(const std::string& text, int intel) {
    // Only '@' is replaced; every other character is copied as it stands.
    std::string xml;
    for (char c : text) {
        if (c == '@')
            xml += intel ? "yes" : "no";
        else
            xml += c;
    }
    auto schema = std::make_unique<CSchema>(L"Schema", L"Meadow");
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(schema.get(), SchemaCallBack);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // on failure the partly loaded schema is still returned.
    EXPECT_EQ(parser.ParseBuffer(xml.data(), xml.size(), L"sections.xml"), 1)
        << KtsNarrow(CError::Instance()->GetLastError());
    return schema;
}

// The error key that a refused call left behind.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// Only the integer member of each argument is kept, so the tests compare numeric arguments only.
std::vector<long long> ErrorArgs() {
    std::vector<long long> args;
    for (const CErrorArg& arg : CError::Instance()->GetErrorArgs())
        args.push_back(arg.i);
    return args;
}

// Frame numbers written in a byte order (1 little-endian, 0 big-endian).
class Frame {
  public:
    explicit Frame(int intel) : m_intel(intel) {}
    Frame& U8(unsigned value) {
        bytes.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    Frame& U16(unsigned value) {
        // Only the low 16 bits are written. For 0x1234, little-endian gives 34 12 and big-endian
        // gives 12 34.
        const uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
        bytes.insert(bytes.end(), m_intel ? std::initializer_list<uint8_t>{low, high}
                                          : std::initializer_list<uint8_t>{high, low});
        return *this;
    }
    Frame& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * (m_intel ? i : 3 - i))));
        return *this;
    }
    Frame& Data(const Bytes& data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    Bytes bytes;

  private:
    int m_intel;
};

// Overwrites a frame number inside a section.
void Set32(Bytes& bytes, size_t at, uint32_t value, int intel) {
    Frame frame(intel);
    frame.U32(value);
    std::copy(frame.bytes.begin(), frame.bytes.end(), bytes.begin() + static_cast<long>(at));
}
// As Set32, with 2 bytes, so at + 2 must lie inside bytes.
void Set16(Bytes& bytes, size_t at, unsigned value, int intel) {
    Frame frame(intel);
    frame.U16(value);
    std::copy(frame.bytes.begin(), frame.bytes.end(), bytes.begin() + static_cast<long>(at));
}

// Fills an image with a pattern that differs from byte to byte.
void Fill(CByteArrayWrapper& image, int seed) {
    // Byte i is seed + 7·i modulo 256. Because 7 is odd, any 256 bytes in a row differ, so seed 3
    // gives 3, 10, 17, 24 and so on.
    for (int i = 0; i < image.GetSize(); ++i)
        image[i] = static_cast<uint8_t>(seed + 7 * i);
}

// offset + count must not pass the image's size.
Bytes Slice(const CByteArrayWrapper& image, int offset, int count) {
    return Bytes(image.Bytes().begin() + offset, image.Bytes().begin() + offset + count);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Everything a section operation may change in a descriptor.
struct State {
    // The current image.
    Bytes image;
    // The saved image, kept separately from the current one.
    Bytes saved;
    Bytes viewed; // the image the blocks view (another descriptor's for CSystemKeyID)
    // Index, offset and size of each block, in block order.
    std::vector<std::tuple<int, int, int>> blocks;
    // The block indices and item ids marked as loaded.
    std::set<int> loadedBlocks;
    std::set<int> loadedItems;
    // The filter set by SetFilter, which the tests expect an unpack to clear.
    std::vector<int> filterIds;
    std::vector<int> filterBlocks;
    bool operator==(const State&) const = default;
};

State Capture(CDataID& item) {
    State state;
    state.image = item.GetImage().Bytes();
    state.saved = item.GetSavedImage().Bytes();
    for (int i = 0; i < item.GetBlockCount(); ++i) {
        const CBlock* block = item.GetBlock(i);
        state.blocks.emplace_back(block->GetIndex(), block->GetOffset(), block->GetSize());
        // Only block 0's owner is read for viewed, and only when it has one.
        if (i == 0 && block->GetOwner()) state.viewed = block->GetOwner()->GetImage().Bytes();
    }
    state.loadedBlocks = item.GetLoadedBlocks();
    state.loadedItems = item.GetLoadedItems();
    state.filterIds = item.GetFilterIds();
    state.filterBlocks = item.GetFilterBlocks();
    return state;
}

// GetSectionSize then PackSection of a selection (a null list is absent).
Bytes Pack(CDataID& item, const std::vector<int>* ids = nullptr,
           const std::vector<int>* blocks = nullptr) {
    // A null vector pointer becomes a null list with count 0.
    const int* idList = ids ? ids->data() : nullptr;
    const int idCount = ids ? static_cast<int>(ids->size()) : 0;
    const int* blockList = blocks ? blocks->data() : nullptr;
    const int blockCount = blocks ? static_cast<int>(blocks->size()) : 0;
    const int size = item.GetSectionSize(idList, idCount, blockList, blockCount);
    // A size below 4 cannot even hold L, so it means the measurement was refused and nothing is
    // packed.
    EXPECT_GE(size, 4) << KtsNarrow(CError::Instance()->GetLastError());
    if (size < 4) return {};
    // Prefilled with 0xCC, so a byte PackSection leaves unwritten shows up in the comparison.
    Bytes bytes(static_cast<size_t>(size), 0xCC);
    EXPECT_EQ(item.PackSection(bytes.data(), idList, idCount, blockList, blockCount), size);
    return bytes;
}

// CheckSection then UnpackSection of a whole section, as a load does.
void Unpack(CDataID& item, const Bytes& section) {
    const int size = static_cast<int>(section.size());
    // CheckSection answers the number of bytes the section takes, or −1.
    ASSERT_EQ(item.CheckSection(section.data(), size), size)
        << KtsNarrow(CError::Instance()->GetLastError());
    // A copy, to show that UnpackSection only reads the buffer.
    const Bytes before = section;
    ASSERT_EQ(item.UnpackSection(section.data(), 0), size)
        << KtsNarrow(CError::Instance()->GetLastError());
    EXPECT_EQ(section, before) << "the section's bytes were changed";
}

// A section that must be refused with key and arguments. The descriptor
// must come out byte-identical, and an unpacking of the refused bytes must
// be refused as well. The bytes are copied into a buffer of exactly length
// bytes, so that a read beyond them shows up in a checked build.
void ExpectRefused(CDataID& item, const Bytes& section, size_t length, const std::wstring& key,
                   const std::vector<long long>& args) {
    // An exact-length copy, so any read beyond length bytes goes outside the buffer.
    const Bytes exact(section.begin(), section.begin() + static_cast<long>(length));
    const State before = Capture(item);
    CError::Instance()->SetError(0);
    EXPECT_EQ(item.CheckSection(exact.data(), static_cast<int>(length)), -1);
    EXPECT_EQ(ErrorKey(), key);
    EXPECT_EQ(ErrorArgs(), args);
    CError::Instance()->SetError(0);
    // Because the check failed, no section is recorded, so the unpack is refused with the size key
    // even when the check used another key.
    EXPECT_EQ(item.UnpackSection(exact.data(), 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
    EXPECT_TRUE(Capture(item) == before) << "the refused section changed the descriptor";
    CError::Instance()->SetError(0);
}

void ExpectRefused(CDataID& item, const Bytes& section, const std::wstring& key,
                   const std::vector<long long>& args) {
    ExpectRefused(item, section, section.size(), key, args);
}

// Every cut of a valid section is refused as too short; the length needed
// is the first of the thresholds (ascending) above the cut.
void ExpectEveryTruncationRefused(CDataID& item, const Bytes& section,
                                  const std::vector<long long>& thresholds) {
    // Every length from 0 up to one byte short of the section.
    for (size_t length = 0; length < section.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut at " << length);
        // The needed length is the first threshold above the cut, or else the full size. With
        // thresholds {6, 14} and 18 bytes, a cut at 3 needs 6, a cut at 10 needs 14, and a cut at
        // 15 needs 18.
        long long required = static_cast<long long>(section.size());
        for (long long threshold : thresholds) {
            if (static_cast<long long>(length) < threshold) {
                required = threshold;
                break;
            }
        }
        ExpectRefused(item, section, length, L"IDS_PKG_ARG_WRONG_DATA_SIZE",
                      {item.GetId(), static_cast<long long>(length), required});
    }
}

// L one more and one less than the contents.
void ExpectWrongLengthRefused(CDataID& item, const Bytes& section, int intel) {
    // The true L is the size less the 4 bytes of L itself; values one above and one below it must
    // both be refused.
    const uint32_t length = static_cast<uint32_t>(section.size()) - 4;
    for (uint32_t wrong : {length + 1, length - 1}) {
        SCOPED_TRACE(testing::Message() << "L = " << wrong);
        Bytes bad = section;
        Set32(bad, 0, wrong, intel);
        // The arguments are the item id, the L found and the length of the contents actually
        // present.
        ExpectRefused(item, bad, L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE",
                      {item.GetId(), wrong, length});
    }
}

// One descriptor of every kind; "@" is the byte-order setting.
const char kSchema[] = R"(<Schema>
  <DataID Name="1" Size="5" MaxBlock="2" IntelFormat="@"/>
  <SystemID Name="3" IntelFormat="@">
    <Dictionary Name="SYS">
      <PRG Name="10-01" Id="1001" Size="2"><Word/></PRG>
      <PRG Name="10-02" Id="1002" Size="3"><ByteArray Size="3"/></PRG>
      <PRGEncoding Name="10-03" Id="1003" Size="4"><DialData Size="4"/></PRGEncoding>
      <PRG Name="10-04" Id="1004" Size="1"><Byte/></PRG>
    </Dictionary>
  </SystemID>
  <PortID Name="4" MinBlock="1" MaxBlock="4" IntelFormat="@">
    <Dictionary Name="PORT">
      <PRG Name="11-01" Id="1101" Size="2"><Word/></PRG>
      <PRG Name="11-02" Id="1102" Size="1"><Byte/></PRG>
    </Dictionary>
  </PortID>
  <UserID Name="6" MinBlock="0" MaxBlock="4" IntelFormat="@">
    <Dictionary Name="USER">
      <PRG Name="16-01" Id="1601" Size="3"><ByteArray Size="3"/></PRG>
      <PRG Name="16-02" Id="1602" Size="1"><Byte/></PRG>
    </Dictionary>
  </UserID>
  <UserID Name="16" MinBlock="2" MaxBlock="5" IntelFormat="@">
    <Dictionary Name="USER2"><PRG Name="16-03" Id="1603" Size="2"><Word/></PRG></Dictionary>
  </UserID>
  <SystemKeyID Name="7" IntelFormat="@">
    <DataID Name="7" IntelFormat="@">
      <Dictionary Name="CALLREC">
        <PRG Name="15-60" Id="1560" K1="4" K2="2" K2S="3"><ByteArray Size="3"/></PRG>
        <PRG Name="15-61" Id="1561" K1="4" K1S="2"><Word/></PRG>
        <PRG Name="15-63" Id="1563" Size="2"><Word/></PRG>
      </Dictionary>
    </DataID>
  </SystemKeyID>
  <MaintenanceID Name="9" IntelFormat="@">
    <Dictionary Name="ALARM"><PRG Name="90-60" Id="9060" Size="4"><DWord/></PRG></Dictionary>
  </MaintenanceID>
  <BalticMaintenanceID Name="10" IntelFormat="@">
    <Dictionary Name="LINK"><PRG Name="51-10" Id="5110" Size="3"><ByteArray Size="3"/></PRG></Dictionary>
  </BalticMaintenanceID>
  <DynamicSystemID Name="11" IntelFormat="@">
    <Dictionary Name="LIVE">
      <PRG Name="TIME" Id="1" Size="3"><ByteArray Size="3"/></PRG>
      <PRG Name="SER" Id="2" Size="2"><Word/></PRG>
      <PRG Name="UPTM" Id="4" Size="4"><DWord/></PRG>
    </Dictionary>
  </DynamicSystemID>
</Schema>)";

// The dial-digit command stores its bytes transformed: the section carries
// byte i plus 0x5A + 0x35 x i.
Bytes Encoded(Bytes bytes) {
    // The cast wraps the sum modulo 256. For bytes {0, 0, 0} it gives 0x5A, 0x8F, 0xC4.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(bytes[i] + 0x5A + 0x35 * i);
    return bytes;
}

// The tests run once little-endian (1) and once big-endian (0).
class SectionsTest : public ::testing::TestWithParam<int> {
  protected:
    // Two separately parsed schemas, so a target never shares an image with the source it reads
    // from.
    void SetUp() override {
        CError::Instance()->SetError(0);
        m_source = LoadSchema(kSchema, Intel());
        m_target = LoadSchema(kSchema, Intel());
    }
    void TearDown() override { CError::Instance()->SetError(0); }

    int Intel() const { return GetParam(); }
    CDataID& Source(int id) { return *m_source->FindDataItem(id); }
    CDataID& Target(int id) { return *m_target->FindDataItem(id); }

    std::unique_ptr<CSchema> m_source;
    std::unique_ptr<CSchema> m_target;
};

// Parameter 1 runs the suite little-endian and 0 runs it big-endian; the lambda turns these into
// test names.
INSTANTIATE_TEST_SUITE_P(ByteOrders, SectionsTest, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "Intel" : "Motorola"; });

// ------------------------------------------------------------------ CDataID

TEST_P(SectionsTest, PlainBlockCarriesTheWholeImage) {
    CDataID& source = Source(1);
    // Size 5 and MaxBlock 2 give two blocks of 5 bytes, 10 in all.
    ASSERT_EQ(source.GetImage().GetSize(), 10);
    Fill(source.GetImage(), 3);
    const Bytes section = Pack(source);
    // A plain item's section is only L = 10 followed by the image, with no counts or ids.
    EXPECT_EQ(section, Frame(Intel()).U32(10).Data(source.GetImage().Bytes()).bytes);

    CDataID& target = Target(1);
    Unpack(target, section);
    EXPECT_EQ(target.GetImage().Bytes(), source.GetImage().Bytes());
    // A longer buffer is fine: the check answers the section's own length.
    Bytes longer = section;
    longer.resize(section.size() + 9, 0);
    // The longer buffer is 23 bytes, but the check answers 14, the 4 bytes of L plus 10 bytes of
    // contents.
    EXPECT_EQ(target.CheckSection(longer.data(), static_cast<int>(longer.size())), 14);

    ExpectWrongLengthRefused(target, section, Intel());
    // With no thresholds, every cut needs the full 14 bytes.
    ExpectEveryTruncationRefused(target, section, {});
}

// ----------------------------------------------------------------- CSystemID

TEST_P(SectionsTest, SystemItemsTravelInListOrder) {
    CDataID& source = Source(3);
    ASSERT_EQ(source.GetImage().GetSize(), 10); // 2 + 3 + 4 + 1
    Fill(source.GetImage(), 11);
    const CByteArrayWrapper& image = source.GetImage();
    // 10-03 is carried in the section in its transformed form, so the expected bytes go through
    // Encoded.
    const Bytes item1001 = Slice(image, 0, 2), item1002 = Slice(image, 2, 3),
                item1003 = Encoded(Slice(image, 5, 4)), item1004 = Slice(image, 9, 1);

    struct Case {
        const char* name;
        bool withList;
        std::vector<int> ids;
        std::vector<int> written;
        Bytes data;
    };
    const Case cases[] = {
        {"no list: every command",
         false,
         {},
         {1001, 1002, 1003, 1004},
         Join({item1001, item1002, item1003, item1004})},
        {"empty list: every command",
         true,
         {},
         {1001, 1002, 1003, 1004},
         Join({item1001, item1002, item1003, item1004})},
        {"list order, unknown ids left out",
         true,
         {1003, 4242, 1001},
         {1003, 1001},
         Join({item1003, item1001})},
        {"an id twice", true, {1004, 1004}, {1004, 1004}, Join({item1004, item1004})},
        {"only unknown ids", true, {4242}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame expected(Intel());
        // L = 2 for the count, 4 per written id, plus the data. With every command that is 2 + 16
        // + 10 = 28.
        expected.U32(static_cast<uint32_t>(2 + 4 * c.written.size() + c.data.size()))
            .U16(static_cast<unsigned>(c.written.size()));
        for (int id : c.written)
            expected.U32(static_cast<uint32_t>(id));
        expected.Data(c.data);
        // withList false passes a null list, which writes every command just as an empty list
        // does. Unknown ids are dropped, and a repeated id is written twice.
        const Bytes section = Pack(source, c.withList ? &c.ids : nullptr);
        EXPECT_EQ(section, expected.bytes);

        // Into a fresh descriptor: exactly the written items arrive.
        auto fresh = LoadSchema(kSchema, Intel());
        CDataID& target = *fresh->FindDataItem(3);
        // Item 77 is marked loaded first. The check of loaded items below shows that the unpack
        // replaces that set with the written ids.
        target.MarkLoaded(77, 0);
        Unpack(target, section);
        // Only the written items' bytes are expected; every other byte stays 0. Offsets follow the
        // sizes 2, 3, 4 and 1.
        Bytes want(10, 0);
        const std::pair<int, std::pair<int, int>> places[] = {
            {1001, {0, 2}}, {1002, {2, 3}}, {1003, {5, 4}}, {1004, {9, 1}}};
        for (const auto& [id, place] : places)
            if (std::find(c.written.begin(), c.written.end(), id) != c.written.end())
                std::copy_n(image.Bytes().begin() + place.first, place.second,
                            want.begin() + place.first);
        EXPECT_EQ(target.GetImage().Bytes(), want);
        EXPECT_EQ(target.GetLoadedItems(), std::set<int>(c.written.begin(), c.written.end()));
        // A system item has only block 0, so that is the single loaded block.
        EXPECT_EQ(target.GetLoadedBlocks(), std::set<int>{0});
    }
}

TEST_P(SectionsTest, SystemSectionWithoutItemsIsSixBytes) {
    const std::vector<int> unknown = {4242};
    const Bytes section = Pack(Source(3), &unknown);
    // With no item written the section is L = 2 followed by a zero count.
    EXPECT_EQ(section, Intel() ? Bytes({2, 0, 0, 0, 0, 0}) : Bytes({0, 0, 0, 2, 0, 0}));
}

TEST_P(SectionsTest, SystemFilterAppliesOnlyTheItemsItHolds) {
    CDataID& source = Source(3);
    Fill(source.GetImage(), 40);
    const std::vector<int> ids = {1002, 1001};
    const Bytes section = Pack(source, &ids);

    CDataID& target = Target(3);
    const int filter[] = {1001};
    // Only 1001 passes the filter, while the section lists 1002 first.
    target.SetFilter(filter, 1, nullptr, 0);
    Unpack(target, section);
    // The second item read its own data, after the first item's.
    Bytes want(10, 0);
    std::copy_n(source.GetImage().Bytes().begin(), 2, want.begin());
    EXPECT_EQ(target.GetImage().Bytes(), want);
    EXPECT_EQ(target.GetLoadedItems(), std::set<int>{1001});
    // The unpack clears the filter.
    EXPECT_TRUE(target.GetFilterIds().empty());
}

TEST_P(SectionsTest, SystemMalformedSectionsAreRefused) {
    CDataID& source = Source(3);
    Fill(source.GetImage(), 5);
    const std::vector<int> ids = {1002, 1004};
    // This section lists 1002 and then 1004.
    const Bytes section = Pack(source, &ids); // 6 + 8 + 3 + 1 = 18 bytes
    ASSERT_EQ(section.size(), 18u);
    CDataID& target = Target(3);
    Fill(target.GetImage(), 99);
    target.MarkLoaded(1001, 0);

    Bytes unknown = section;
    // Offset 10 is the second id (6 bytes of L and count, plus 4), so 1004 becomes an id the
    // dictionary does not know.
    Set32(unknown, 10, 4242, Intel());
    ExpectRefused(target, unknown, L"IDS_PKG_ARG_WRONG_DATA_CONTENT", {4242});
    Bytes fewerIds = section;
    Set16(fewerIds, 4, 1, Intel()); // one id: the rest no longer adds up to L
    // With one id the contents need 2 + 4 + 3 = 9 bytes for 1002, but L says 14; the arguments are
    // the item, L and the needed length.
    ExpectRefused(target, fewerIds, L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", {3, 14, 9});
    Bytes manyIds = section;
    Set16(manyIds, 4, 0xFFFF, Intel());
    // 0xFFFF ids need 6 + 4 × 65535 bytes, far beyond the 18 given.
    ExpectRefused(target, manyIds, L"IDS_PKG_ARG_WRONG_DATA_SIZE", {3, 18, 6 + 4 * 0xFFFF});
    ExpectWrongLengthRefused(target, section, Intel());
    // The cut points are 6 (L and count) and 14 (ids), and after those the full 18.
    ExpectEveryTruncationRefused(target, section, {6, 14});
}

// ---------------------------------------------------------- CDynamicSystemID

TEST_P(SectionsTest, DynamicItemsAreFoundByNameAndReadLittleEndian) {
    // Always little-endian, whatever the block's byte order.
    const Bytes time = {1, 2, 3}, serial = {4, 5};
    // Names are 4 bytes each and the third ends in a null. XXXX matches no item, so only TIME and
    // SER carry data: L = 2 + 12 + 5.
    const Bytes names = {'T', 'I', 'M', 'E', 'X', 'X', 'X', 'X', 'S', 'E', 'R', 0};
    const Bytes section = Frame(1).U32(2 + 12 + 5).U16(3).Data(names).Data(time).Data(serial).bytes;
    CDataID& target = Target(11);
    ASSERT_EQ(target.GetImage().GetSize(), 9);
    Fill(target.GetImage(), 200);
    target.MarkLoaded(1, 0);
    Unpack(target, section);
    // The image is zeroed first; unknown names carry no data.
    EXPECT_EQ(target.GetImage().Bytes(), Join({time, serial, Bytes(4, 0)}));
    // Item 1 was marked loaded before, yet after the unpack no item is listed as loaded.
    EXPECT_TRUE(target.GetLoadedItems().empty());

    // A longer L is accepted (the section's length stays that of the
    // known contents), a shorter one is not.
    Bytes longer = section;
    Set32(longer, 0, 2 + 12 + 5 + 3, 1);
    longer.resize(longer.size() + 3, 0);
    // L is raised to 22 and the buffer to 26 bytes, but the check answers 23, the 4 bytes of L
    // plus 19 bytes of known contents.
    EXPECT_EQ(target.CheckSection(longer.data(), static_cast<int>(longer.size())), 23);
    Bytes shorter = section;
    Set32(shorter, 0, 2 + 12 + 5 - 1, 1);
    // An L of 18 is below the 19 the names and data need.
    ExpectRefused(target, shorter, L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", {11, 18, 19});
    // Cuts need 6 bytes for L and count, then 18 to get through the names, then the full 23.
    ExpectEveryTruncationRefused(target, section, {6, 18});

    // It is never written.
    uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A dynamic item measures 0, and PackSection writes nothing into the buffer.
    EXPECT_EQ(target.GetSectionSize(nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(target.PackSection(bytes, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(Bytes(bytes, bytes + 8), Bytes(8, 9));
}

// -------------------------------------------------------------- CSystemKeyID

TEST_P(SectionsTest, KeyRecordsTravelItemByItem) {
    // The nested block: 15-60 (records of 6 bytes at 6 x key), 15-61
    // (records of 2 bytes from 24), 15-63 (no records, 2 bytes from 32).
    CDataID& source = Source(7);
    // The key data is a nested item of 34 bytes: 4 keys × 6 for 15-60 (2 × 3), then 4 × 2 for
    // 15-61 from 24, then 2 bytes for 15-63 at 32.
    CDataID* data = static_cast<CSystemKeyID&>(source).GetKeyData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->GetImage().GetSize(), 34);
    Fill(data->GetImage(), 17);
    const CByteArrayWrapper& image = data->GetImage();
    auto record60 = [&](int key) { return Slice(image, 6 * key, 6); };
    auto record61 = [&](int key) { return Slice(image, 24 + 2 * key, 2); };

    struct Case {
        const char* name;
        bool withList;
        std::vector<int> ids;
        std::vector<int> keys;
        std::vector<int> written;
        Bytes records;
    };
    const Case cases[] = {
        {"two items, two keys",
         true,
         {1560, 4242, 1561},
         {2, 0},
         {1560, 1561},
         Join({record60(2), record60(0), record61(2), record61(0)})},
        {"an item without records", true, {1563, 1561}, {3}, {1563, 1561}, record61(3)},
        {"no key", true, {1560}, {}, {1560}, {}},
        {"no list: no item", false, {}, {1}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame expected(Intel());
        // L = 4 for the two counts, 4 per written id, 2 per key, plus records. Records go item by
        // item, and for each item in key order, so keys {2, 0} give 15-60 at 2, then at 0, then
        // the same for 15-61.
        expected
            .U32(static_cast<uint32_t>(4 + 4 * c.written.size() + 2 * c.keys.size() +
                                       c.records.size()))
            .U16(static_cast<unsigned>(c.written.size()));
        for (int id : c.written)
            expected.U32(static_cast<uint32_t>(id));
        expected.U16(static_cast<unsigned>(c.keys.size()));
        for (int key : c.keys)
            expected.U16(static_cast<unsigned>(key));
        expected.Data(c.records);
        // The key list is always passed. Without an id list no item is written even though a key
        // is given.
        const Bytes section = Pack(source, c.withList ? &c.ids : nullptr, &c.keys);
        EXPECT_EQ(section, expected.bytes);

        auto fresh = LoadSchema(kSchema, Intel());
        auto& target = static_cast<CSystemKeyID&>(*fresh->FindDataItem(7));
        Unpack(target, section);
        Bytes want(34, 0);
        // Only the records of written items at the keys given are expected; 15-63 has no records,
        // so it leaves its bytes at 0.
        for (int key : c.keys) {
            for (int id : c.written) {
                if (id == 1560)
                    std::copy_n(image.Bytes().begin() + 6 * key, 6, want.begin() + 6 * key);
                if (id == 1561)
                    std::copy_n(image.Bytes().begin() + 24 + 2 * key, 2,
                                want.begin() + 24 + 2 * key);
            }
        }
        EXPECT_EQ(target.GetKeyData()->GetImage().Bytes(), want);
        // 15-63 counts as loaded although it carried no bytes.
        EXPECT_EQ(target.GetLoadedItems(), std::set<int>(c.written.begin(), c.written.end()));
        EXPECT_EQ(target.GetLoadedBlocks(), std::set<int>{0});
    }
}

TEST_P(SectionsTest, KeyMalformedSectionsAreRefused) {
    CDataID& source = Source(7);
    Fill(static_cast<CSystemKeyID&>(source).GetKeyData()->GetImage(), 8);
    const std::vector<int> ids = {1561, 1560}, keys = {1, 3};
    const Bytes section = Pack(source, &ids, &keys);
    // 6 + 8 (ids) + 2 + 4 (keys) + 2 x (2 + 6) = 36
    ASSERT_EQ(section.size(), 36u);
    CDataID& target = Target(7);
    Fill(static_cast<CSystemKeyID&>(target).GetKeyData()->GetImage(), 1);

    Bytes unknown = section;
    Set32(unknown, 10, 4242, Intel());
    // Offset 10 is the second id, 1560, which becomes unknown.
    ExpectRefused(target, unknown, L"IDS_PKG_ARG_WRONG_DATA_CONTENT", {4242});
    Bytes keyOutside = section;
    // The key count sits at 14 and the keys at 16 and 18, so the second key (3) becomes 4. The
    // arguments are the key, the lowest key 0 and the limit 4.
    Set16(keyOutside, 18, 4, Intel()); // K1 counts are 4
    ExpectRefused(target, keyOutside, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {4, 0, 4});
    Bytes manyKeys = section;
    Set16(manyKeys, 14, 0xFFFF, Intel());
    // 0xFFFF keys need 16 + 2 × 65535 bytes.
    ExpectRefused(target, manyKeys, L"IDS_PKG_ARG_WRONG_DATA_SIZE", {7, 36, 16 + 2 * 0xFFFF});
    ExpectWrongLengthRefused(target, section, Intel());
    // Cuts need 6 (L and id count), 16 (ids and key count), 20 (keys), then 36.
    ExpectEveryTruncationRefused(target, section, {6, 16, 20});

    // Keys the items cannot take are refused when packing too.
    for (const auto& [key, end] : {std::pair<int, long long>{4, 4}, {-1, 65536}, {65536, 65536}}) {
        CError::Instance()->SetError(0);
        const int list[] = {key};
        EXPECT_EQ(source.GetSectionSize(ids.data(), 2, list, 1), -1);
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_ITEM_NUMBER");
        EXPECT_EQ(ErrorArgs(), (std::vector<long long>{key, 0, end}));
    }
}

// ------------------------------------------------------------------- CPortID

TEST_P(SectionsTest, PortBlocksCarryTheListedItems) {
    // Blocks of 3 bytes: 11-01 at 0 (2 bytes), 11-02 at 2; numbers 1 to 3.
    CDataID& source = Source(4);
    // MinBlock 1 and MaxBlock 4 give three blocks of 3 bytes, 9 in all.
    ASSERT_EQ(source.GetImage().GetSize(), 9);
    Fill(source.GetImage(), 21);
    const CByteArrayWrapper& image = source.GetImage();
    auto item = [&](int index, int id) {
        return id == 1101 ? Slice(image, 3 * index, 2) : Slice(image, 3 * index + 2, 1);
    };
    struct Case {
        const char* name;
        bool withIds;
        std::vector<int> ids;
        bool withBlocks;
        std::vector<int> blocks;
        std::vector<int> writtenIds;
        std::vector<int> writtenBlocks;
    };
    const Case cases[] = {
        {"everything", false, {}, false, {}, {1101, 1102}, {0, 1, 2}},
        {"listed, out-of-range blocks left out",
         true,
         {1102, 4242},
         true,
         {2, 7, -1, 0},
         {1102},
         {2, 0}},
        {"items in list order", true, {1102, 1101}, true, {1}, {1102, 1101}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data;
        for (int index : c.writtenBlocks)
            for (int id : c.writtenIds)
                data = Join({data, item(index, id)});
        Frame expected(Intel());
        expected
            .U32(static_cast<uint32_t>(4 * (c.writtenIds.size() + 1) + 2 * c.writtenBlocks.size() +
                                       data.size()))
            .U16(static_cast<unsigned>(c.writtenIds.size()));
        for (int id : c.writtenIds)
            expected.U32(static_cast<uint32_t>(id));
        expected.U16(static_cast<unsigned>(c.writtenBlocks.size()));
        for (int index : c.writtenBlocks)
            expected.U16(static_cast<unsigned>(index + 1));
        expected.Data(data);
        // Blocks 7 and −1 lie outside indices 0 to 2 and are left out; so is the unknown id 4242.
        const Bytes section =
            Pack(source, c.withIds ? &c.ids : nullptr, c.withBlocks ? &c.blocks : nullptr);
        EXPECT_EQ(section, expected.bytes);

        auto fresh = LoadSchema(kSchema, Intel());
        CDataID& target = *fresh->FindDataItem(4);
        // Block 2 is marked loaded first, but only the written blocks are loaded afterwards.
        target.MarkLoaded(2, 1);
        Unpack(target, section);
        Bytes want(9, 0);
        for (int index : c.writtenBlocks)
            for (int id : c.writtenIds) {
                const int at = 3 * index + (id == 1101 ? 0 : 2);
                std::copy_n(image.Bytes().begin() + at, id == 1101 ? 2 : 1, want.begin() + at);
            }
        EXPECT_EQ(target.GetImage().Bytes(), want);
        EXPECT_EQ(target.GetLoadedItems(), std::set<int>(c.writtenIds.begin(), c.writtenIds.end()));
        EXPECT_EQ(target.GetLoadedBlocks(),
                  std::set<int>(c.writtenBlocks.begin(), c.writtenBlocks.end()));
    }
}

TEST_P(SectionsTest, PortFilterSelectsItemsAndBlocks) {
    CDataID& source = Source(4);
    Fill(source.GetImage(), 60);
    const Bytes section = Pack(source);
    CDataID& target = Target(4);
    const int ids[] = {1101}, blocks[] = {1};
    // Only item 1101 in block index 1 passes, which is 2 bytes from offset 3.
    target.SetFilter(ids, 1, blocks, 1);
    Unpack(target, section);
    Bytes want(9, 0);
    std::copy_n(source.GetImage().Bytes().begin() + 3, 2, want.begin() + 3);
    EXPECT_EQ(target.GetImage().Bytes(), want);
    EXPECT_EQ(target.GetLoadedItems(), std::set<int>{1101});
    EXPECT_EQ(target.GetLoadedBlocks(), std::set<int>{1});
    EXPECT_TRUE(target.GetFilterIds().empty());
    // Both filter lists are cleared by the unpack.
    EXPECT_TRUE(target.GetFilterBlocks().empty());
}

TEST_P(SectionsTest, PortMalformedSectionsAreRefused) {
    CDataID& source = Source(4);
    Fill(source.GetImage(), 2);
    const std::vector<int> ids = {1102}, blocks = {0, 2};
    const Bytes section = Pack(source, &ids, &blocks);
    // 6 + 4 (id) + 2 + 4 (numbers) + 2 x 1 = 18; numbers at 12 and 14
    ASSERT_EQ(section.size(), 18u);
    CDataID& target = Target(4);
    Fill(target.GetImage(), 1);

    Bytes unknown = section;
    // Offset 6 holds the single id.
    Set32(unknown, 6, 4242, Intel());
    ExpectRefused(target, unknown, L"IDS_PKG_ARG_WRONG_DATA_CONTENT", {4242});
    Bytes tooMany = section;
    // The block count at 10 becomes 4, more than the three blocks this item has.
    Set16(tooMany, 10, 4, Intel());
    ExpectRefused(target, tooMany, L"IDS_PKG_ARG_WRONG_ITEM_COUNT", {4, 3});
    for (unsigned number : {0u, 4u, 0xFFFFu}) {
        Bytes outside = section;
        // The second number at 14 takes values outside 1 to 3. The arguments are the number, the
        // lowest 1 and the limit 4.
        Set16(outside, 14, number, Intel());
        ExpectRefused(target, outside, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {number, 1, 4});
    }
    ExpectWrongLengthRefused(target, section, Intel());
    // Cuts need 6, 10 (id), 12 (block count), 16 (numbers), then 18.
    ExpectEveryTruncationRefused(target, section, {6, 10, 12, 16});
}

// ------------------------------------------------------------------- CUserID

TEST_P(SectionsTest, UserBlocksTravelWithTheirNumbers) {
    // MinBlock 0 and MaxBlock 4 give four blocks of 4 bytes (3 + 1), numbered 0 to 3.
    CDataID& source = Source(6); // blocks of 4 bytes, numbers 0 to 3
    ASSERT_EQ(source.GetImage().GetSize(), 16);
    Fill(source.GetImage(), 31);
    const CByteArrayWrapper& image = source.GetImage();
    source.MarkLoaded(2, 1);
    source.MarkLoaded(3, 1);

    // Without a list every block is written; blocks never loaded are
    // numbered as the first block.
    const Bytes all = Pack(source);
    // L = 2 + 4 × (2 + 4) = 26, then the four numbers 0, 0, 2, 3, then all 16 bytes.
    EXPECT_EQ(
        all,
        Frame(Intel()).U32(2 + 4 * 6).U16(4).U16(0).U16(0).U16(2).U16(3).Data(image.Bytes()).bytes);
    CDataID& target = Target(6);
    Unpack(target, all);
    // The loaded blocks are restored; the first block keeps its own data, not
    // that of a block never loaded written after it under the same number.
    EXPECT_EQ(Slice(target.GetImage(), 8, 8), Slice(image, 8, 8));
    EXPECT_EQ(Slice(target.GetImage(), 0, 4), Slice(image, 0, 4));
    // Block 1 went out under number 0, so it is not restored and stays zero.
    EXPECT_EQ(Slice(target.GetImage(), 4, 4), Bytes(4, 0));
    EXPECT_EQ(target.GetLoadedBlocks(), (std::set<int>{2, 3}));
    // Both items of the dictionary count as loaded.
    EXPECT_EQ(target.GetLoadedItems(), (std::set<int>{1601, 1602}));

    // A list: the listed blocks in range, numbered index + MinBlock.
    const std::vector<int> blocks = {3, 9, 1};
    const Bytes listed = Pack(source, nullptr, &blocks);
    // Block 9 is out of range and dropped, which leaves L = 2 + 2 × (2 + 4) = 14, with the data in
    // list order (index 3, then 1).
    EXPECT_EQ(listed, Frame(Intel())
                          .U32(2 + 2 * 6)
                          .U16(2)
                          .U16(3)
                          .U16(1)
                          .Data(Join({Slice(image, 12, 4), Slice(image, 4, 4)}))
                          .bytes);

    // Only block 0: nothing else was recorded, so block 0 counts as loaded.
    const std::vector<int> first = {0};
    auto fresh = LoadSchema(kSchema, Intel());
    CDataID& other = *fresh->FindDataItem(6);
    Unpack(other, Pack(source, nullptr, &first));
    EXPECT_EQ(other.GetLoadedBlocks(), std::set<int>{0});
    EXPECT_EQ(Slice(other.GetImage(), 0, 4), Slice(image, 0, 4));
}

TEST_P(SectionsTest, UserBlocksKeepTheirNumbersAboveMinBlock) {
    // MinBlock 2: block index 1 is number 3; blocks never loaded are number 2.
    CDataID& source = Source(16);
    // MinBlock 2 and MaxBlock 5 give three blocks of 2 bytes.
    ASSERT_EQ(source.GetBlockCount(), 3);
    Fill(source.GetImage(), 70);
    source.MarkLoaded(1, 1);
    const Bytes section = Pack(source);
    // Only index 1 was loaded, so the numbers are 2, 3, 2 with L = 2 + 3 × 4.
    EXPECT_EQ(section, Frame(Intel())
                           .U32(2 + 3 * 4)
                           .U16(3)
                           .U16(2)
                           .U16(3)
                           .U16(2)
                           .Data(source.GetImage().Bytes())
                           .bytes);
    CDataID& target = Target(16);
    Unpack(target, section);
    EXPECT_EQ(Slice(target.GetImage(), 0, 2), Slice(source.GetImage(), 0, 2));
    // Index 2 also went out as number 2, yet index 0 keeps its own bytes, and index 1 is restored
    // under number 3.
    EXPECT_EQ(Slice(target.GetImage(), 2, 2), Slice(source.GetImage(), 2, 2));
    EXPECT_EQ(target.GetLoadedBlocks(), std::set<int>{1});
}

TEST_P(SectionsTest, UserMalformedSectionsAreRefused) {
    CDataID& source = Source(6);
    Fill(source.GetImage(), 3);
    const std::vector<int> blocks = {1, 2};
    // The count sits at 4, the numbers at 6 and 8, and the data at 10.
    const Bytes section = Pack(source, nullptr, &blocks); // 6 + 4 + 8 = 18
    ASSERT_EQ(section.size(), 18u);
    CDataID& target = Target(6);
    Fill(target.GetImage(), 4);
    target.MarkLoaded(3, 1);

    Bytes tooMany = section;
    // A count of 5 is more than the four blocks.
    Set16(tooMany, 4, 5, Intel());
    ExpectRefused(target, tooMany, L"IDS_PKG_ARG_WRONG_ITEM_COUNT", {5, 4});
    for (unsigned number : {4u, 0xFFFFu}) {
        Bytes outside = section;
        // The second number becomes 4 or 0xFFFF, outside 0 to 3.
        Set16(outside, 8, number, Intel());
        ExpectRefused(target, outside, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {number, 0, 4});
    }
    // A count within the range whose numbers lie beyond the bytes given.
    Bytes numbersCut = section;
    Set16(numbersCut, 4, 4, Intel());
    // The buffer holds 10 bytes, but a count of 4 needs 6 + 2 × 4 = 14 just for the numbers.
    ExpectRefused(target, numbersCut, 10, L"IDS_PKG_ARG_WRONG_DATA_SIZE", {6, 10, 14});
    ExpectWrongLengthRefused(target, section, Intel());
    // Cuts need 6 (L and count), then 10 for the two numbers, then the full 18.
    ExpectEveryTruncationRefused(target, section, {6, 10});

    CDataID& high = Target(16);
    Bytes below = Pack(Source(16));
    Set16(below, 6, 1, Intel());
    // The first number at 6 becomes 1, below MinBlock 2; the limit reported is 5.
    ExpectRefused(high, below, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {1, 2, 5});
}

// ------------------------------------------------------------ CMaintenanceID

TEST_P(SectionsTest, MaintenanceBlocksAreMadeByTheSection) {
    CDataID& target = Target(9);
    // A maintenance item has no blocks until a section arrives.
    EXPECT_EQ(target.GetBlockCount(), 0);
    const Bytes records = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Three records of 4 bytes (one DWord each), so L = 2 + 12.
    const Bytes section = Frame(Intel()).U32(2 + 12).U16(3).Data(records).bytes;
    Unpack(target, section);
    ASSERT_EQ(target.GetBlockCount(), 3);
    EXPECT_EQ(target.GetImage().Bytes(), records);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(target.GetBlock(i)->GetIndex(), i);
        EXPECT_EQ(target.GetBlock(i)->GetOffset(), 4 * i);
        EXPECT_EQ(target.GetBlock(i)->GetSize(), 4);
        // Each block points into the image at 4 × its index.
        EXPECT_EQ(target.GetBlock(i)->GetPointer(0), target.GetImageData() + 4 * i);
    }
    // Written back as it came.
    EXPECT_EQ(Pack(target), section);
    // A section of fewer blocks replaces them.
    Unpack(target, Frame(Intel()).U32(2).U16(0).bytes);
    EXPECT_EQ(target.GetBlockCount(), 0);
    EXPECT_TRUE(target.GetImage().IsEmpty());

    CDataID& other = Target(9);
    Unpack(other, section);
    ExpectWrongLengthRefused(other, section, Intel());
    // Cuts need 4 (L) and 6 (count), then the full 18.
    ExpectEveryTruncationRefused(other, section, {4, 6});
    Bytes manyBlocks = section;
    Set16(manyBlocks, 4, 0xFFFF, Intel());
    // 0xFFFF blocks need 6 + 4 × 65535 bytes.
    ExpectRefused(other, manyBlocks, L"IDS_PKG_ARG_WRONG_DATA_SIZE", {9, 18, 6 + 4 * 0xFFFF});
}

// ------------------------------------------------------ CBalticMaintenanceID

TEST_P(SectionsTest, BalticBlocksCarryTheirNumbers) {
    CDataID& target = Target(10);
    const Bytes records = {1, 2, 3, 4, 5, 6};
    // The count and the numbers are single bytes: count 2, numbers 7 and 3, then 3 bytes per
    // block, so L = 1 + 2 × (1 + 3) = 9.
    const Bytes section = Frame(Intel()).U32(1 + 2 * 4).U8(2).U8(7).U8(3).Data(records).bytes;
    Unpack(target, section);
    ASSERT_EQ(target.GetBlockCount(), 2);
    EXPECT_EQ(target.GetImage().Bytes(), records);
    EXPECT_EQ(target.FindBlock(7, nullptr), target.GetBlock(0));
    EXPECT_EQ(target.FindBlock(3, nullptr), target.GetBlock(1));
    // FindBlock looks blocks up by their carried number, not their index, so 0 finds nothing.
    EXPECT_EQ(target.FindBlock(0, nullptr), nullptr);
    EXPECT_EQ(target.GetBlock(1)->GetIndex(), 3);
    EXPECT_EQ(target.GetBlock(1)->GetOffset(), 3);
    EXPECT_EQ(Pack(target), section);

    // A new section replaces the numbers.
    Unpack(target, Frame(Intel()).U32(1 + 4).U8(1).U8(9).Data({7, 8, 9}).bytes);
    EXPECT_EQ(target.FindBlock(7, nullptr), nullptr);
    EXPECT_EQ(target.FindBlock(9, nullptr), target.GetBlock(0));

    CDataID& other = Target(10);
    Unpack(other, section);
    ExpectWrongLengthRefused(other, section, Intel());
    // Cuts need 5 bytes (L and count), then the full 13.
    ExpectEveryTruncationRefused(other, section, {5});
    Bytes manyBlocks = section;
    manyBlocks[4] = 0xFF;
    // A count byte of 0xFF needs 5 + 255 × 4 bytes, against the 13 given.
    ExpectRefused(other, manyBlocks, L"IDS_PKG_ARG_WRONG_DATA_SIZE", {10, 13, 5 + 0xFF * 4});
}

// ------------------------------------------------------------ the protocol

TEST_P(SectionsTest, UnpackingTakesOnlyTheSectionCheckedLast) {
    CDataID& source = Source(3);
    Fill(source.GetImage(), 90);
    const Bytes section = Pack(source);
    CDataID& target = Target(3);
    const State before = Capture(target);

    // Never checked.
    EXPECT_EQ(target.UnpackSection(section.data(), 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
    // With no check recorded the arguments are the item 3, length 0 and 4.
    EXPECT_EQ(ErrorArgs(), (std::vector<long long>{3, 0, 4}));
    // Another buffer than the one checked.
    const Bytes copy = section;
    ASSERT_EQ(target.CheckSection(section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    // An equal copy at another address is still refused, because only the buffer checked is
    // accepted.
    EXPECT_EQ(target.UnpackSection(copy.data(), 0), -1);
    // Changed after the check: checked again and refused.
    Bytes changed = section;
    ASSERT_EQ(target.CheckSection(changed.data(), static_cast<int>(changed.size())),
              static_cast<int>(changed.size()));
    // Offset 6 is the first id. The check passed before the change, and the unpack checks again
    // and refuses it.
    Set32(changed, 6, 4242, Intel());
    CError::Instance()->SetError(0);
    EXPECT_EQ(target.UnpackSection(changed.data(), 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_CONTENT");
    EXPECT_TRUE(Capture(target) == before);

    // A section is taken once per check.
    ASSERT_EQ(target.CheckSection(section.data(), static_cast<int>(section.size())),
              static_cast<int>(section.size()));
    EXPECT_EQ(target.UnpackSection(section.data(), 0), static_cast<int>(section.size()));
    // A second unpack without a new check is refused.
    EXPECT_EQ(target.UnpackSection(section.data(), 0), -1);
    // A null buffer is refused with length 0 against the 6 bytes a system header needs.
    EXPECT_EQ(target.CheckSection(nullptr, 10), -1);
    EXPECT_EQ(ErrorArgs(), (std::vector<long long>{3, 0, 6}));
}

TEST_P(SectionsTest, PackingWritesOnlyWhatWasMeasured) {
    CDataID& source = Source(4);
    const std::vector<int> one = {1101}, both = {1101, 1102};
    // One id over three blocks is 4 + 4 × 2 + 3 × 4 = 24 bytes.
    ASSERT_EQ(source.GetSectionSize(one.data(), 1, nullptr, 0), 4 + 4 * 2 + 3 * 4);
    Bytes bytes(64, 0xCC);
    // Another selection than the one measured.
    EXPECT_EQ(source.PackSection(bytes.data(), both.data(), 2, nullptr, 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE");
    // L = 4 x (n + 1) + b x (S + 2) with three blocks.
    EXPECT_EQ(ErrorArgs(), (std::vector<long long>{4, 4 * 3 + 3 * (3 + 2), 4 * 2 + 3 * (2 + 2)}));
    EXPECT_EQ(bytes, Bytes(64, 0xCC));
    CError::Instance()->SetError(0);
    // A null buffer is refused as a parameter error.
    EXPECT_EQ(source.PackSection(nullptr, one.data(), 1, nullptr, 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    // Never measured.
    CDataID& target = Target(4);
    // A target never measured writes nothing.
    EXPECT_EQ(target.PackSection(bytes.data(), nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(bytes, Bytes(64, 0xCC));
}

TEST_P(SectionsTest, SectionsWorkOnTheCurrentImage) {
    CDataID& source = Source(3);
    Fill(source.GetImage(), 1);
    Fill(source.GetSavedImage(), 100);
    // Mode 1 is set here, and the section still carries the bytes GetImage returns.
    source.SetImageMode(1);
    const Bytes section = Pack(source);
    EXPECT_EQ(source.GetImageMode(), 1);
    CDataID& target = Target(3);
    target.SetImageMode(1);
    Unpack(target, section);
    EXPECT_EQ(target.GetImageMode(), 1);
    EXPECT_EQ(target.GetImage().Bytes(), source.GetImage().Bytes());
    // The target's saved image stays zero, so the unpack wrote only the current image.
    EXPECT_EQ(target.GetSavedImage().Bytes(), Bytes(10, 0));
}

TEST_P(SectionsTest, AnImageOfSectionsIsCheckedThenUnpacked) {
    // Every written kind back to back, checked in one pass against the
    // bytes that remain, then unpacked in a second pass.
    const int ids[] = {1, 3, 4, 6, 7, 9, 10};
    for (int id : {1, 3, 4, 6})
        Fill(Source(id).GetImage(), id * 13);
    Fill(static_cast<CSystemKeyID&>(Source(7)).GetKeyData()->GetImage(), 5);
    Source(6).MarkLoaded(1, 1);
    Source(6).MarkLoaded(2, 1);
    Source(6).MarkLoaded(3, 1);
    // Items 9 and 10 get contents only from an unpacked section, so the source is filled that way
    // first.
    auto maintenance = Frame(Intel()).U32(2 + 4).U16(1).Data({1, 2, 3, 4}).bytes;
    Unpack(Source(9), maintenance);
    Unpack(Source(10), Frame(Intel()).U32(1 + 4).U8(1).U8(5).Data({6, 7, 8}).bytes);

    Bytes image;
    const std::vector<int> callIds = {1560, 1561}, keys = {0, 1, 2, 3};
    for (int id : ids)
        image = Join({image, id == 7 ? Pack(Source(7), &callIds, &keys) : Pack(Source(id))});
    // Four extra bytes at the end, so the last check has more buffer than it needs.
    image.insert(image.end(), 4, 0); // room of a check value

    std::vector<int> offsets;
    int position = 0;
    for (int id : ids) {
        // Each check is given every remaining byte and must answer only its own section's length.
        const int length = Target(id).CheckSection(image.data() + position,
                                                   static_cast<int>(image.size()) - position);
        ASSERT_GT(length, 0) << id << ": " << KtsNarrow(CError::Instance()->GetLastError());
        offsets.push_back(position);
        position += length;
    }
    // The sections use every byte but the four extra ones.
    EXPECT_EQ(position + 4, static_cast<int>(image.size()));
    for (size_t i = 0; i < std::size(ids); ++i)
        EXPECT_GT(Target(ids[i]).UnpackSection(image.data() + offsets[i], 0), 0);
    // Item 7 is left out here; its key data is compared below.
    for (int id : {1, 3, 4, 6, 9, 10})
        EXPECT_EQ(Target(id).GetImage().Bytes(), Source(id).GetImage().Bytes()) << id;
    // Every record of 15-60 and 15-61; 15-63 has none.
    EXPECT_EQ(static_cast<CSystemKeyID&>(Target(7)).GetKeyData()->GetImage().Bytes(),
              Join({Slice(static_cast<CSystemKeyID&>(Source(7)).GetKeyData()->GetImage(), 0, 32),
                    Bytes(2, 0)}));
}

// ------------------------------------------------------------ limits

const char kLimitsSchema[] = R"(<Schema>
  <PortID Name="5" MinBlock="65534" MaxBlock="65537" IntelFormat="@">
    <Dictionary Name="HIGH"><PRG Name="11-03" Id="1103" Size="1"><Byte/></PRG></Dictionary>
  </PortID>
  <PortID Name="13" MaxBlock="65536" IntelFormat="@">
    <Dictionary Name="MANY"><PRG Name="11-04" Id="1104" Size="1"><Byte/></PRG></Dictionary>
  </PortID>
  <UserID Name="14" MinBlock="-1" MaxBlock="2" IntelFormat="@">
    <Dictionary Name="LOW"><PRG Name="11-05" Id="1105" Size="1"><Byte/></PRG></Dictionary>
  </UserID>
</Schema>)";

TEST_P(SectionsTest, CountsAndNumbersMustFitTheirFields) {
    auto schema = LoadSchema(kLimitsSchema, Intel());
    struct Case {
        int id;
        std::vector<int> blocks;
        const wchar_t* key;
        std::vector<long long> args;
    };
    // Port 5's numbers run to 65536, which does not fit 16 bits. Port 13 has 65536 blocks, one
    // more than a count can hold. User 14 numbers block 0 as −1.
    const Case cases[] = {
        {5, {}, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {65536, 0, 65536}},
        {13, {}, L"IDS_PKG_ARG_WRONG_ITEM_COUNT", {65536, 65535}},
        {14, {0}, L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", {-1, 0, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CError::Instance()->SetError(0);
        CDataID& item = *schema->FindDataItem(c.id);
        EXPECT_EQ(item.GetSectionSize(nullptr, 0, c.blocks.empty() ? nullptr : c.blocks.data(),
                                      static_cast<int>(c.blocks.size())),
                  -1);
        EXPECT_EQ(ErrorKey(), c.key);
        EXPECT_EQ(ErrorArgs(), c.args);
        Bytes bytes(16, 0xCC);
        // Because the measurement was refused, PackSection is refused and leaves the buffer as it
        // was.
        EXPECT_EQ(item.PackSection(bytes.data(), nullptr, 0, nullptr, 0), -1);
        EXPECT_EQ(bytes, Bytes(16, 0xCC));
    }
    // A selection that fits is written.
    CError::Instance()->SetError(0);
    const std::vector<int> lowBlocks = {0, 1};
    // Blocks 0 and 1 are numbers 65534 and 65535, which fit: 4 + 4 + 4 + 2 × (2 + 1) = 18 bytes.
    EXPECT_EQ(Pack(*schema->FindDataItem(5), nullptr, &lowBlocks).size(), 4u + 4 + 4 + 2 * 3);
}

// ------------------------------------------------------------ CheckLength

TEST_P(SectionsTest, CheckLengthComparesAndReports) {
    CDataID& item = Source(3);
    struct Case {
        int actual, required, exact, result;
    };
    // exact 0 accepts an actual length at or above the required one; exact 1 accepts only an equal
    // one. A refusal reports the item, the actual and the required length.
    const Case cases[] = {{5, 5, 0, 1}, {6, 5, 0, 1}, {4, 5, 0, 0},
                          {5, 5, 1, 1}, {6, 5, 1, 0}, {4, 5, 1, 0}};
    for (const Case& c : cases) {
        CError::Instance()->SetError(0);
        EXPECT_EQ(item.CheckLength(c.actual, c.required, L"IDS_TEST_KEY", c.exact), c.result);
        if (c.result) {
            EXPECT_FALSE(CError::Instance()->IsError());
        } else {
            EXPECT_EQ(ErrorKey(), L"IDS_TEST_KEY");
            EXPECT_EQ(ErrorArgs(), (std::vector<long long>{3, c.actual, c.required}));
        }
    }
    CError::Instance()->SetError(0);
    // With a null key the refusal uses IDS_PKG_ARG_WRONG_DATA_SIZE.
    EXPECT_EQ(item.CheckLength(1, 2, nullptr, 0), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
}

} // namespace
