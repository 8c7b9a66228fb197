/*
 * Carries out the whole-database requests by moving a data image between files, the telephone
 * protocol and schema descriptors. RunHandler calls Handle once. Reading handlers fill m_image,
 * test its check value, take a version from it, pick the primary or secondary schema and unpack it
 * in two passes: every section is checked first and only then written. Load handlers add file
 * reading, trailer removal and an error rewrite keyed on m_nFailed. The destructor empties the
 * loaded sets of both schemas after every handler.
 */
#include "handlers/handlers.h"

#include "api/package_api.h"
#include "api/records.h"
#include "config/config_id.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/protocol.h"
#include "platform/request.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <exception>
#include <memory>
#include <new>

namespace {

// Shorthands for the single error and API instances used by every handler below.
CError* Err() {
    return CError::Instance();
}
CPackageAPI* Api() {
    return CPackageAPI::Instance();
}

// The request operations whose data go into the secondary schema (verify).
bool UsesSecondarySchema(int operation) {
    // The bool becomes schema index 1 in GetSchema, so these operations load into the secondary
    // schema instead of the primary.
    return operation >= 12 && operation <= 15;
}

} // namespace

// ================================================================ CPkgHandler

CPkgHandler::~CPkgHandler() {
    // Virtual calls in a destructor reach this class's own operation, which
    // is the one every handler uses.
    CPackageAPI* api = Api();
    // Index 0 is the primary schema, 1 the secondary; a missing one arrives as null, and AsSchema
    // turns it away.
    ReleaseWorkState(api->GetSchema(nullptr, 0));
    ReleaseWorkState(api->GetSchema(nullptr, 1));
}

CSchema* CPkgHandler::AsSchema(CXMLElement* element) {
    return dynamic_cast<CSchema*>(element);
}

bool CPkgHandler::IsUsable(const CVersion* version) {
    return version && version->IsValid();
}

// The copy is heap-allocated and owned by the caller; null when there is no primary schema or it
// has no version.
CVersion* CPkgHandler::CopyPrimaryVersion() {
    CSchema* primary = AsSchema(Api()->GetSchema(nullptr, 0));
    if (!primary || !primary->GetVersion()) return nullptr;
    return new CVersion(*primary->GetVersion());
}

void CPkgHandler::TransferData(CXMLElement* target, CXMLElement* source, int kind, int onlyLoaded,
                               int convertA, int convertB) {
    // Missing ends and a transfer of an element into itself do nothing.
    if (!target || !source || target == source) return;
    // For schemas it recurses once per selected descriptor pair, and that call takes the
    // descriptor branch at the end.
    if (CSchema* to = AsSchema(target)) {
        CSchema* from = AsSchema(source);
        if (!from) return;
        const CVersion* tv = to->GetVersion();
        const CVersion* sv = from->GetVersion();
        if (tv && sv) {
            const int tm = tv->GetField(CVersion::Model);
            const int sm = sv->GetField(CVersion::Model);
            // Example: target model 3 and source model 7 differ and 3 is below 5, so convertA
            // becomes 1; models 6 and 7 leave it as passed.
            if (tm != sm && (tm < 5 || sm < 5)) convertA = 1;
            // A source main version of 7 forces convertB; 8 or more keeps the caller's value.
            if (sv->GetField(CVersion::MainVersion) < 8) convertB = 1;
        }
        for (const auto& [key, item] : to->GetDataItems()) {
            const int id = item->GetId();
            if (kind != 0 && id != kind) continue;
            // A block the source lacks comes back null from FindDataItem, and the recursive call
            // then returns at its null check.
            TransferData(item, from->FindDataItem(id), kind, onlyLoaded, convertA, convertB);
            // A model without virtual-slot block keeps them in its configuration.
            if (id == 2 && !from->FindDataItem(17))
                TransferData(item, to->FindDataItem(17), kind, onlyLoaded, convertA, convertB);
        }
        return;
    }
    auto* to = dynamic_cast<CDataID*>(target);
    auto* from = dynamic_cast<CDataID*>(source);
    // A schema paired with a descriptor, or any other mix, falls through without effect.
    if (to && from) to->ConvertFrom(from, onlyLoaded, convertA, convertB);
}

void CPkgHandler::ReleaseWorkState(CXMLElement* schema) {
    CSchema* s = AsSchema(schema);
    if (!s) return;
    for (const auto& [key, item] : s->GetDataItems())
        if (item->GetId() < 8) item->ClearLoaded();
}

CVersion* CPkgHandler::CreateVersion(CRequest*) {
    return nullptr;
}

int CPkgHandler::GetDataKind(CRequest*) {
    return -1;
}

int CPkgHandler::ProcessData(CRequest*, CXMLElement*) {
    return 1;
}

void CPkgHandler::LogRequestData(const wchar_t* prefixFormat, int kind) const {
    if (!Api()->IsDebugEnable(4)) return;
    KtsDataImage::WriteRequestLog(KtsDataImage::FormatLogPrefix(prefixFormat, kind),
                                  m_image.GetData(), static_cast<size_t>(m_image.GetSize()));
}

int RunHandler(CPkgHandler& handler, CRequest* request) {
    try {
        handler.Handle(request);
    } catch (const std::bad_alloc& e) {
        Err()->SetErrorArgI(L"IDS_GEN_CPLUPLUS_MEMORY_EXCEPTION", KtsWiden(e.what()));
    } catch (const std::exception& e) {
        Err()->SetErrorArgI(L"IDS_GEN_CPLUPLUS_EXCEPTION", KtsWiden(e.what()));
    } catch (...) {
        Err()->SetErrorArgI(L"IDS_GEN_CPLUPLUS_EXCEPTION", L"unknown exception");
    }
    // The result comes from the error state alone, so a Handle that reports through CError without
    // throwing still yields 0.
    return Err()->IsError() ? 0 : 1;
}

// ============================================================= CPkgNewHandler

void CPkgNewHandler::Handle(CRequest* request) {
    std::unique_ptr<CVersion> version;
    // A null request or version record leaves the pointer empty, which IsUsable refuses.
    if (request && request->Version()) version = std::make_unique<CVersion>(*request->Version());
    if (!IsUsable(version.get())) {
        Err()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
        return;
    }
    CSchema* schema = AsSchema(Api()->GetSchema(version.get(), 0));
    // A missing schema ends the handler without an error being set here.
    if (!schema) return;
    for (const auto& [key, item] : schema->GetDataItems())
        if (item->GetProperty(4) > 0) item->RestoreImage();
    // The version is set only after every descriptor was restored.
    schema->SetVersion(*version);
}

// ========================================================= CPkgRefreshHandler

void CPkgRefreshHandler::Handle(CRequest* request) {
    if (!request) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return;
    }
    // The check value is tested on the whole image before any version is read from it, and the
    // version before a schema is chosen.
    if (!ReadData(request)) return;
    if (!CheckCrc()) return;
    request->CallBack(1159, 8102);
    std::unique_ptr<CVersion> version(CreateVersion(request));
    if (!IsUsable(version.get())) {
        Err()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
        return;
    }
    CPackageAPI* api = Api();
    CXMLElement* schema = api->GetSchema(version.get(), UsesSecondarySchema(request->Operation()));
    // Data reach the primary schema only after a successful unpack and only on a version-up
    // request, with onlyLoaded 1 and no forced conversion.
    if (ProcessData(request, schema) && request->m_nVersionUp)
        TransferData(api->GetSchema(nullptr, 0), schema, GetDataKind(request), 1, 0, 0);
}

CVersion* CPkgRefreshHandler::CreateVersion(CRequest* request) {
    const int kind = GetDataKind(request);
    // An unknown header gives no version, so Handle reports an invalid version.
    if (kind < 0) return nullptr;
    if (kind == 0 || kind == 1) {
        // CVersion keeps the record empty (unusable) when fewer than 28 bytes follow.
        const int rest = m_image.GetSize() - KtsDataImage::kHeaderSize;
        return new CVersion(m_image.GetData() + KtsDataImage::kHeaderSize,
                            rest > 0 ? static_cast<size_t>(rest) : 0);
    }
    return CopyPrimaryVersion();
}

int CPkgRefreshHandler::GetDataKind(CRequest*) {
    return KtsDataImage::GetDataKind(m_image.GetData(), m_image.GetSize());
}

int CPkgRefreshHandler::ProcessData(CRequest* request, CXMLElement* schema) {
    return UnpackData(request, AsSchema(schema));
}

int CPkgRefreshHandler::ReadData(CRequest*) {
    return 0;
}

int CPkgRefreshHandler::CheckCrc() {
    return KtsDataImage::CheckCrc(m_image.GetData(), m_image.GetSize());
}

int CPkgRefreshHandler::UnpackData(CRequest* request, CSchema* schema) {
    if (!schema) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    const int kind = GetDataKind(request);
    if (kind < 0) return 0; // the header check has reported
    int flagProperty = 4;   // Persistent
    const int operation = request ? request->Operation() : 0;
    // A load of operation 21, or a verify (14) of the schema's own default file, selects
    // DefaultPersistent descriptors instead of Persistent ones.
    if (operation == 21 ||
        (operation == 14 && request && request->FileName() == schema->GetDefaultFilePath()))
        flagProperty = 5; // DefaultPersistent

    std::vector<CDataID*> taken;
    std::vector<CDataID*> zeroed;
    for (const auto& [key, item] : schema->GetDataItems()) {
        // With kind 0, every descriptor with the chosen property is taken; otherwise only the one
        // whose MB id equals kind. In DefaultPersistent mode, Persistent descriptors not taken are
        // queued to be emptied.
        if ((kind == 0 && item->GetProperty(flagProperty) > 0) || item->GetId() == kind)
            taken.push_back(item);
        else if (kind == 0 && flagProperty == 5 && item->GetProperty(4) > 0)
            zeroed.push_back(item);
    }

    // Pass one: every section is checked against the bytes that remain;
    // nothing is changed yet.
    const uint8_t* image = m_image.GetData();
    const int size = m_image.GetSize();
    // Sections follow the header in the order of GetDataItems, so the order of taken must match
    // the image's layout.
    int position = KtsDataImage::kHeaderSize;
    int remaining = size - position;
    if (remaining < 0) return 0;
    std::vector<int> offsets;
    offsets.reserve(taken.size());
    for (CDataID* item : taken) {
        item->SetTag(position);
        const int length = item->CheckSection(image + position, remaining);
        if (length < 0) return 0; // the check has reported
        // Example: 10 bytes remain and a section claims 12, so the wrong-size error reports the
        // block id, 10 and 12.
        if (length > remaining) {
            Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", item->GetId(), remaining, length);
            return 0;
        }
        offsets.push_back(position);
        position += length;
        remaining -= length;
    }
    // Kind 21 skips the exact-remainder rule; any other image must end with exactly the check
    // value after its last section.
    if (remaining != KtsDataImage::kCrcSize && kind != 21) {
        // The after-load steps do not run either: they act on what the
        // section checks marked, which belongs to this refused image.
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_CRC_SIZE", remaining, KtsDataImage::kCrcSize);
        return 0;
    }

    // Pass two: the image is sound; the selected descriptors take it.
    for (CDataID* item : zeroed)
        item->ClearImage();
    // The request's sub-request value becomes the unpack mode of every section; without a request
    // it is 0.
    const int mode = request ? request->SubRequest(0, 0) : 0;
    for (size_t i = 0; i < taken.size(); ++i) {
        if (taken[i]->UnpackSection(image + offsets[i], mode) < 0) return 0;
    }

    // When block 17 exists, every taken descriptor is checked against it before invalid cards are
    // removed.
    CDataID* virtualSlots = schema->FindDataItem(17);
    if (virtualSlots)
        for (CDataID* item : taken)
            item->CheckVirtualSlots(virtualSlots);
    for (CDataID* item : taken)
        item->RemoveInvalidCards();

    // Virtual slots of systems the configuration does not hold are released.
    auto* slotList = dynamic_cast<CVirtualSlotID*>(virtualSlots);
    CDataID* config = schema->FindDataItem(2);
    // Only full loads and loads of block 2 prune the slot list; each record whose system the
    // configuration lacks is set again with value 1.
    if ((kind == 0 || kind == 2) && slotList && config) {
        std::vector<tagVirtualSlotInfo> records;
        slotList->ListVirtualSlots(records);
        for (const tagVirtualSlotInfo& record : records)
            if (!config->HasSystem(record.nSystemId)) slotList->SetVirtualSlot(&record, 1);
    }
    return 1;
}

// =========================================================== CPkgLoadHandler

void CPkgLoadHandler::Handle(CRequest* request) {
    CPkgRefreshHandler::Handle(request);
    // Success leaves nothing to do; only an existing error is rewritten.
    if (!Err()->IsError()) return;
    const int failed = m_nFailed;
    m_nFailed = 0;
    // An open or read failure keeps its own error; the flag is reset either way.
    if (failed || !request) return;
    // The file opened, so the fault lies in its content.
    Err()->LockError(0);
    Err()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_FILE", request->FileName());
    Err()->LockError(1);
}

int CPkgLoadHandler::ReadFileImage(CRequest* request) {
    if (!request) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    int failed = 0;
    // Only a failed open or read sets failed; other refusals leave m_nFailed at 0, so Handle
    // blames the content.
    if (!KtsDataImage::ReadFile(request->FileName(), m_image, failed)) {
        if (failed) m_nFailed = 1;
        return 0;
    }
    // The trailer is cut from m_image before CheckCrc runs, so the check sees header, sections and
    // check value only.
    ReadSessionInfo(request);
    return 1;
}

int CPkgLoadHandler::ReadData(CRequest* request) {
    if (!ReadFileImage(request)) return 0;
    if (m_nTrailerDamaged) {
        // A data file that announces a trailer it does not carry was cut
        // short (or damaged) after its data.
        Err()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_FILE", request->FileName());
        return 0;
    }
    return 1;
}

// Runs read, check and unpack in Handle's order, but skips CreateVersion and schema selection, so
// the caller's schema is used as given.
int CPkgLoadHandler::LoadInto(CRequest* request, CXMLElement* schema) {
    if (!ReadData(request)) return 0;
    if (!CheckCrc()) return 0;
    if (!ProcessData(request, schema)) return 0;
    CSchema* s = AsSchema(schema);
    if (s && request->Operation() == 21) {
        for (const auto& [key, item] : s->GetDataItems())
            if (item->GetId() < 7) item->SaveImage();
    }
    return 1;
}

void CPkgLoadHandler::ReadSessionInfo(CRequest* request) {
    // A negative result from the trailer read marks damage; 0 or more counts as sound.
    m_nTrailerDamaged = KtsDataImage::ReadSessionTrailer(m_image, request) < 0 ? 1 : 0;
}

// ========================================================= CPkgImportHandler

int CPkgImportHandler::ProcessData(CRequest* request, CXMLElement* schema) {
    CSchema* s = AsSchema(schema);
    std::vector<CDataID*> filtered;
    if (s && request) {
        for (const auto& [key, item] : s->GetDataItems()) {
            const CDictionary* dictionary = item->GetDictionary();
            // Only descriptors with at least one dictionary entry take the filter; the rest unpack
            // unfiltered.
            if (!dictionary || dictionary->GetCount() < 1) continue;
            item->SetFilter(request->SdList(), request->SdListSize(), request->ItemList(),
                            request->ItemListSize());
            filtered.push_back(item);
        }
    }
    // UnpackData is called directly, so the filters act during its pass, and the clearing below
    // runs whatever the result.
    const int result = UnpackData(request, s);
    // A filter left behind would restrict the next load of that block.
    for (CDataID* item : filtered)
        item->ClearFilter();
    return result;
}

// ===================================================== CPkgLoadPartialHandler

CVersion* CPkgLoadPartialHandler::CreateVersion(CRequest* request) {
    CVersion* version = CopyPrimaryVersion();
    if (!version) return nullptr;
    const tagVersionInfo* wanted = request ? request->Version() : nullptr;
    // Example: primary main version 5 and request main version 7 give a copy with 7; a request
    // main version of 0 keeps 5.
    if (wanted && wanted->nMainVersion > 0)
        version->SetField(CVersion::MainVersion, wanted->nMainVersion);
    return version;
}

// ======================================================= CPkgFirmwareHandler

void CPkgFirmwareHandler::Handle(CRequest* request) {
    // Unlike the refresh flow, no check value, version or schema test runs; ReadFileImage has
    // already cut any trailer.
    if (!ReadData(request)) return;
    CProtocol* protocol = Api()->Protocol();
    if (!protocol) {
        Err()->SetErrorI(L"IDS_PKG_NO_PROTOCOL");
        return;
    }
    // The protocol reports its own errors; the image goes as it is.
    protocol->Send(request, m_image.GetData(), static_cast<size_t>(m_image.GetSize()));
    // Logged only after the send, with the request's kind formatted into the file prefix.
    LogRequestData(L"RUDOUpload%d-", request->Kind());
}

int CPkgFirmwareHandler::ReadData(CRequest* request) {
    return ReadFileImage(request);
}

// ======================================================= CPkgDownloadHandler

void CPkgDownloadHandler::Handle(CRequest*) {
    // The protocol test comes first, so a missing protocol gets its own error.
    if (!Api()->Protocol()) {
        Err()->SetErrorI(L"IDS_PKG_NO_PROTOCOL");
        return;
    }
    Err()->SetErrorArgI(L"IDS_PKG_ARG_NOT_AVAILABLE", L"CPkgDownloadHandler::Handle");
}

// ==================================================== CPkgPeekVersionHandler

void CPkgPeekVersionHandler::Handle(CRequest* request) {
    if (!ReadData(request)) return;
    // This is the refresh CreateVersion: the header's kind decides, and only kinds 0 and 1 read
    // the record behind the header. No check value is tested, since only the head was read.
    std::unique_ptr<CVersion> version(CreateVersion(request));
    if (!IsUsable(version.get())) {
        Err()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
        return;
    }
    tagVersionInfo info;
    version->GetInfo(&info);
    // The request's version record receives the four numbers.
    request->Version(&info);
}

int CPkgPeekVersionHandler::ReadData(CRequest* request) {
    if (!request) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    long long length = 0;
    int failed = 0;
    // Only kHeadWithVersion bytes enter m_image, while length receives the size of the whole file.
    if (!KtsDataImage::ReadFileHead(request->FileName(), KtsDataImage::kHeadWithVersion, m_image,
                                    length, failed)) {
        if (failed) m_nFailed = 1;
        return 0;
    }
    // A file no longer than the head carries no data beyond its version and is refused; m_image is
    // emptied so no partial head remains.
    if (length <= KtsDataImage::kHeadWithVersion) {
        m_image.RemoveAll();
        Err()->SetErrorArgI(L"IDS_GEN_ARG_INVALID_FILE", request->FileName());
        return 0;
    }
    return 1;
}
