/*
 * Exercises three kinds of descriptor block. CBalticConfigID keeps linked systems keyed by id,
 * each built as a copy of the model configuration that acts as the template. CConfigID answers
 * every id from its single model configuration. CVirtualSlotID keeps a numbered table of virtual
 * slots. Sections travel between blocks in a fixed order: GetSectionSize and PackSection on the
 * source, then CheckSection and UnpackSection on the target, then the after-load steps
 * CheckVirtualSlots and RemoveInvalidCards. All tests share the process-wide CError instance,
 * which each fixture resets, and the warning texts held by m_texts; the last test builds blocks
 * from schema XML instead of by hand.
 */
#include "config/config_id.h"

#include "config/convert_info.h"
#include "config_fixtures.h"
#include "platform/error.h"
#include "platform/xml.h"
#include "schema/factory.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace kts_config_test;

namespace {

// Reads the key of the last error on the shared CError instance; an empty string means nothing was
// recorded since the last SetError(0).
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// Wraps the out-parameter call; the list comes back sorted and leaves out system 0, so a block
// holding only system 0 gives an empty list.
std::vector<int> SystemIds(CConfigID& block) {
    std::vector<int> ids;
    block.GetSystemIdList(ids);
    return ids;
}

// Sizes the buffer first and then packs into exactly that many bytes, so any disagreement between
// GetSectionSize and PackSection fails the calling test at this EXPECT.
std::vector<uint8_t> Section(CDataID& block) {
    const int size = block.GetSectionSize(nullptr, 0, nullptr, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(block.PackSection(bytes.data(), nullptr, 0, nullptr, 0), size);
    return bytes;
}

// The check and unpacking of one section, as a load runs them.
int Load(CDataID& block, const std::vector<uint8_t>& bytes, int mode = 0) {
    // A negative check result is returned without unpacking, so a refused section never reaches
    // UnpackSection; on success the result is UnpackSection's, which is the section length as
    // shown where tests compare it with bytes.size().
    const int checked = block.CheckSection(bytes.data(), static_cast<int>(bytes.size()));
    if (checked < 0) return checked;
    return block.UnpackSection(bytes.data(), mode);
}

// SetUp and TearDown both clear CError, so an error key left by one test cannot satisfy or break
// the ErrorKey checks of the next.
class ConfigIdTest : public ::testing::Test {
  protected:
    void SetUp() override { CError::Instance()->SetError(0); }
    void TearDown() override { CError::Instance()->SetError(0); }

    // A linked-systems block whose template has cabinets of 4 and 6 slots.
    static void MakeLinked(CBalticConfigID& block, const wchar_t* intelFormat = L"yes") {
        // IntelFormat "yes" selects little-endian and "no" big-endian; BeginNumSlot1 of 4 makes
        // the second cabinet start at physical slot 4, which GetBeginSlotNum(0, 1) later reports.
        block.Add(L"IntelFormat", intelFormat);
        block.Add(L"NumSlot", L"4");
        block.Add(L"BeginNumSlot1", L"4");
        // The cabinets go into the model configuration before CreateBlocks, and system 0 and every
        // later system are copies of that template: 2 cabinets of 4 and 6 slots.
        AddCabinets(*block.GetModelConfig(), {4, 6});
        block.CreateBlocks();
    }

    // Keeps the warning texts available for the whole test, so GetWarnings can return formatted
    // strings such as "system 3".
    WarningTexts m_texts;
};

// ---------------------------------------------------------------- systems

TEST_F(ConfigIdTest, LinkedSystemsAreCreatedListedRenamedAndDestroyed) {
    CBalticConfigID block(L"BalticConfigID", L"2");
    MakeLinked(block);
    // After setup the map holds system 0 alone, yet the id list is empty and the first id is 0.
    EXPECT_EQ(block.ConfigKeys(), std::vector<int>{0});
    EXPECT_TRUE(SystemIds(block).empty());
    EXPECT_EQ(block.GetFirstSystemId(), 0);
    // Only system 0: a single installation answers for every id.
    EXPECT_EQ(block.HasSystem(7), 1);
    // IsExistSystem is strict: id 7 is not stored, so it answers 0 even while HasSystem answers 1.
    EXPECT_EQ(block.IsExistSystem(7), 0);

    // Ids that 16 bits cannot hold are refused with 0: 70000 here, 0x10000 in the rename below,
    // and negative ids.
    EXPECT_EQ(block.CreateSystem(3), 1);
    EXPECT_EQ(block.CreateSystem(1), 1);
    EXPECT_EQ(block.CreateSystem(70000), 0);
    EXPECT_EQ(block.CreateSystem(-1), 0);
    EXPECT_EQ(SystemIds(block), (std::vector<int>{1, 3}));
    // After another system exists, HasSystem(7) answers 0: the fallback shown above applies only
    // while system 0 stands alone.
    EXPECT_EQ(block.HasSystem(7), 0);
    EXPECT_EQ(block.HasSystem(3), 1);
    // A new system is a copy of the template.
    EXPECT_EQ(block.GetCabinetCount(3), 2);
    EXPECT_EQ(block.GetSlotCount(3, 1), 6);

    // Puts a card into system 3 so the renames below can show that the contents move with the id.
    Assign(*block.GetSystemConfig(3), 0, 0, Card(40, TelPorts({1})));
    EXPECT_EQ(block.RenameSystem(3, 5), 1);
    EXPECT_EQ(SystemIds(block), (std::vector<int>{1, 5}));
    EXPECT_EQ(CardOf(*block.GetSystemConfig(5), 0, 0)[0], 40);
    // Id 3 no longer exists after the rename to 5, so renaming it again fails.
    EXPECT_EQ(block.RenameSystem(3, 6), 0);
    // Renaming a system to its own id succeeds and leaves its card in place.
    EXPECT_EQ(block.RenameSystem(5, 5), 1);
    EXPECT_EQ(CardOf(*block.GetSystemConfig(5), 0, 0)[0], 40);
    EXPECT_EQ(block.RenameSystem(5, 1), 1); // replaces system 1
    EXPECT_EQ(SystemIds(block), std::vector<int>{1});
    EXPECT_EQ(CardOf(*block.GetSystemConfig(1), 0, 0)[0], 40);
    EXPECT_EQ(block.RenameSystem(1, 0x10000), 0);

    // Destroying every system, system 0 included, empties the map. GetSystemConfig(0) does not
    // bring system 0 back; only GetFirstSystemId does. That is why the null check must come before
    // the GetFirstSystemId call.
    block.DestroySystem(1);
    block.DestroySystem(0);
    EXPECT_TRUE(block.ConfigKeys().empty());
    EXPECT_EQ(block.GetSystemConfig(0), nullptr);
    EXPECT_EQ(block.GetFirstSystemId(), 0); // recreated from the template
    EXPECT_EQ(block.GetCabinetCount(0), 2);
}

TEST_F(ConfigIdTest, QueriesOfAMissingSystemReportNoComponent) {
    CBalticConfigID block(L"BalticConfigID", L"2");
    MakeLinked(block);
    tagSlotInfo info = Card(40, {});
    // Each call is made with the missing id 9 as the array is built, before the loop runs. Queries
    // answer -1 and actions answer 0, and together they leave the key IDS_GEN_NO_COMPONENT.
    const struct {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"GetCabinetCount", block.GetCabinetCount(9), -1},
        {"GetSlotCount", block.GetSlotCount(9, 0), -1},
        {"GetBeginSlotNum", block.GetBeginSlotNum(9, 0), -1},
        {"GetOptSlotAddNum", block.GetOptSlotAddNum(9), -1},
        {"GetSlotCountPerCab", block.GetSlotCountPerCab(9), -1},
        {"GetCabMinOptSlot", block.GetCabMinOptSlot(9, 0), -1},
        {"GetLabelDelMaxCab", block.GetLabelDelMaxCab(9, 0), -1},
        {"ResetCabCount", block.ResetCabCount(9), 0},
        {"RemoveCabinet", block.RemoveCabinet(9, 0), 0},
        {"AssignCard", block.AssignCard(9, 0, 0, &info), 0},
        {"ObtainCard", block.ObtainCard(9, 0, 0, &info), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");

    // Clears the error so the following calls on the existing system 0 can show that success
    // records nothing. Slot index 5 is the last of the 6 slots in cabinet 1, and removing cabinet
    // 0 leaves one cabinet.
    CError::Instance()->SetError(0);
    EXPECT_EQ(block.GetBeginSlotNum(0, 1), 4);
    EXPECT_EQ(block.AssignCard(0, 1, 5, &info), 1);
    EXPECT_EQ(block.RemoveCabinet(0, 0), 1);
    EXPECT_EQ(block.GetCabinetCount(0), 1);
    EXPECT_EQ(ErrorKey(), L"");
}

// A single configuration accepts every id. Id 17 reaches the model configuration, creating and
// renaming report success without adding ids to the list, and destroying leaves the configuration
// in place.
TEST_F(ConfigIdTest, SingleConfigurationServesEverySystemId) {
    CConfigID block(L"ConfigID", L"2");
    AddCabinets(*block.GetModelConfig(), {3});
    EXPECT_EQ(block.GetCabinetCount(17), 1);
    EXPECT_EQ(block.IsExistSystem(5), 1);
    EXPECT_EQ(block.CreateSystem(5), 1);
    EXPECT_TRUE(SystemIds(block).empty());
    EXPECT_EQ(block.RenameSystem(1, 2), 1);
    block.DestroySystem(5);
    EXPECT_EQ(block.GetCabinetCount(5), 1);
}

// ---------------------------------------------------------------- sections

TEST_F(ConfigIdTest, LinkedSectionRoundTripLeavesSystemZeroOutInBothByteOrders) {
    // Runs the same round trip once per byte order; the byte order follows the IntelFormat string.
    for (const wchar_t* format : {L"yes", L"no"}) {
        const bool little = format != std::wstring(L"no");
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        CBalticConfigID source(L"BalticConfigID", L"2");
        MakeLinked(source, format);
        source.CreateSystem(1);
        source.CreateSystem(3);
        Assign(*source.GetSystemConfig(1), 0, 1, Card(40, {{1, 0, 0x0304, 0}}));
        Assign(*source.GetSystemConfig(3), 1, 5, Card(41, {{1, 2, 3, 1}, {2, 0, 4, 1}}));
        const std::vector<uint8_t> bytes = Section(source);

        // n = 2, ids 1 and 3, then the two images.
        std::vector<uint8_t> frame;
        Put16(frame, 2, little);
        Put16(frame, 1, little);
        Put16(frame, 3, little);
        // Bytes 0 to 3 hold the length field, so the frame starts at offset 4. It holds n = 2 and
        // the ids 1 and 3, each 16 bits, filling bytes 4 to 9. At offset 10 the first system's
        // image follows, identical to BuildImage of system 1 in the same byte order.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 10), frame);
        const std::vector<uint8_t> first =
            CConfigID::BuildImage(*source.GetSystemConfig(1), little);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 10 + first.size()),
                  first);

        CBalticConfigID target(L"BalticConfigID", L"2");
        MakeLinked(target, format);
        // The target already holds system 9. Mode 0 replaces the whole map, so afterwards only ids
        // 1 and 3 remain: 9 is gone, and so is system 0, which the section does not carry.
        target.CreateSystem(9);
        ASSERT_EQ(Load(target, bytes), static_cast<int>(bytes.size()));
        EXPECT_EQ(target.ConfigKeys(), (std::vector<int>{1, 3}));
        for (int id : {1, 3})
            EXPECT_EQ(TreeOf(*target.GetSystemConfig(id)), TreeOf(*source.GetSystemConfig(id)));
        // Repacking the loaded target reproduces the received bytes exactly.
        EXPECT_EQ(Section(target), bytes);
    }
}

TEST_F(ConfigIdTest, LinkedSectionOfSystemZeroAloneKeepsIt) {
    CBalticConfigID source(L"BalticConfigID", L"2");
    MakeLinked(source);
    Assign(*source.GetSystemConfig(0), 0, 0, Card(40, TelPorts({1})));
    const std::vector<uint8_t> bytes = Section(source);
    // With system 0 alone the frame is n = 1 at byte 4 and id 0 at byte 6, little-endian. Loading
    // keeps system 0 and drops the target's system 2.
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[6], 0);
    CBalticConfigID target(L"BalticConfigID", L"2");
    MakeLinked(target);
    target.CreateSystem(2);
    ASSERT_GT(Load(target, bytes), 0);
    EXPECT_EQ(target.ConfigKeys(), std::vector<int>{0});
    EXPECT_EQ(CardOf(*target.GetSystemConfig(0), 0, 0)[0], 40);
}

TEST_F(ConfigIdTest, LinkedSectionWithModeRefreshesOnlyItsSystems) {
    CBalticConfigID source(L"BalticConfigID", L"2");
    MakeLinked(source);
    source.CreateSystem(1);
    source.CreateSystem(3);
    Assign(*source.GetSystemConfig(3), 0, 0, Card(45, TelPorts({1})));
    const std::vector<uint8_t> bytes = Section(source);

    CBalticConfigID target(L"BalticConfigID", L"2");
    MakeLinked(target);
    target.CreateSystem(3);
    target.CreateSystem(7);
    Assign(*target.GetSystemConfig(7), 0, 0, Card(41, TelPorts({1})));
    // Mode 1 merges instead of replacing. System 3 from the section overwrites the target's 3
    // (card 45), system 1 is added, and the target's own 0 and 7 stay, 7 keeping card 41.
    ASSERT_GT(Load(target, bytes, 1), 0);
    EXPECT_EQ(target.ConfigKeys(), (std::vector<int>{0, 1, 3, 7}));
    EXPECT_EQ(CardOf(*target.GetSystemConfig(3), 0, 0)[0], 45);
    EXPECT_EQ(CardOf(*target.GetSystemConfig(7), 0, 0)[0], 41);
}

TEST_F(ConfigIdTest, LinkedSectionListingASystemTwiceIsRefused) {
    const std::vector<uint8_t> image = Image({{1, {}}});
    // Built by hand: 4 bytes for the length, n = 2, id 4 listed twice, then two identical images.
    // The length is patched in last and counts everything after the first 4 bytes.
    std::vector<uint8_t> bytes(4, 0);
    Put16(bytes, 2, true);
    Put16(bytes, 4, true);
    Put16(bytes, 4, true);
    bytes.insert(bytes.end(), image.begin(), image.end());
    bytes.insert(bytes.end(), image.begin(), image.end());
    Put32At(bytes, 0, static_cast<uint32_t>(bytes.size() - 4), true);
    CBalticConfigID block(L"BalticConfigID", L"2");
    MakeLinked(block);
    EXPECT_EQ(block.CheckSection(bytes.data(), static_cast<int>(bytes.size())), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_CONTENT");
    // The first error argument names the repeated id 4. Unpacking after the refused check also
    // fails, and system 0 remains the only one.
    EXPECT_EQ(CError::Instance()->GetErrorArgs().at(0).i, 4);
    EXPECT_EQ(block.UnpackSection(bytes.data(), 0), -1);
    EXPECT_EQ(block.ConfigKeys(), std::vector<int>{0});
}

TEST_F(ConfigIdTest, LinkedSectionTruncatedAtEachByteIsRefusedWithoutChange) {
    CBalticConfigID source(L"BalticConfigID", L"2");
    MakeLinked(source);
    source.CreateSystem(1);
    source.CreateSystem(2);
    Assign(*source.GetSystemConfig(2), 1, 0, Card(40, TelPorts({1, 2})));
    const std::vector<uint8_t> bytes = Section(source);

    CBalticConfigID target(L"BalticConfigID", L"2");
    MakeLinked(target);
    target.CreateSystem(5);
    Assign(*target.GetSystemConfig(5), 0, 0, Card(41, TelPorts({1})));
    const std::vector<int> before = TreeOf(*target.GetSystemConfig(5));
    // Every prefix is tried, the empty one included. The error is cleared on each round so the key
    // checked belongs to that length. RemoveInvalidCards after a failed load must change nothing:
    // the keys stay 0 and 5, and system 5's tree stays as it was.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        CError::Instance()->SetError(0);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        EXPECT_EQ(target.CheckSection(cut.data(), static_cast<int>(cut.size())), -1);
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
        EXPECT_EQ(target.UnpackSection(cut.data(), 0), -1);
        target.RemoveInvalidCards();
        EXPECT_EQ(target.ConfigKeys(), (std::vector<int>{0, 5}));
        EXPECT_EQ(TreeOf(*target.GetSystemConfig(5)), before);
    }
}

TEST_F(ConfigIdTest, LinkedCheckKeepsWarningsPerSystemUnderTheirLabel) {
    CBalticConfigID block(L"BalticConfigID", L"2");
    MakeLinked(block);
    // Hand-built section. System 1 has one empty cabinet numbered 1. System 3 has two cabinets
    // both numbered 1, the first holding an empty slot 1.
    std::vector<uint8_t> bytes(4, 0);
    Put16(bytes, 2, true);
    Put16(bytes, 1, true);
    Put16(bytes, 3, true);
    for (const auto& image : {Image({{1, {}}}), Image({{1, {{1, 0, {}}}}, {1, {}}})})
        bytes.insert(bytes.end(), image.begin(), image.end());
    Put32At(bytes, 0, static_cast<uint32_t>(bytes.size() - 4), true);

    ASSERT_EQ(Load(block, bytes), static_cast<int>(bytes.size()));
    // A system whose image needed no repair gets no error object at all. System 3's list starts
    // with IDS_ARG1_SYSTEM_ID naming the system, and that label is not counted by GetWarningCount,
    // which answers 2.
    EXPECT_EQ(block.GetConfigError(1), nullptr);
    EXPECT_EQ(WarningsOf(block.GetConfigError(3)),
              (std::vector<Warning>{{L"IDS_ARG1_SYSTEM_ID", {3}},
                                    {L"IDS_PKG_DUPLICATE_CABINET_NUMBER", {1}},
                                    {L"IDS_PKG_FIX_CABINET_NUMBER", {2}}}));
    EXPECT_EQ(block.GetWarningCount(3), 2);
    EXPECT_EQ(block.GetWarnings(),
              (std::vector<std::wstring>{L"system 3", L"dup cabinet 1", L"fix cabinet 2"}));
    // The repair reaches the loaded tree: the second cabinet of system 3 now carries number 2.
    EXPECT_EQ(block.GetSystemConfig(3)->GetCabinet(1)->GetNumber(), 2);
    // A new check starts with no warnings.
    const std::vector<uint8_t> clean = Section(block);
    ASSERT_GT(Load(block, clean), 0);
    EXPECT_TRUE(block.GetWarnings().empty());
}

// ---------------------------------------------------------- virtual slots

TEST_F(ConfigIdTest, RequiredVirtualSlotKindsFollowTheCardType) {
    // Maps groups of card types to the ordered kinds each type needs. Types 0, 40 and 41 need
    // none, and the last row shows types such as 1 and 255 needing kind 0 alone.
    const std::map<std::vector<int>, std::vector<int>> table = {
        {{0, 40, 41}, {}},
        {{44, 84, 86}, {0, 7, 4}},
        {{45}, {0, 7, 4, 1}},
        {{46, 85}, {0, 7, 4, 3}},
        {{47}, {0, 4, 1}},
        {{48, 79, 80, 91}, {0, 4, 3}},
        {{49, 81, 82, 90, 92}, {0, 4}},
        {{87, 89}, {0, 7}},
        {{88}, {0, 7, 3}},
        {{1, 42, 43, 83, 93, 255}, {0}},
    };
    for (const auto& [types, kinds] : table)
        for (int type : types)
            EXPECT_EQ(CBalticConfigID::RequiredVirtualSlotKinds(type), kinds) << type;
}

class VirtualSlotTest : public ConfigIdTest {
  protected:
    void SetUp() override {
        ConfigIdTest::SetUp();
        // MinBlock 0 and MaxBlock 9 give a table that reports 9 entries.
        m_slots.Add(L"MinBlock", L"0");
        m_slots.Add(L"MaxBlock", L"9");
        m_slots.CreateBlocks();
    }

    // Field order in the record is system, virtual number, physical slot, the value passed as
    // fourth, then two zeros. SetVirtualSlot with 0 records the entry.
    int Record(int system, int physical, int fourth, int number) {
        const tagVirtualSlotInfo record{system, number, physical, fourth, 0, 0};
        return m_slots.SetVirtualSlot(&record, 0);
    }

    CVirtualSlotID m_slots{L"VirtualSlotID", L"17"};
};

TEST_F(VirtualSlotTest, AllocationFindsTheLowestFreeNumberAndRecordsNothing) {
    EXPECT_EQ(m_slots.GetEntryCount(), 9);
    // Numbers 1, 2 and 5 are taken, so the lowest free number for the new key (1, 3, 4) is 3.
    ASSERT_EQ(Record(1, 3, 0, 1), 1);
    ASSERT_EQ(Record(1, 3, 7, 2), 1);
    ASSERT_EQ(Record(1, 4, 0, 5), 1);
    const tagVirtualSlotInfo fresh{1, 0, 3, 4, 0, 0};
    EXPECT_EQ(m_slots.AllocateVirtualSlot(&fresh, 0), 3);
    // Allocation only proposes a number: asking twice gives 3 again, and the key stays unknown to
    // FindVirtualSlot.
    EXPECT_EQ(m_slots.AllocateVirtualSlot(&fresh, 0), 3);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 3, 4), -1);
    // With the second argument 1 only a key already recorded gets an answer: -1 for the new key,
    // and number 2 for (1, 3, 7).
    EXPECT_EQ(m_slots.AllocateVirtualSlot(&fresh, 1), -1);
    const tagVirtualSlotInfo known{1, 0, 3, 7, 0, 0};
    EXPECT_EQ(m_slots.AllocateVirtualSlot(&known, 1), 2);
    EXPECT_EQ(m_slots.AllocateVirtualSlot(nullptr, 0), -1);

    // Taking 3, 4, 6, 7 and 8 leaves no free number from 1 to 8, and number 0 is never handed out,
    // so allocation fails. The one-entry table below fails the same way.
    for (int number : {3, 4, 6, 7, 8})
        ASSERT_EQ(Record(2, number, 0, number), 1);
    EXPECT_EQ(m_slots.AllocateVirtualSlot(&fresh, 0), -1);

    CVirtualSlotID tiny(L"VirtualSlotID", L"17");
    tiny.Add(L"MaxBlock", L"1");
    tiny.CreateBlocks();
    EXPECT_EQ(tiny.AllocateVirtualSlot(&fresh, 0), -1);
}

TEST_F(VirtualSlotTest, SetVirtualSlotRecordsRemovesAndKeepsWhatIsThere) {
    ASSERT_EQ(Record(1, 3, 0, 2), 1);
    const struct {
        tagVirtualSlotInfo record;
        int remove;
        int result;
    } cases[] = {
        {{1, 4, 3, 0, 0, 0}, 0, 0},   // key recorded: the old record stays
        {{1, 2, 5, 0, 0, 0}, 0, 0},   // number taken by another key
        {{1, 0, 5, 0, 0, 0}, 0, 0},   // number 0 is never used
        {{1, 9, 5, 0, 0, 0}, 0, 0},   // past the list
        {{1, 4, 5, 0, 0, 0}, 1, 0},   // removing an unknown key
        {{300, 4, 5, 0, 0, 0}, 0, 0}, // does not fit the section's bytes
        {{1, 4, 5, 0, 0, 0}, 0, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(m_slots.SetVirtualSlot(&cases[i].record, cases[i].remove), cases[i].result) << i;
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 3, 0), 2);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 5, 0), 4);

    std::vector<tagVirtualSlotInfo> list;
    // Entries come back in number order, 2 before 4.
    m_slots.ListVirtualSlots(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].nVirtualSlot, 2);
    EXPECT_EQ(list[0].nPhysicalSlot, 3);
    EXPECT_EQ(list[1].nVirtualSlot, 4);

    // Removal matches the key (system, physical slot, fourth); the virtual number in the record is
    // 0 and is not needed. Afterwards entry 2 is empty, and a null record answers 0.
    const tagVirtualSlotInfo remove{1, 0, 3, 0, 0, 0};
    EXPECT_EQ(m_slots.SetVirtualSlot(&remove, 1), 1);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 3, 0), -1);
    EXPECT_EQ(m_slots.GetEntry(2), nullptr);
    EXPECT_EQ(m_slots.SetVirtualSlot(nullptr, 0), 0);
}

TEST_F(VirtualSlotTest, SectionRoundTripInBothByteOrders) {
    for (const wchar_t* format : {L"yes", L"no"}) {
        const bool little = format != std::wstring(L"no");
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        CVirtualSlotID source(L"VirtualSlotID", L"17");
        source.Add(L"IntelFormat", format);
        source.Add(L"MaxBlock", L"400");
        source.CreateBlocks();
        const tagVirtualSlotInfo a{2, 0x0102, 9, 4, 0, 0};
        const tagVirtualSlotInfo b{1, 7, 3, 0, 0, 0};
        ASSERT_EQ(source.SetVirtualSlot(&a, 0), 1);
        ASSERT_EQ(source.SetVirtualSlot(&b, 0), 1);
        const std::vector<uint8_t> bytes = Section(source);
        // Length 12 counts the 16-bit record count plus two 5-byte records. Each record is a
        // 16-bit number followed by system, physical slot and fourth as single bytes, and records
        // are written in number order, so 7 comes before 0x0102.
        std::vector<uint8_t> expected(4, 0);
        Put32At(expected, 0, 12, little);
        Put16(expected, 2, little);
        Put16(expected, 7, little);
        expected.insert(expected.end(), {1, 3, 0});
        Put16(expected, 0x0102, little);
        expected.insert(expected.end(), {2, 9, 4});
        EXPECT_EQ(bytes, expected);

        // The list of the target is too short: it grows for number 0x0102.
        CVirtualSlotID target(L"VirtualSlotID", L"17");
        target.Add(L"IntelFormat", format);
        target.Add(L"MaxBlock", L"3");
        target.CreateBlocks();
        const tagVirtualSlotInfo old{5, 1, 1, 1, 0, 0};
        ASSERT_EQ(target.SetVirtualSlot(&old, 0), 1);
        // Loading replaces the whole table: the target's old record (5, 1, 1) disappears.
        // WasLoaded(0, 1) reports the load afterwards.
        ASSERT_EQ(Load(target, bytes), static_cast<int>(bytes.size()));
        EXPECT_GT(target.GetEntryCount(), 0x0102);
        EXPECT_EQ(target.FindVirtualSlot(2, 9, 4), 0x0102);
        EXPECT_EQ(target.FindVirtualSlot(1, 3, 0), 7);
        EXPECT_EQ(target.FindVirtualSlot(5, 1, 1), -1);
        EXPECT_EQ(target.WasLoaded(0, 1), 1);
        EXPECT_EQ(Section(target), bytes);
    }
}

TEST_F(VirtualSlotTest, MalformedSectionsAreRefusedWithoutChange) {
    ASSERT_EQ(Record(1, 3, 0, 2), 1);
    // A valid section: count 1, number 5, key (1, 4, 0), and the length 7 patched in last. Every
    // shorter prefix must fail with WRONG_DATA_SIZE.
    std::vector<uint8_t> good(4, 0);
    Put16(good, 1, true);
    Put16(good, 5, true);
    good.insert(good.end(), {1, 4, 0});
    Put32At(good, 0, 7, true);
    for (size_t length = 0; length < good.size(); ++length) {
        CError::Instance()->SetError(0);
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(length));
        EXPECT_EQ(Load(m_slots, cut), -1) << length;
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE") << length;
    }
    std::vector<uint8_t> longer = good;
    // One spare byte declared in the length field is refused with a different key, so the length
    // must match the records exactly.
    Put32At(longer, 0, 8, true);
    longer.push_back(0);
    EXPECT_EQ(Load(m_slots, longer), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE");
    // The last check failed, so unpacking even the valid bytes is refused, and the table keeps
    // only its original record.
    EXPECT_EQ(m_slots.UnpackSection(good.data(), 0), -1);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 3, 0), 2);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 4, 0), -1);
}

TEST_F(VirtualSlotTest, UnpackingSkipsNumberZeroAndLetsALaterRecordWin) {
    std::vector<uint8_t> bytes(4, 0);
    Put16(bytes, 3, true);
    const struct {
        int number, system, physical, fourth;
    } records[] = {{0, 1, 1, 0}, {4, 1, 2, 0}, {4, 1, 3, 0}};
    for (const auto& r : records) {
        Put16(bytes, r.number, true);
        bytes.insert(bytes.end(), {static_cast<uint8_t>(r.system), static_cast<uint8_t>(r.physical),
                                   static_cast<uint8_t>(r.fourth)});
    }
    Put32At(bytes, 0, static_cast<uint32_t>(bytes.size() - 4), true);
    ASSERT_EQ(Load(m_slots, bytes), static_cast<int>(bytes.size()));
    std::vector<tagVirtualSlotInfo> list;
    m_slots.ListVirtualSlots(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].nPhysicalSlot, 3);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 2, 0), -1);
    EXPECT_EQ(m_slots.FindVirtualSlot(1, 1, 0), -1);
}

// System 1: cabinet 1 slot 3 holds card 45 (needs kinds 0, 7, 4, 1), slot 1
// card 47 (0, 4, 1), slot 2 card 40 (none); cabinet 2 (from physical slot 5
// on) slot 1 holds card 49 (0, 4).
TEST_F(VirtualSlotTest, CardsLackingVirtualSlotsAreRemovedAfterLoading) {
    CBalticConfigID source(L"BalticConfigID", L"2");
    MakeLinked(source);
    source.CreateSystem(1);
    CConfigData& config = *source.GetSystemConfig(1);
    Assign(config, 0, 0, Card(47, TelPorts({1})));
    Assign(config, 0, 1, Card(40, TelPorts({2})));
    Assign(config, 0, 2, Card(45, TelPorts({3})));
    Assign(config, 1, 0, Card(49, TelPorts({4})));
    const std::vector<uint8_t> bytes = Section(source);

    // Physical slot 1 gets kinds 0, 4 and 1, everything card 47 needs. Physical slot 3 gets 0, 7
    // and 4, lacking kind 1 for card 45. Physical slot 5 gets only kind 0, lacking kind 4 for card
    // 49. Numbers run from 1 to 7.
    int number = 1;
    for (int kind : {0, 4, 1})
        ASSERT_EQ(Record(1, 1, kind, number++), 1);
    for (int kind : {0, 7, 4})
        ASSERT_EQ(Record(1, 3, kind, number++), 1);
    ASSERT_EQ(Record(1, 5, 0, number++), 1);

    CBalticConfigID target(L"BalticConfigID", L"2");
    MakeLinked(target);
    // Before any section arrived the check changes nothing.
    target.CheckVirtualSlots(&m_slots);
    EXPECT_EQ(target.GetConfigError(0), nullptr);

    ASSERT_GT(Load(target, bytes), 0);
    // CheckVirtualSlots only marks cards and records IDS_PKG_NO_VIRTUAL_SLOT with system, physical
    // slot and missing kind; RemoveInvalidCards then empties the marked slots and adds a removal
    // warning for each.
    target.CheckVirtualSlots(&m_slots);
    target.RemoveInvalidCards();
    const CConfigData& loaded = *target.GetSystemConfig(1);
    EXPECT_EQ(CardOf(loaded, 0, 0)[0], 47);
    EXPECT_EQ(CardOf(loaded, 0, 1)[0], 40);
    EXPECT_EQ(CardOf(loaded, 0, 2), std::vector<int>{0});
    EXPECT_EQ(CardOf(loaded, 1, 0), std::vector<int>{0});
    EXPECT_EQ(WarningsOf(target.GetConfigError(1)),
              (std::vector<Warning>{{L"IDS_ARG1_SYSTEM_ID", {1}},
                                    {L"IDS_PKG_NO_VIRTUAL_SLOT", {1, 3, 1}},
                                    {L"IDS_PKG_NO_VIRTUAL_SLOT", {1, 5, 4}},
                                    {L"IDS_ARG3_REMOVE_INVALID_CARD", {1, 3, 3}},
                                    {L"IDS_ARG3_REMOVE_INVALID_CARD", {2, 1, 7}}}));
    // A virtual-slot block of another kind is ignored.
    CDataID plain(L"DataID", L"17");
    // Passing a block of another kind must simply return; nothing is asserted about it.
    target.CheckVirtualSlots(&plain);
}

// ---------------------------------------------------------- conversion

TEST_F(ConfigIdTest, ConvertFromCopiesCardsByPositionBetweenModels) {
    CConfigID single(L"ConfigID", L"2");
    AddCabinets(*single.GetModelConfig(), {6, 6});
    Assign(*single.GetModelConfig(), 0, 1, Card(42, TelPorts({9})));
    Assign(*single.GetModelConfig(), 1, 5, Card(41, TelPorts({1}, 1)));

    CBalticConfigID linked(L"BalticConfigID", L"2");
    MakeLinked(linked); // cabinets of 4 and 6 slots
    Assign(*linked.GetSystemConfig(0), 0, 0, Card(44, TelPorts({1})));
    // Only what the source's last unpacking delivered: nothing yet.
    linked.ConvertFrom(&single, 1, 0, 0);
    EXPECT_EQ(CardOf(*linked.GetSystemConfig(0), 0, 0)[0], 44);

    // Mode 0 copies every position. The target's own card 44 at (0, 0) is overwritten by the
    // source's empty first position, so conversion replaces rather than merges.
    linked.ConvertFrom(&single, 0, 0, 0);
    const CConfigData& converted = *linked.GetSystemConfig(0);
    EXPECT_EQ(CardOf(converted, 0, 0), std::vector<int>{0});
    EXPECT_EQ(CardOf(converted, 0, 1)[0], 42);
    // The source's overall position 11 lies beyond the 10 slots here; the
    // slots of cabinet 2 take the source's empty positions 4 to 9.
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ(CardOf(converted, 1, s), std::vector<int>{0}) << s;
    EXPECT_EQ(ErrorKey(), L"");

    // Linked to linked: every system, laid out like the target's.
    linked.CreateSystem(4);
    Assign(*linked.GetSystemConfig(4), 1, 1, Card(49, TelPorts({1})));
    CBalticConfigID other(L"BalticConfigID", L"2");
    MakeLinked(other);
    // Every system of the source, 0 and 4, is recreated in the other block with its cards in the
    // same places.
    other.ConvertFrom(&linked, 0, 0, 0);
    EXPECT_EQ(other.ConfigKeys(), (std::vector<int>{0, 4}));
    EXPECT_EQ(CardOf(*other.GetSystemConfig(4), 1, 1)[0], 49);
    EXPECT_EQ(CardOf(*other.GetSystemConfig(0), 0, 1)[0], 42);

    // Linked to single: the first system.
    CConfigID back(L"ConfigID", L"2");
    AddCabinets(*back.GetModelConfig(), {6, 6});
    back.ConvertFrom(&other, 0, 0, 0);
    EXPECT_EQ(CardOf(*back.GetModelConfig(), 0, 1)[0], 42);
    // Another kind of descriptor is not a configuration.
    CVirtualSlotID slots(L"VirtualSlotID", L"17");
    back.ConvertFrom(&slots, 0, 0, 0);
    EXPECT_EQ(CardOf(*back.GetModelConfig(), 0, 1)[0], 42);
}

TEST_F(ConfigIdTest, LinkedSavedImageKeepsEverySystem) {
    CBalticConfigID block(L"BalticConfigID", L"2");
    MakeLinked(block);
    block.CreateSystem(1);
    Assign(*block.GetSystemConfig(1), 0, 0, Card(40, TelPorts({1})));
    // The snapshot covers all systems. Creating system 2 and changing system 1 afterwards are both
    // undone by RestoreImage.
    block.SaveImage();
    block.CreateSystem(2);
    Assign(*block.GetSystemConfig(1), 0, 0, Card(41, TelPorts({1})));
    block.RestoreImage();
    EXPECT_EQ(block.ConfigKeys(), (std::vector<int>{0, 1}));
    EXPECT_EQ(CardOf(*block.GetSystemConfig(1), 0, 0)[0], 40);
    // ClearImage also resets the live map: only system 0 remains, rebuilt from the template.
    block.ClearImage();
    EXPECT_EQ(block.ConfigKeys(), std::vector<int>{0});
    EXPECT_EQ(block.GetCabinetCount(0), 2); // the template's cabinets
}

// ---------------------------------------------------------- from the schema

void* SchemaCallBack(void* context, int code, void* arg) {
    CSchema* schema = static_cast<CSchema*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(schema->GetFactory());
    if (code == 1) schema->OnElement(static_cast<CXMLElement*>(arg));
    return nullptr;
}

// One linked-systems block named 2, written big-endian, with slot layout attributes and three
// ConvertInfo children, two of them for the same card 43. It also declares a virtual-slot block
// named 17.
const char kConfigSchema[] = R"(<Schema>
  <BalticConfigID Name="2" Persistent="yes" IntelFormat="no"
                  NumCabinet="2" NumSlot="4" NumSlot1="6" BeginNumSlot="0"
                  BeginNumSlot1="4" OptSlotAddNum="24" NumSlotPerCab="6"
                  OptSlotMinCab0="1" LabelDelMaxCab2="17" ReadOnlySlot="0">
    <ConvertInfo Name="43" toId="40" count="16" toCount="8" prg="1104" prgIndex="0"/>
    <ConvertInfo Name="43" toId="41"/>
    <ConvertInfo Name="49" toId="49" count="4" toCount="4"/>
  </BalticConfigID>
  <VirtualSlotID Name="17" MinBlock="0" MaxBlock="9"/>
</Schema>)";

TEST_F(ConfigIdTest, ConfigurationBlocksBuiltFromTheSchemaFiles) {
    CSchema schema(L"Schema", L"Meadow");
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(&schema, SchemaCallBack);
    ASSERT_NE(parser.ParseBuffer(kConfigSchema, sizeof kConfigSchema - 1, L"config.xml"), 0);
    // Blocks are looked up by their numeric name and must have the expected types.
    auto* block = dynamic_cast<CBalticConfigID*>(schema.FindDataItem(2));
    auto* slots = dynamic_cast<CVirtualSlotID*>(schema.FindDataItem(17));
    ASSERT_NE(block, nullptr);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots->GetEntryCount(), 9);

    EXPECT_EQ(block->ConfigKeys(), std::vector<int>{0});
    // A block built from the schema has no cabinets until ResetCabCount(0) lays them out from the
    // NumCabinet and NumSlot attributes.
    EXPECT_EQ(block->GetCabinetCount(0), 0);
    EXPECT_TRUE(block->GetModelConfig()->GetReadOnlySlots().empty());
    ASSERT_EQ(block->ResetCabCount(0), 1);
    EXPECT_EQ(block->GetCabinetCount(0), 2);
    EXPECT_EQ(block->GetSlotCount(0, 0), 4);
    EXPECT_EQ(block->GetSlotCount(0, 1), 6);
    EXPECT_EQ(block->GetBeginSlotNum(0, 1), 4);
    EXPECT_EQ(block->GetOptSlotAddNum(0), 24);
    EXPECT_EQ(block->GetSlotCountPerCab(0), 6);
    EXPECT_EQ(block->GetCabMinOptSlot(0, 0), 1);
    // No attribute in the schema gives a maximum, so the query answers -1.
    EXPECT_EQ(block->GetCabMaxOptSlot(0, 0), -1);
    EXPECT_EQ(block->GetLabelDelMaxCab(0, 2), 17);

    // Of the two entries for 43 the first one counts (to id 40), and only two entries are kept in
    // all, so the repeated name is not stored twice.
    ASSERT_NE(block->FindConvertInfo(43), nullptr);
    EXPECT_EQ(block->FindConvertInfo(43)->GetToId(), 40);
    EXPECT_EQ(block->FindConvertInfo(49)->GetToCount(), 4);
    EXPECT_EQ(block->FindConvertInfo(44), nullptr);
    EXPECT_EQ(block->GetConvertInfos().size(), 2u);

    // "IntelFormat" "no": the section is big-endian throughout.
    Assign(*block->GetSystemConfig(0), 0, 0, Card(40, {{1, 0, 0x0203, 0}}));
    const std::vector<uint8_t> bytes = Section(*block);
    // In big-endian order the small length sits in byte 3 with byte 0 zero, and n = 1 fills bytes
    // 4 and 5 high byte first.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3], bytes.size() - 4);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(bytes[5], 1);
    // Argument 0 selects big-endian, so the port's 0x0203 value appears as 0x02 then 0x03.
    const std::vector<uint8_t> image = CConfigID::BuildImage(*block->GetSystemConfig(0), 0);
    EXPECT_EQ(image[4 + 1 + 2 + 3 + 4], 0x02);
    EXPECT_EQ(image[4 + 1 + 2 + 3 + 5], 0x03);
}

} // namespace
