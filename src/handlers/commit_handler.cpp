/*
 * Builds a data image from a schema and, in the save variant, writes it to a file. Handle makes a
 * version, fetches the primary and target schemas, calls TransferData with them, and then runs the
 * overridable steps ProcessData, WriteData and Finish. PackData measures every selected section
 * first and sizes one buffer for header, sections, check value and trailer. It then packs the
 * sections and appends the check value, leaving the trailer room for the save handler's WriteData.
 * m_pVersion points at Handle's version only while Handle runs.
 */
#include "handlers/handlers.h"

#include "api/package_api.h"
#include "memory/data_id.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <cwchar>
#include <memory>

namespace {

CError* Err() {
    return CError::Instance();
}
CPackageAPI* Api() {
    return CPackageAPI::Instance();
}

constexpr int kNoSessionInfoBit = 0x200;

} // namespace

// ========================================================= CPkgCommitHandler

CPkgCommitHandler::CPkgCommitHandler() {
    const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(L"IDS_DEBUG_FLAG");
    // Only bit 0x200 of the decimal text counts. For example, "512" or "513" turn session info off
    // and "256" leaves it on. A missing text keeps the member's existing value.
    if (text) m_nNoSessionInfo = (std::wcstol(text, nullptr, 10) & kNoSessionInfoBit) ? 1 : 0;
}

void CPkgCommitHandler::Handle(CRequest* request) {
    std::unique_ptr<CVersion> version(CreateVersion(request));
    // An unusable version ends the call before any schema is fetched. The unique_ptr frees the
    // version on every path.
    if (!IsUsable(version.get())) {
        Err()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
        return;
    }
    m_pVersion = version.get();
    CPackageAPI* api = Api();
    CXMLElement* primary = api->GetSchema(nullptr, 0);
    CXMLElement* target = api->GetSchema(version.get(), 0);
    TransferData(target, primary, GetDataKind(request), 0, 0, 0);
    // WriteData runs only when processing succeeded, while Finish runs either way.
    if (ProcessData(request, target)) WriteData(request);
    Finish(request, primary, target);
    // Cleared because the version object is freed when Handle returns.
    m_pVersion = nullptr;
}

int CPkgCommitHandler::GetDataKind(CRequest*) {
    // Kind -1 makes PackData select no block, so the base handler packs only the header and the
    // check value.
    return -1;
}

int CPkgCommitHandler::ProcessData(CRequest* request, CXMLElement* schema) {
    return PackData(request, AsSchema(schema));
}

int CPkgCommitHandler::WriteData(CRequest*) {
    return 0;
}

int CPkgCommitHandler::WriteHeader(CVersion* version, uint8_t* dest, int kind, int) {
    if (!version) return 0;
    return KtsDataImage::WriteHeader(dest, KtsDataImage::kHeaderSize,
                                     version->GetField(CVersion::Model), kind, 0);
}

int CPkgCommitHandler::AppendCrc(int length) {
    return KtsDataImage::AppendCrc(m_image.GetData(), m_image.GetSize(), length);
}

int CPkgCommitHandler::GetAccessibleItems(CDataID*, std::vector<int>&) {
    return 0;
}

int CPkgCommitHandler::GetSessionInfoSize(CRequest*) {
    return 0;
}

void CPkgCommitHandler::Finish(CRequest*, CXMLElement*, CXMLElement*) {}

int CPkgCommitHandler::PackData(CRequest* request, CSchema* schema) {
    if (!schema) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    const int kind = GetDataKind(request);
    // With session info off, blocks are chosen by property 5, otherwise by property 4. Kind 0
    // takes every block whose property is positive. A block whose id equals the kind is always
    // taken.
    const int flagProperty = m_nNoSessionInfo ? 5 : 4;
    std::vector<CDataID*> selected;
    if (kind >= 0) {
        for (const auto& [key, item] : schema->GetDataItems())
            if ((kind == 0 && item->GetProperty(flagProperty) > 0) || item->GetId() == kind)
                selected.push_back(item);
    }

    // The sum is kept in long long so that large sections cannot overflow before the kMaxFileBytes
    // check.
    long long total = 0;
    std::vector<int> sizes;
    sizes.reserve(selected.size());
    for (CDataID* item : selected) {
        if (m_nNoSessionInfo && item->GetId() == 2) item->RestoreImage();
        const int size = item->GetSectionSize(nullptr, 0, nullptr, 0);
        if (size < 0) return 0; // the descriptor has reported
        sizes.push_back(size);
        total += size;
    }
    const long long extra = GetSessionInfoSize(request);
    const long long length =
        total + KtsDataImage::kHeaderSize + KtsDataImage::kCrcSize + (extra > 0 ? extra : 0);
    // A negative trailer size and an oversize image both end here before any allocation. For
    // example, sections of 100 and 30 bytes with no trailer give 130 + 18 + 4 = 152.
    if (extra < 0 || length > KtsDataImage::kMaxFileBytes) {
        Err()->SetErrorI(L"IDS_GEN_OUT_OF_MEMORY");
        return 0;
    }
    m_image.RemoveAll();
    m_image.SetSize(static_cast<int>(length));
    uint8_t* image = m_image.GetData();
    // The last argument is 1 only when a trailer will follow the check value.
    const int header = WriteHeader(schema->GetVersion(), image, kind, extra > 0 ? 1 : 0);
    if (header != KtsDataImage::kHeaderSize) {
        Err()->SetErrorI(L"IDS_PKG_WRONG_CRC_SIZE");
        return 0;
    }
    // The sections must end where the check value begins.
    const long long payloadEnd = length - extra - KtsDataImage::kCrcSize;
    // A section is packed only where the room planned for it is free.
    long long written = header;
    // With sizes 100 and 30 and length 152, payloadEnd is 148. The sections land at offsets 18 and
    // 118, and written ends at 148. A section whose planned size would pass payloadEnd stops the
    // loop.
    for (size_t i = 0; i < selected.size() && written + sizes[i] <= payloadEnd; ++i) {
        const int size = selected[i]->PackSection(image + written, nullptr, 0, nullptr, 0);
        if (size < 0) return 0; // the descriptor has reported
        written += size;
    }
    // This also catches a section that packed a different number of bytes than GetSectionSize
    // gave.
    if (written != payloadEnd) {
        Err()->SetErrorI(L"IDS_PKG_WRONG_CRC_SIZE");
        return 0;
    }
    // The check value covers the header and the sections. The extra bytes after it stay free for
    // WriteData.
    return AppendCrc(static_cast<int>(written));
}

// =========================================================== CPkgSaveHandler

CVersion* CPkgSaveHandler::CreateVersion(CRequest* request) {
    CVersion* version = CopyPrimaryVersion();
    if (!version) return nullptr;
    const tagVersionInfo* wanted = request ? request->Version() : nullptr;
    // Four fields are taken from the request only when its main version is positive. Otherwise the
    // copy of the primary version is used unchanged.
    if (wanted && wanted->nMainVersion > 0) {
        version->SetField(CVersion::Country, wanted->nCountry);
        version->SetField(CVersion::MainVersion, wanted->nMainVersion);
        version->SetField(CVersion::SubVersion, wanted->nSubVersion);
        version->SetField(CVersion::Model, wanted->nModel);
    }
    return version;
}

int CPkgSaveHandler::GetDataKind(CRequest*) {
    return 0;
}

int CPkgSaveHandler::ProcessData(CRequest* request, CXMLElement* schema) {
    // Cleared first so that a failed pack leaves WriteData no schema to update.
    m_pTarget = nullptr;
    CSchema* target = AsSchema(schema);
    // The file carries the record of the version it is saved as, also when
    // the data came from another version; the schema keeps its own record
    // until the file was written (WriteData).
    if (target && m_pVersion) target->StoreVersionRecord(*m_pVersion);
    const int packed = PackData(request, target);
    // Called on both outcomes of PackData, before the result is checked.
    if (target) target->StoreVersionRecord();
    if (!packed) return 0;
    m_pTarget = target;
    return 1;
}

int CPkgSaveHandler::WriteData(CRequest* request) {
    if (!request) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    uint8_t* image = m_image.GetData();
    const int size = m_image.GetSize();
    const int extra = GetSessionInfoSize(request);
    // The trailer goes into the last extra bytes of the image, after the check value. For example,
    // size 200 with extra 40 writes from offset 160.
    if (extra > 0 && extra <= size) WriteSessionInfo(request, image + size - extra, extra);
    if (!KtsDataImage::SaveFile(request->FileName(), image, static_cast<size_t>(size), m_pWriter))
        return 0;
    // Only a database that reached its file takes the version it was saved as.
    if (m_pTarget && m_pVersion) m_pTarget->SetVersion(*m_pVersion);
    return 1;
}

int CPkgSaveHandler::WriteHeader(CVersion* version, uint8_t* dest, int kind, int hasSessionInfo) {
    const int length = CPkgCommitHandler::WriteHeader(version, dest, kind, hasSessionInfo);
    // The flag is changed only after a successful base header, so the base handler's images always
    // carry flag 1.
    if (length > 0 && hasSessionInfo)
        dest[KtsDataImage::kTrailerFlagOffset] = KtsDataImage::kHasTrailer;
    return length;
}

int CPkgSaveHandler::GetSessionInfoSize(CRequest* request) {
    if (m_nNoSessionInfo) return 0;
    const long long size = KtsDataImage::SessionTrailerSize(request);
    // -1 marks a trailer over kMaxFileBytes, which PackData reports as out of memory. Any smaller
    // size fits in int.
    return size < 0 ? -1 : static_cast<int>(size);
}

void CPkgSaveHandler::WriteSessionInfo(CRequest* request, uint8_t* dest, int room) {
    if (m_nNoSessionInfo) return;
    KtsDataImage::WriteSessionTrailer(request, dest, room);
}

// ========================================================= CPkgUploadHandler

void CPkgUploadHandler::Handle(CRequest*) {
    if (!Api()->Protocol()) {
        Err()->SetErrorI(L"IDS_PKG_NO_PROTOCOL");
        return;
    }
    // With a protocol present, the upload is still reported as not available.
    Err()->SetErrorArgI(L"IDS_PKG_ARG_NOT_AVAILABLE", L"CPkgUploadHandler::Handle");
}
