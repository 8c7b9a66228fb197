/*
 * Compares the data items of the primary schema (index 0) with those of a second schema (index 1),
 * one command and one block at a time, and logs the name of each command whose values differ and
 * can be converted. Handle runs the inner handler first and starts the comparison only when no
 * error is set by then. For each compared data item the front end gets a reset, range, step and
 * position callback, and then one text callback per command. CPkgFileToMemVerifyHandler puts a
 * load handler in front and always compares with kind 0.
 */
#include "handlers/handlers.h"

#include "api/package_api.h"
#include "memory/data_id.h"
#include "platform/error.h"
#include "platform/request.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"

#include <cstdint>
#include <string>

namespace {

CError* Err() {
    return CError::Instance();
}
CPackageAPI* Api() {
    return CPackageAPI::Instance();
}

// Progress codes of a comparison, passed to the front end as they stand.
constexpr int kProgressReset = 1159;
constexpr int kProgressRange = 1154;
constexpr int kProgressStep = 1156;
constexpr int kProgressPosition = 1155;
constexpr int kProgressText = 1157;

} // namespace

// ========================================================= CPkgVerifyHandler

CPkgVerifyHandler::~CPkgVerifyHandler() {
    // The handler owns its inner handler, which is deleted with it.
    delete m_pInner;
}

void CPkgVerifyHandler::Handle(CRequest* request) {
    if (!request) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return;
    }
    // Any error that is set by now, such as one from the inner handler's load, skips the
    // comparison.
    if (m_pInner) m_pInner->Handle(request);
    if (!Err()->IsError()) ProcessData(request, Api()->GetSchema(nullptr, 0));
}

int CPkgVerifyHandler::GetDataKind(CRequest* request) {
    return request ? request->Kind() : -1;
}

int CPkgVerifyHandler::ProcessData(CRequest* request, CXMLElement* schema) {
    CPackageAPI* api = Api();
    CSchema* primary = AsSchema(schema);
    CSchema* other = AsSchema(api->GetSchema(nullptr, 1));
    if (!primary || !other || !request) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    // accessOnly is set when the login mode is not 1 and the operation is 13; commands whose
    // property 0 is not accessible are then left out.
    const int accessOnly = api->GetLoginMode() != 1 && request->Operation() == 13;
    const int kind = GetDataKind(request);
    const int* sdList = nullptr;
    const int* itemList = nullptr;
    int sdCount = 0;
    int itemCount = 0;
    GetSelection(request, &sdList, &sdCount, &itemList, &itemCount);
    // A selection list counts only when it is non-null and non-empty; otherwise the whole
    // dictionary or every block is walked.
    const bool bySd = sdList && sdCount > 0;
    const bool byItem = itemList && itemCount > 0;

    for (const auto& [key, mine] : primary->GetDataItems()) {
        // Kind 0 selects every item whose property 5 or property 7 is positive; any other kind
        // selects only the item with that id.
        const bool compared =
            (kind == 0 && (mine->GetProperty(5) > 0 || mine->GetProperty(7) > 0)) ||
            mine->GetId() == kind;
        if (!compared) continue;
        CDataID* theirs = other->FindDataItem(mine->GetId());
        CDictionary* dictionary = mine->GetDictionary();
        CDictionary* otherDictionary = theirs ? theirs->GetDictionary() : nullptr;
        // Items that the other schema lacks, or that have no dictionary, are skipped without any
        // progress callbacks.
        if (!dictionary || !otherDictionary) continue;

        const int count = bySd ? sdCount : dictionary->GetCount();
        request->CallBack(kProgressReset, 0);
        // The count goes in multiplied by 65536, so a count of 10 is sent as 655360.
        request->CallBack(kProgressRange, static_cast<intptr_t>(count) * 65536);
        request->CallBack(kProgressStep, 1);
        request->CallBack(kProgressPosition, 0);

        const int blockCount = mine->GetBlockCount();
        const int m = byItem ? itemCount : blockCount;
        for (int i = 0; i < count; ++i) {
            // With an sd list, entry i is an id to look up; otherwise i is a position in the
            // dictionary. A command that is not found still advances the progress, with a text of
            // 0.
            CPRG* command = bySd ? dictionary->FindPRGById(sdList[i]) : dictionary->GetItem(i);
            if (!command) {
                request->CallBack(kProgressText, 0);
                continue;
            }
            // Commands skipped here send no progress text.
            if (accessOnly && !api->IsAccessible(command->GetProperty(0))) continue;
            request->CallBack(kProgressText, L"Verifying " + command->GetName());
            // Commands are paired by name, not by id.
            CPRG* namesake = otherDictionary->FindPRG(command->GetName());
            if (!namesake) continue;
            // Whether the namesake's values convert depends on the two
            // commands' keys and specs only, not on the block: it is worked
            // out once, at the first block whose data differ.
            int convertible = -1;
            for (int j = 0; j < m; ++j) {
                const int b = byItem ? itemList[j] : j;
                // Item indices outside the primary item's block count are ignored.
                if (byItem && (b < 0 || b >= blockCount)) continue;
                CBlock* block = mine->GetBlock(b);
                CBlock* otherBlock = theirs->GetBlock(b);
                if (!block || !otherBlock) continue;
                // Binding each command to its block makes IsDifferent compare the values of these
                // two blocks.
                command->SetBlock(block);
                namesake->SetBlock(otherBlock);
                if (!command->IsDifferent(namesake)) continue;
                if (convertible < 0) convertible = command->CanConvertFrom(namesake) ? 1 : 0;
                // When only one block is walked, the log gets -1 instead of the block index: an
                // item list of {3} gives m == 1, so -1 is logged rather than 3.
                if (convertible) LogVerifyName(command, namesake, m == 1 ? -1 : b);
            }
        }
    }
    // Returns 1 even when nothing was compared; 0 comes only from a missing schema or request.
    return 1;
}

void CPkgVerifyHandler::LogVerifyName(CPRG* first, CPRG* second, int index) {
    const CPRG* named = first ? first : second;
    if (!named) return;
    Api()->LogVerify(named->GetName().c_str(), index);
}

void CPkgVerifyHandler::GetSelection(CRequest* request, const int** sdList, int* sdCount,
                                     const int** itemList, int* itemCount) {
    // Each out-pointer is optional; a null request gives null lists and sizes of zero.
    if (sdList) *sdList = request ? request->SdList() : nullptr;
    if (sdCount) *sdCount = request ? request->SdListSize() : 0;
    if (itemList) *itemList = request ? request->ItemList() : nullptr;
    if (itemCount) *itemCount = request ? request->ItemListSize() : 0;
}

// =============================================== CPkgFileToMemVerifyHandler

CPkgFileToMemVerifyHandler::CPkgFileToMemVerifyHandler()
    : CPkgVerifyHandler(new CPkgLoadHandler()) {}

// Ignores the request's kind, so every item flagged by property 5 or 7 is compared.
int CPkgFileToMemVerifyHandler::GetDataKind(CRequest*) {
    return 0;
}
