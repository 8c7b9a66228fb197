/*
 * Builds a model's default database file by running a save request against a freshly created API
 * instance, with the store's debug flag temporarily replaced for the duration. The flag is set
 * before the instance is rebuilt, a schema for the given version is loaded and made primary, and a
 * save request writes it to output. Afterwards the instance is destroyed, the previous flag
 * returns, and any failure's error is set again.
 */
#include "handlers/default_database.h"

#include "api/package_api.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "schema/schema.h"
#include "schema/version.h"

int KtsBuildDefaultDatabase(const tagVersionInfo& info, const std::wstring& output) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    const wchar_t* flag = store->LoadStringW(L"IDS_DEBUG_FLAG");
    // An absent string counts as empty, so a flag that did not exist is removed at the end rather
    // than stored back.
    const std::wstring previousFlag = flag ? flag : L"";
    // Debug bit 0x200: the save takes the DefaultPersistent blocks and leaves
    // out the session trailer.
    store->SetString(L"IDS_DEBUG_FLAG", L"512");
    // Destroying first makes the next Instance call build a new API after the flag changed.
    CPackageAPI::Destroy();
    CPackageAPI* api = CPackageAPI::Instance();
    CVersion version(info);
    int ok = 0;
    auto* schema = dynamic_cast<CSchema*>(api->GetNewSchema(nullptr, &version, 0));
    if (schema) {
        schema->PostLoad();
        api->SetPrimarySchema(schema);
        tagVersionInfo copy = info;
        CDataRequest save(18, output.c_str(), &copy, nullptr, 0, nullptr, 0);
        ok = api->HandleRequest(&save);
    }
    // Keep the error for the caller past the instance's end.
    const std::wstring key = CError::Instance()->GetError();
    const auto args = CError::Instance()->GetErrorArgs();
    CPackageAPI::Destroy();
    if (previousFlag.empty())
        store->RemoveString(L"IDS_DEBUG_FLAG");
    else
        store->SetString(L"IDS_DEBUG_FLAG", previousFlag);
    // Success returns with no error set; on failure only the saved key and arguments are set
    // again.
    CError::Instance()->SetError(0);
    if (!ok) CError::Instance()->SetErrorArgV(key.c_str(), args);
    return ok;
}
