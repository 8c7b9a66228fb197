/*
 * Runs value-access checks against each bundled model and main version through CPackageAPI. SetUp
 * builds a version record for country 1 and the parameter's model and main version, then loads the
 * matching schema. The test stops if GetSchema returns null. The tests enumerate every command
 * found in the dictionaries of data items that have at least one block. For each command they read
 * the first and last key and check that one beyond is refused. They also check that SetDefault
 * restores the default, the error keys for unknown and empty names, command lists, and the access
 * table in 90-26 against IsAccessible under different login modes.
 */
#include "api/package_api.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// A pair of model code and main version number that selects one bundled schema.
struct BundledModel {
    int model;
    int mainVersion;
};

std::wstring Key() {
    return CError::Instance()->GetError();
}

// Every command of every bundled model, read and written through the API over
// its key range: the first and last keys work, one beyond is refused.
class ValueAccessTest : public ::testing::TestWithParam<BundledModel> {
  protected:
    void SetUp() override {
        tagVersionInfo info;
        info.nCountry = 1;
        info.nMainVersion = GetParam().mainVersion;
        info.nModel = GetParam().model;
        CVersion version(info);
        api = CPackageAPI::Instance();
        // The second argument is 0 for every parameter, and the result is cast to CSchema so its
        // data items can be enumerated.
        schema = dynamic_cast<CSchema*>(api->GetSchema(&version, 0));
        ASSERT_NE(schema, nullptr) << CError::Instance()->GetLastError();
    }
    void TearDown() override {
        CPackageAPI::Destroy();
        CError::Instance()->SetError(0);
    }
    // Collects command names from each data item that has a dictionary and at least one block.
    // Dictionary entries that are not CPRG objects are skipped.
    std::vector<std::wstring> Commands() const {
        std::vector<std::wstring> names;
        for (const auto& [id, item] : schema->GetDataItems()) {
            CDictionary* dictionary = item->GetDictionary();
            if (!dictionary || item->GetBlockCount() < 1) continue;
            for (int i = 0; i < dictionary->GetCount(); ++i)
                if (auto* prg = dynamic_cast<CPRG*>(dictionary->GetItem(i)))
                    names.push_back(prg->GetName());
        }
        return names;
    }
    // A value of the command's kind that differs from what is stored.
    static CVariant Changed(const CVariant& current) {
        CVariant v = current;
        switch (current.GetType()) {
        case 1:
        case 2:
            v = current.ToInt() == 1 ? 0 : 1;
            break;
        case 3:
            v = std::wstring(L"1");
            break;
        default:
            break;
        }
        return v;
    }
    CPackageAPI* api = nullptr;
    CSchema* schema = nullptr;
};

TEST_P(ValueAccessTest, EveryCommandOverItsKeyRange) {
    int checked = 0;
    for (const std::wstring& name : Commands()) {
        const wchar_t* prg = name.c_str();
        int k1 = 0, k2 = 0, k3 = 0;
        // GetKeys reports the size of each key dimension. All three must be at least 1, so k - 1
        // is a valid last index.
        ASSERT_EQ(api->GetKeys(prg, k1, k2, k3, 0), 1) << KtsNarrow(std::wstring(name));
        ASSERT_GE(k1, 1);
        ASSERT_GE(k2, 1);
        ASSERT_GE(k3, 1);
        // Both corners are read: (0,0,0) and (k1-1, k2-1, k3-1).
        for (auto [a, b, c] : {std::tuple{0, 0, 0}, std::tuple{k1 - 1, k2 - 1, k3 - 1}}) {
            CVariant v;
            ASSERT_EQ(api->GetValue(prg, a, b, c, &v), 1)
                << KtsNarrow(std::wstring(name)) << " " << a << "," << b << "," << c << ": "
                << KtsNarrow(CError::Instance()->GetLastError());
            ++checked;
        }
        CVariant beyond;
        // The first key equal to k1, or the third equal to k3, is one past the end and must fail.
        EXPECT_EQ(api->GetValue(prg, k1, 0, 0, &beyond), 0) << KtsNarrow(std::wstring(name));
        EXPECT_EQ(api->GetValue(prg, 0, 0, k3, &beyond), 0) << KtsNarrow(std::wstring(name));
    }
    // More than 100 successful reads are required, so an enumeration that finds almost no commands
    // fails the test.
    EXPECT_GT(checked, 100);
}

TEST_P(ValueAccessTest, SetDefaultRestoresTheDefault) {
    for (const wchar_t* prg : {L"10-29", L"20-01"}) {
        CVariant current;
        ASSERT_EQ(api->GetValue(prg, 0, 0, 0, &current), 1) << KtsNarrow(std::wstring(prg));
        CVariant changed = Changed(current);
        ASSERT_EQ(api->SetValue(prg, 0, 0, 0, &changed), 1) << KtsNarrow(std::wstring(prg));
        CVariant back;
        ASSERT_EQ(api->GetValue(prg, 0, 0, 0, &back), 1);
        EXPECT_EQ(back, changed) << KtsNarrow(std::wstring(prg));
        // After the changed value was written and read back, SetDefault must make GetValue equal
        // GetDefault again.
        ASSERT_EQ(api->SetDefault(prg, 0, 0, 0), 1);
        CVariant def, now;
        ASSERT_EQ(api->GetDefault(prg, 0, 0, 0, &def), 1);
        ASSERT_EQ(api->GetValue(prg, 0, 0, 0, &now), 1);
        EXPECT_EQ(now, def) << KtsNarrow(std::wstring(prg));
    }
    // Mixing -1 with a concrete key is refused with IDS_GEN_INVALID_PARAMETER, while -1 in all
    // three keys succeeds.
    EXPECT_EQ(api->SetDefault(L"10-29", -1, 0, -1), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_INVALID_PARAMETER");
    EXPECT_EQ(api->SetDefault(L"10-29", -1, -1, -1), 1);
}

TEST_P(ValueAccessTest, UnknownCommandsAndNames) {
    CVariant v;
    EXPECT_EQ(api->GetValue(L"99-99", 0, 0, 0, &v), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_ARG_NO_PRG");
    EXPECT_EQ(api->GetValue(L"", 0, 0, 0, &v), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_INVALID_PARAMETER");
    // Unlike the empty name above, a negative first key fails with no error recorded.
    EXPECT_EQ(api->GetValue(L"10-29", -1, 0, 0, &v), 0); // converted key below 0: no error
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    EXPECT_EQ(api->GetSIPProFileKey(L""), -1);
    EXPECT_EQ(Key(), L"IDS_GEN_INVALID_PARAMETER");
}

TEST_P(ValueAccessTest, CommandListsAndTheAccessTable) {
    std::vector<std::wstring> list;
    // 10-29 must be listed, the group-9 command 90-26 must not, and the set size shows there are
    // no duplicates.
    ASSERT_EQ(api->GetPRGList(list), 1);
    EXPECT_NE(std::find(list.begin(), list.end(), L"10-29"), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), L"90-26"), list.end()); // group 9
    EXPECT_EQ(std::set<std::wstring>(list.begin(), list.end()).size(), list.size());

    std::vector<std::pair<std::wstring, int>> info;
    // Each entry pairs a command name with its number; 10-29 appears as 1029. Passing an exclusion
    // list removes that command from the result.
    ASSERT_EQ(api->GetPRGInfo(1, nullptr, info), 1);
    EXPECT_NE(std::find(info.begin(), info.end(), std::pair<std::wstring, int>(L"10-29", 1029)),
              info.end());
    std::vector<std::wstring> exclude{L"10-29"};
    ASSERT_EQ(api->GetPRGInfo(1, &exclude, info), 1);
    for (const auto& entry : info)
        EXPECT_NE(entry.first, L"10-29");

    // "90-26": rows of (allowed login mode, command number) in ascending numbers.
    int rows = 0, k2 = 0, k3 = 0;
    ASSERT_EQ(api->GetKeys(L"90-26", rows, k2, k3, 0), 1);
    int checked = 0;
    // Scans rows until three access checks have run. Rows with number 0 or 9999 and above are
    // skipped, yet every other row must be found at its own index by GetPRGIndex.
    for (int row = 0; row < rows && checked < 3; ++row) {
        CVariant level, number;
        ASSERT_EQ(api->GetValue(L"90-26", row, 0, 0, &level), 1);
        ASSERT_EQ(api->GetValue(L"90-26", row, 0, 1, &number), 1);
        if (number.ToInt() == 0 || number.ToInt() >= 9999) continue;
        EXPECT_EQ(api->GetPRGIndex(number.ToInt()), row);
        // For a row with level 3, login mode 3 must reach the command and mode 4 must not. Levels
        // outside 2..4 are not checked.
        if (level.ToInt() < 2 || level.ToInt() > 4) continue;
        api->SetLoginMode(level.ToInt(), 0);
        EXPECT_EQ(api->IsAccessible(number.ToInt()), 1) << number.ToInt();
        api->SetLoginMode(level.ToInt() + 1, 0);
        EXPECT_EQ(api->IsAccessible(number.ToInt()), 0) << number.ToInt();
        ++checked;
    }
    api->SetLoginMode(1, 0); // outside 2..5 every command is accessible
    EXPECT_EQ(api->IsAccessible(9999), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, ValueAccessTest,
                         ::testing::Values(BundledModel{4, 5}, BundledModel{6, 7},
                                           BundledModel{6, 8}),
                         [](const ::testing::TestParamInfo<BundledModel>& p) {
                             // The test name is built from the parameter, so BundledModel{4, 5}
                             // runs as model4_v5.
                             return "model" + std::to_string(p.param.model) + "_v" +
                                    std::to_string(p.param.mainVersion);
                         });

} // namespace
