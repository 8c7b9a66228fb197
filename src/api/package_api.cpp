/*
 * Implements the process-wide CPackageAPI object, which owns up to four objects: the primary
 * schema that value calls work on, a secondary schema that load, save, new and verify handlers may
 * leave behind, a primary parked aside during a file-to-file verify, and a copy of the connected
 * system's version. Requests enter through HandleRequest, which clears the CError singleton,
 * switches on the operation code to an On… method and reports success only when no error was set.
 * Value calls turn the caller's zero-based first key into a schema key with ConvertKey and then
 * call AccessValue. Instance must come first and Destroy last; every other method reads or
 * replaces the owned pointers.
 */
#include "api/package_api.h"

#include "config/config_id.h"
#include "handlers/handlers.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/protocol.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/utility.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>

// The single instance is created lazily by Instance and released by Destroy; nothing else assigns
// it.
CPackageAPI* CPackageAPI::m_pInstance = nullptr;

namespace {
// Every method reports failure through this singleton rather than only through its return value,
// so callers test IsError after a call.
CError* Err() {
    return CError::Instance();
}

// Decimal text of a string-store setting, or the fallback when absent.
bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
    // Lowers both characters with towlower and stops at the first end; the strings match only if
    // both ended together, so "ver" equals "VER" but not "VERX". GetValue uses it to spot the VER
    // command, and GetPRGInfo uses it for the caller's exclusions.
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    return *a == *b;
}

// An absent key leaves out untouched, so the caller's earlier value is the fallback. wcstol reads
// leading decimal digits: "12abc" gives 12 and text without digits gives 0, yet true is still
// returned whenever the text exists.
bool ReadSetting(const wchar_t* key, int& out) {
    const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(key);
    if (!text) return false;
    out = static_cast<int>(std::wcstol(text, nullptr, 10));
    return true;
}

} // namespace

// ---------------------------------------------------------------- life cycle

CPackageAPI* CPackageAPI::Instance() {
    // The constructor runs LoadRuntimeParam, so the first call also reads the string-store
    // settings.
    if (!m_pInstance) m_pInstance = new CPackageAPI();
    return m_pInstance;
}

// After this the next Instance call builds a fresh object, which reads the settings again.
void CPackageAPI::Destroy() {
    delete m_pInstance;
    m_pInstance = nullptr;
}

// reapply 0 reads the settings without asking any protocol to refresh its parameters.
CPackageAPI::CPackageAPI() {
    LoadRuntimeParam(0);
}

// Deletes the owned runtime version and the three schema slots, empties the interactive caches and
// drops the protocol pointer without deleting it, then tears down the protocol and media
// singletons; the log is closed last.
CPackageAPI::~CPackageAPI() {
    delete m_pRuntimeVersion;
    m_pRuntimeVersion = nullptr;
    delete m_pPrimary;
    m_pPrimary = nullptr;
    delete m_pSecondary;
    m_pSecondary = nullptr;
    delete m_pSavedPrimary;
    m_pSavedPrimary = nullptr;
    RemoveInteractiveCache(1);
    m_pProtocol = nullptr;
    CTesselProtocolAPI::Destroy();
    CRS232Media::Destroy();
    CIPMedia::Destroy();
    CModemAPI::Destroy();
    m_fetched.clear();
    m_changes.clear();
    m_log.Close();
}

// ------------------------------------------------------- settings and modes

void CPackageAPI::LoadRuntimeParam(int reapply) {
    // The debug flags are reset to 0 before reading, so a store without IDS_DEBUG_FLAG turns them
    // off. The two list maxima are not reset, so they keep their previous values when their keys
    // are absent.
    m_nDebugFlags = 0;
    ReadSetting(L"IDS_DEBUG_FLAG", m_nDebugFlags);
    // The log opens only for nonzero flags, a non-empty name and a log not yet open; its path is
    // the application folder joined with the name. Once open it stays open across later reloads,
    // even if the flags go back to 0.
    if (m_nDebugFlags) {
        const wchar_t* name = CStringWareHouse::Instance()->LoadStringW(L"IDS_DEBUG_LOGFILE");
        if (name && *name && !m_log.IsOpen())
            m_log.Open(CUtility::Instance()->GetAppFolder() + name);
    }
    ReadSetting(L"IDS_SYSTEM_DATA_LIST_MAX", m_nSystemDataListMax);
    ReadSetting(L"IDS_ITEM_DATA_LIST_MAX", m_nItemDataListMax);
    // Only a reapply of 1 with an attached protocol pushes the new settings into it.
    if (reapply == 1 && m_pProtocol) m_pProtocol->RefreshParameters(1);
}

// The stored state is the inverse of the argument: enabling gives 0 and disabling gives 1.
// CheckConnect later moves state 1 to 2, and OnCheckConnect sends probes only in state 0.
void CPackageAPI::EnableHeartBeat(int enable) {
    m_nHeartBeat = enable ? 0 : 1;
}

int CPackageAPI::GetLoginMode() {
    return m_nLoginMode;
}

// Only modes 1 to 5 are taken. Any other mode reports an error with the number and keeps the
// current mode. A nonzero store also records the mode as the one that ConnectionLostCheck and
// OnTerminate bring back.
void CPackageAPI::SetLoginMode(int mode, int store) {
    if (mode < 1 || mode > 5) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_LOGIN_MODE", mode);
        return;
    }
    m_nLoginMode = mode;
    if (store) m_nStoredLoginMode = mode;
}

// Reports the named operation as unavailable through the error object; because of that error, the
// HandleRequest overloads then return 0.
void CPackageAPI::NotAvailable(const wchar_t* what) {
    Err()->SetErrorArgI(L"IDS_PKG_ARG_NOT_AVAILABLE", what);
}

namespace {
// Data item 2 is cast to the configuration type and data item 17 (below) to the virtual-slot type;
// a null schema, a missing item or an item of another type each give null, and callers treat that
// as "no component".
CConfigID* ConfigOf(CSchema* schema) {
    return schema ? dynamic_cast<CConfigID*>(schema->FindDataItem(2)) : nullptr;
}
CVirtualSlotID* VirtualSlotsOf(CSchema* schema) {
    return schema ? dynamic_cast<CVirtualSlotID*>(schema->FindDataItem(17)) : nullptr;
}
} // namespace

// Callers only need to test for null, because the no-schema error is already set when there is no
// primary.
CSchema* CPackageAPI::RequirePrimary() {
    if (!m_pPrimary) Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
    return m_pPrimary;
}

void CPackageAPI::DeleteSecondary() {
    delete m_pSecondary;
    m_pSecondary = nullptr;
}

// ------------------------------------------------------------------ schemas

CXMLElement* CPackageAPI::GetSchema(CObject* version, int secondary) {
    // Without a version, the schema held in the requested slot is returned as is. A primary
    // request reuses the primary when the versions agree and builds and initialises one when there
    // is none. A primary that exists with another version falls through and yields a secondary
    // instead, initialised because secondary is 0. A secondary request reuses the secondary when
    // the versions agree and otherwise replaces it uninitialised.
    if (!version) return secondary ? m_pSecondary : m_pPrimary;
    if (!secondary) {
        if (m_pPrimary && !m_pPrimary->IsOtherVersion(version)) return m_pPrimary;
        if (!m_pPrimary) {
            m_pPrimary = static_cast<CSchema*>(GetNewSchema(nullptr, version, 1));
            return m_pPrimary;
        }
    }
    if (m_pSecondary && !m_pSecondary->IsOtherVersion(version)) return m_pSecondary;
    // The slot is emptied before GetNewSchema deletes the old schema, so m_pSecondary never points
    // at freed memory, and it stays null if loading fails.
    CSchema* old = m_pSecondary;
    m_pSecondary = nullptr;
    m_pSecondary = static_cast<CSchema*>(GetNewSchema(old, version, secondary ? 0 : 1));
    return m_pSecondary;
}

CXMLElement* CPackageAPI::GetNewSchema(CXMLElement* oldSchema, CObject* version, int initialise) {
    // The old schema is deleted before loading starts, so a caller must not touch it again even
    // when null is returned.
    delete oldSchema;
    auto* schema = new CSchema(L"Schema", L"Meadow");
    if (!schema->LoadSpecification(version)) {
        delete schema;
        return nullptr;
    }
    // Initialising loads the model's default database through a request with operation 21 and then
    // runs PostLoad.
    if (initialise) {
        // The model's default database; a model without one starts from its
        // schema defaults alone.
        if (!schema->GetDefaultFilePath().empty()) {
            CDataRequest request(21, schema->GetDefaultFilePath().c_str(), nullptr, nullptr, 0,
                                 nullptr, 0);
            CPkgLoadHandler handler;
            handler.LoadInto(&request, schema);
        }
        // The error is cleared after the default load, so a default database that fails to load
        // still leaves a usable schema, and PostLoad starts with no error set.
        Err()->SetError(0);
        schema->PostLoad();
    }
    return schema;
}

// Promotes newSchema to primary, deletes the secondary unless it is the new schema, and deletes
// oldSchema unless it is the same object. With the usual call SwitchPrimary(m_pPrimary,
// m_pSecondary) the secondary becomes the primary, the secondary slot empties and the old primary
// is freed. Without a primary nothing changes.
void CPackageAPI::SwitchPrimary(CXMLElement* oldSchema, CXMLElement* newSchema) {
    if (!oldSchema || !newSchema) return;
    auto* fresh = dynamic_cast<CSchema*>(newSchema);
    if (!fresh) return;
    m_pPrimary = fresh;
    if (m_pSecondary != fresh) delete m_pSecondary;
    m_pSecondary = nullptr;
    if (oldSchema != newSchema) delete oldSchema;
}

// Takes ownership of schema. If it was the secondary, that slot is emptied first so the object is
// not freed twice; the previous primary is then deleted.
void CPackageAPI::SetPrimarySchema(CSchema* schema) {
    if (schema == m_pPrimary) return;
    if (schema == m_pSecondary) m_pSecondary = nullptr;
    delete m_pPrimary;
    m_pPrimary = schema;
}

// GetSchema either returns the primary itself, when the runtime version matches and then only the
// version fields are adopted, or builds an initialised secondary for the runtime version. Unless
// keep is set, the refresh handler receives both schemas before the fresh one replaces the primary
// through SwitchPrimary.
void CPackageAPI::UseKTSVersion(int keep) {
    CSchema* primary = m_pPrimary;
    if (!primary || !m_pRuntimeVersion) return;
    auto* fresh = dynamic_cast<CSchema*>(GetSchema(m_pRuntimeVersion, 0));
    if (!fresh) return;
    if (fresh == primary) {
        if (auto* v = dynamic_cast<CVersion*>(m_pRuntimeVersion)) primary->SetVersion(*v);
        return;
    }
    if (!keep) {
        CPkgRefreshHandler handler;
        handler.TransferData(fresh, primary, 0, 0, 0, 0);
    }
    SwitchPrimary(primary, fresh);
}

// This and GetErrorRecoveryMessage return pointers into the primary's own strings; they stay valid
// only while that primary is held.
const wchar_t* CPackageAPI::GetDMSchemaFileName() {
    return m_pPrimary ? m_pPrimary->GetDataModelSchemaPath().c_str() : nullptr;
}

int CPackageAPI::GetSystemModel() {
    // Without a primary the model code 11 is returned.
    return m_pPrimary ? m_pPrimary->GetModelCode() : 11;
}

const wchar_t* CPackageAPI::GetErrorRecoveryMessage() {
    return m_pPrimary ? m_pPrimary->GetRecoveryMessage().c_str() : nullptr;
}

CObject* CPackageAPI::GetRuntimeVersion() {
    return m_pRuntimeVersion;
}

// Only a CVersion is copied and owned; null or any other object clears the runtime version.
void CPackageAPI::SetRuntimeVersion(CObject* version) {
    delete m_pRuntimeVersion;
    m_pRuntimeVersion = nullptr;
    if (auto* v = dynamic_cast<CVersion*>(version)) m_pRuntimeVersion = new CVersion(*v);
}

// The version comes from one of three sources. Connected asks for the runtime version and fails
// unless IsConnect holds. A null file asks for the primary's version. A file name sends a peek
// request (operation 25) through HandleRequest and copies the version it found.
int CPackageAPI::GetVersion(const wchar_t* file, int connected, tagVersionInfo* out) {
    Err()->SetError(0);
    if (connected) {
        auto* v = dynamic_cast<CVersion*>(m_pRuntimeVersion);
        if (!IsConnect() || !v) {
            Err()->SetErrorI(L"IDS_PROTOCOL_MUST_CONNECT_FIRST");
            return 0;
        }
        v->GetInfo(out);
        return 1;
    }
    if (!file) {
        if (!RequirePrimary()) return 0;
        if (!m_pPrimary->GetVersion()) {
            Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
            return 0;
        }
        m_pPrimary->GetVersion()->GetInfo(out);
        return 1;
    }
    CDataRequest request(25, file, nullptr, nullptr, 0, nullptr, 0);
    if (!HandleRequest(&request)) return 0;
    if (!request.Version()) {
        Err()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
        return 0;
    }
    if (out) *out = *request.Version();
    return 1;
}

// Any missing piece gives 0, so "nothing to compare" reads as a match. Both outputs are filled
// before the comparison, which returns the schema's other-version answer.
int CPackageAPI::IsVersionMisMatch(tagVersionInfo* database, tagVersionInfo* system) {
    auto* runtime = dynamic_cast<CVersion*>(m_pRuntimeVersion);
    if (!m_pPrimary || !runtime || !m_pPrimary->GetVersion()) return 0;
    m_pPrimary->GetVersion()->GetInfo(database);
    runtime->GetInfo(system);
    return m_pPrimary->IsOtherVersion(runtime);
}

// ------------------------------------------------------------------ systems

int CPackageAPI::CreateSystem(int id) {
    // Ids outside 1 to 50 return 0 without setting an error, and a primary without a configuration
    // item still returns 1.
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    if (id < 1 || id > 50) return 0;
    if (CConfigID* config = ConfigOf(m_pPrimary)) config->CreateSystem(id);
    return 1;
}

void CPackageAPI::DestroySystem(int id) {
    Err()->SetError(0);
    if (!m_pPrimary || id < 1 || id > 50) return;
    if (CConfigID* config = ConfigOf(m_pPrimary)) config->DestroySystem(id);
}

int CPackageAPI::IsExistSystemID(int id) {
    Err()->SetError(0);
    if (!m_pPrimary) return 0;
    CConfigID* config = ConfigOf(m_pPrimary);
    // A schema without a configuration item treats every id as existing.
    return config ? config->IsExistSystem(id) : 1;
}

void CPackageAPI::GetSystemIdList(std::vector<int>& list) {
    Err()->SetError(0);
    if (!m_pPrimary) return;
    if (CConfigID* config = ConfigOf(m_pPrimary)) config->GetSystemIdList(list);
}

int CPackageAPI::GetSystemId() {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return m_pPrimary->GetCurrentSystemId();
}

// Returns 1 only when the requested id was selected. On failure it reselects the previous id; if
// that fails too, it tries the id held by the database's link command; if even that fails, it
// takes the first id of the configuration's list. Each fallback still returns 0.
int CPackageAPI::SetSystemId(int id) {
    Err()->SetError(0);
    CSchema* schema = RequirePrimary();
    if (!schema) return 0;
    const int previous = schema->GetCurrentSystemId();
    if (schema->SelectSystem(id)) return 1;
    if (schema->SelectSystem(previous)) return 0;
    // The system id that the link command of the database holds.
    CPRG* link = schema->FindLinkCommand();
    if (!link) return 0;
    CVariant linked;
    if (!schema->AccessValue(link->GetName().c_str(), 0, 0, 0, &linked, 1, 0)) return 0;
    if (schema->SelectSystem(linked.ToInt())) return 0;
    if (CConfigID* config = ConfigOf(schema)) {
        std::vector<int> ids;
        config->GetSystemIdList(ids);
        if (!ids.empty()) schema->SelectSystem(ids.front());
    }
    return 0;
}

// Each virtual-slot record of from is written once with flag 1 and then again with flag 0 after
// its system id changes to to; the configuration's systems are then renamed. A to above 50 is
// refused, while from is not range-checked. The records are copies, so the listed vector itself is
// left unchanged.
int CPackageAPI::ConvertSystemID(int from, int to) {
    Err()->SetError(0);
    if (to > 50) return 0;
    if (!RequirePrimary()) return 0;
    if (CVirtualSlotID* slots = VirtualSlotsOf(m_pPrimary)) {
        std::vector<tagVirtualSlotInfo> records;
        slots->ListVirtualSlots(records);
        for (tagVirtualSlotInfo record : records) {
            if (record.nSystemId != from) continue;
            slots->SetVirtualSlot(&record, 1);
            record.nSystemId = to;
            slots->SetVirtualSlot(&record, 0);
        }
    }
    if (CConfigID* config = ConfigOf(m_pPrimary)) config->RenameSystem(from, to);
    return 1;
}

// ------------------------------------------------------------- connection

CProtocol* CPackageAPI::Protocol() {
    return m_pProtocol;
}

void CPackageAPI::AttachProtocol(CProtocol* protocol) {
    m_pProtocol = protocol;
}

int CPackageAPI::IsConnect() {
    // Being connected needs both a live link and a runtime version. When the link is absent or
    // down, the runtime version is also deleted, so a stale version never outlives the connection.
    if (m_pProtocol && m_pProtocol->IsConnected()) return m_pRuntimeVersion != nullptr;
    delete m_pRuntimeVersion;
    m_pRuntimeVersion = nullptr;
    return 0;
}

CProtocol* CPackageAPI::GetConnectedProtocol() {
    if (!m_pProtocol) {
        Err()->SetErrorI(L"IDS_PKG_NO_PROTOCOL");
        return nullptr;
    }
    if (!m_pProtocol->IsConnected()) {
        Err()->SetErrorI(L"IDS_PROTOCOL_MUST_CONNECT_FIRST");
        return nullptr;
    }
    return m_pProtocol;
}

// Acts only when a protocol exists and has lost its link: it drops the runtime version, closes the
// media and restores the stored login mode without storing it again.
void CPackageAPI::ConnectionLostCheck() {
    if (!m_pProtocol || m_pProtocol->IsConnected()) return;
    SetRuntimeVersion(nullptr);
    if (CMedia* media = m_pProtocol->GetMedia()) media->Close();
    SetLoginMode(m_nStoredLoginMode, 0);
}

// Sends request 24 with selector 51 and reads the login level from byte 2 of the reply, so only
// replies of at least three bytes count; a level outside 1 to 5 is refused by SetLoginMode with an
// error.
void CPackageAPI::ObtainLoginLevel() {
    if (!m_pProtocol) return;
    CRequest request(24);
    request.m_nSelector = 51;
    if (!m_pProtocol->Send(&request, nullptr, 0)) return;
    std::vector<uint8_t> reply;
    m_pProtocol->GetReply(reply);
    if (reply.size() > 2) SetLoginMode(reply[2], 0);
}

void CPackageAPI::SetDebugInfo() {
    if (!m_pProtocol) return;
    NotAvailable(L"SetDebugInfo");
}

// A probe (request 40) is sent only for a nonzero port type and a heartbeat state other than 2.
// After a successful probe, state 1 becomes 2, so later checks skip sending. A null protocol or a
// failed send gives 0.
int CPackageAPI::CheckConnect(CProtocol* protocol) {
    if (m_nUsedPortType != 0 && m_nHeartBeat != 2) {
        CRequest request(40);
        if (!protocol || !protocol->Send(&request, nullptr, 0)) return 0;
        if (m_nHeartBeat == 1) m_nHeartBeat = 2;
    }
    return 1;
}

// Reports the operation as unavailable and returns null, as CreateProtocol does below.
CMedia* CPackageAPI::CreateMedia(CRequest* r) {
    (void)r;
    NotAvailable(L"CreateMedia");
    return nullptr;
}

CProtocol* CPackageAPI::CreateProtocol(CRequest* r) {
    (void)r;
    NotAvailable(L"CreateProtocol");
    return nullptr;
}

int CPackageAPI::IsServerSupport(std::wstring& text) {
    (void)text;
    return 0;
}

// ----------------------------------------------------------- dispatch

int CPackageAPI::HandleRequest(CRequest* r) {
    // The error is cleared before dispatch so that the result reflects only this request; handlers
    // signal failure solely through the error object. An unknown operation sets an error that
    // carries its number.
    Err()->SetError(0);
    if (!r) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    switch (r->Operation()) {
    case 1:
    case 39:
        OnMsgDefaultHandler(r);
        break;
    case 2:
    case 3:
        OnConnect(r);
        break;
    case 4:
    case 16:
    case 17:
        OnTerminateRequest(r);
        break;
    case 5:
        OnLocalDisconnect(r);
        break;
    case 6:
        OnTerminate(r);
        break;
    case 7:
        OnDownload(r);
        break;
    case 8:
        OnUpload(r);
        break;
    case 9:
    case 58:
        OnFirmware(r);
        break;
    case 14:
        OnFileToMemVerify(r);
        break;
    case 15:
        OnFileToFileVerify(r);
        break;
    case 18:
        OnSave(r);
        break;
    case 19:
        OnLoad(r);
        break;
    case 20:
        OnLoadPartial(r);
        break;
    case 21:
        OnNew(r);
        break;
    case 22:
        OnImport(r);
        break;
    case 25:
        OnPeekDBVersion(r);
        break;
    case 41:
        OnCheckConnect(r);
        break;
    case 51:
        OnDimLogInfo(r);
        break;
    case 52:
        OnDelSKC(r);
        break;
    case 53:
        OnFtpFileInfo(r);
        break;
    case 54:
        OnFtpFirmware(r);
        break;
    case 55:
        OnFtpFirmwareStatus(r);
        break;
    case 56:
        OnFtpConnect(r);
        break;
    case 57:
        OnFtpDisConnect(r);
        break;
    case 59:
        OnLoadVerUp(r);
        break;
    default:
        Err()->SetErrorArgI(L"IDS_GEN_ARG_UNHANDLE_OPERATION", r->Operation());
        break;
    }
    return Err()->IsError() ? 0 : 1;
}

// Unlike the first overload, an unknown operation here falls to default without setting an error
// and so returns 1.
int CPackageAPI::HandleRequest(CRequest* r, CVariant* v) {
    Err()->SetError(0);
    if (!r) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    switch (r->Operation()) {
    case 10:
        OnFirmwareQuery(r, v);
        break;
    case 11:
    case 36:
    case 44:
    case 46:
    case 47:
    case 48:
    case 49:
        OnSendBstrData(r, v);
        break;
    case 26:
        OnSetSystemTimer(r, v);
        break;
    case 27:
        OnGetSystemTimer(r, v);
        break;
    case 33:
        OnSetFWUpgradeTimer(r, v);
        break;
    case 37:
        OnClearUserData(r, v);
        break;
    case 42:
        OnSetRemoteData(r, v);
        break;
    case 43:
        OnGetRemoteData(r, v);
        break;
    case 45:
        OnGetRemoteFile(r, v);
        break;
    default:
        break;
    }
    return Err()->IsError() ? 0 : 1;
}

void CPackageAPI::OnMsgDefaultHandler(CRequest* r) {
    if (m_pProtocol) m_pProtocol->Send(r, nullptr, 0);
}

void CPackageAPI::OnConnect(CRequest* r) {
    CMedia* media = CreateMedia(r);
    CProtocol* protocol = media ? CreateProtocol(r) : nullptr;
    if (media && !protocol) media->Close();
    // The error object is locked with 1 at the end of every connect attempt, whatever the outcome.
    Err()->LockError(1);
}

void CPackageAPI::OnTerminateRequest(CRequest* r) {
    CProtocol* protocol = GetConnectedProtocol();
    if (!protocol) return;
    // The request's reset flag is narrowed to one byte and sent as the payload;
    // ConnectionLostCheck then tidies up if the link dropped.
    uint8_t flag = static_cast<uint8_t>(r->ResetFlag());
    protocol->Send(r, &flag, 1);
    ConnectionLostCheck();
}

void CPackageAPI::OnLocalDisconnect(CRequest* r) {
    if (!m_pProtocol) return;
    m_pProtocol->Send(r, nullptr, 0);
    ConnectionLostCheck();
}

// Local state is cleared even without a protocol; media is closed only when a protocol holds one.
void CPackageAPI::OnTerminate(CRequest*) {
    SetRuntimeVersion(nullptr);
    SetLoginMode(m_nStoredLoginMode, 0);
    if (m_pProtocol)
        if (CMedia* media = m_pProtocol->GetMedia()) media->Close();
}

// Probes go out only in heartbeat state 0, and the send's error is cleared, so a failed probe does
// not fail the request.
void CPackageAPI::OnCheckConnect(CRequest* r) {
    if (m_nHeartBeat != 0 || !m_pProtocol) return;
    m_pProtocol->Send(r, nullptr, 0);
    Err()->SetError(0);
}

void CPackageAPI::OnDownload(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnDownload");
}
void CPackageAPI::OnUpload(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnUpload");
}
void CPackageAPI::OnFirmware(CRequest*) {
    NotAvailable(L"OnFirmware");
}

void CPackageAPI::OnFileToMemVerify(CRequest* r) {
    CPkgFileToMemVerifyHandler handler;
    RunHandler(handler, r);
}

void CPackageAPI::OnFileToFileVerify(CRequest* r) {
    // The secondary is emptied first, so any secondary present after the load came from this file.
    DeleteSecondary();
    CDataRequest load(*r);
    {
        CPkgLoadHandler handler;
        RunHandler(handler, &load);
    }
    if (!Err()->IsError()) {
        // The loaded file becomes the database compared; the database held
        // so far is kept aside until the verify run ends.
        if (m_pSecondary) {
            delete m_pSavedPrimary;
            m_pSavedPrimary = m_pPrimary;
            m_pPrimary = m_pSecondary;
            m_pSecondary = nullptr;
        }
        CVerifyRequest verify(14, r->VerifyFileName(), nullptr, r->SdList(), r->SdListSize(),
                              nullptr, 0);
        OnFileToMemVerify(&verify);
    }
    // On any failure EndVerify restores the parked primary. On success the swap stays until the
    // caller calls EndVerify.
    if (Err()->IsError()) EndVerify();
}

void CPackageAPI::OnSave(CRequest* r) {
    // Emptying the secondary first means any secondary left after the handler came from it; that
    // one is promoted only if no error was set.
    DeleteSecondary();
    CPkgSaveHandler handler;
    RunHandler(handler, r);
    if (!Err()->IsError() && m_pSecondary) SwitchPrimary(m_pPrimary, m_pSecondary);
}

void CPackageAPI::OnLoad(CRequest* r) {
    DeleteSecondary();
    CPkgLoadHandler handler;
    RunHandler(handler, r);
    // Emptying the secondary again after the handler means no schema built by a plain load
    // outlives the call.
    DeleteSecondary();
}

void CPackageAPI::OnLoadPartial(CRequest* r) {
    CPkgLoadPartialHandler handler;
    RunHandler(handler, r);
}

void CPackageAPI::OnNew(CRequest* r) {
    DeleteSecondary();
    CPkgNewHandler handler;
    RunHandler(handler, r);
    if (m_pSecondary && !Err()->IsError()) SwitchPrimary(m_pPrimary, m_pSecondary);
}

void CPackageAPI::OnImport(CRequest* r) {
    CPkgImportHandler handler;
    RunHandler(handler, r);
}

void CPackageAPI::OnPeekDBVersion(CRequest* r) {
    CPkgPeekVersionHandler handler;
    RunHandler(handler, r);
}

void CPackageAPI::OnLoadVerUp(CRequest* r) {
    DeleteSecondary();
    // The version-up flag is cleared before loading; as in OnNew, a secondary left by the handler
    // is promoted on success.
    r->m_nVersionUp = 0;
    CPkgLoadHandler handler;
    RunHandler(handler, r);
    if (m_pSecondary && !Err()->IsError()) SwitchPrimary(m_pPrimary, m_pSecondary);
}

void CPackageAPI::OnDimLogInfo(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnDimLogInfo");
}
void CPackageAPI::OnDelSKC(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnDelSKC");
}
void CPackageAPI::OnFtpFileInfo(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnFtpFileInfo");
}
void CPackageAPI::OnFtpFirmware(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnFtpFirmware");
}
void CPackageAPI::OnFtpFirmwareStatus(CRequest*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnFtpFirmwareStatus");
}
void CPackageAPI::OnFtpConnect(CRequest*) {
    NotAvailable(L"OnFtpConnect");
    Err()->LockError(1);
}
void CPackageAPI::OnFtpDisConnect(CRequest* r) {
    if (m_pProtocol) m_pProtocol->Send(r, nullptr, 0);
}

void CPackageAPI::OnFirmwareQuery(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnFirmwareQuery");
}
void CPackageAPI::OnSendBstrData(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnSendBstrData");
}
void CPackageAPI::OnSetSystemTimer(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnSetSystemTimer");
}
void CPackageAPI::OnGetSystemTimer(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnGetSystemTimer");
}
void CPackageAPI::OnSetFWUpgradeTimer(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnSetFWUpgradeTimer");
}
void CPackageAPI::OnClearUserData(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnClearUserData");
}
void CPackageAPI::OnSetRemoteData(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnSetRemoteData");
}
void CPackageAPI::OnGetRemoteData(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnGetRemoteData");
}
void CPackageAPI::OnGetRemoteFile(CRequest*, CVariant*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnGetRemoteFile");
}

// ------------------------------------------------------------------ verify

int CPackageAPI::Verify(CRequest* r, CVerifyInfo* info) {
    // The verify info is set only for the duration of the request, which is the only time
    // LogVerify records anything.
    m_pVerifyInfo = info;
    int result = HandleRequest(r);
    m_pVerifyInfo = nullptr;
    return result;
}

int CPackageAPI::Verify(std::vector<CRequest*>* list, CVerifyInfo* info) {
    Err()->SetError(0);
    m_pVerifyInfo = info;
    DeleteSecondary();
    OnVerify(list);
    m_pVerifyInfo = nullptr;
    return Err()->IsError() ? 0 : 1;
}

void CPackageAPI::OnVerify(std::vector<CRequest*>*) {
    if (GetConnectedProtocol()) NotAvailable(L"OnVerify");
}

// Returns 0 when no primary was parked. Otherwise the verify primary is deleted and the parked one
// restored; the secondary is always emptied.
int CPackageAPI::EndVerify() {
    DeleteSecondary();
    if (!m_pSavedPrimary) return 0;
    delete m_pPrimary;
    m_pPrimary = m_pSavedPrimary;
    m_pSavedPrimary = nullptr;
    return 1;
}

// Ignored outside Verify or for a null name; while the log is open each entry is also written
// there.
void CPackageAPI::LogVerify(const wchar_t* name, int key) {
    if (!m_pVerifyInfo || !name) return;
    m_pVerifyInfo->insert(name, key);
    if (m_log.IsOpen()) m_log.MsgLog(L"\tverify %ls key %d\n", name, key);
}

// ------------------------------------------------------------ value access

int CPackageAPI::GetValue(const wchar_t* prg, int system, int k1, int k2, int k3, CVariant* v) {
    Err()->SetError(0);
    CSchema* schema = RequirePrimary();
    if (!schema) return 0;
    // The caller's k1 is zero-based while ConvertKey works one-based, hence the +1 and -1: k1 0 is
    // passed as 1, and an answer of 5 becomes key 4. An answer of 0 or less gives a negative key,
    // which is refused.
    const int key = schema->ConvertKey(prg, system, k1 + 1) - 1;
    if (key < 0) return 0;
    // Outside interactive mode this returns 1, so the read goes on to the schema.
    if (!GetInteractiveValue(schema, prg, key)) return 0;
    const int result = schema->AccessValue(prg, key, k2, k3, v, 1, 0);
    // A successful read of VER (compared without case) at all-zero keys while connected also hands
    // the text to the protocol.
    if (result && key == 0 && k2 == 0 && k3 == 0 && m_pProtocol && prg &&
        EqualsNoCase(prg, L"VER") && m_pProtocol->IsConnected())
        m_pProtocol->SetText(v->ToString().c_str());
    return result;
}

int CPackageAPI::GetValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* v) {
    // The overload with the system clears the error object first.
    if (!m_pPrimary) {
        Err()->SetError(0);
        RequirePrimary();
        return 0;
    }
    return GetValue(prg, m_pPrimary->GetCurrentSystemId(), k1, k2, k3, v);
}

int CPackageAPI::SetValue(const wchar_t* prg, int system, int k1, int k2, int k3, CVariant* v) {
    Err()->SetError(0);
    CSchema* schema = RequirePrimary();
    if (!schema) return 0;
    const int key = schema->ConvertKey(prg, system, k1 + 1) - 1;
    if (key < 0) return 0;
    const int result = rawSetValue(schema, prg, key, k2, k3, v);
    if (result) {
        // The second key first: it is mostly the same key, and then the
        // name need not be looked up among the dual-write commands.
        const int key2 = schema->ConvertKeyGeneric(system, k1 + 1, 0) - 1;
        if (key2 >= 0 && key2 != key && schema->GetLists().IsDualWritePRG(prg))
            rawSetValue(schema, prg, key2, k2, k3, v);
    }
    return result;
}

int CPackageAPI::SetValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* v) {
    // The overload with the system clears the error object first.
    if (!m_pPrimary) {
        Err()->SetError(0);
        RequirePrimary();
        return 0;
    }
    return SetValue(prg, m_pPrimary->GetCurrentSystemId(), k1, k2, k3, v);
}

int CPackageAPI::rawSetValue(CSchema* schema, const wchar_t* prg, int key, int k2, int k3,
                             CVariant* v) {
    if (!schema) return 0;
    const int result = schema->AccessValue(prg, key, k2, k3, v, 0, 0);
    // In interactive mode each successful write is also passed to SetInteractiveValue.
    if (result && m_nInteractive) SetInteractiveValue(schema, prg, key);
    return result;
}

int CPackageAPI::GetDefault(const wchar_t* prg, int k1, int k2, int k3, CVariant* v) {
    Err()->SetError(0);
    CSchema* schema = RequirePrimary();
    if (!schema) return 0;
    const int key = schema->ConvertKey(prg, schema->GetCurrentSystemId(), k1 + 1) - 1;
    if (key < 0) return 0;
    // The flag pair 1,1 is what this default read passes, while GetValue passes 1,0.
    return schema->AccessValue(prg, key, k2, k3, v, 1, 1);
}

int CPackageAPI::SetDefault(const wchar_t* prg, int k1, int k2, int k3) {
    Err()->SetError(0);
    if (!m_pPrimary) return 0;
    // All three keys -1 resets the whole command; no key -1 copies one default into place through
    // GetDefault and SetValue, so dual writes and interactive mode apply. A mix such as (-1, 0, 0)
    // is an invalid parameter.
    const bool all = k1 == -1 && k2 == -1 && k3 == -1;
    const bool none = k1 != -1 && k2 != -1 && k3 != -1;
    if (all) {
        m_pPrimary->ResetPRGToDefault(prg);
        return Err()->IsError() ? 0 : 1;
    }
    if (!none) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    CVariant value;
    if (!GetDefault(prg, k1, k2, k3, &value)) return 0;
    return SetValue(prg, k1, k2, k3, &value);
}

int CPackageAPI::GetRemoteDefData(const wchar_t* prg, int k1, int k2, int k3, CVariant* v) {
    Err()->SetError(0);
    if (!v) return 0;
    CSchema* schema = RequirePrimary();
    if (!schema) return 0;
    return schema->ReadRemoteValue(prg, k1, k2, k3, v);
}

// The keys go to both schemas unconverted. Each output is cleared when its read fails, and the
// error is cleared on success.
int CPackageAPI::GetVerifyValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* a,
                                CVariant* b) {
    Err()->SetError(0);
    if (!m_pPrimary || !m_pSecondary || !a || !b) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    if (!m_pPrimary->AccessValue(prg, k1, k2, k3, a, 1, 0)) {
        a->Clear();
        return 0;
    }
    if (!m_pSecondary->AccessValue(prg, k1, k2, k3, b, 1, 0)) {
        b->Clear();
        return 0;
    }
    Err()->SetError(0);
    return 1;
}

int CPackageAPI::GetKeys(const wchar_t* prg, int& k1, int& k2, int& k3, int remote) {
    Err()->SetError(0);
    // With remote set, the schema comes from GetSchema for the runtime version, which may build a
    // secondary as a side effect.
    auto* schema = dynamic_cast<CSchema*>(remote ? GetSchema(m_pRuntimeVersion, 0) : m_pPrimary);
    if (!schema) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    return schema->GetPRGKeyRange(prg, k1, k2, k3);
}

int CPackageAPI::DefaultSlotData(const wchar_t* prg, int k1) {
    // The error is cleared before and after, so the caller sees only the number; 0 comes back
    // without a primary or convertible key.
    Err()->SetError(0);
    int result = 0;
    if (m_pPrimary) {
        const int key = m_pPrimary->ConvertKey(prg, m_pPrimary->GetCurrentSystemId(), k1 + 1) - 1;
        if (key >= 0) result = m_pPrimary->DefaultSlotData(prg, key);
    }
    Err()->SetError(0);
    return result;
}

// Returns 1 only when the remote and local 51-01 values differ; equal values or a failed read give
// 0.
int CPackageAPI::ChkSystemID() {
    CVariant remote, local;
    if (!GetRemoteDefData(L"51-01", 0, 0, 0, &remote)) return 0;
    if (!GetValue(L"51-01", 0, 0, 0, &local)) return 0;
    return remote == local ? 0 : 1;
}

int CPackageAPI::GetLanguageType() {
    CVariant v;
    if (!GetValue(L"20-01", 0, 0, 13, &v)) return 0;
    return v.ToInt() == 1 ? 1 : 0;
}

int CPackageAPI::GetTelBookMode() {
    CVariant v;
    return GetValue(L"20-02", 0, 0, 20, &v) ? v.ToInt() : 0;
}

int CPackageAPI::GetVoipuResource() {
    CVariant v;
    return GetValue(L"90-34", 0, 0, 4, &v) ? v.ToInt() : 0;
}

int CPackageAPI::IsBalticLinkDirty() {
    return 0;
}

void CPackageAPI::ResetBalticLinkFlag() {}

int CPackageAPI::IsFeatureSupport(int) {
    Err()->SetError(0);
    return 0;
}

// Everything is allowed at login modes outside 2 to 5, for prg 0, without a primary or without an
// access table. A command is allowed when its row's level is at least the login mode: level 3 at
// mode 2 is allowed, and level 1 at mode 2 is not.
int CPackageAPI::IsAccessible(int prg) {
    if (prg == 0 || !m_pPrimary || m_nLoginMode < 2 || m_nLoginMode > 5) return 1;
    CPRG* table = m_pPrimary->FindAccessTable();
    if (!table) return 1;
    // Rows in ascending command number: item 1 the number, item 0 the
    // highest login mode allowed. While connected the system's view is asked.
    const std::wstring name = table->GetName();
    // Property 18 is saved and, while connected with a secondary block present, set to 1 for the
    // search and restored after it. IsConnect may drop a stale runtime version as a side effect.
    const int view = table->GetProperty(18);
    const bool remote = IsConnect() && table->GetSecondaryBlock();
    if (remote) table->SetProperty(18, 1);
    int rows = 0, k2 = 0, k3 = 0;
    int result = -1;
    if (m_pPrimary->GetPRGKeyRange(name.c_str(), rows, k2, k3)) {
        int low = 0, high = rows - 1;
        // The binary search relies on the rows being in ascending command number. A failed read
        // ends the search with result 0, a denial, not the fallback.
        while (low <= high && result < 0) {
            const int mid = low + (high - low) / 2;
            CVariant number, level;
            if (!m_pPrimary->AccessValue(name.c_str(), mid, 0, 1, &number, 1, 0)) {
                result = 0;
                break;
            }
            if (number.ToInt() == prg) {
                result = m_pPrimary->AccessValue(name.c_str(), mid, 0, 0, &level, 1, 0) &&
                                 level.ToInt() >= m_nLoginMode
                             ? 1
                             : 0;
            } else if (number.ToInt() < prg) {
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
    }
    if (remote) table->SetProperty(18, view);
    // The error is cleared because reads during the search may set it; a result of -1 means not
    // found.
    Err()->SetError(0);
    if (result >= 0) return result;
    // A sub-command is allowed as its command is.
    return prg >= 10000 ? IsAccessible(prg / 100) : 0;
}

int CPackageAPI::IsAccessible(const wchar_t* prg) {
    if (m_nLoginMode < 2 || m_nLoginMode > 5 || !prg) return 1;
    int number = 0;
    // Parts split at '-' are joined two decimal places each, ignoring non-digits: "10-29" gives
    // 1029 and "10-29-03" gives 102903.
    for (const wchar_t* p = prg; *p;) {
        int part = 0;
        while (*p && *p != L'-') {
            if (*p >= L'0' && *p <= L'9') part = part * 10 + (*p - L'0');
            ++p;
        }
        number = number * 100 + part;
        if (*p == L'-') ++p;
    }
    return IsAccessible(number);
}

int CPackageAPI::IsRemoteAccessible(const wchar_t*) {
    return 0;
}

int CPackageAPI::IsUploadAllow() {
    if (!m_pPrimary || !m_pRuntimeVersion || !m_pPrimary->GetVersion()) return 0;
    return 0;
}

int CPackageAPI::IsDownloadAllow() {
    if (!m_pPrimary || !m_pRuntimeVersion || !m_pPrimary->GetVersion()) return 0;
    return 0;
}

// The file must hold an 18-byte head whose byte 16 is 0xFF, then a record area, then a 4-byte area
// length at its very end. A file without those features returns 1 and leaves out alone.
int CPackageAPI::GetSessionInfo(const wchar_t* file, int id, CSessionInfo* out) {
    Err()->SetError(0);
    if (!file || !out) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    std::ifstream in(KtsNarrow(file), std::ios::binary);
    if (!in) {
        Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_OPEN_FAILED", file,
                            std::wstring(KtsWiden(std::strerror(errno))));
        return 0;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    in.seekg(0);
    uint8_t head[18];
    if (length < 18 || !in.read(reinterpret_cast<char*>(head), sizeof head) || head[16] != 0xFF)
        return 1; // no session data: out stays as it was
    uint8_t tail[4];
    in.seekg(length - 4);
    if (!in.read(reinterpret_cast<char*>(tail), 4)) {
        Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_EXCEPTION", file);
        return 0;
    }
    const uint32_t area = CUtility::Instance()->toUINT32(tail, 1);
    // The area must lie between the head and the length field.
    if (area == 0 || static_cast<std::streamoff>(area) + 18 >= length) return 1;
    std::vector<uint8_t> records(area);
    in.seekg(length - 4 - static_cast<std::streamoff>(area));
    if (!in.read(reinterpret_cast<char*>(records.data()), area)) {
        Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_EXCEPTION", file);
        return 0;
    }
    // Records: id (2 bytes), length n (4 bytes), n bytes; walked while they fit.
    size_t pos = 0;
    // Each length is checked against the bytes left before use, so an oversized length ends the
    // walk. The first record with the id wins, and no match still returns 1 with out unchanged.
    while (records.size() - pos >= 6) {
        const int recordId = CUtility::Instance()->toUINT16(&records[pos], 1);
        const uint32_t n = CUtility::Instance()->toUINT32(&records[pos + 2], 1);
        pos += 6;
        if (n > records.size() - pos) break;
        if (recordId == id) {
            out->SetData(records.data() + pos, static_cast<int>(n), 1, 1);
            break;
        }
        pos += n;
    }
    return 1;
}

namespace {
// The group of a command: the tens of its first number ("10-29" is group 1,
// "90-26" group 9); names without a number are group 0.
int CommandGroup(const std::wstring& name) {
    // Only the leading digits count, so "5-01" is group 0 and "123-4" group 12.
    int first = 0;
    for (wchar_t c : name) {
        if (c < L'0' || c > L'9') break;
        first = first * 10 + (c - L'0');
    }
    return first / 10;
}

// Same joining as the text form of IsAccessible, but the loop also runs once at the end of the
// string, so a trailing dash adds an empty part: "10-" gives 1000. An empty name gives 0.
int CommandNumber(const std::wstring& name) {
    int number = 0;
    for (size_t i = 0; i <= name.size();) {
        int part = 0;
        while (i < name.size() && name[i] != L'-') {
            if (name[i] >= L'0' && name[i] <= L'9') part = part * 10 + (name[i] - L'0');
            ++i;
        }
        number = number * 100 + part;
        ++i;
    }
    return number;
}

// Visits every dictionary entry that is a CPRG, item by item in the order the schema's data-item
// map gives, passing only its name.
template <class F> void ForEachCommand(CSchema* schema, F f) {
    for (const auto& [id, item] : schema->GetDataItems()) {
        CDictionary* dictionary = item->GetDictionary();
        if (!dictionary) continue;
        for (int i = 0; i < dictionary->GetCount(); ++i)
            if (auto* prg = dynamic_cast<CPRG*>(dictionary->GetItem(i))) f(prg->GetName());
    }
}
} // namespace

int CPackageAPI::GetPRGInfo(int group, std::vector<std::wstring>* exclude,
                            std::vector<std::pair<std::wstring, int>>& out) {
    Err()->SetError(0);
    out.clear();
    // The command list comes from the schema for the runtime version, which GetSchema may build as
    // a secondary.
    auto* schema = dynamic_cast<CSchema*>(GetSchema(m_pRuntimeVersion, 0));
    if (!schema) {
        Err()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    std::set<std::wstring> seen;
    ForEachCommand(schema, [&](const std::wstring& name) {
        // Names are deduplicated first, then filtered by group, access at the current login mode,
        // the schema's exclusion list and the caller's exclusions compared without case; survivors
        // pair the name with its joined number.
        if (CommandGroup(name) != group || !seen.insert(name).second) return;
        const int number = CommandNumber(name);
        if (!IsAccessible(number) || schema->GetLists().IsExcludedPRG(name.c_str())) return;
        if (exclude)
            for (const std::wstring& e : *exclude)
                if (EqualsNoCase(e.c_str(), name.c_str())) return;
        out.emplace_back(name, number);
    });
    // Cleared because the access checks may leave errors set; the list may still come back empty
    // with 1.
    Err()->SetError(0);
    return 1;
}

int CPackageAPI::GetPRGList(std::vector<std::wstring>& list) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    // Names already in list count as seen, so only new names of groups 0 to 6 are appended.
    std::set<std::wstring> seen(list.begin(), list.end());
    ForEachCommand(m_pPrimary, [&](const std::wstring& name) {
        if (CommandGroup(name) < 7 && seen.insert(name).second) list.push_back(name);
    });
    return 1;
}

int CPackageAPI::GetPRGIndex(int number) {
    if (!RequirePrimary()) return 0;
    int rows = 0, k2 = 0, k3 = 0;
    // Binary search over item 1 of the 90-26 rows, which it relies on being ascending; the row
    // index is returned. A miss, a failed read and a match in row 0 all give 0.
    if (!m_pPrimary->GetPRGKeyRange(L"90-26", rows, k2, k3)) return 0;
    int low = 0, high = rows - 1;
    while (low <= high) {
        const int mid = low + (high - low) / 2;
        CVariant value;
        if (!m_pPrimary->AccessValue(L"90-26", mid, 0, 1, &value, 1, 0)) return 0;
        if (value.ToInt() == number) return mid;
        if (value.ToInt() < number)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return 0;
}

int CPackageAPI::GetDependMBInfo(int, std::vector<std::pair<std::wstring, int>>& out) {
    Err()->SetError(0);
    out.clear();
    return 0;
}

std::vector<int> CPackageAPI::GetDependIDInfo(int) {
    Err()->SetError(0);
    return {};
}

int CPackageAPI::GetLinkMBInfo(int, std::vector<int>&) {
    Err()->SetError(0);
    return 0;
}

int CPackageAPI::GetSIPProFileKey(const wchar_t* name) {
    Err()->SetError(0);
    if (!m_pPrimary) return -1;
    if (!name || !*name) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    return -1;
}

int CPackageAPI::DebugPRGSize(const std::vector<std::pair<int, int>>&) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    NotAvailable(L"DebugPRGSize");
    return 0;
}

// Memory-block list queries: the schema's answer, or the fallback without one.
int CPackageAPI::IsConvMemoryBlock(const wchar_t*) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::IsKeyConvMb(const wchar_t*) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::IsMemDbConvMemoryBlock(const wchar_t*) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::GetMemDbConvRange(const wchar_t*, int&, int&) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::Is9026CommitMemoryBlock(const wchar_t*) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::Get9026CommitRange(const wchar_t*, int&, int&) {
    Err()->SetError(0);
    if (!RequirePrimary()) return -1;
    return 0;
}
int CPackageAPI::GetConvertKey2(const wchar_t*, int key) {
    Err()->SetError(0);
    RequirePrimary();
    return key;
}
int CPackageAPI::FindConvertKey2(const wchar_t*, int key) {
    Err()->SetError(0);
    RequirePrimary();
    return key;
}
int CPackageAPI::GetConvertSlot(const wchar_t*, int slot) {
    Err()->SetError(0);
    RequirePrimary();
    return slot;
}
int CPackageAPI::IsVSlotMemoryBlock(const wchar_t* name) {
    Err()->SetError(0);
    if (!name || !*name || !m_pPrimary) return 0;
    return 0;
}

// ------------------------------------------------------ slots and cabinets

#define KTS_FORWARD_QUERY(NAME, PARAMS, ARGS)                                                      \
    int CPackageAPI::NAME PARAMS {                                                                 \
        Err()->SetError(0);                                                                        \
        if (!RequirePrimary()) return -1;                                                          \
        CConfigID* config = ConfigOf(m_pPrimary);                                                  \
        if (!config) {                                                                             \
            Err()->SetErrorI(L"IDS_GEN_NO_COMPONENT");                                             \
            return -1;                                                                             \
        }                                                                                          \
        return config->NAME ARGS;                                                                  \
    }
// Each generated query clears the error and needs a primary and its configuration item; either
// missing gives -1, the second with a no-component error. Otherwise it returns the configuration's
// answer for the same arguments.
KTS_FORWARD_QUERY(GetCabinetCount, (int system), (system))
KTS_FORWARD_QUERY(GetSlotCount, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetBeginSlotNum, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetOptSlotAddNum, (int system), (system))
KTS_FORWARD_QUERY(GetSlotCountPerCab, (int system), (system))
KTS_FORWARD_QUERY(GetCabMinOptSlot, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetCabMaxOptSlot, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetBeginOptSlotCab, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetEndOptSlotCab, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetBeginBasicSlotCab, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetEndBasicSlotCab, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetLabelDelMinCab, (int system, int cabinet), (system, cabinet))
KTS_FORWARD_QUERY(GetLabelDelMaxCab, (int system, int cabinet), (system, cabinet))
#undef KTS_FORWARD_QUERY

int CPackageAPI::ResetCabCount(int system) {
    // A primary without a configuration item gives 0 without setting an error.
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    CConfigID* config = ConfigOf(m_pPrimary);
    return config ? config->ResetCabCount(system) : 0;
}

void CPackageAPI::RemoveCabinet(int cabinet) {
    Err()->SetError(0);
    // Without a primary ConfigOf gives null, so nothing happens and no error is set.
    if (CConfigID* config = ConfigOf(m_pPrimary))
        config->RemoveCabinet(m_pPrimary->GetCurrentSystemId(), cabinet);
}

int CPackageAPI::AssignCard(int cabinet, int slot, tagSlotInfo* info) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    CConfigID* config = ConfigOf(m_pPrimary);
    if (!config) {
        Err()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    // Card calls always act on the current system of the primary; failure is read back from the
    // error object.
    config->AssignCard(m_pPrimary->GetCurrentSystemId(), cabinet, slot, info);
    return Err()->IsError() ? 0 : 1;
}

int CPackageAPI::ObtainCard(int cabinet, int slot, tagSlotInfo* info) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    // The interactive fetch of "CardConfig" with key -1 runs first; its result does not stop the
    // call.
    GetInteractiveValue(m_pPrimary, L"CardConfig", -1);
    CConfigID* config = ConfigOf(m_pPrimary);
    if (!config) {
        Err()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    config->ObtainCard(m_pPrimary->GetCurrentSystemId(), cabinet, slot, info);
    return Err()->IsError() ? 0 : 1;
}

int CPackageAPI::AssignVirtualSlotInfo(int cabinet, int slot, int test,
                                       std::vector<tagVirtualSlotInfo>& list) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    CVirtualSlotID* slots = VirtualSlotsOf(m_pPrimary);
    if (!slots) return 1;
    const int system = m_pPrimary->GetCurrentSystemId();
    for (tagVirtualSlotInfo& entry : list) {
        entry.nSystemId = system;
        // Cabinet and slot arrive zero-based and are stored one-based; the physical slot is the
        // cabinet's begin number plus one plus slot, so begin 12 and slot 2 give 15.
        entry.nPhysicalSlot = GetBeginSlotNum(system, cabinet) + 1 + slot;
        entry.nCabinet = cabinet + 1;
        entry.nSlot = slot + 1;
        entry.nVirtualSlot = slots->AllocateVirtualSlot(&entry, test);
        // With test 0 an allocation below 1 stops the walk with an error; entries already written
        // stay written. With any other test value every entry is written whatever was allocated.
        if (test == 0 && entry.nVirtualSlot < 1) {
            Err()->SetError(L"IDS_PKG_CONFIG_RESOURCE_UNAVALIABLE");
            return 0;
        }
        slots->SetVirtualSlot(&entry, 0);
    }
    return 1;
}

int CPackageAPI::AssignVirtualSlotInfo(std::vector<tagVirtualSlotInfo>& list) {
    Err()->SetError(0);
    if (!RequirePrimary()) return 0;
    // Entries are written exactly as given, without allocation or filled-in positions.
    if (CVirtualSlotID* slots = VirtualSlotsOf(m_pPrimary))
        for (tagVirtualSlotInfo& entry : list)
            slots->SetVirtualSlot(&entry, 0);
    return 1;
}

namespace {
// Fills in the cabinet and slot numbers of entries that only know their
// physical slot, walking the system's cabinets from the first.
void CompleteVirtualSlots(CConfigID* config, std::vector<tagVirtualSlotInfo>& list) {
    if (!config) return;
    for (tagVirtualSlotInfo& entry : list) {
        if (entry.nCabinet >= 1 && entry.nSlot >= 1) continue;
        const int cabinets = config->GetCabinetCount(entry.nSystemId);
        if (cabinets < 1) continue;
        // Entries missing cabinet or slot are placed by walking cabinet sizes: physical slot 20
        // with cabinets of 16 and 16 gives cabinet 2, slot 4. Entries past the last cabinet, or
        // past a cabinet reporting no slots, keep their values.
        int remaining = entry.nPhysicalSlot;
        for (int c = 0; c < cabinets; ++c) {
            const int count = config->GetSlotCount(entry.nSystemId, c);
            if (count < 1) break;
            if (remaining <= count) {
                entry.nCabinet = c + 1;
                entry.nSlot = remaining;
                break;
            }
            remaining -= count;
        }
    }
    // The configuration queries may set errors, so the error is cleared.
    CError::Instance()->SetError(0);
}
} // namespace

int CPackageAPI::GetVirtualSlotList(std::vector<tagVirtualSlotInfo>& list) {
    Err()->SetError(0);
    // The list is cleared first; a primary without a virtual-slot item returns 1 with an empty
    // list.
    list.clear();
    if (!RequirePrimary()) return 0;
    if (CVirtualSlotID* slots = VirtualSlotsOf(m_pPrimary)) slots->ListVirtualSlots(list);
    CompleteVirtualSlots(ConfigOf(m_pPrimary), list);
    return 1;
}

void CPackageAPI::GetPhysicalSlot(int virtualSlot, int& system, int& physicalSlot, int& fourth) {
    // The outputs stay untouched when virtualSlot is not positive, the list cannot be read or no
    // entry carries it.
    if (virtualSlot <= 0) return;
    std::vector<tagVirtualSlotInfo> list;
    if (!GetVirtualSlotList(list)) return;
    for (const auto& entry : list) {
        if (entry.nVirtualSlot == virtualSlot) {
            system = entry.nSystemId;
            physicalSlot = entry.nPhysicalSlot;
            fourth = entry.nFourth;
            return;
        }
    }
}

int CPackageAPI::GetVerifySlotInfo(std::vector<tagVirtualSlotInfo>& database,
                                   std::vector<tagVirtualSlotInfo>& system) {
    Err()->SetError(0);
    // Each output is cleared and refilled only when its schema has a virtual-slot item; otherwise
    // it keeps what the caller passed. The result is always 1.
    if (CVirtualSlotID* slots = VirtualSlotsOf(m_pPrimary)) {
        database.clear();
        slots->ListVirtualSlots(database);
        CompleteVirtualSlots(ConfigOf(m_pPrimary), database);
    }
    if (CVirtualSlotID* slots = VirtualSlotsOf(m_pSecondary)) {
        system.clear();
        slots->ListVirtualSlots(system);
        CompleteVirtualSlots(ConfigOf(m_pSecondary), system);
    }
    return 1;
}

int CPackageAPI::GetVerify9026(std::vector<tagPRG9026Info>& out) {
    Err()->SetError(0);
    if (!m_pPrimary || !m_pSecondary) return 0;
    int rows = 0, k2 = 0, k3 = 0;
    if (!m_pPrimary->GetPRGKeyRange(L"90-26", rows, k2, k3)) return 0;
    // Walks the primary's 90-26 rows until a number 0 or a failed read; for each, the secondary's
    // rows are searched in order for the same number, stopping at 0. At the first match, differing
    // values are appended as number, primary value and secondary value. out is not cleared, and
    // unmatched rows add nothing.
    for (int i = 0; i < rows; ++i) {
        CVariant value, number;
        if (!m_pPrimary->AccessValue(L"90-26", i, 0, 0, &value, 1, 0) ||
            !m_pPrimary->AccessValue(L"90-26", i, 0, 1, &number, 1, 0))
            break;
        if (number.ToInt() == 0) break;
        for (int j = 0;; ++j) {
            CVariant otherNumber, otherValue;
            if (!m_pSecondary->AccessValue(L"90-26", j, 0, 1, &otherNumber, 1, 0)) break;
            if (otherNumber.ToInt() == 0) break;
            if (otherNumber.ToInt() != number.ToInt()) continue;
            if (m_pSecondary->AccessValue(L"90-26", j, 0, 0, &otherValue, 1, 0) &&
                otherValue.ToInt() != value.ToInt())
                out.push_back({number.ToInt(), value.ToInt(), otherValue.ToInt()});
            break;
        }
    }
    Err()->SetError(0);
    return 1;
}

// ------------------------------------------------------- interactive mode

int CPackageAPI::Interactive(int on) {
    // Interactive mode turns on only while connected. A change to off empties all caches, and a
    // change to on prepares the primary; the state actually in force is returned.
    int flag = on && IsConnect() ? 1 : 0;
    if (flag != m_nInteractive) {
        m_nInteractive = flag;
        if (!flag)
            RemoveInteractiveCache(1);
        else
            InitInteractiveValue(m_pPrimary);
    }
    return m_nInteractive;
}

void CPackageAPI::InitInteractiveValue(CSchema* schema) {
    if (schema) NotAvailable(L"InitInteractiveValue");
}

int CPackageAPI::GetInteractiveValue(CSchema* schema, const wchar_t*, int) {
    // Outside interactive mode this returns 1 so that ordinary reads go ahead.
    if (!m_nInteractive) return 1;
    if (!schema) return 0;
    NotAvailable(L"GetInteractiveValue");
    return 0;
}

int CPackageAPI::SetInteractiveValue(CSchema* schema, const wchar_t*, int) {
    if (!schema) return 0;
    NotAvailable(L"SetInteractiveValue");
    return 0;
}

int CPackageAPI::CommitInteractive() {
    if (!m_nInteractive) return 1;
    NotAvailable(L"CommitInteractive");
    return 0;
}

// A nonzero all also forgets the fetched set; the change lists are emptied but their map entries
// are kept.
void CPackageAPI::RemoveInteractiveCache(int all) {
    if (all) m_fetched.clear();
    for (auto& [mb, commands] : m_changes)
        for (auto& [name, items] : commands)
            items.clear();
}

void CPackageAPI::GetRemotePrgData(CXMLElement* schema) {
    if (schema) NotAvailable(L"GetRemotePrgData");
}

int CPackageAPI::GetUsedPortType() {
    return 0;
}

int CPackageAPI::Voxa_Start_PortChk() {
    tagVersionInfo info;
    if (!GetVersion(nullptr, 1, &info)) return 0;
    // Main versions below 4 allow up to 69 and later ones up to 85: at version 5 a value of 85
    // gives 1 and 86 gives 0. A failed version or value read gives 0.
    int limit = info.nMainVersion < 4 ? 69 : 85;
    CVariant v;
    if (!GetValue(L"47-01", 0, 0, 16, &v)) return 0;
    return v.ToInt() <= limit ? 1 : 0;
}

int CPackageAPI::XLNKoIP_PortChk() {
    CVariant v;
    // Returns 1 only when item 3 of 10-40 is read and is nonzero.
    return GetValue(L"10-40", 0, 0, 3, &v) && v.ToInt() != 0 ? 1 : 0;
}
