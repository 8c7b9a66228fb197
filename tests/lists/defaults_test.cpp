/*
 * Checks how defaults write values through a target: a CDefault walks its K1, K2 and K3 key ranges
 * from a given level and writes as text, or as bytes when it carries an IP attribute. A
 * CDefaultCombo takes key counts for its command from the target in Bind, writes each child
 * default in ApplyAll and matches a model code. A CDefaultConfig hands cabinet, slot, id and port
 * lists to the target with a bounded port count. Recording targets capture the writes, keys and
 * configurations, and their counts map feeds Bind, so Bind has to run before ApplyAll.
 */
#include "lists/defaults.h"
#include "lists/recording_target.h"
#include "platform/error.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::array<int, 3>>;

// Each test clears the error with SetError(0) before the call, so an empty key afterwards means
// the call reported nothing.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// A default with the given range attributes (null = not given) and key counts
// (-1 = unset) in properties 0 to 2.
void SetRanges(CDefault& item, const wchar_t* k1, const wchar_t* k2, const wchar_t* k3,
               std::array<int, 3> counts) {
    // A null range leaves the attribute out entirely, which the cases below distinguish from an
    // explicit range.
    if (k1) item.Add(L"K1", k1);
    if (k2) item.Add(L"K2", k2);
    if (k3) item.Add(L"K3", k3);
    // Counts go to properties 0 to 2, the bounds a whole range "-1" resolves against; -1 leaves a
    // key unbound.
    for (int i = 0; i < 3; ++i)
        item.SetProperty(i, counts[i]);
}

// Worked trace of the first case: K1 "-1" with count 3 covers 0..2 and K2 "0-1" covers 0 and 1, so
// there are six writes with K1 outermost and K3 taken from start.
TEST(DefaultsApplyTest, WalksKeyRangesFromEachLevel) {
    // level chooses the first key that is walked; start supplies the keys that are not walked,
    // such as K1 at level 1.
    const struct {
        const char* what;
        const wchar_t* k1;
        const wchar_t* k2;
        const wchar_t* k3;
        std::array<int, 3> counts;
        int level;
        std::array<int, 3> start;
        Keys expected;
    } cases[] = {
        {"whole K1 times a K2 list",
         L"-1",
         L"0-1",
         nullptr,
         {3, 5, -1},
         0,
         {0, 0, 0},
         {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}}},
        {"K1 without K2 writes nothing", L"0-2", nullptr, nullptr, {3, 5, -1}, 0, {0, 0, 0}, {}},
        {"K1 list with single keys and a range",
         L"2,5-6",
         L"0",
         nullptr,
         {10, 1, -1},
         0,
         {0, 0, 0},
         {{2, 0, 0}, {5, 0, 0}, {6, 0, 0}}},
        {"whole K2 uses the K2 count",
         L"1",
         L"-1",
         nullptr,
         {3, 3, -1},
         0,
         {0, 0, 0},
         {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}}},
        {"K3 is not walked from level 0", L"0", L"0", L"4-5", {1, 1, 9}, 0, {0, 0, 7}, {{0, 0, 7}}},
        {"whole K1 of an unbound default covers nothing",
         L"-1",
         L"0",
         nullptr,
         {-1, -1, -1},
         0,
         {0, 0, 0},
         {}},
        {"explicit keys of an unbound default are written",
         L"4",
         L"1-2",
         nullptr,
         {-1, -1, -1},
         0,
         {0, 0, 0},
         {{4, 1, 0}, {4, 2, 0}}},
        {"keys beyond the count are skipped",
         L"1-100000000",
         L"0",
         nullptr,
         {3, 1, -1},
         0,
         {0, 0, 0},
         {{1, 0, 0}, {2, 0, 0}}},
        {"a reversed range is empty", L"5-3", L"0", nullptr, {9, 1, -1}, 0, {0, 0, 0}, {}},
        {"level 1 walks K2 with K1 given",
         L"0",
         L"1-2",
         nullptr,
         {4, 4, -1},
         1,
         {3, 0, 0},
         {{3, 1, 0}, {3, 2, 0}}},
        {"level 2 walks K3 with K1 and K2 given",
         nullptr,
         nullptr,
         L"4-5",
         {-1, -1, -1},
         2,
         {7, 8, 0},
         {{7, 8, 4}, {7, 8, 5}}},
        {"level 2 whole K3 needs a count",
         nullptr,
         nullptr,
         L"-1",
         {-1, -1, 2},
         2,
         {7, 8, 0},
         {{7, 8, 0}, {7, 8, 1}}},
        {"the write level writes once at the keys given",
         nullptr,
         nullptr,
         nullptr,
         {-1, -1, -1},
         CDefault::kWriteLevel,
         {1, 2, 3},
         {{1, 2, 3}}},
        {"levels above the write level write too",
         nullptr,
         nullptr,
         nullptr,
         {-1, -1, -1},
         9,
         {4, 5, 6},
         {{4, 5, 6}}},
        {"levels between the keys and the write write nothing",
         L"0",
         L"0",
         L"0",
         {1, 1, 1},
         3,
         {0, 0, 0},
         {}},
        {"a negative level writes nothing", L"0", L"0", L"0", {1, 1, 1}, -1, {0, 0, 0}, {}},
    };
    // A fresh default and target per case keep the writes of one case out of the next, and the
    // cleared error ties the final ErrorKey check to this Apply.
    for (const auto& c : cases) {
        CDefault item(L"Default", L"7");
        SetRanges(item, c.k1, c.k2, c.k3, c.counts);
        CRecordingTarget target;
        CError::Instance()->SetError(0);
        // Apply returns 1 even when no key qualifies, as in the reversed range "5-3" or K1 without
        // K2.
        EXPECT_EQ(item.Apply(target, L"10-29", c.start[0], c.start[1], c.start[2], c.level), 1)
            << c.what;
        EXPECT_EQ(target.Keys(), c.expected) << c.what;
        for (const auto& w : target.writes)
            EXPECT_EQ(w.prg, L"10-29") << c.what;
        EXPECT_EQ(ErrorKey(), std::wstring()) << c.what;
    }
}

// Both defaults share one target, so writes[0] is the text default and writes[1] is the IP one.
TEST(DefaultsApplyTest, ValueGoesAsTextOrAsBytes) {
    CDefault text(L"Default", L"LINE 001");
    SetRanges(text, L"0", L"0", nullptr, {1, 1, -1});
    CDefault ip(L"Default", L"192.168.0.10");
    ip.Add(L"IP", L"1");
    SetRanges(ip, L"0", L"0", nullptr, {1, 1, -1});

    CRecordingTarget target;
    ASSERT_EQ(text.Apply(target, L"10-29", 0, 0, 0, 0), 1);
    ASSERT_EQ(ip.Apply(target, L"10-12", 0, 0, 0, 0), 1);
    ASSERT_EQ(target.writes.size(), 2u);

    const CRecordingTarget::Write& asText = target.writes[0];
    EXPECT_TRUE(asText.hasText);
    EXPECT_EQ(asText.text, L"LINE 001");
    EXPECT_FALSE(asText.hasValue);

    const CRecordingTarget::Write& asBytes = target.writes[1];
    EXPECT_FALSE(asBytes.hasText);
    ASSERT_TRUE(asBytes.hasValue);
    EXPECT_EQ(asBytes.value.GetType(), CVariant::kTypeBytes);
    EXPECT_EQ(asBytes.value.GetRecordKind(), CVariant::kKindBytes);
    const tagBSTR bytes = asBytes.value.GetBytes();
    EXPECT_EQ(std::vector<uint8_t>(bytes.pData, bytes.pData + bytes.nLength),
              (std::vector<uint8_t>{192, 168, 0, 10}));
}

// Adding IP a second time must not turn the value back to text: the bytes stay and the text stays
// empty.
TEST(DefaultsApplyTest, SecondIpKeepsTheBytes) {
    CDefault ip(L"Default", L"10.0.0.1");
    ip.Add(L"IP", L"1");
    ip.Add(L"IP", L"1");
    EXPECT_EQ(ip.GetByteValue(), (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(ip.GetValueText(), L"");
}

// Counts writes without keeping them.
class CCountingTarget : public CRecordingTarget {
  public:
    // Only counts; nothing is recorded, so the huge ranges below use no memory per write.
    int SetDefaultValue(const wchar_t*, int, int, int, const wchar_t*, const CVariant*) override {
        ++count;
        return 1;
    }
    long long count = 0;
};

// Two unbound ranges of about two billion keys each give far more steps than kMaxApplySteps, so
// Apply stops early, returns 0 and reports the range as too large. The count lies strictly between
// 0 and that limit.
TEST(DefaultsApplyTest, HugeUnboundRangesStopAndReport) {
    CDefault item(L"Default", L"1");
    SetRanges(item, L"0-2000000000", L"0-2000000000", nullptr, {-1, -1, -1});
    CCountingTarget target;
    CError::Instance()->SetError(0);
    EXPECT_EQ(item.Apply(target, L"10-29", 0, 0, 0, 0), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_DEFAULT_RANGE_TOO_LARGE");
    EXPECT_GT(target.count, 0);
    EXPECT_LT(target.count, CDefault::kMaxApplySteps);

    // A huge K1 without K2 has nothing to write and is not walked at all.
    CDefault lone(L"Default", L"1");
    // With no K2 no key pair can be written, so even a two-billion K1 is not walked and Apply
    // returns 1 without error.
    SetRanges(lone, L"0-2000000000", nullptr, nullptr, {-1, -1, -1});
    CCountingTarget other;
    CError::Instance()->SetError(0);
    EXPECT_EQ(lone.Apply(other, L"10-29", 0, 0, 0, 0), 1);
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(ErrorKey(), std::wstring());
}

// A null command is refused even at the write level, before any write reaches the target.
TEST(DefaultsApplyTest, NullCommandIsRefused) {
    CDefault item(L"Default", L"1");
    CRecordingTarget target;
    CError::Instance()->SetError(0);
    EXPECT_EQ(item.Apply(target, nullptr, 0, 0, 0, CDefault::kWriteLevel), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    EXPECT_TRUE(target.writes.empty());
}

// The result is heap-allocated and handed to a combo's Add; the tests never delete it.
CDefault* MakeDefault(const wchar_t* value, const wchar_t* k1, const wchar_t* k2) {
    CDefault* item = new CDefault(L"Default", value);
    if (k1) item->Add(L"K1", k1);
    if (k2) item->Add(L"K2", k2);
    return item;
}

// Bind copies counts only for the combo's own command. For "10-29" with counts {3, 2, 4} the
// children get 3 and 2 in properties 0 and 1 while property 2 stays -1. For "99-99", which the
// target lacks, all three stay -1.
TEST(DefaultComboTest, BindSetsKeyCountsOfKnownCommandOnly) {
    CRecordingTarget target;
    target.counts[L"10-29"] = {3, 2, 4};
    for (const wchar_t* prg : {L"10-29", L"99-99"}) {
        CDefaultCombo combo(L"DefaultCombo", prg);
        combo.Add(MakeDefault(L"A", L"-1", L"0-1"));
        combo.Add(new CDefaultConfig(L"DefaultConfig", L""));
        combo.Bind(target);
        const bool known = std::wstring(prg) == L"10-29";
        for (const CDefault* item : combo.GetDefaults()) {
            EXPECT_EQ(item->GetProperty(0), known ? 3 : -1) << prg;
            EXPECT_EQ(item->GetProperty(1), known ? 2 : -1) << prg;
            EXPECT_EQ(item->GetProperty(2), -1) << prg;
        }
    }
}

// Trace: A gives six writes over K1 0..2 times K2 0..1, B writes nothing without K2, and C writes
// once at (2, 1), for seven in child order. Without Bind, A's whole K1 would cover nothing.
TEST(DefaultComboTest, ApplyAllWritesEveryChildUnderTheCommandName) {
    CRecordingTarget target;
    target.counts[L"10-29"] = {3, 2, 1};
    CDefaultCombo combo(L"DefaultCombo", L"10-29");
    combo.Add(MakeDefault(L"A", L"-1", L"0-1"));
    combo.Add(MakeDefault(L"B", L"1", nullptr)); // no K2: nothing
    combo.Add(MakeDefault(L"C", L"2", L"1"));
    // CXmlPair is not kept as a default, so GetDefaults holds only the three CDefault children.
    combo.Add(new CXmlPair(L"XmlPair", L"")); // not a default: released
    ASSERT_EQ(combo.GetDefaults().size(), 3u);
    combo.Bind(target);
    EXPECT_EQ(combo.ApplyAll(target), 1);

    std::vector<std::wstring> values;
    for (const auto& w : target.writes) {
        EXPECT_EQ(w.prg, L"10-29");
        values.push_back(w.text);
    }
    EXPECT_EQ(values, (std::vector<std::wstring>{L"A", L"A", L"A", L"A", L"A", L"A", L"C"}));
    EXPECT_EQ(target.Keys(),
              (Keys{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}, {2, 1, 0}}));
}

// As the cases expect, a missing attribute or "-1" matches any asked code, and otherwise the code
// must equal the attribute's value.
TEST(DefaultComboTest, ModelTest) {
    const struct {
        const wchar_t* model; // null: no "Model" attribute
        int asked;
        bool matches;
    } cases[] = {
        {nullptr, 5, true}, {nullptr, -1, true}, {L"4", 4, true},
        {L"4", 5, false},   {L"-1", 7, true},    {L"0", 0, true},
    };
    for (const auto& c : cases) {
        CDefaultCombo combo(L"DefaultCombo", L"10-02");
        // The attribute is added under the lowercase name "model".
        if (c.model) combo.Add(L"model", c.model);
        EXPECT_EQ(combo.Matches(c.asked), c.matches) << (c.model ? c.model : L"-") << c.asked;
    }
}

// Trace: "Tel:1-2" yields two port tuples and "Trunk:5-5" one, with the last element 0 for Tel and
// 1 for Trunk in the expected tuples. ApplyConfigs passes only the configurations, so the default
// added after them writes nothing.
TEST(DefaultConfigTest, ConfigurationGoesToTheTarget) {
    CDefaultCombo combo(L"DefaultCombo", L"10-03");
    const wchar_t* const ports[] = {L"Tel:1-2", L"Trunk:5-5"};
    for (int i = 0; i < 2; ++i) {
        CDefaultConfig* config = new CDefaultConfig(L"DefaultConfig", L"");
        config->Add(L"Cabinet", L"1");
        config->Add(L"Slot", std::to_wstring(i + 1).c_str());
        config->Add(L"Id", std::to_wstring(40 + i).c_str());
        config->Add(L"PortInfo", ports[i]);
        combo.Add(config);
    }
    combo.Add(MakeDefault(L"0", L"-1", L"0"));

    CRecordingTarget target;
    EXPECT_EQ(combo.ApplyConfigs(target), 1);
    ASSERT_EQ(target.configs.size(), 2u);
    EXPECT_EQ(target.configs[0].cabinet, 1);
    EXPECT_EQ(target.configs[0].slot, 1);
    EXPECT_EQ(target.configs[0].id, 40);
    EXPECT_EQ(target.configs[0].ports, (std::vector<tagDefaultPort>{{1, 1, 0, 0}, {2, 2, 1, 0}}));
    EXPECT_EQ(target.configs[1].slot, 2);
    EXPECT_EQ(target.configs[1].id, 41);
    EXPECT_EQ(target.configs[1].ports, (std::vector<tagDefaultPort>{{1, 5, 4, 1}}));
    EXPECT_TRUE(target.writes.empty());
}

// A target that leaves the configuration hand-over to the interface.
class CNoConfigTarget : public CDefaultTarget {
  public:
    // Only these three members are overridden, so configuration hand-over falls to CDefaultTarget
    // itself, which the test expects to report IDS_PKG_ARG_NOT_AVAILABLE and return 0.
    int SetDefaultValue(const wchar_t*, int, int, int, const wchar_t*, const CVariant*) override {
        return 1;
    }
    int GetPRGKeyRange(const wchar_t*, int&, int&, int&) const override { return 0; }
    int GetModelCode() const override { return -1; }
};

TEST(DefaultConfigTest, TargetWithoutConfigurationReportsNotAvailable) {
    CDefaultConfig config(L"DefaultConfig", L"");
    config.Add(L"PortInfo", L"Tel:1-2");
    CNoConfigTarget target;
    CError::Instance()->SetError(0);
    EXPECT_EQ(config.ApplyConfig(target), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_NOT_AVAILABLE");
}

// The limit counts ports across all PortInfo attributes: 40000 + 25536 reaches kMaxPorts exactly.
// Any Add that would pass it is refused whole with an invalid-parameter error and leaves the list
// unchanged, including the full int range at the end.
TEST(DefaultConfigTest, PortCountIsBoundedOverAllAttributes) {
    CDefaultConfig config(L"DefaultConfig", L"");
    config.Add(L"PortInfo", L"Tel:1-40000");
    ASSERT_EQ(config.GetPorts().size(), 40000u);
    CError::Instance()->SetError(0);
    config.Add(L"PortInfo", L"Trunk:1-40000"); // would pass the limit: refused whole
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    EXPECT_EQ(config.GetPorts().size(), 40000u);
    config.Add(L"PortInfo", L"Trunk:1-25536"); // up to the limit exactly
    EXPECT_EQ(config.GetPorts().size(), static_cast<size_t>(CDefaultConfig::kMaxPorts));
    EXPECT_EQ(config.GetPorts().back(), (tagDefaultPort{25536, 25536, 25535, 1}));
    config.Add(L"PortInfo", L"Tel:-2147483648-2147483647");
    EXPECT_EQ(config.GetPorts().size(), static_cast<size_t>(CDefaultConfig::kMaxPorts));
}

} // namespace
