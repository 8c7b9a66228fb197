// A data file, loaded through the API as the front end loads one (request
// 19), over a database of the bundled MDW-100 model made before. The file
// is untrusted: a refused file must leave that database byte-identical; a
// file that is taken must give a database that saves and loads again.

#include "fuzz_support.h"

#include "api/package_api.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/variant.h"
#include "schema/schema.h"

#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "DataFile";

tagVersionInfo ModelVersion() {
    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = 5;
    info.nModel = 4;
    return info;
}

int Request(CPackageAPI* api, int operation, const std::wstring& file) {
    const tagVersionInfo info = ModelVersion();
    CDataRequest request(operation, file.empty() ? nullptr : file.c_str(), &info, nullptr, 0,
                         nullptr, 0);
    return api->HandleRequest(&request);
}

void SetValue(CPackageAPI* api, const wchar_t* prg, int k1, int k2, int k3, CVariant value) {
    if (!api->SetValue(prg, k1, k2, k3, &value))
        KtsFuzzFail(kTarget, "cannot set " + KtsNarrow(prg) + " in the database made before");
}

// A new database with a few values away from their defaults, so that a
// refused file whose sections were partly taken differs from it.
void MakeDatabase(CPackageAPI* api) {
    if (!Request(api, 21, L"")) KtsFuzzFail(kTarget, "cannot make the database");
    SetValue(api, L"10-29", 0, 0, 0, CVariant(std::wstring(L"FUZZ MAIN")));
    SetValue(api, L"10-29", 3, 0, 0, CVariant(std::wstring(L"FUZZ 3")));
    SetValue(api, L"14-01", 1, 0, 5, CVariant(3));
    CError::Instance()->SetError(0);
}

struct Fixture {
    bool ready = false;
    std::string file;
    std::wstring wideFile;
    std::string savedFile;
    std::wstring wideSavedFile;
    CSchema* primary = nullptr;
    std::vector<KtsFuzzItemState> before;
};

Fixture& Prepare() {
    static Fixture fixture;
    if (fixture.ready) return fixture;
    KtsFuzzUseBundledModels();
    fixture.file = KtsFuzzTempDir() + "input.dat";
    fixture.wideFile = KtsWiden(fixture.file);
    fixture.savedFile = KtsFuzzTempDir() + "saved.dat";
    fixture.wideSavedFile = KtsWiden(fixture.savedFile);
    CPackageAPI* api = CPackageAPI::Instance();
    MakeDatabase(api);
    fixture.primary = api->PrimarySchema();
    if (!fixture.primary) KtsFuzzFail(kTarget, "no database after a new database");
    fixture.before = KtsFuzzCaptureSchema(*fixture.primary, false);
    fixture.ready = true;
    return fixture;
}

void ExpectUnchanged(const Fixture& fixture, CPackageAPI* api, const char* after) {
    if (api->PrimarySchema() != fixture.primary)
        KtsFuzzFail(kTarget, std::string(after) + ": the database was replaced");
    const std::vector<KtsFuzzItemState> now = KtsFuzzCaptureSchema(*fixture.primary, false);
    if (now.size() != fixture.before.size())
        KtsFuzzFail(kTarget, std::string(after) + ": memory blocks appeared or vanished");
    for (size_t i = 0; i < now.size(); ++i) {
        if (!(now[i] == fixture.before[i]))
            KtsFuzzFail(kTarget, std::string(after) + ": " +
                                     KtsFuzzDescribeDifference(fixture.before[i], now[i]));
    }
}

// Back to the database made before. When a new database does not give it
// back (a block outside the saved ones was loaded), the API is made anew.
void Restore(Fixture& fixture) {
    CPackageAPI* api = CPackageAPI::Instance();
    MakeDatabase(api);
    if (api->PrimarySchema() == fixture.primary &&
        KtsFuzzCaptureSchema(*fixture.primary, false) == fixture.before)
        return;
    CPackageAPI::Destroy();
    fixture.ready = false;
    Prepare();
}

} // namespace

int KtsFuzzDataFile(const uint8_t* data, size_t size) {
    Fixture& fixture = Prepare();
    CPackageAPI* api = CPackageAPI::Instance();
    KtsFuzzWriteFile(fixture.file, data, size);

    // The head and the session records are read on their own as well.
    tagVersionInfo peeked;
    api->GetVersion(fixture.wideFile.c_str(), 0, &peeked);
    CSessionInfo record;
    for (int id : {0, 1, 7})
        api->GetSessionInfo(fixture.wideFile.c_str(), id, &record);
    ExpectUnchanged(fixture, api, "reading the head");

    const int loaded = Request(api, 19, fixture.wideFile);
    if (!loaded) {
        if (!CError::Instance()->IsError()) KtsFuzzFail(kTarget, "refused without an error");
        ExpectUnchanged(fixture, api, "a refused load");
        CError::Instance()->SetError(0);
        return 0;
    }
    // What the library took it must be able to write and read back.
    if (!api->PrimarySchema()) KtsFuzzFail(kTarget, "no database after a load");
    if (!Request(api, 18, fixture.wideSavedFile))
        KtsFuzzFail(kTarget, "the loaded database cannot be saved");
    if (!Request(api, 19, fixture.wideSavedFile))
        KtsFuzzFail(kTarget, "the saved database cannot be loaded");
    CError::Instance()->SetError(0);
    Restore(fixture);
    return 0;
}
