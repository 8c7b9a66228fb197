/*
 * Checks that each bundled model and version pair loads a schema through the package API
 * singleton, and that every element name the schema factory lists appears as a tag in some XML
 * file under the models source directory. The parameterized test builds a CVersion from the model
 * and main version, then asks the schema for key ranges of three PRG codes. TearDown destroys the
 * API singleton and clears the error code after each case.
 */
#include "api/package_api.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "schema/factory.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// One test case: a model number and the main version loaded for it.
struct BundledModel {
    int model;
    int mainVersion;
};

class BundledModelTest : public ::testing::TestWithParam<BundledModel> {
  protected:
    // Runs after every case so one model's API and error state does not carry into the next.
    void TearDown() override {
        CPackageAPI::Destroy();
        CError::Instance()->SetError(0);
    }
};

TEST_P(BundledModelTest, LoadsThroughTheApi) {
    const BundledModel m = GetParam();
    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = m.mainVersion;
    info.nModel = m.model;
    CVersion version(info);
    CPackageAPI* api = CPackageAPI::Instance();
    auto* schema = dynamic_cast<CSchema*>(api->GetSchema(&version, 0));
    // On failure the last error text is printed.
    ASSERT_NE(schema, nullptr) << CError::Instance()->GetLastError();
    EXPECT_EQ(api->GetSystemModel(), m.model);
    EXPECT_GT(schema->GetDataItemCount(), 5);
    for (const wchar_t* prg : {L"10-29", L"20-01", L"90-26"}) {
        int k1 = 0, k2 = 0, k3 = 0;
        // A lookup counts as found when it returns 1, and each of the three keys must then be at
        // least 1.
        EXPECT_EQ(schema->GetPRGKeyRange(prg, k1, k2, k3), 1) << m.model << " " << prg;
        EXPECT_GE(k1, 1);
        EXPECT_GE(k2, 1);
        EXPECT_GE(k3, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BundledModelTest,
                         ::testing::Values(BundledModel{4, 5}, BundledModel{6, 7},
                                           BundledModel{6, 8}),
                         [](const ::testing::TestParamInfo<BundledModel>& p) {
                             // Names each case from its values, so BundledModel{6, 8} becomes
                             // "model6_v8".
                             return "model" + std::to_string(p.param.model) + "_v" +
                                    std::to_string(p.param.mainVersion);
                         });

// Every element name the factory knows appears in at least one bundled schema file.
TEST(BundledModelFiles, UseEveryElementName) {
    std::set<std::string> seen;
    // Captures the name after '<' when whitespace, '/' or '>' follows it; closing tags like "</a>"
    // and "<?xml" do not match.
    const std::regex tag("<([A-Za-z0-9_]+)[\\s/>]");
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(KTSPKG_SOURCE_MODELS_DIR)) {
        if (entry.path().extension() != ".xml") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), tag), end; it != end; ++it)
            seen.insert((*it)[1]);
    }
    for (const std::wstring& name : CSchemaFactory::ElementNames()) {
        // Copies each wchar_t into a char, which keeps ASCII names intact.
        std::string narrow(name.begin(), name.end());
        EXPECT_TRUE(seen.count(narrow)) << narrow;
    }
}

} // namespace
