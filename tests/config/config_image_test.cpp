/*
 * Tests CConfigID::CheckImage and how a single-configuration block packs, checks, unpacks and
 * repairs a section. A table of cases runs through CheckImage in both byte orders. A duplicated
 * cabinet, slot or physical number is either renumbered with a warning or refused, and a card
 * whose port index repeats an earlier one of the same kind is marked for removal. A refusal
 * fixture feeds truncated and over-counted sections and requires no change to the tree or to the
 * caller's bytes. The section tests cover the needed order: CheckSection on the same buffer before
 * UnpackSection, then RemoveInvalidCards to apply marks.
 */
#include "config/config_id.h"

#include "config_fixtures.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace kts_config_test;

namespace {

// Same as in the other test file: an empty key means no error was recorded since the last reset.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// Collects the integer arguments of the last error in order, so a case can compare them as a plain
// list.
std::vector<long long> ErrorArgs() {
    std::vector<long long> out;
    for (const CErrorArg& arg : CError::Instance()->GetErrorArgs())
        out.push_back(arg.i);
    return out;
}

class ConfigImageTest : public ::testing::Test {
  protected:
    void SetUp() override { CError::Instance()->SetError(0); }
    void TearDown() override { CError::Instance()->SetError(0); }

    WarningTexts m_texts;
};

// One CheckImage scenario, given as cabinet definitions with their slots, cards and ports.
struct CheckCase {
    const char* name;
    std::vector<CabinetDef> image;
    // empty key: the image is accepted
    std::wstring errorKey;
    std::vector<long long> errorArgs;
    std::vector<Warning> warnings;
    // Cards marked for removal, as 0-based (cabinet, slot) places in the image.
    std::vector<std::pair<int, int>> cards;
    // the image after its repairs (accepted images only)
    std::vector<CabinetDef> repaired;
};

const std::vector<CheckCase>& CheckCases() {
    // Where a number is repeated, the replacement offered is 2 in every case here, which is the
    // duplicate's place in its list. When that number is already in use the whole image is
    // refused. Port index collisions are checked only among ports of the same kind: telephone
    // ports (kind 0) and trunk ports (kind 1) have separate sets, kinds 2 and 7 never collide, and
    // once a card is marked its remaining ports are not recorded. Index 0xFFFF is read as
    // unsigned.
    static const std::vector<CheckCase> cases = {
        {"well formed",
         {{1, {{1, 40, TelPorts({1, 2})}, {2, 41, TelPorts({1, 2}, 1)}}}, {2, {{1, 0, {}}}}},
         L"",
         {},
         {},
         {},
         {{1, {{1, 40, TelPorts({1, 2})}, {2, 41, TelPorts({1, 2}, 1)}}}, {2, {{1, 0, {}}}}}},
        {"cabinets 1, 1: the second becomes 2",
         {{1, {{1, 0, {}}}}, {1, {{1, 0, {}}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_CABINET_NUMBER", {1}}, {L"IDS_PKG_FIX_CABINET_NUMBER", {2}}},
         {},
         {{1, {{1, 0, {}}}}, {2, {{1, 0, {}}}}}},
        {"cabinets 2, 2: the replacement 2 is taken",
         {{2, {}}, {2, {}}},
         L"IDS_PKG_DUPLICATE_CABINET_NUMBER",
         {2},
         {{L"IDS_PKG_DUPLICATE_CABINET_NUMBER", {2}}},
         {},
         {}},
        {"slots 1, 1: the second becomes 2",
         {{1, {{1, 0, {}}, {1, 40, TelPorts({3})}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_SLOT_NUMBER", {1, 1}}, {L"IDS_PKG_FIX_SLOT_NUMBER", {2}}},
         {},
         {{1, {{1, 0, {}}, {2, 40, TelPorts({3})}}}}},
        {"slots 2, 2: the replacement 2 is taken",
         {{1, {{2, 0, {}}, {2, 0, {}}}}},
         L"IDS_PKG_DUPLICATE_SLOT_NUMBER",
         {1, 2},
         {{L"IDS_PKG_DUPLICATE_SLOT_NUMBER", {1, 2}}},
         {},
         {}},
        {"slot numbers repeat only within a cabinet",
         {{1, {{1, 0, {}}}}, {2, {{1, 0, {}}}}},
         L"",
         {},
         {},
         {},
         {{1, {{1, 0, {}}}}, {2, {{1, 0, {}}}}}},
        {"physical ids 1, 1, 3: the second becomes 2",
         {{1, {{1, 40, {{1, 0, 10, 0}, {1, 0, 11, 0}, {3, 0, 12, 0}}}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_PHYSICAL_ID", {1, 1, 2, 1}}, {L"IDS_PKG_FIX_PHYSICAL_ID", {2}}},
         {},
         {{1, {{1, 40, {{1, 0, 10, 0}, {2, 0, 11, 0}, {3, 0, 12, 0}}}}}}},
        {"physical ids 2, 2: the replacement 2 is taken",
         {{1, {{1, 40, {{2, 0, 10, 0}, {2, 0, 11, 0}}}}}},
         L"IDS_PKG_DUPLICATE_PHYSICAL_ID",
         {1, 1, 2, 2},
         {{L"IDS_PKG_DUPLICATE_PHYSICAL_ID", {1, 1, 2, 2}}},
         {},
         {}},
        {"a duplicate telephone index on the card's last port marks the card",
         {{1, {{1, 40, TelPorts({5, 6})}, {2, 40, TelPorts({7, 5})}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {1, 2, 2, 5}}},
         {{0, 1}},
         {{1, {{1, 40, TelPorts({5, 6})}, {2, 40, TelPorts({7, 5})}}}}},
        {"ports after a mark are not checked",
         {{1,
           {{1, 40, TelPorts({5})},
            {2, 40, {{1, 0, 5, 0}, {1, 0, 8, 0}, {1, 0, 9, 0}}},
            {3, 40, TelPorts({8})}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {1, 2, 1, 5}}},
         {{0, 1}},
         {{1,
           {{1, 40, TelPorts({5})},
            {2, 40, {{1, 0, 5, 0}, {1, 0, 8, 0}, {1, 0, 9, 0}}},
            {3, 40, TelPorts({8})}}}}},
        {"trunk indexes collide among trunks only",
         {{1, {{1, 40, TelPorts({5})}, {2, 41, TelPorts({5, 6}, 1)}, {3, 41, TelPorts({6}, 1)}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_TRUNKPORT_INDEX", {1, 3, 1, 6}}},
         {{0, 2}},
         {{1, {{1, 40, TelPorts({5})}, {2, 41, TelPorts({5, 6}, 1)}, {3, 41, TelPorts({6}, 1)}}}}},
        {"ports of another kind are never duplicates",
         {{1, {{1, 49, TelPorts({5, 5}, 2)}, {2, 49, TelPorts({5}, 7)}}}},
         L"",
         {},
         {},
         {},
         {{1, {{1, 49, TelPorts({5, 5}, 2)}, {2, 49, TelPorts({5}, 7)}}}}},
        {"cards are marked by their place, whatever the numbers say",
         {{2, {{1, 40, TelPorts({5})}}}, {1, {{4, 0, {}}, {3, 40, TelPorts({5})}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {1, 3, 1, 5}}},
         {{1, 1}},
         {{2, {{1, 40, TelPorts({5})}}}, {1, {{4, 0, {}}, {3, 40, TelPorts({5})}}}}},
        {"an index is unsigned", // 0xFFFF twice is a duplicate, not a negative index
         {{1, {{1, 40, TelPorts({0xFFFF})}, {2, 40, TelPorts({0xFFFF})}}}},
         L"",
         {},
         {{L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {1, 2, 1, 0xFFFF}}},
         {{0, 1}},
         {{1, {{1, 40, TelPorts({0xFFFF})}, {2, 40, TelPorts({0xFFFF})}}}}},
    };
    // The static table is built once and shared by both byte orders.
    return cases;
}

TEST_F(ConfigImageTest, CheckRepairsRefusesWarnsAndMarksInBothByteOrders) {
    for (bool little : {true, false}) {
        for (const CheckCase& c : CheckCases()) {
            SCOPED_TRACE(std::string(c.name) + (little ? " (little-endian)" : " (big-endian)"));
            CError::Instance()->SetError(0);
            const std::vector<uint8_t> image = Image(c.image, little);
            CConfigDataError errors;
            errors.AddMessage(L"IDS_PKG_FIX_CABINET_NUMBER", 99); // emptied by the check
            // Pre-seeds a stale card mark as well; both this mark and the message added above must
            // be gone after the check.
            errors.AddCardToRemove(9, 9);
            std::vector<uint8_t> repaired;
            // The repaired image is filled only when the image is accepted and stays empty on
            // refusal. An accepted image answers its own length.
            const int result = CConfigID::CheckImage(image.data(), image.size(), 2, little ? 1 : 0,
                                                     errors, &repaired);
            EXPECT_EQ(WarningsOf(&errors), c.warnings);
            EXPECT_EQ(errors.GetCardsToRemove(), c.cards);
            if (c.errorKey.empty()) {
                EXPECT_EQ(result, static_cast<int>(image.size()));
                EXPECT_EQ(ErrorKey(), L"");
                EXPECT_EQ(repaired, Image(c.repaired, little));
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(ErrorKey(), c.errorKey);
                EXPECT_EQ(ErrorArgs(), c.errorArgs);
                EXPECT_TRUE(repaired.empty());
            }
        }
    }
}

TEST_F(ConfigImageTest, WarningsAreTheStoreTextsFormattedAndUnknownKeysAddNothing) {
    // With the text for the fix key removed, only the duplicate warning produces a text, so a key
    // without a text adds nothing to GetTexts. The repaired image may be null.
    m_texts.Remove(L"IDS_PKG_FIX_CABINET_NUMBER");
    const std::vector<uint8_t> image = Image({{1, {}}, {1, {}}});
    CConfigDataError errors;
    ASSERT_GT(CConfigID::CheckImage(image.data(), image.size(), 2, 1, errors, nullptr), 0);
    EXPECT_EQ(errors.GetTexts(), std::vector<std::wstring>{L"dup cabinet 1"});
}

// Builds a truncated or over-counted image and expects a refusal that
// leaves the configuration as it was.
class ConfigImageRefusalTest : public ConfigImageTest {
  protected:
    // The model configuration gets one cabinet of 2 slots with card 40 in slot 1, and its tree is
    // recorded as the state every refusal must leave.
    void SetUp() override {
        ConfigImageTest::SetUp();
        AddCabinets(*m_block.GetModelConfig(), {2});
        ASSERT_EQ(Assign(*m_block.GetModelConfig(), 0, 1, Card(40, TelPorts({1}))), 1);
        m_before = TreeOf(*m_block.GetModelConfig());
    }

    void ExpectRefused(const std::vector<uint8_t>& section, const std::string& what) {
        SCOPED_TRACE(what);
        CError::Instance()->SetError(0);
        // A buffer of exactly the section's size: a read beyond it is caught
        // by the sanitizers.
        std::vector<uint8_t> bytes(section);
        EXPECT_EQ(m_block.CheckSection(bytes.data(), static_cast<int>(bytes.size())), -1);
        EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
        // The unpack is refused because the check failed. RemoveInvalidCards must then find no
        // mark from the refused check that could remove the existing card.
        EXPECT_EQ(m_block.UnpackSection(bytes.data(), 0), -1);
        m_block.RemoveInvalidCards();
        EXPECT_EQ(TreeOf(*m_block.GetModelConfig()), m_before);
        EXPECT_EQ(bytes, section); // the caller's bytes are never written
    }

    CConfigID m_block{L"ConfigID", L"2"};
    std::vector<int> m_before;
};

// The second cabinet repeats number 1, so a complete image would be repaired. Each broken form
// below must still be refused, not repaired.
const std::vector<CabinetDef> kSample = {
    {1, {{1, 40, TelPorts({1, 2})}, {2, 41, TelPorts({3}, 1)}}},
    {1, {{1, 0, {}}}}, // repaired on the way
};

TEST_F(ConfigImageRefusalTest, ImageTruncatedAtEachByteIsRefused) {
    const std::vector<uint8_t> image = Image(kSample);
    // Every prefix of the image, the empty one included.
    for (size_t length = 0; length < image.size(); ++length) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(length));
        ExpectRefused(cut, "cut at " + std::to_string(length));
    }
}

TEST_F(ConfigImageRefusalTest, CountsRunningPastTheImageAreRefused) {
    for (bool little : {true, false}) {
        // The body is the image without its length field. Each length shorter than the body is
        // written in front of it in the chosen byte order.
        const std::vector<uint8_t> body = Body(kSample, little);
        // The length field says the image ends early: every shorter length
        // leaves counts that run past it.
        for (size_t length = 0; length < body.size(); ++length) {
            std::vector<uint8_t> section(4, 0);
            Put32At(section, 0, static_cast<uint32_t>(length), little);
            section.insert(section.end(), body.begin(), body.end());
            // The block reads the length field in its own byte order, so it is set to match the
            // order the length was written in.
            m_block.Add(L"IntelFormat", little ? L"yes" : L"no");
            ExpectRefused(section, "length " + std::to_string(length));
        }
    }
}

TEST_F(ConfigImageRefusalTest, CountsLargerThanTheirRecordsAreRefused) {
    std::vector<uint8_t> image = Image(kSample);
    const size_t counts[] = {4, 6, 9, 28}; // cabinets, slots, first slot's ports, second's
    const uint8_t raised[] = {3, 5, 200, 2};
    // Each count is raised above the number of records that follow it, so reading the count would
    // run past the section's end.
    for (size_t i = 0; i < std::size(counts); ++i) {
        std::vector<uint8_t> bad = image;
        bad[counts[i]] = raised[i];
        ExpectRefused(bad, "count at " + std::to_string(counts[i]));
    }
    std::vector<uint8_t> huge = image;
    // The largest length field must be refused as well, even though the buffer is far smaller.
    Put32At(huge, 0, 0xFFFFFFFFu, true);
    ExpectRefused(huge, "length field 0xFFFFFFFF");
}

// A block of two cabinets (4 and 6 slots) packed and read back.
class ConfigSectionTest : public ConfigImageTest {
  protected:
    // Cards go into (0, 0), (1, 2) and (1, 5); the card of type 200 carries a port of kind 2.
    static void Fill(CConfigID& block) {
        CConfigData& config = *block.GetModelConfig();
        AddCabinets(config, {4, 6});
        Assign(config, 0, 0, Card(40, {{1, 7, 0x0102, 0}, {2, 0xBEEF, 2, 0}}));
        Assign(config, 1, 2, Card(41, {{1, 0, 1, 1}, {2, 0, 2, 1}}));
        Assign(config, 1, 5, Card(200, {{1, 0, 9, 2}}));
    }

    static std::vector<uint8_t> Section(CConfigID& block) {
        const int size = block.GetSectionSize(nullptr, 0, nullptr, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        EXPECT_EQ(block.PackSection(bytes.data(), nullptr, 0, nullptr, 0), size);
        return bytes;
    }
};

// Both byte orders; each run packs a fresh source and loads it into a new target.
TEST_F(ConfigSectionTest, PackThenUnpackGivesTheSameTreeInBothByteOrders) {
    for (const wchar_t* format : {L"yes", L"no"}) {
        SCOPED_TRACE(format == std::wstring(L"no") ? "big-endian" : "little-endian");
        const bool little = format != std::wstring(L"no");
        CConfigID source(L"ConfigID", L"2");
        source.Add(L"IntelFormat", format);
        Fill(source);
        const std::vector<uint8_t> bytes = Section(source);
        // L counts what follows it, in the block's byte order.
        const uint32_t length = static_cast<uint32_t>(bytes.size() - 4);
        EXPECT_EQ(bytes[0], little ? (length & 0xFF) : 0);
        EXPECT_EQ(bytes[3], little ? 0 : (length & 0xFF));
        // Packing writes every slot of each cabinet, numbering cabinets and slots from 1 in order;
        // an empty slot appears as card 0 with no ports.
        EXPECT_EQ(bytes, Image({{1,
                                 {{1, 40, {{1, 7, 0x0102, 0}, {2, 0xBEEF, 2, 0}}},
                                  {2, 0, {}},
                                  {3, 0, {}},
                                  {4, 0, {}}}},
                                {2,
                                 {{1, 0, {}},
                                  {2, 0, {}},
                                  {3, 41, {{1, 0, 1, 1}, {2, 0, 2, 1}}},
                                  {4, 0, {}},
                                  {5, 0, {}},
                                  {6, 200, {{1, 0, 9, 2}}}}}},
                               little));

        CConfigID target(L"ConfigID", L"2");
        target.Add(L"IntelFormat", format);
        AddCabinets(*target.GetModelConfig(), {1}); // replaced by the section's
        ASSERT_EQ(target.CheckSection(bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
        ASSERT_EQ(target.UnpackSection(bytes.data(), 0), static_cast<int>(bytes.size()));
        EXPECT_EQ(TreeOf(*target.GetModelConfig()), TreeOf(*source.GetModelConfig()));
        // WasLoaded(0, 1) reports that this block received a section.
        EXPECT_EQ(target.WasLoaded(0, 1), 1);
        EXPECT_EQ(Section(target), bytes);
    }
}

TEST_F(ConfigSectionTest, TheCheckAcceptsALongerBufferAndAnswersTheSectionLength) {
    CConfigID source(L"ConfigID", L"2");
    Fill(source);
    std::vector<uint8_t> bytes = Section(source);
    const int size = static_cast<int>(bytes.size());
    // The buffer continues with the next section's bytes. Check and unpack answer only this
    // section's length, so a caller can step to the next one.
    bytes.resize(bytes.size() + 10, 0xEE); // the next section
    CConfigID target(L"ConfigID", L"2");
    EXPECT_EQ(target.CheckSection(bytes.data(), static_cast<int>(bytes.size())), size);
    EXPECT_EQ(target.UnpackSection(bytes.data(), 0), size);
}

TEST_F(ConfigSectionTest, RepairsOfTheCheckReachTheTreeButNotTheCallersBytes) {
    const std::vector<uint8_t> image = Image({{1, {{1, 40, TelPorts({1})}}}, {1, {{1, 0, {}}}}});
    CConfigID block(L"ConfigID", L"2");
    ASSERT_EQ(block.CheckSection(image.data(), static_cast<int>(image.size())),
              static_cast<int>(image.size()));
    ASSERT_EQ(block.UnpackSection(image.data(), 0), static_cast<int>(image.size()));
    // The repair of the duplicate cabinet number reaches the tree, while the caller's buffer still
    // holds the number as sent.
    EXPECT_EQ(block.GetModelConfig()->GetCabinet(1)->GetNumber(), 2);
    EXPECT_EQ(image[4 + 1 + 2 + 3 + 8], 1); // the second cabinet number, as sent
    EXPECT_EQ(WarningsOf(block.GetConfigError(0)),
              (std::vector<Warning>{{L"IDS_PKG_DUPLICATE_CABINET_NUMBER", {1}},
                                    {L"IDS_PKG_FIX_CABINET_NUMBER", {2}}}));
    EXPECT_EQ(block.GetWarnings(), (std::vector<std::wstring>{L"dup cabinet 1", L"fix cabinet 2"}));
    EXPECT_EQ(block.GetWarningCount(0), 2);
    // Clears the warning list, so the formatted texts are gone too.
    block.ResetConfigWarnings();
    EXPECT_TRUE(block.GetWarnings().empty());
}

TEST_F(ConfigSectionTest, UnpackingBytesThatWereNotCheckedIsRefused) {
    CConfigID source(L"ConfigID", L"2");
    Fill(source);
    const std::vector<uint8_t> bytes = Section(source);
    const std::vector<uint8_t> other = bytes;
    CConfigID target(L"ConfigID", L"2");
    // Unpacking before any check is refused.
    EXPECT_EQ(target.UnpackSection(bytes.data(), 0), -1);
    ASSERT_GT(target.CheckSection(bytes.data(), static_cast<int>(bytes.size())), 0);
    // A second buffer with equal contents but a different address is also refused: the unpack
    // accepts only the buffer that was checked. The tree stays empty.
    EXPECT_EQ(target.UnpackSection(other.data(), 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SIZE");
    EXPECT_EQ(target.GetModelConfig()->GetCabinetCount(), 0);
}

TEST_F(ConfigSectionTest, PackingAfterTheTreeChangedWritesNothing) {
    CConfigID block(L"ConfigID", L"2");
    Fill(block);
    // The size is taken before the new card enters slot 1, so it no longer matches the tree when
    // PackSection runs.
    const int size = block.GetSectionSize(nullptr, 0, nullptr, 0);
    Assign(*block.GetModelConfig(), 0, 1, Card(40, TelPorts({1})));
    std::vector<uint8_t> bytes(static_cast<size_t>(size) + 8, 0xAA);
    // Packing refuses with the section-size key and writes nothing, not even into the 8 spare
    // bytes.
    EXPECT_EQ(block.PackSection(bytes.data(), nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE");
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0xAA));
}

TEST_F(ConfigSectionTest, AfterLoadRemovesTheMarkedCardWithItsWarning) {
    // Cabinets of 4 and 6 slots; the card in cabinet 2, slot 3 repeats a
    // telephone index on its last port.
    const std::vector<uint8_t> image = Image({
        {1, {{1, 40, TelPorts({1, 2})}, {2, 0, {}}, {3, 0, {}}, {4, 0, {}}}},
        {2,
         {{1, 0, {}}, {2, 0, {}}, {3, 40, TelPorts({3, 2})}, {4, 0, {}}, {5, 0, {}}, {6, 0, {}}}},
    });
    CConfigID block(L"ConfigID", L"2");
    ASSERT_GT(block.CheckSection(image.data(), static_cast<int>(image.size())), 0);
    ASSERT_GT(block.UnpackSection(image.data(), 0), 0);
    // Unpacking keeps the marked card; only RemoveInvalidCards empties the slot. The removal
    // warning comes after the duplicate warning.
    EXPECT_EQ(CardOf(*block.GetModelConfig(), 1, 2)[0], 40);
    block.RemoveInvalidCards();
    EXPECT_EQ(CardOf(*block.GetModelConfig(), 1, 2), std::vector<int>{0});
    EXPECT_EQ(CardOf(*block.GetModelConfig(), 0, 0)[0], 40);
    EXPECT_EQ(WarningsOf(block.GetConfigError(0)),
              (std::vector<Warning>{{L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {2, 3, 2, 2}},
                                    {L"IDS_ARG3_REMOVE_INVALID_CARD", {2, 3, 6 * 1 + 1 + 2}}}));
    // Marks are cleared once applied, so a second call adds neither warnings nor removals.
    EXPECT_TRUE(block.GetConfigError(0)->GetCardsToRemove().empty());
    // A second after-load step removes nothing more.
    block.RemoveInvalidCards();
    EXPECT_EQ(block.GetWarningCount(0), 2);
}

TEST_F(ConfigSectionTest, MarksOfASectionThatWasNotUnpackedRemoveNothing) {
    CConfigID block(L"ConfigID", L"2");
    Fill(block);
    const std::vector<int> before = TreeOf(*block.GetModelConfig());
    // Card (0, 0) of the image collides with the card at (0, 1).
    const std::vector<uint8_t> image =
        Image({{1, {{1, 40, TelPorts({5})}, {2, 40, TelPorts({5})}}}});
    // The check marks a card of the image, but the image is never unpacked. RemoveInvalidCards
    // then leaves the filled tree as it was and still clears the mark.
    ASSERT_GT(block.CheckSection(image.data(), static_cast<int>(image.size())), 0);
    ASSERT_EQ(block.GetConfigError(0)->GetCardsToRemove().size(), 1u);
    block.RemoveInvalidCards();
    EXPECT_EQ(TreeOf(*block.GetModelConfig()), before);
    EXPECT_TRUE(block.GetConfigError(0)->GetCardsToRemove().empty());
}

TEST_F(ConfigSectionTest, SavedImageIsACopyOfTheConfiguration) {
    CConfigID block(L"ConfigID", L"2");
    Fill(block);
    const std::vector<int> saved = TreeOf(*block.GetModelConfig());
    // The saved copy survives both a card change and a cabinet removal.
    block.SaveImage();
    Assign(*block.GetModelConfig(), 0, 1, Card(45, TelPorts({1})));
    block.GetModelConfig()->RemoveCabinet(1);
    block.RestoreImage();
    EXPECT_EQ(TreeOf(*block.GetModelConfig()), saved);
    // For a single configuration ClearImage empties the model configuration, leaving 0 cabinets.
    block.ClearImage();
    EXPECT_EQ(block.GetModelConfig()->GetCabinetCount(), 0);
}

TEST_F(ConfigSectionTest, MemoryDatabaseCheckRepairsTheTreeOfASystem) {
    CConfigID block(L"ConfigID", L"2");
    CConfigData& config = *block.GetModelConfig();
    AddCabinets(config, {3});
    Assign(config, 0, 0, Card(40, {{1, 0, 5, 0}, {1, 0, 6, 0}}));
    Assign(config, 0, 2, Card(40, TelPorts({6})));

    // While the IDS_DEBUG_NOT_CHECK_MEMDB text is set the check is skipped: it answers -1 and the
    // tree stays as it was.
    m_texts.Set(L"IDS_DEBUG_NOT_CHECK_MEMDB", L"1");
    const std::vector<int> before = TreeOf(config);
    EXPECT_EQ(block.CheckSystemDatabase(0), -1);
    EXPECT_EQ(TreeOf(config), before);

    m_texts.Remove(L"IDS_DEBUG_NOT_CHECK_MEMDB");
    // The check repairs the tree directly. The second port of card (0, 0) gets physical id 2,
    // shown as type followed by four values per port. The card at (0, 2), which repeats telephone
    // index 6, is removed at once without a separate RemoveInvalidCards.
    EXPECT_EQ(block.CheckSystemDatabase(0), 1);
    EXPECT_EQ(CardOf(config, 0, 0), (std::vector<int>{40, 1, 0, 5, 0, 2, 0, 6, 0}));
    EXPECT_EQ(CardOf(config, 0, 2), std::vector<int>{0});
    EXPECT_EQ(WarningsOf(block.GetConfigError(0)),
              (std::vector<Warning>{{L"IDS_PKG_DUPLICATE_PHYSICAL_ID", {1, 1, 2, 1}},
                                    {L"IDS_PKG_FIX_PHYSICAL_ID", {2}},
                                    {L"IDS_PKG_DUPLICATE_TELPORT_INDEX", {1, 3, 1, 6}},
                                    {L"IDS_ARG3_REMOVE_INVALID_CARD", {1, 3, 3}}}));

    // A tree whose numbers cannot be repaired is left as it is.
    CConfigID broken(L"ConfigID", L"2");
    AddCabinets(*broken.GetModelConfig(), {1});
    Assign(*broken.GetModelConfig(), 0, 0, Card(40, {{2, 0, 1, 0}, {2, 0, 2, 0}}));
    const std::vector<int> brokenBefore = TreeOf(*broken.GetModelConfig());
    // Physical ids 2 and 2 leave no usable replacement, so the check answers 0 with the duplicate
    // key and changes nothing.
    EXPECT_EQ(broken.CheckSystemDatabase(0), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_DUPLICATE_PHYSICAL_ID");
    EXPECT_EQ(TreeOf(*broken.GetModelConfig()), brokenBefore);
}

} // namespace
