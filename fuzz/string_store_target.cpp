// A string store file ("strings.txt"), read by CStringWareHouse from a
// temporary application folder, then its texts used the way the library
// uses them: message formats with integer and text arguments, numeric
// settings, the file-specification texts of data-file heads and the format
// of the package specification file name.
//
// Promises checked: the file is read (it is far below the size limit), the
// decoded texts hold only valid code points, reading the same file twice
// gives the same store, and every report through the error object sets an
// error whatever its text asks for.

#include "fuzz_support.h"

#include "api/package_api.h"
#include "handlers/data_file.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kTarget = "StringStore";
// Keys of the input that are used, so that one input stays quick (the
// bundled store has about 200).
constexpr size_t kMaxInputKeys = 512;

struct Fixture {
    bool ready = false;
    std::string folder;
};

// The keys of a store file's entries, as its reader finds them (ASCII
// whitespace around the key trimmed, comments and lines without '='
// skipped); at most limit keys.
std::vector<std::wstring> KeysOf(const std::string& text, size_t limit) {
    std::vector<std::wstring> keys;
    size_t start = 0;
    while (start < text.size() && keys.size() < limit) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\r\v\f");
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq <= first) continue;
        const size_t last = line.find_last_not_of(" \t\r\v\f", eq - 1);
        if (last == std::string::npos || last < first) continue;
        keys.push_back(CStringWareHouse::DecodeUtf8(line.substr(first, last - first + 1)));
    }
    return keys;
}

Fixture& Prepare() {
    static Fixture fixture;
    if (fixture.ready) return fixture;
    fixture.folder = KtsFuzzTempDir() + "store/";
    std::filesystem::create_directories(fixture.folder);
    // Logs and settings the library may look for go to the fixture folder.
    KtsSetAppFolder(fixture.folder);
    fixture.ready = true;
    return fixture;
}

bool ValidText(std::wstring_view text) {
    for (const wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// The argument lists the library reports with: none, numbers, texts and
// mixed, with values at the edges of their range.
const std::vector<std::vector<CErrorArg>>& ArgumentLists() {
    static const std::vector<std::vector<CErrorArg>> lists = {
        {},
        {CErrorArg(7)},
        {CErrorArg(L"file.dat")},
        {CErrorArg(2), CErrorArg(-1), CErrorArg(4)},
        {CErrorArg(L"10-29"), CErrorArg(1), CErrorArg(2), CErrorArg(3)},
        {CErrorArg(0x7FFFFFFFLL), CErrorArg(-0x7FFFFFFFLL - 1), CErrorArg(0xFFFFFFFFLL)},
        {CErrorArg(L"a"), CErrorArg(L"b"), CErrorArg(L"c"), CErrorArg(L"d")},
    };
    return lists;
}

void UseKey(const std::wstring& key) {
    CError* error = CError::Instance();
    const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(key.c_str());
    if (text && !ValidText(text)) KtsFuzzFail(kTarget, "a text holds an invalid code point");
    for (const std::vector<CErrorArg>& args : ArgumentLists()) {
        error->SetError(0);
        error->SetErrorArgV(key.c_str(), args);
        if (!error->IsError()) KtsFuzzFail(kTarget, "a report set no error");
    }
    error->SetError(0);
}

// The settings and texts other parts of the library read from the store.
void UseSettings() {
    CStringWareHouse* store = CStringWareHouse::Instance();
    // The API opens a log file named by the store; the name is taken away so
    // that no input writes files.
    store->RemoveString(L"IDS_DEBUG_LOGFILE");
    CPackageAPI::Instance()->LoadRuntimeParam(0);

    for (int code : {0, 1, 2, 9})
        (void)CStringElement::HasCountry(code);
    uint8_t head[KtsDataImage::kHeaderSize] = {};
    for (int model : {1, 4, 5, 6, 11}) {
        for (int upload : {0, 1}) {
            if (KtsDataImage::WriteHeader(head, sizeof head, model, 0, upload) ==
                KtsDataImage::kHeaderSize) {
                if (KtsDataImage::GetDataKind(head, sizeof head) != 0)
                    KtsFuzzFail(kTarget, "a head just written is not recognised");
            }
            CError::Instance()->SetError(0);
        }
    }
    for (const wchar_t* key : CVersionHeader::kSpecificationKeys)
        (void)CVersionHeader::SpecificationBytes(key);

    CSchema schema(L"Schema", L"Meadow");
    for (int country : {1, 2}) {
        tagVersionInfo info;
        info.nCountry = country;
        info.nMainVersion = 5;
        info.nModel = 4;
        CVersion version(info);
        std::wstring text;
        version.GetFieldText(CVersion::Country, text);
        std::wstring path;
        schema.GetResourceString(L"IDS_PKG_SPECIFICATION_FORMAT", &version, path);
    }
    CError::Instance()->SetError(0);
}

} // namespace

int KtsFuzzStringStore(const uint8_t* data, size_t size) {
    Fixture& fixture = Prepare();
    const std::string file = fixture.folder + "strings.txt";
    KtsFuzzWriteFile(file, data, size);
    CStringWareHouse* store = CStringWareHouse::Instance();
    if (!store->Reload()) KtsFuzzFail(kTarget, "a small store file was not read");
    const size_t count = store->GetCount();
    if (!store->LoadFile(file) || store->GetCount() != count)
        KtsFuzzFail(kTarget, "reading the same file again gave another store");

    const std::string text =
        size > 0 ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    if (!ValidText(CStringWareHouse::DecodeUtf8(text)))
        KtsFuzzFail(kTarget, "decoding gave an invalid code point");

    // Every key the file defines (the library's own keys among them when
    // the file holds them) is reported with each argument list.
    for (const std::wstring& key : KeysOf(text, kMaxInputKeys))
        UseKey(key);
    UseSettings();
    return 0;
}
