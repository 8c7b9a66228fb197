/*
 * Drives the package lists through the XML parser. A schema text is parsed, each finished element
 * is offered to CPackageLists::Collect, and anything Collect does not keep is deleted; unknown
 * elements and loose attributes become model parameters. The tests then query the collected
 * conversion tables, set membership, ranges, command name sets and default combinations.
 * CRecordingTarget is the target that combinations are bound to while parsing and written through
 * later. Binding and applying report problems through the CError singleton, so tests reset or read
 * its key.
 */
#include "lists/defaults.h"
#include "lists/mb_lists.h"
#include "lists/recording_target.h"
#include "platform/error.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Reads the key of the last error set on the process-wide CError instance.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// Makes the list and default elements by name and delivers values unchanged.
class CListFactory : public CXMLFactory {
  public:
    // A known name gets a new element of the matching class. An unknown name is recorded as a
    // model parameter with its identity, and no element is returned for it.
    CXMLElement* CreateElement(const wchar_t* name, const wchar_t* identity) override {
        static const std::map<std::wstring, std::function<CXMLElement*(const wchar_t*)>> makers = {
            {L"Default", [](const wchar_t* id) { return new CDefault(L"Default", id); }},
            {L"DefaultConfig",
             [](const wchar_t* id) { return new CDefaultConfig(L"DefaultConfig", id); }},
            {L"DefaultCombo",
             [](const wchar_t* id) { return new CDefaultCombo(L"DefaultCombo", id); }},
            {L"XmlPair", [](const wchar_t* id) { return new CXmlPair(L"XmlPair", id); }},
            {L"VSlotMb", [](const wchar_t* id) { return new CVSlotMb(L"VSlotMb", id); }},
            {L"ConvMb", [](const wchar_t* id) { return new CConvMb(L"ConvMb", id); }},
            {L"NonMemDbMb", [](const wchar_t* id) { return new CNonMemDbMb(L"NonMemDbMb", id); }},
            {L"CommitPRG9026",
             [](const wchar_t* id) { return new CCommitPRG9026(L"CommitPRG9026", id); }},
            {L"PackageConvMbList",
             [](const wchar_t* id) { return new CPackageConvMbList(L"PackageConvMbList", id); }},
            {L"OptSlot", [](const wchar_t* id) { return new COptSlot(L"OptSlot", id); }},
        };
        const auto it = makers.find(name);
        if (it != makers.end()) return it->second(identity);
        // Any other element is a model parameter, as the schema's factory does it.
        if (lists) lists->AddModelParameter(name, identity);
        return nullptr;
    }
    // The returned reference points at one member buffer, so it stays valid only until the next
    // call overwrites it; a null value becomes empty text.
    const std::wstring& TranslateValue(const wchar_t* value) override {
        m_buffer = value ? value : L"";
        return m_buffer;
    }
    // Set by the fixture's Parse before parsing, so unknown elements reach the same lists the
    // tests query.
    CPackageLists* lists = nullptr;

  private:
    std::wstring m_buffer;
};

// Parses a schema text and collects its top-level elements into lists, as the
// schema does: what the lists do not keep is released.
class PackageListsTest : public ::testing::Test {
  protected:
    // The binder, when given, is stored so the callback can pass it to Collect, which binds
    // combinations to it as they are collected.
    void Parse(const std::string& xml, const CDefaultTarget* binder = nullptr) {
        m_binder = binder;
        m_factory.lists = &lists;
        CAdvanceXMLImpl parser;
        parser.SetCallBackFunc(this, &PackageListsTest::CallBack);
        ASSERT_NE(parser.ParseBuffer(xml.data(), xml.size(), L"lists.xml"), 0)
            << std::string(xml.begin(), xml.begin() + std::min<size_t>(xml.size(), 80));
    }

    // Static so that it fits the parser's callback pointer, with the fixture as context. Code 0
    // asks for the factory, code 1 hands over a finished element and code 2 an attribute.
    static void* CallBack(void* context, int code, void* arg) {
        auto* self = static_cast<PackageListsTest*>(context);
        if (code == 0) return static_cast<CXMLFactory*>(&self->m_factory);
        if (code == 1) {
            auto* element = static_cast<CXMLElement*>(arg);
            // An element that Collect keeps stays with the lists; any other is deleted here unless
            // ShouldDelete says it must not be.
            if (!self->lists.Collect(element, self->m_binder) && element->ShouldDelete())
                delete element;
        } else if (code == 2) {
            auto* attribute = static_cast<CXMLAttribute*>(arg);
            self->lists.AddModelParameter(attribute->name, attribute->value);
        }
        return nullptr;
    }

    CPackageLists lists;

  private:
    CListFactory m_factory;
    const CDefaultTarget* m_binder = nullptr;
};

// The root carries DualWritePRG and an Attr element adds a second one. Exclusions come both from a
// lowercase excludeprg attribute and from an ExcludePRG element. 90-61 has its own pair as well as
// children, and the top-level Default is not a table, so Collect refuses it.
const char kTables[] = R"(<Schema DualWritePRG="15-01">
  <Attr DualWritePRG="15-02"/>
  <Attr excludeprg="90-26"/>
  <ExcludePRG Name="90-60"/>
  <ConvMb Name="15-07">
    <XmlPair first="1" second="5"/>
    <XmlPair first="2" second="6"/>
    <XmlPair first="2" second="9"/>
    <XmlPair first="4" second="5"/>
  </ConvMb>
  <OptSlot Name="10-03">
    <XmlPair first="7" second="9"/>
    <XmlPair first="13" second="25"/>
  </OptSlot>
  <VSlotMb Name="90-27">
    <XmlPair first="0" second="1"/>
    <XmlPair first="3" second="25"/>
  </VSlotMb>
  <NonMemDbMb Name="51-10">
    <NonMemDbMb first="1" second="50"/>
  </NonMemDbMb>
  <NonMemDbMb Name="90-60" first="1" second="200"/>
  <NonMemDbMb Name="90-61" first="1" second="200">
    <NonMemDbMb first="3" second="4"/>
    <NonMemDbMb first="5" second="6"/>
    <XmlPair first="7" second="8"/>
  </NonMemDbMb>
  <CommitPRG9026 Name="90-26" first="3" second="9"/>
  <PackageConvMbList Name="10-28" first="10-28" second="10-36"/>
  <Default Name="1" K1="0" K2="0"/>
</Schema>)";

TEST_F(PackageListsTest, ConversionQueriesAndFallbacks) {
    Parse(kTables);
    // Key2 queries use only ConvMb tables and slot queries only OptSlot tables, so on 15-07 the
    // slot columns equal the value and on 10-03 the key2 columns do. Get maps forward and Find
    // backward: for 10-03, slot 7 gives 9 and find slot 25 gives 13. An unknown, empty or null
    // name returns the value unchanged.
    const struct {
        const wchar_t* name;
        int value;
        int key2;
        int findKey2;
        int slot;
        int findSlot;
    } cases[] = {
        {L"15-07", 2, 6, 2, 2, 2},      {L"15-07", 3, 3, 3, 3, 3}, {L"15-07", 5, 5, 1, 5, 5},
        {L"15-07", 6, 6, 2, 6, 6},      {L"15-07", 9, 9, 9, 9, 9}, {L"10-03", 7, 7, 7, 9, 7},
        {L"10-03", 25, 25, 25, 25, 13}, {L"10-03", 9, 9, 9, 9, 7}, {L"99-99", 2, 2, 2, 2, 2},
        {L"", 4, 4, 4, 4, 4},           {nullptr, 4, 4, 4, 4, 4},
    };
    for (const auto& c : cases) {
        const std::wstring label = c.name ? c.name : L"(null)";
        EXPECT_EQ(lists.GetConvertKey2(c.name, c.value), c.key2) << label << " " << c.value;
        EXPECT_EQ(lists.FindConvertKey2(c.name, c.value), c.findKey2) << label << " " << c.value;
        EXPECT_EQ(lists.GetConvertSlot(c.name, c.value), c.slot) << label << " " << c.value;
        EXPECT_EQ(lists.FindConvertSlot(c.name, c.value), c.findSlot) << label << " " << c.value;
    }
}

TEST_F(PackageListsTest, MembershipQueries) {
    Parse(kTables);
    // Each name here belongs to at most one of the four sets; OptSlot 10-03 and PackageConvMbList
    // 10-28 are in none of them.
    const struct {
        const wchar_t* name;
        int conv, memDb, commit, vslot;
    } cases[] = {
        {L"15-07", 1, 0, 0, 0}, {L"51-10", 0, 1, 0, 0}, {L"90-60", 0, 1, 0, 0},
        {L"90-26", 0, 0, 1, 0}, {L"90-27", 0, 0, 0, 1}, {L"10-03", 0, 0, 0, 0},
        {L"10-28", 0, 0, 0, 0}, {L"99-99", 0, 0, 0, 0}, {L"", 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::wstring label = c.name ? c.name : L"(null)";
        EXPECT_EQ(lists.IsConvMemoryBlock(c.name), c.conv) << label;
        EXPECT_EQ(lists.IsMemDbConvMemoryBlock(c.name), c.memDb) << label;
        EXPECT_EQ(lists.Is9026CommitMemoryBlock(c.name), c.commit) << label;
        EXPECT_EQ(lists.IsVSlotMemoryBlock(c.name), c.vslot) << label;
    }
    // A missing key or an unknown table gives 0, not the key.
    EXPECT_EQ(lists.LookupVSlot(L"90-27", 3), 25);
    EXPECT_EQ(lists.LookupVSlot(L"90-27", 0), 1);
    EXPECT_EQ(lists.LookupVSlot(L"90-27", 2), 0);
    EXPECT_EQ(lists.LookupVSlot(L"99-99", 3), 0);
}

TEST_F(PackageListsTest, RangesAndTexts) {
    Parse(kTables);
    // -7 and -8 are the start values, so a miss must leave both outputs as they were. 90-61 gives
    // (5, 6): its last NonMemDbMb child beats its own (1, 200), and the plain pair (7, 8) is
    // passed over.
    const struct {
        const wchar_t* name;
        bool commit;
        int found;
        int from, to;
    } cases[] = {
        {L"51-10", false, 1, 1, 50},  // from its child
        {L"90-60", false, 1, 1, 200}, // from its own pair
        {L"90-61", false, 1, 5, 6},   // the last child of its class wins
        {L"90-26", true, 1, 3, 9},
        {L"90-26", false, 0, -7, -8}, // a commit range is not a
                                      // memory-database range
        {L"51-10", true, 0, -7, -8},
        {L"99-99", false, 0, -7, -8},
        {nullptr, true, 0, -7, -8},
    };
    for (const auto& c : cases) {
        int from = -7, to = -8;
        const int found = c.commit ? lists.Get9026CommitRange(c.name, from, to)
                                   : lists.GetMemDbConvRange(c.name, from, to);
        const std::wstring label = c.name ? c.name : L"(null)";
        EXPECT_EQ(found, c.found) << label << c.commit;
        EXPECT_EQ(from, c.from) << label << c.commit;
        EXPECT_EQ(to, c.to) << label << c.commit;
    }

    std::wstring first = L"x", second = L"y";
    EXPECT_EQ(lists.GetPackageConv(L"10-28", first, second), 1);
    EXPECT_EQ(first, L"10-28");
    EXPECT_EQ(second, L"10-36");
    first = L"x";
    // A miss returns 0 and leaves the outputs untouched.
    EXPECT_EQ(lists.GetPackageConv(L"10-30", first, second), 0);
    EXPECT_EQ(first, L"x");
}

TEST_F(PackageListsTest, CommandNameSets) {
    Parse(kTables);
    // Matching is exact, so a trailing space is enough to miss, and null is in no set.
    const struct {
        const wchar_t* prg;
        int dualWrite, excluded;
    } cases[] = {
        {L"15-01", 1, 0}, {L"15-02", 1, 0},  {L"90-26", 0, 1}, {L"90-60", 0, 1},
        {L"15-03", 0, 0}, {L"15-01 ", 0, 0}, {nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const std::wstring label = c.prg ? c.prg : L"(null)";
        EXPECT_EQ(lists.IsDualWritePRG(c.prg), c.dualWrite) << label;
        EXPECT_EQ(lists.IsExcludedPRG(c.prg), c.excluded) << label;
    }
    // An unrecognised parameter name or a null name returns 0 and adds nothing.
    EXPECT_EQ(lists.AddModelParameter(L"NotUseMb", L"10-01"), 0);
    EXPECT_EQ(lists.AddModelParameter(nullptr, L"10-01"), 0);
    EXPECT_EQ(lists.IsExcludedPRG(L"10-01"), 0);
}

TEST_F(PackageListsTest, LaterTableOfTheSameNameReplacesTheEarlier) {
    Parse(R"(<Schema>
  <ConvMb Name="15-07"><XmlPair first="1" second="5"/></ConvMb>
  <ConvMb Name="15-07"><XmlPair first="2" second="6"/></ConvMb>
  <CommitPRG9026 Name="90-26" first="1" second="2"/>
  <CommitPRG9026 Name="90-26" first="3" second="4"/>
</Schema>)");
    // Had the two tables merged, 1 would map to 5; the later table replaced the earlier one whole.
    EXPECT_EQ(lists.GetConvertKey2(L"15-07", 1), 1);
    EXPECT_EQ(lists.GetConvertKey2(L"15-07", 2), 6);
    int from = 0, to = 0;
    EXPECT_EQ(lists.Get9026CommitRange(L"90-26", from, to), 1);
    EXPECT_EQ(std::make_pair(from, to), std::make_pair(3, 4));
    // The same element handed twice stays (and is deleted once).
    CConvMb* same = lists.FindConvMb(L"15-07");
    // Collect returns 1 for a table it already holds and keeps the same pointer, so the callback
    // would not delete it.
    EXPECT_EQ(lists.Collect(same, nullptr), 1);
    EXPECT_EQ(lists.FindConvMb(L"15-07"), same);
}

TEST_F(PackageListsTest, CollectTakesOnlyTablesAndCombinations) {
    CXmlPair pair(L"XmlPair", L"x");
    CDefault item(L"Default", L"1");
    // These are stack objects, so a refusal must leave them unowned; in the callback a refused
    // element would be deleted.
    EXPECT_EQ(lists.Collect(&pair, nullptr), 0);
    EXPECT_EQ(lists.Collect(&item, nullptr), 0);
    EXPECT_EQ(lists.Collect(nullptr, nullptr), 0);
}

// 10-03 names its model with Model and 10-01 with MODEL, and the test expects both to restrict
// their combination. 77-77 has no entry in the target's counts.
const char kDefaults[] = R"(<Defaults>
  <DefaultCombo Name="10-03" Model="5">
    <DefaultConfig Cabinet="1" Slot="1" Id="40" PortInfo="Tel:1-8"/>
    <Default Name="0" K1="-1" K2="0"/>
  </DefaultCombo>
  <DefaultCombo Name="10-01" MODEL="4">
    <Default Name="9" K1="0" K2="0"/>
  </DefaultCombo>
  <DefaultCombo Name="10-02">
    <Default Name="1" K1="0" K2="0"/>
    <Default Name="2" K1="1" K2="0"/>
  </DefaultCombo>
  <DefaultCombo Name="10-12">
    <Default Name="192.168.0.10" K1="0" K2="0" IP="1"/>
  </DefaultCombo>
  <DefaultCombo Name="77-77">
    <Default Name="5" K1="-1" K2="0"/>
    <Default Name="6" K1="1" K2="0"/>
  </DefaultCombo>
</Defaults>)";

TEST_F(PackageListsTest, DefaultCombosApplyByModelInKeyOrder) {
    CRecordingTarget target;
    // Key counts per command. A K1 of -1 expands to every k1 from 0 up to the first count minus 1.
    target.counts[L"10-01"] = {1, 1, 1};
    target.counts[L"10-02"] = {2, 1, 1};
    target.counts[L"10-03"] = {2, 1, 1};
    target.counts[L"10-12"] = {1, 4, 1};
    target.model = 5;
    CError::Instance()->SetError(0);
    // Binding happens while collecting, so the missing 77-77 sets an error already during Parse.
    Parse(kDefaults, &target);
    ASSERT_EQ(lists.GetDefaultCombos().size(), 5u);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_NO_PRG"); // binding 77-77 found no command

    // A successful apply leaves no error key, clearing the one left by binding.
    EXPECT_EQ(lists.ApplyDefaultCombos(target), 1);
    EXPECT_EQ(ErrorKey(), std::wstring());
    // Writes come in combination name order, not file order, so 10-03 comes after 10-02. Its
    // Default 0 with K1 -1 and a K1 count of 2 writes twice, at k1 0 and 1. The -1 default of
    // 77-77 is skipped for lack of counts.
    std::vector<std::pair<std::wstring, std::wstring>> written;
    for (const auto& w : target.writes)
        written.emplace_back(w.prg, w.hasText ? w.text : L"<bytes>");
    // 10-01 is for model 4 only; the unbound 77-77 writes only its explicit key.
    EXPECT_EQ(written, (std::vector<std::pair<std::wstring, std::wstring>>{{L"10-02", L"1"},
                                                                           {L"10-02", L"2"},
                                                                           {L"10-03", L"0"},
                                                                           {L"10-03", L"0"},
                                                                           {L"10-12", L"<bytes>"},
                                                                           {L"77-77", L"6"}}));
    EXPECT_EQ(target.Keys(),
              (std::vector<std::array<int, 3>>{
                  {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}));

    // Configurations are applied separately from values; Tel:1-8 gives eight ports.
    const CDefaultCombo* slots = lists.FindDefaultCombo(L"10-03");
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(slots->ApplyConfigs(target), 1);
    ASSERT_EQ(target.configs.size(), 1u);
    EXPECT_EQ(target.configs[0].id, 40);
    EXPECT_EQ(target.configs[0].ports.size(), 8u);

    target.writes.clear();
    target.model = 4;
    // With model 4 only the MODEL of 10-01 matches, and the Model 5 of 10-03 no longer does.
    EXPECT_EQ(lists.ApplyDefaultCombos(target), 1);
    ASSERT_FALSE(target.writes.empty());
    EXPECT_EQ(target.writes.front().prg, L"10-01");
    for (const auto& w : target.writes)
        EXPECT_NE(w.prg, L"10-03");
}

TEST_F(PackageListsTest, CutShortDefaultsStayReportedAfterApplying) {
    // The binder has no counts, so binding fails; the explicit ranges here are walked without
    // needing counts.
    CRecordingTarget binder;
    Parse(R"(<Defaults>
  <DefaultCombo Name="10-01"><Default Name="1" K1="0-2000000000" K2="0-2000000000"/></DefaultCombo>
  <DefaultCombo Name="10-02"><Default Name="1" K1="0" K2="0"/></DefaultCombo>
</Defaults>)",
          &binder);
    // Counts writes only, so that the walk's limit is reached cheaply.
    class CCounting : public CRecordingTarget {
      public:
        // Only the write is overridden; key counts, model and configurations keep their recording
        // behaviour.
        int SetDefaultValue(const wchar_t* prg, int, int, int, const wchar_t*,
                            const CVariant*) override {
            if (std::wcscmp(prg, L"10-02") == 0)
                ++other;
            else
                ++count;
            return 1;
        }
        long long count = 0;
        int other = 0;
    } target;
    // The oversized combination makes the whole apply return 0. Unlike the successful case above,
    // the error key stays set afterwards and names 10-01 as its first argument.
    EXPECT_EQ(lists.ApplyDefaultCombos(target), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE");
    ASSERT_FALSE(CError::Instance()->GetErrorArgs().empty());
    EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, L"10-01");
    // The walk stops at the step limit instead of covering both ranges.
    EXPECT_LT(target.count, CDefault::kMaxApplySteps);
    EXPECT_EQ(target.other, 1); // the other combinations are still applied
}

} // namespace
