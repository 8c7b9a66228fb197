#pragma once

#include "platform/version_info.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Progress call-back of a request: (context given to SetCallBack, code,
// value) -> the front end's answer. For codes that carry text the value is a
// const wchar_t* (valid only during the call, possibly null) cast to intptr_t.
using KtsRequestCallBack = int (*)(void* context, int code, intptr_t value);

// A byte record attached to a request (session information of a data file).
// The bytes are always copied in; the two numbers given with them are kept as
// given and read back with Param1() and Param2(). A null data pointer or a
// length of 0 or less gives an empty record.
class CSessionInfo {
  public:
    CSessionInfo() = default;
    CSessionInfo(int id, const void* data, int length, int param1, int param2);

    void SetData(const void* data, int length, int param1, int param2);
    void SetId(int id) { m_nId = id; }

    int Id() const { return m_nId; }
    // Never null; Length() bytes may be read from it.
    const uint8_t* Data() const;
    int Length() const { return static_cast<int>(m_data.size()); }
    const std::vector<uint8_t>& Bytes() const { return m_data; }
    int Param1() const { return m_nParam1; }
    int Param2() const { return m_nParam2; }

  private:
    int m_nId = 0;
    std::vector<uint8_t> m_data;
    int m_nParam1 = 0;
    int m_nParam2 = 0;
};

// One verify difference: the command name and the key that differ.
struct tagVerifyItem {
    std::wstring strName;
    int nKey = 0;

    bool operator==(const tagVerifyItem&) const = default;
};

// The differences a verify run reports, in the order they were inserted.
class CVerifyInfo {
  public:
    using const_iterator = std::vector<tagVerifyItem>::const_iterator;

    void insert(const std::wstring& name, int key) { m_items.push_back({name, key}); }
    // A null name is inserted as an empty name.
    void insert(const wchar_t* name, int key) {
        insert(name != nullptr ? std::wstring(name) : std::wstring(), key);
    }

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // Throws std::out_of_range outside 0..size()-1.
    const tagVerifyItem& at(size_t i) const { return m_items.at(i); }
    void clear() { m_items.clear(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

  private:
    std::vector<tagVerifyItem> m_items;
};

// A request from the front end: an operation code and what the operation
// works on. Requests are copied deeply (version record and session
// information included); a copy keeps the call-back.
//
// Lists (SdList, ItemList) are copied in. A null pointer or a count of 0 or
// less gives an empty list; an empty list reads back as a null pointer with
// size 0, which the memory blocks take as "no selection" (everything).
class CRequest {
  public:
    // The selector value that the login-level query (24), the server query
    // (23) and the port-type query (50) carry in m_nSelector.
    static constexpr int kSelectorQuery = 51;

    // Requests with operation 23, 24 or 50 start with m_nSelector set to
    // kSelectorQuery; all others with 0.
    explicit CRequest(int operation = 0);
    CRequest(const CRequest& other);
    CRequest& operator=(const CRequest& other);
    virtual ~CRequest();

    int Operation() const { return m_nOperation; }

    // Data kind: 0 for every memory block, otherwise one MB id.
    int Kind() const { return m_nKind; }
    void Kind(int kind) { m_nKind = kind; }

    int Verb() const { return m_nVerb; }
    void Verb(int verb) { m_nVerb = verb; }

    // The version record (owned copy) or null. The record may be changed
    // through the pointer; Version(record) replaces it with a copy of the
    // given record (null removes it).
    tagVersionInfo* Version() { return m_pVersion.get(); }
    const tagVersionInfo* Version() const { return m_pVersion.get(); }
    void Version(const tagVersionInfo* version);

    const std::wstring& FileName() const { return m_strFileName; }
    void FileName(const std::wstring& name) { m_strFileName = name; }
    void FileName(const wchar_t* name) { m_strFileName = name != nullptr ? name : L""; }

    const std::wstring& VerifyFileName() const { return m_strVerifyFileName; }
    void VerifyFileName(const std::wstring& name) { m_strVerifyFileName = name; }
    void VerifyFileName(const wchar_t* name) { m_strVerifyFileName = name != nullptr ? name : L""; }

    // The SD list (MB ids or command numbers, by operation) and the item list.
    int* SdList() { return m_sdList.empty() ? nullptr : m_sdList.data(); }
    const int* SdList() const { return m_sdList.empty() ? nullptr : m_sdList.data(); }
    int SdListSize() const { return static_cast<int>(m_sdList.size()); }
    void SetSdList(const int* ids, int count);
    const std::vector<int>& SdVector() const { return m_sdList; }

    int* ItemList() { return m_itemList.empty() ? nullptr : m_itemList.data(); }
    const int* ItemList() const { return m_itemList.empty() ? nullptr : m_itemList.data(); }
    int ItemListSize() const { return static_cast<int>(m_itemList.size()); }
    void SetItemList(const int* items, int count);
    const std::vector<int>& ItemVector() const { return m_itemList; }

    // Non-zero when the SD list is empty (no selection: every id) or holds id.
    int IsSdSelected(int id) const;

    // The byte sent with a terminate request.
    int ResetFlag() const { return m_nResetFlag; }
    void ResetFlag(int flag) { m_nResetFlag = flag; }

    // Session information: the request owns what is added (null is ignored)
    // and deletes it with itself.
    void AddSessionInfo(CSessionInfo* info);
    int GetSessionInfoCount() const { return static_cast<int>(m_sessionInfos.size()); }
    // The i-th record, or null outside 0..count-1.
    CSessionInfo* GetSessionInfo(int i) const;
    void RemoveSessionInfo() { m_sessionInfos.clear(); }

    // The command name a remote-value request is about (such as "10-40").
    const std::wstring& SdName() const { return m_strSdName; }
    void SdName(const std::wstring& name) { m_strSdName = name; }

    // Sub-request values, numbered from 0, set by the front end.
    // SubRequest(index, fallback) answers the value at index, or fallback when
    // none was set there; SetSubRequest fills the numbers below index with 0.
    int SubRequest(int index, int fallback) const;
    void SetSubRequest(int index, int value);
    int SubRequestCount() const { return static_cast<int>(m_subRequests.size()); }

    // Progress: CallBack forwards (context, code, value) to the call-back and
    // returns its answer; 0 when no call-back is set.
    void SetCallBack(void* context, KtsRequestCallBack callback);
    int CallBack(int code, intptr_t value) const;
    int CallBack(int code, int value) const { return CallBack(code, static_cast<intptr_t>(value)); }
    int CallBack(int code, const wchar_t* text) const;
    int CallBack(int code, const std::wstring& text) const { return CallBack(code, text.c_str()); }
    KtsRequestCallBack GetCallBack() const { return m_pCallBack; }
    void* GetCallBackContext() const { return m_pCallBackContext; }

    // A one-line description for logs. The password never appears in it.
    std::wstring Describe() const;

    // Connect request (operations 2, 3 and the file-service connect):
    int m_nMediaKind = 0;       // 0 serial, 1 modem, 2 and 3 IP; others open no media
    int m_nPortNumber = 0;      // 0 when the address alone names the peer
    std::wstring m_strAddress;  // empty when the port number alone names it
    std::wstring m_strUserName; // first login text
    std::wstring m_strPassword; // second login text; never logged
    int m_nAsyncConnect = 0;    // non-zero: the connection completes later (modem)

    // Selector value of the query requests (see kSelectorQuery).
    int m_nSelector = 0;
    // Version-up marker: non-zero makes a load carry the records the file
    // delivered into the primary schema. 0 unless the front end sets it.
    int m_nVersionUp = 0;

  private:
    int m_nOperation = 0;
    int m_nKind = 0;
    int m_nVerb = 0;
    std::unique_ptr<tagVersionInfo> m_pVersion;
    std::wstring m_strFileName;
    std::wstring m_strVerifyFileName;
    std::vector<int> m_sdList;
    std::vector<int> m_itemList;
    int m_nResetFlag = 0;
    std::vector<std::unique_ptr<CSessionInfo>> m_sessionInfos;
    std::wstring m_strSdName;
    std::vector<int> m_subRequests;
    void* m_pCallBackContext = nullptr;
    KtsRequestCallBack m_pCallBack = nullptr;
};

// A request over a selection of memory blocks and items.
class CDataRequest : public CRequest {
  public:
    CDataRequest(int operation, int kind, const int* sds = nullptr, int sdCount = 0,
                 const int* items = nullptr, int itemCount = 0);
    CDataRequest(int operation, const std::wstring& fileName, const tagVersionInfo* version,
                 const int* sds, int sdCount, const int* items, int itemCount);
    CDataRequest(int operation, const wchar_t* fileName, const tagVersionInfo* version,
                 const int* sds, int sdCount, const int* items, int itemCount);
    // A copy of any request as a data request.
    explicit CDataRequest(const CRequest& request) : CRequest(request) {}

    // A marker that interactive transfers set to 1 on every request they
    // build; the request only carries it (0 unless set).
    void HasMemoryControl(int flag) { m_nMemoryControl = flag; }
    int HasMemoryControl() const { return m_nMemoryControl; }

  private:
    int m_nMemoryControl = 0;
};

// A data request that also names the file to verify against.
class CVerifyRequest : public CDataRequest {
  public:
    CVerifyRequest(int operation, int kind, const int* sds = nullptr, int sdCount = 0,
                   const int* items = nullptr, int itemCount = 0)
        : CDataRequest(operation, kind, sds, sdCount, items, itemCount) {}
    CVerifyRequest(int operation, const std::wstring& fileName, const tagVersionInfo* version,
                   const int* sds, int sdCount, const int* items, int itemCount)
        : CDataRequest(operation, fileName, version, sds, sdCount, items, itemCount) {}
    CVerifyRequest(int operation, const std::wstring& fileName, const std::wstring& verifyFileName,
                   const tagVersionInfo* version, const int* sds, int sdCount, const int* items,
                   int itemCount)
        : CDataRequest(operation, fileName, version, sds, sdCount, items, itemCount) {
        VerifyFileName(verifyFileName);
    }
    explicit CVerifyRequest(const CRequest& request) : CDataRequest(request) {}
};

// A request that carries a list of texts (names of files to delete) and
// receives a file name in the reply.
class CStringRequest : public CRequest {
  public:
    explicit CStringRequest(int operation = 0) : CRequest(operation) {}

    void Add(const std::wstring& text) { m_strings.push_back(text); }
    int GetCount() const { return static_cast<int>(m_strings.size()); }
    // The i-th text, or an empty text outside 0..count-1.
    const std::wstring& GetAt(int i) const;
    const std::vector<std::wstring>& Strings() const { return m_strings; }
    void RemoveAll() { m_strings.clear(); }

    void SetFileName(const std::wstring& name) { FileName(name); }
    // Narrow (UTF-8) text, as a reply carries it.
    void SetFileName(const std::string& narrow);

  private:
    std::vector<std::wstring> m_strings;
};

// One record of a file-service list, as received. Names and texts are kept
// zero-padded exactly as they arrive (80 bytes, not necessarily terminated).
// A file-information record fills szName, nNumber1, nNumber2, szText and
// nNumber3 (its fields in that order); a log-information record fills szName,
// nShort, byBytes and nNumber1 (its fields in that order).
struct tagDimFileList {
    char szName[80] = {};
    uint32_t nNumber1 = 0;
    uint32_t nNumber2 = 0;
    char szText[80] = {};
    uint32_t nNumber3 = 0;
    uint16_t nShort = 0;
    uint8_t byBytes[5] = {};

    // The name and text up to the first zero byte (at most 80 bytes).
    std::string Name() const;
    std::string Text() const;
};

// A file-service request: a path to ask about, and the list of records the
// reply delivers.
class CDimRequest : public CRequest {
  public:
    explicit CDimRequest(int operation = 0) : CRequest(operation) {}

    const std::wstring& Path() const { return m_strPath; }
    void Path(const std::wstring& path) { m_strPath = path; }

    void Add(const tagDimFileList& record) { m_files.push_back(record); }
    int GetCount() const { return static_cast<int>(m_files.size()); }
    // The i-th record, or null outside 0..count-1.
    const tagDimFileList* GetAt(int i) const;
    const std::vector<tagDimFileList>& FileList() const { return m_files; }
    void RemoveAll() { m_files.clear(); }

  private:
    std::wstring m_strPath;
    std::vector<tagDimFileList> m_files;
};
