/*
 * Checks the CPackageAPI singleton when no schema and no protocol are loaded. The tests cover its
 * defaults, the runtime parameters it takes from the string store, login-mode validation,
 * heartbeat and sub-slot state, and which calls report an error key through CError versus failing
 * quietly. The fixture destroys the singleton before and after each test, so every Instance() call
 * in a test builds a fresh object. Strings stored by a test and the error state are removed in
 * TearDown, so no test sees another's overrides.
 */
#include "api/package_api.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns the key of the error currently recorded in CError.
std::wstring Key() {
    return CError::Instance()->GetError();
}

class PackageApiTest : public ::testing::Test {
  protected:
    // Each test gets a fresh object, so strings a test stores before its first Instance() call are
    // already present when that object is built.
    void SetUp() override { CPackageAPI::Destroy(); }
    void TearDown() override {
        CPackageAPI::Destroy();
        for (const auto& k : added)
            CStringWareHouse::Instance()->RemoveString(k);
        CError::Instance()->SetError(0);
    }
    void Store(const std::wstring& key, const std::wstring& text) {
        CStringWareHouse::Instance()->SetString(key, text);
        added.push_back(key);
    }
    std::vector<std::wstring> added;
};

TEST_F(PackageApiTest, FreshInstanceDefaults) {
    CPackageAPI* api = CPackageAPI::Instance();
    EXPECT_EQ(api, CPackageAPI::Instance());
    // Both the current and the stored login mode start at 2.
    EXPECT_EQ(api->GetLoginMode(), 2);
    EXPECT_EQ(api->GetStoredLoginMode(), 2);
    EXPECT_EQ(api->GetSubSlotId(), -1);
    EXPECT_EQ(api->GetSystemDataListMax(), 0x7FFFFFFF);
    EXPECT_EQ(api->GetItemDataListMax(), 0x7FFFFFFF);
    EXPECT_EQ(api->GetDebugFlags(), 0);
    EXPECT_EQ(api->GetHeartBeatState(), 0);
    EXPECT_EQ(api->IsInteractive(), 0);
    EXPECT_EQ(api->Protocol(), nullptr);
    EXPECT_EQ(api->GetRuntimeVersion(), nullptr);
}

TEST_F(PackageApiTest, StringStoreOverridesRuntimeParameters) {
    Store(L"IDS_DEBUG_FLAG", L"516");
    Store(L"IDS_SYSTEM_DATA_LIST_MAX", L"40");
    Store(L"IDS_ITEM_DATA_LIST_MAX", L"100");
    CPackageAPI* api = CPackageAPI::Instance();
    EXPECT_EQ(api->GetDebugFlags(), 516);
    // 516 is 0x204, so IsDebugEnable returns the tested mask when its bit is set: 0x200 gives
    // 0x200. The unset bit 0x800 gives 0.
    EXPECT_EQ(api->IsDebugEnable(0x200), 0x200);
    EXPECT_EQ(api->IsDebugEnable(0x800), 0);
    EXPECT_EQ(api->GetSystemDataListMax(), 40);
    EXPECT_EQ(api->GetItemDataListMax(), 100);
}

TEST_F(PackageApiTest, SetLoginModeEdges) {
    CPackageAPI* api = CPackageAPI::Instance();
    // Each rejected mode is recorded as the single error argument and leaves both current and
    // stored mode at 2.
    for (int bad : {0, 6, -1}) {
        CError::Instance()->SetError(0);
        api->SetLoginMode(bad, 1);
        EXPECT_EQ(Key(), L"IDS_PKG_ARG_WRONG_LOGIN_MODE") << bad;
        ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
        EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].i, bad);
        EXPECT_EQ(api->GetLoginMode(), 2);
        EXPECT_EQ(api->GetStoredLoginMode(), 2);
    }
    CError::Instance()->SetError(0);
    // A second argument of 0 changes only the current mode; with 1, the stored mode follows as
    // well.
    api->SetLoginMode(3, 0);
    EXPECT_EQ(api->GetLoginMode(), 3);
    EXPECT_EQ(api->GetStoredLoginMode(), 2);
    api->SetLoginMode(5, 1);
    EXPECT_EQ(api->GetLoginMode(), 5);
    EXPECT_EQ(api->GetStoredLoginMode(), 5);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
}

TEST_F(PackageApiTest, HeartBeatAndSubSlot) {
    CPackageAPI* api = CPackageAPI::Instance();
    // An argument of 0 gives state 1, and a nonzero argument such as 7 gives state 0.
    api->EnableHeartBeat(0);
    EXPECT_EQ(api->GetHeartBeatState(), 1);
    api->EnableHeartBeat(7);
    EXPECT_EQ(api->GetHeartBeatState(), 0);
    api->SetSubSlotId(4);
    EXPECT_EQ(api->GetSubSlotId(), 4);
}

TEST_F(PackageApiTest, SystemOperationsWithoutSchema) {
    CPackageAPI* api = CPackageAPI::Instance();
    EXPECT_EQ(api->GetSystemModel(), 11);
    EXPECT_EQ(api->GetDMSchemaFileName(), nullptr);
    EXPECT_EQ(api->GetErrorRecoveryMessage(), nullptr);

    // These three calls report IDS_PKG_NO_SCHEMA, while the calls after them fail without setting
    // any error.
    EXPECT_EQ(api->CreateSystem(1), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->GetSystemId(), -1);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->SetSystemId(2), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");

    api->DestroySystem(1);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    EXPECT_EQ(api->IsExistSystemID(1), 0);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    std::vector<int> ids{9};
    api->GetSystemIdList(ids);
    // The list is not cleared when there is no schema, so the preset 9 survives.
    EXPECT_EQ(ids, std::vector<int>{9});
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    EXPECT_EQ(api->ConvertSystemID(1, 51), 0);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
}

TEST_F(PackageApiTest, ValueAndSlotOperationsNeedASchema) {
    CPackageAPI* api = CPackageAPI::Instance();
    CVariant v;
    EXPECT_EQ(api->GetValue(L"10-29", 0, 0, 0, &v), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->SetValue(L"10-29", 0, 0, 0, &v), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->GetCabinetCount(1), -1);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->GetLabelDelMaxCab(1, 0), -1);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    // The key is returned unchanged, with an error recorded. IsConvMemoryBlock and
    // IsVSlotMemoryBlock below record nothing.
    EXPECT_EQ(api->GetConvertKey2(L"x", 5), 5);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->IsConvMemoryBlock(L"x"), -1);
    EXPECT_EQ(api->IsVSlotMemoryBlock(L""), 0);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    // SetDefault without a schema reports nothing
    EXPECT_EQ(api->SetDefault(L"10-29", -1, -1, -1), 0);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
    tagVersionInfo info;
    // The second argument selects the source. With 0 the schema is needed; with 1 a connected
    // protocol is needed, hence the different key.
    EXPECT_EQ(api->GetVersion(nullptr, 0, &info), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->GetVersion(nullptr, 1, &info), 0);
    EXPECT_EQ(Key(), L"IDS_PROTOCOL_MUST_CONNECT_FIRST");
}

TEST_F(PackageApiTest, UnhandledOperationCodes) {
    CPackageAPI* api = CPackageAPI::Instance();
    // Each of these codes is refused, and the code itself is the single error argument.
    for (int code : {0, 10, 23, 40, 60}) {
        CRequest r(code);
        EXPECT_EQ(api->HandleRequest(&r), 0) << code;
        EXPECT_EQ(Key(), L"IDS_GEN_ARG_UNHANDLE_OPERATION") << code;
        ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
        EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].i, code);
    }
    CRequest twelve(12);
    CVariant v;
    // Code 12 is handled with no schema or protocol and leaves no error.
    EXPECT_EQ(api->HandleRequest(&twelve, &v), 1);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
}

TEST_F(PackageApiTest, LinkOperationsWithoutProtocol) {
    CPackageAPI* api = CPackageAPI::Instance();
    EXPECT_EQ(api->GetConnectedProtocol(), nullptr);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_PROTOCOL");
    // A request with code 4 needs a protocol and fails with the same key as GetConnectedProtocol.
    CRequest terminate(4);
    EXPECT_EQ(api->HandleRequest(&terminate), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_PROTOCOL");
    EXPECT_EQ(api->IsConnect(), 0);
    EXPECT_EQ(api->EndVerify(), 0);
}

} // namespace
