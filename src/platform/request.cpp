/*
 * Implements the request objects handed to the protocol. A request holds an operation with its
 * selection lists, a copied version record, owned session data blocks, sub-request values and a
 * callback. The list and version setters copy what they are given, so callers' arrays need not
 * outlive the call. CRequest's copy constructor deep-copies the version and each session info, and
 * assignment builds such a copy before moving its parts in. CDataRequest, CStringRequest and
 * CDimRequest add file names, string lists and fixed-size file records on top.
 */
#include "platform/request.h"

#include "platform/app_folder.h"

#include <algorithm>
#include <cstring>

namespace {

// A copy of count values from a caller's array; a null array or a count of 0
// or less copies nothing.
std::vector<int> CopyList(const int* values, int count) {
    // A null array or non-positive count yields an empty list, which IsSdSelected reads as all
    // selected.
    if (values == nullptr || count <= 0) return {};
    return std::vector<int>(values, values + count);
}

std::string FixedText(const char* field, size_t size) {
    // Stops at the first NUL within size bytes; a field filled to the end with no NUL yields all
    // size bytes.
    const void* zero = std::memchr(field, 0, size);
    const size_t n =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
    return std::string(field, n);
}

// Target for Data() when no bytes are held, so Data() never returns null.
const uint8_t g_noBytes = 0;

} // namespace

// CSessionInfo

CSessionInfo::CSessionInfo(int id, const void* data, int length, int param1, int param2)
    : m_nId(id) {
    SetData(data, length, param1, param2);
}

void CSessionInfo::SetData(const void* data, int length, int param1, int param2) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Null data or a length of 0 or less empties the block but still sets both parameters.
    if (p == nullptr || length <= 0) {
        m_data.clear();
    } else {
        std::vector<uint8_t> copy(p, p + length); // data may point into m_data
        m_data.swap(copy);
    }
    m_nParam1 = param1;
    m_nParam2 = param2;
}

const uint8_t* CSessionInfo::Data() const {
    return m_data.empty() ? &g_noBytes : m_data.data();
}

// CRequest

CRequest::CRequest(int operation) : m_nOperation(operation) {
    // Operations 23, 24 and 50 start with kSelectorQuery; any other operation keeps the member's
    // default selector.
    if (operation == 23 || operation == 24 || operation == 50) m_nSelector = kSelectorQuery;
}

// The version record and each session info are copied into new objects; the callback context and
// function pointers are shared with other.
CRequest::CRequest(const CRequest& other)
    : m_nMediaKind(other.m_nMediaKind), m_nPortNumber(other.m_nPortNumber),
      m_strAddress(other.m_strAddress), m_strUserName(other.m_strUserName),
      m_strPassword(other.m_strPassword), m_nAsyncConnect(other.m_nAsyncConnect),
      m_nSelector(other.m_nSelector), m_nVersionUp(other.m_nVersionUp),
      m_nOperation(other.m_nOperation), m_nKind(other.m_nKind), m_nVerb(other.m_nVerb),
      m_pVersion(other.m_pVersion ? std::make_unique<tagVersionInfo>(*other.m_pVersion) : nullptr),
      m_strFileName(other.m_strFileName), m_strVerifyFileName(other.m_strVerifyFileName),
      m_sdList(other.m_sdList), m_itemList(other.m_itemList), m_nResetFlag(other.m_nResetFlag),
      m_strSdName(other.m_strSdName), m_subRequests(other.m_subRequests),
      m_pCallBackContext(other.m_pCallBackContext), m_pCallBack(other.m_pCallBack) {
    m_sessionInfos.reserve(other.m_sessionInfos.size());
    for (const auto& info : other.m_sessionInfos) {
        m_sessionInfos.push_back(std::make_unique<CSessionInfo>(*info));
    }
}

CRequest& CRequest::operator=(const CRequest& other) {
    if (this != &other) {
        // The full copy is made before any member changes, so if copying throws, *this stays as it
        // was; the moves that follow only transfer storage.
        CRequest copy(other);
        m_nMediaKind = copy.m_nMediaKind;
        m_nPortNumber = copy.m_nPortNumber;
        m_strAddress = std::move(copy.m_strAddress);
        m_strUserName = std::move(copy.m_strUserName);
        m_strPassword = std::move(copy.m_strPassword);
        m_nAsyncConnect = copy.m_nAsyncConnect;
        m_nSelector = copy.m_nSelector;
        m_nVersionUp = copy.m_nVersionUp;
        m_nOperation = copy.m_nOperation;
        m_nKind = copy.m_nKind;
        m_nVerb = copy.m_nVerb;
        m_pVersion = std::move(copy.m_pVersion);
        m_strFileName = std::move(copy.m_strFileName);
        m_strVerifyFileName = std::move(copy.m_strVerifyFileName);
        m_sdList = std::move(copy.m_sdList);
        m_itemList = std::move(copy.m_itemList);
        m_nResetFlag = copy.m_nResetFlag;
        // The previously owned session infos are destroyed here.
        m_sessionInfos = std::move(copy.m_sessionInfos);
        m_strSdName = std::move(copy.m_strSdName);
        m_subRequests = std::move(copy.m_subRequests);
        m_pCallBackContext = copy.m_pCallBackContext;
        m_pCallBack = copy.m_pCallBack;
    }
    return *this;
}

CRequest::~CRequest() = default;

void CRequest::Version(const tagVersionInfo* version) {
    // Stores a copy of the record; a null pointer removes it.
    m_pVersion = version != nullptr ? std::make_unique<tagVersionInfo>(*version) : nullptr;
}

void CRequest::SetSdList(const int* ids, int count) {
    m_sdList = CopyList(ids, count);
}

void CRequest::SetItemList(const int* items, int count) {
    m_itemList = CopyList(items, count);
}

int CRequest::IsSdSelected(int id) const {
    // An empty list selects every id; otherwise only the listed ones are selected.
    if (m_sdList.empty()) return 1;
    return std::find(m_sdList.begin(), m_sdList.end(), id) != m_sdList.end() ? 1 : 0;
}

void CRequest::AddSessionInfo(CSessionInfo* info) {
    // Takes ownership: the info is deleted with this request, so the caller must not delete it;
    // null is ignored.
    if (info != nullptr) m_sessionInfos.emplace_back(info);
}

CSessionInfo* CRequest::GetSessionInfo(int i) const {
    if (i < 0 || i >= GetSessionInfoCount()) return nullptr;
    return m_sessionInfos[static_cast<size_t>(i)].get();
}

int CRequest::SubRequest(int index, int fallback) const {
    // Out-of-range indexes, negative ones included, return the caller's fallback.
    if (index < 0 || index >= SubRequestCount()) return fallback;
    return m_subRequests[static_cast<size_t>(index)];
}

void CRequest::SetSubRequest(int index, int value) {
    if (index < 0) return;
    // Grows the list as needed with zeros: SetSubRequest(3, 7) on an empty list gives 0, 0, 0, 7;
    // negative indexes are ignored.
    if (index >= SubRequestCount()) m_subRequests.resize(static_cast<size_t>(index) + 1, 0);
    m_subRequests[static_cast<size_t>(index)] = value;
}

void CRequest::SetCallBack(void* context, KtsRequestCallBack callback) {
    m_pCallBackContext = context;
    m_pCallBack = callback;
}

int CRequest::CallBack(int code, intptr_t value) const {
    // Without a callback nothing is called and 0 is returned.
    if (m_pCallBack == nullptr) return 0;
    return m_pCallBack(m_pCallBackContext, code, value);
}

int CRequest::CallBack(int code, const wchar_t* text) const {
    // The text pointer travels as the integer value; the callback must read it as a wchar_t
    // pointer for this code.
    return CallBack(code, reinterpret_cast<intptr_t>(text));
}

// Builds a one-line summary, leaving out empty strings and zero async, selector and version-up
// values.
std::wstring CRequest::Describe() const {
    std::wstring text = L"operation=" + std::to_wstring(m_nOperation) + L" kind=" +
                        std::to_wstring(m_nKind) + L" verb=" + std::to_wstring(m_nVerb);
    if (m_pVersion) {
        text += L" version=" + std::to_wstring(m_pVersion->nCountry) + L"/" +
                std::to_wstring(m_pVersion->nMainVersion) + L"/" +
                std::to_wstring(m_pVersion->nSubVersion) + L"/" +
                std::to_wstring(m_pVersion->nModel);
    }
    if (!m_strFileName.empty()) text += L" file=\"" + m_strFileName + L"\"";
    if (!m_strVerifyFileName.empty()) text += L" verify=\"" + m_strVerifyFileName + L"\"";
    text += L" sds=" + std::to_wstring(m_sdList.size()) + L" items=" +
            std::to_wstring(m_itemList.size()) + L" sessions=" +
            std::to_wstring(m_sessionInfos.size());
    if (!m_strSdName.empty()) text += L" prg=\"" + m_strSdName + L"\"";
    text += L" media=" + std::to_wstring(m_nMediaKind) + L" port=" + std::to_wstring(m_nPortNumber);
    if (!m_strAddress.empty()) text += L" address=\"" + m_strAddress + L"\"";
    if (!m_strUserName.empty()) text += L" user=\"" + m_strUserName + L"\"";
    // Only whether a password is present, never its text or length.
    if (!m_strPassword.empty()) text += L" password=(set)";
    if (m_nAsyncConnect != 0) text += L" async";
    if (m_nSelector != 0) text += L" selector=" + std::to_wstring(m_nSelector);
    if (m_nVersionUp != 0) text += L" version-up";
    return text;
}

// CDataRequest

CDataRequest::CDataRequest(int operation, int kind, const int* sds, int sdCount, const int* items,
                           int itemCount)
    : CRequest(operation) {
    // Sets the kind and copies both lists; null arrays leave them empty.
    Kind(kind);
    SetSdList(sds, sdCount);
    SetItemList(items, itemCount);
}

CDataRequest::CDataRequest(int operation, const std::wstring& fileName,
                           const tagVersionInfo* version, const int* sds, int sdCount,
                           const int* items, int itemCount)
    : CRequest(operation) {
    FileName(fileName);
    Version(version);
    SetSdList(sds, sdCount);
    SetItemList(items, itemCount);
}

// A null file name is taken as an empty one.
CDataRequest::CDataRequest(int operation, const wchar_t* fileName, const tagVersionInfo* version,
                           const int* sds, int sdCount, const int* items, int itemCount)
    : CDataRequest(operation, std::wstring(fileName != nullptr ? fileName : L""), version, sds,
                   sdCount, items, itemCount) {}

// CStringRequest

const std::wstring& CStringRequest::GetAt(int i) const {
    // Out-of-range indexes get a reference to this shared empty string, which stays valid for the
    // whole program.
    static const std::wstring empty;
    if (i < 0 || i >= GetCount()) return empty;
    return m_strings[static_cast<size_t>(i)];
}

void CStringRequest::SetFileName(const std::string& narrow) {
    // The narrow name is converted with KtsWiden before it is stored.
    FileName(KtsWiden(narrow));
}

// tagDimFileList and CDimRequest

std::string tagDimFileList::Name() const {
    // Bounded by the array size, so an unterminated name does not read past the field.
    return FixedText(szName, sizeof szName);
}

std::string tagDimFileList::Text() const {
    return FixedText(szText, sizeof szText);
}

const tagDimFileList* CDimRequest::GetAt(int i) const {
    // Out-of-range indexes return null.
    if (i < 0 || i >= GetCount()) return nullptr;
    return &m_files[static_cast<size_t>(i)];
}
