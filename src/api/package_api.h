/*
 * Declares the process-wide API object that front ends reach through Instance(). Front ends call
 * the numbered virtual operations for schemas, values, verification, slots and key conversion. The
 * plain members cover system ids, settings, access tests, request handlers and interactive
 * editing. All of them share the state held at the bottom: pointers to a primary, a secondary and
 * a saved primary schema, the attached protocol, the runtime version and the current verify info,
 * the login, debug and heart-beat settings, and the fetched and change caches.
 */
#pragma once

#include "api/records.h"
#include "platform/log_file.h"
#include "platform/object.h"
#include "platform/version_info.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Each of these types that appears below is used only through a pointer, so the forward
// declarations are enough and this header needs none of their definitions.
class CXMLElement;
class CSchema;
class CProtocol;
class CMedia;
class CRequest;
class CDataRequest;
class CVariant;
class CVerifyInfo;
class CSessionInfo;
class CPkgHandler;

// The library's whole outward face: one process-wide instance that loads a
// model's schema, holds the programming database of one or more systems,
// reads and writes values and carries out whole-database requests.
//
// Every public operation reports faults through CError and never throws; the
// plain int results are 1 for success, 0 for failure and -1 where a count,
// size or id cannot be given. The order of the virtual operations is part of
// the interface: front ends call through the table.
class CPackageAPI {
  public:
    static CPackageAPI* Instance();
    static void Destroy();

    // ---- the table of virtual operations, in slot order ----
    virtual int HandleRequest(CRequest* r, CVariant* v);                                       // 0
    // The trailing numbers are slot indexes in declaration order, and each overload takes its own
    // slot (0 and 1 here for HandleRequest). Inserting, removing or reordering any virtual shifts
    // every later slot and breaks front ends that call through the table, so a new one has to
    // follow every existing slot.
    virtual int HandleRequest(CRequest* r);                                                    // 1
    virtual int Verify(std::vector<CRequest*>* list, CVerifyInfo* info);                       // 2
    virtual int Verify(CRequest* r, CVerifyInfo* info);                                        // 3
    virtual int EndVerify();                                                                   // 4
    // Unlike slots 6 to 12, which take the three keys by value, this one writes k1, k2 and k3
    // through references.
    virtual int GetKeys(const wchar_t* prg, int& k1, int& k2, int& k3, int remote);            // 5
    virtual int GetValue(const wchar_t* prg, int system, int k1, int k2, int k3, CVariant* v); // 6
    // Same operation as slot 6 without the system argument; the same pair, with and without
    // system, repeats for SetValue in slots 8 and 9.
    virtual int GetValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* v);             // 7
    virtual int SetValue(const wchar_t* prg, int system, int k1, int k2, int k3, CVariant* v); // 8
    virtual int SetValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* v);             // 9
    virtual int GetDefault(const wchar_t* prg, int k1, int k2, int k3, CVariant* v);           // 10
    virtual int SetDefault(const wchar_t* prg, int k1, int k2, int k3);                        // 11
    virtual int GetRemoteDefData(const wchar_t* prg, int k1, int k2, int k3, CVariant* v);     // 12
    virtual int ChkSystemID();                                                                 // 13
    virtual int GetVoipuResource();                                                            // 14
    virtual int GetLanguageType();                                                             // 15
    virtual int DefaultSlotData(const wchar_t* prg, int k1);                                   // 16
    virtual const wchar_t* GetErrorRecoveryMessage();                                          // 17
    virtual int GetSessionInfo(const wchar_t* file, int id, CSessionInfo* out);                // 18
    // Fills two separate lists through references, one for each source named by the parameters,
    // and returns only a status.
    virtual int GetVerifySlotInfo(std::vector<tagVirtualSlotInfo>& database,
                                  std::vector<tagVirtualSlotInfo>& system); // 19
    virtual int GetVerify9026(std::vector<tagPRG9026Info>& out);            // 20
    virtual int GetVerifyValue(const wchar_t* prg, int k1, int k2, int k3, CVariant* a,
                               CVariant* b); // 21
    virtual int GetPRGInfo(int group, std::vector<std::wstring>* exclude,
                           std::vector<std::pair<std::wstring, int>>& out);                  // 22
    virtual int GetVersion(const wchar_t* file, int connected, tagVersionInfo* out);         // 23
    virtual int GetSystemModel();                                                            // 24
    virtual int AssignCard(int cabinet, int slot, tagSlotInfo* info);                        // 25
    virtual int ObtainCard(int cabinet, int slot, tagSlotInfo* info);                        // 26
    virtual int GetCabinetCount(int system);                                                 // 27
    virtual int GetSlotCount(int system, int cabinet);                                       // 28
    virtual int GetBeginSlotNum(int system, int cabinet);                                    // 29
    virtual int GetOptSlotAddNum(int system);                                                // 30
    virtual int GetSlotCountPerCab(int system);                                              // 31
    virtual int GetCabMinOptSlot(int system, int cabinet);                                   // 32
    virtual int GetCabMaxOptSlot(int system, int cabinet);                                   // 33
    virtual int GetBeginOptSlotCab(int system, int cabinet);                                 // 34
    virtual int GetEndOptSlotCab(int system, int cabinet);                                   // 35
    virtual int GetBeginBasicSlotCab(int system, int cabinet);                               // 36
    virtual int GetEndBasicSlotCab(int system, int cabinet);                                 // 37
    virtual int GetLabelDelMinCab(int system, int cabinet);                                  // 38
    virtual int GetLabelDelMaxCab(int system, int cabinet);                                  // 39
    virtual int ResetCabCount(int system);                                                   // 40
    virtual void RemoveCabinet(int cabinet);                                                 // 41
    virtual int GetDependMBInfo(int number, std::vector<std::pair<std::wstring, int>>& out); // 42
    // The only operation in the table that returns its list by value; the neighbouring dependency
    // and link queries fill a caller's vector and return an int.
    virtual std::vector<int> GetDependIDInfo(int number);                                    // 43
    virtual int GetLinkMBInfo(int number, std::vector<int>& out);                            // 44
    virtual int GetSIPProFileKey(const wchar_t* name);                                       // 45
    virtual const wchar_t* GetDMSchemaFileName();                                            // 46
    virtual int IsVersionMisMatch(tagVersionInfo* database, tagVersionInfo* system);         // 47
    virtual void UseKTSVersion(int keep);                                                    // 48
    virtual void EnableHeartBeat(int enable);                                                // 49
    virtual void LoadRuntimeParam(int reapply);                                              // 50
    virtual int IsConvMemoryBlock(const wchar_t* name);                                      // 51
    virtual int GetConvertKey2(const wchar_t* name, int key);                                // 52
    virtual int FindConvertKey2(const wchar_t* name, int key);                               // 53
    // from and to are filled through references, as in Get9026CommitRange at slot 57, and the int
    // result carries the status.
    virtual int GetMemDbConvRange(const wchar_t* name, int& from, int& to);                  // 54
    virtual int IsMemDbConvMemoryBlock(const wchar_t* name);                                 // 55
    virtual int IsKeyConvMb(const wchar_t* name);                                            // 56
    virtual int Get9026CommitRange(const wchar_t* name, int& from, int& to);                 // 57
    virtual int Is9026CommitMemoryBlock(const wchar_t* name);                                // 58
    virtual int GetConvertSlot(const wchar_t* name, int slot);                               // 59
    virtual CProtocol* Protocol();                                                           // 60
    virtual void AttachProtocol(CProtocol* protocol);                                        // 61
    virtual CXMLElement* GetSchema(CObject* version, int secondary);                         // 62
    virtual int IsConnect();                                                                 // 63
    virtual CObject* GetRuntimeVersion();                                                    // 64
    virtual void LogVerify(const wchar_t* name, int key);                                    // 65
    virtual int GetLoginMode();                                                              // 66
    virtual void SetLoginMode(int mode, int store);                                          // 67
    virtual void SetRuntimeVersion(CObject* version);                                        // 68
    virtual void GetRemotePrgData(CXMLElement* schema);                                      // 69
    virtual void SwitchPrimary(CXMLElement* oldSchema, CXMLElement* newSchema);              // 70
    virtual CXMLElement* GetNewSchema(CXMLElement* oldSchema, CObject* version,
                                      int initialise); // 71
    // Virtual, so deleting through a CPackageAPI pointer runs a subclass's destructor; declared
    // last, it leaves the indexes of slots 0 to 71 unchanged.
    virtual ~CPackageAPI();                            // 72

    // ---- systems ----
    int CreateSystem(int id);
    void DestroySystem(int id);
    int IsExistSystemID(int id);
    void GetSystemIdList(std::vector<int>& list);
    int GetSystemId();
    int SetSystemId(int id);
    int ConvertSystemID(int from, int to);
    // Stores the id as given with no range check; until the first call the getter returns -1.
    void SetSubSlotId(int id) { m_nSubSlotId = id; }
    int GetSubSlotId() const { return m_nSubSlotId; }

    // ---- settings ----
    int IsDebugEnable(int mask) const { return m_nDebugFlags & mask; }
    int GetDebugFlags() const { return m_nDebugFlags; }
    int GetStoredLoginMode() const { return m_nStoredLoginMode; }
    int GetHeartBeatState() const { return m_nHeartBeat; }
    int GetSystemDataListMax() const { return m_nSystemDataListMax; }
    int GetItemDataListMax() const { return m_nItemDataListMax; }
    int GetUsedPortTypeMember() const { return m_nUsedPortType; }
    void SetDebugInfo();
    void ObtainLoginLevel();
    // Hands out a reference to the member log, usable as long as this object exists.
    CLogFile& GetLogFile() { return m_log; }

    // ---- queries through well-known commands and access tests ----
    int GetTelBookMode();
    int IsBalticLinkDirty();
    void ResetBalticLinkFlag();
    int IsFeatureSupport(int feature);
    int IsAccessible(int prg);
    int IsAccessible(const wchar_t* prg);
    int IsRemoteAccessible(const wchar_t* prg);
    int IsUploadAllow();
    int IsDownloadAllow();

    // ---- value access ----
    int rawSetValue(CSchema* schema, const wchar_t* prg, int key, int k2, int k3, CVariant* v);
    int GetPRGList(std::vector<std::wstring>& list);
    int GetPRGIndex(int number);
    int DebugPRGSize(const std::vector<std::pair<int, int>>& list);
    int IsVSlotMemoryBlock(const wchar_t* name);

    // ---- request handling ----
    CProtocol* GetConnectedProtocol();
    CMedia* CreateMedia(CRequest* r);
    CProtocol* CreateProtocol(CRequest* r);
    int IsServerSupport(std::wstring& text);
    int CheckConnect(CProtocol* protocol);
    void OnVerify(std::vector<CRequest*>* list);
    // Returns m_pVerifyInfo as it is, which is null from construction until one is stored, so
    // callers check before use.
    CVerifyInfo* GetCurrentVerifyInfo() const { return m_pVerifyInfo; }

    void OnMsgDefaultHandler(CRequest* r);
    void OnConnect(CRequest* r);
    void OnTerminateRequest(CRequest* r);
    void OnLocalDisconnect(CRequest* r);
    void OnTerminate(CRequest* r);
    void OnDownload(CRequest* r);
    void OnUpload(CRequest* r);
    void OnFirmware(CRequest* r);
    void OnFileToMemVerify(CRequest* r);
    void OnFileToFileVerify(CRequest* r);
    void OnSave(CRequest* r);
    void OnLoad(CRequest* r);
    void OnLoadPartial(CRequest* r);
    void OnNew(CRequest* r);
    void OnImport(CRequest* r);
    void OnPeekDBVersion(CRequest* r);
    void OnCheckConnect(CRequest* r);
    void OnDimLogInfo(CRequest* r);
    void OnDelSKC(CRequest* r);
    void OnFtpFileInfo(CRequest* r);
    void OnFtpFirmware(CRequest* r);
    void OnFtpFirmwareStatus(CRequest* r);
    void OnFtpConnect(CRequest* r);
    void OnFtpDisConnect(CRequest* r);
    void OnLoadVerUp(CRequest* r);

    void OnFirmwareQuery(CRequest* r, CVariant* v);
    void OnSendBstrData(CRequest* r, CVariant* v);
    void OnSetSystemTimer(CRequest* r, CVariant* v);
    void OnGetSystemTimer(CRequest* r, CVariant* v);
    void OnSetFWUpgradeTimer(CRequest* r, CVariant* v);
    void OnClearUserData(CRequest* r, CVariant* v);
    void OnSetRemoteData(CRequest* r, CVariant* v);
    void OnGetRemoteData(CRequest* r, CVariant* v);
    void OnGetRemoteFile(CRequest* r, CVariant* v);

    // ---- slots and virtual slots ----
    int AssignVirtualSlotInfo(int cabinet, int slot, int test,
                              std::vector<tagVirtualSlotInfo>& list);
    int AssignVirtualSlotInfo(std::vector<tagVirtualSlotInfo>& list);
    int GetVirtualSlotList(std::vector<tagVirtualSlotInfo>& list);
    // Results come back through the three references; the codecs use only system and physicalSlot
    // and drop fourth.
    void GetPhysicalSlot(int virtualSlot, int& system, int& physicalSlot, int& fourth);

    // ---- interactive editing ----
    int Interactive(int on);
    // Returns the stored flag unchanged; it is 0 from construction.
    int IsInteractive() const { return m_nInteractive; }
    void InitInteractiveValue(CSchema* schema);
    int GetInteractiveValue(CSchema* schema, const wchar_t* prg, int key);
    int SetInteractiveValue(CSchema* schema, const wchar_t* prg, int key);
    int CommitInteractive();
    void RemoveInteractiveCache(int all);

    // ---- firmware, timers, remote data ----
    int GetUsedPortType();
    int Voxa_Start_PortChk();
    int XLNKoIP_PortChk();

    // Makes a schema the primary one (the previous primary is deleted). For
    // tools that build a database from a model without its default data.
    void SetPrimarySchema(CSchema* schema);

    // The primary schema as its own type (null when none is loaded).
    CSchema* PrimarySchema() const { return m_pPrimary; }
    // Both schema getters return the stored pointers as they are, and both start null.
    CSchema* SecondarySchema() const { return m_pSecondary; }

  protected:
    // Protected, so only subclasses and the class's own members can construct it. The member
    // initialisers give the starting state: no schemas, protocol or verify info, both login modes
    // 2, debug flags 0, sub-slot id -1 and both list limits at the largest int.
    CPackageAPI();

  private:
    CSchema* RequirePrimary();
    void DeleteSecondary();
    void ConnectionLostCheck();
    void NotAvailable(const wchar_t* what);

    static CPackageAPI* m_pInstance;
    CLogFile m_log;
    CProtocol* m_pProtocol = nullptr;
    CObject* m_pRuntimeVersion = nullptr;
    // Three schema pointers, all null at construction: the primary PrimarySchema returns, the
    // secondary SecondarySchema returns, and a saved primary.
    CSchema* m_pPrimary = nullptr;
    CSchema* m_pSecondary = nullptr;
    CSchema* m_pSavedPrimary = nullptr;
    CVerifyInfo* m_pVerifyInfo = nullptr;
    // The current login mode and the stored one are separate fields, both starting at 2;
    // GetStoredLoginMode reads only the second.
    int m_nLoginMode = 2;
    int m_nStoredLoginMode = 2;
    int m_nDebugFlags = 0;
    int m_nHeartBeat = 0;
    int m_nUsedPortType = 0;
    int m_nSubSlotId = -1;
    // Both limits start at 0x7FFFFFFF, the largest int, and their getters return them unchanged.
    int m_nSystemDataListMax = 0x7FFFFFFF;
    int m_nItemDataListMax = 0x7FFFFFFF;
    int m_nInteractive = 0;
    // fetched cache: (command element, first key) -> marker
    std::map<std::pair<const CXMLElement*, int>, int> m_fetched;
    // change cache: MB number -> command name -> changed item numbers
    std::map<int, std::map<std::wstring, std::set<int>>> m_changes;
};
