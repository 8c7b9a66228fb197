#pragma once

#include "handlers/data_file.h"
#include "platform/byte_array.h"

#include <vector>

class CBlock;
class CDataID;
class CPRG;
class CRequest;
class CSchema;
class CVersion;
class CXMLElement;

// Request handlers: one object per whole-database request (new, load, partial
// load, import, save, upload, download, verify, peek version, firmware). The
// API builds the handler on the stack, runs Handle once (RunHandler) and
// destroys it. Each handler finds the version the data belong to, picks the
// schema for it, moves the data between the schema's memory-block
// descriptors and its data image, and moves the image to or from a file or
// the telephone system.
//
// The order of the virtual operations is fixed (slot order); classes that add
// operations append them after their base's.
//
// Data from files and from the line are untrusted: a data image is checked
// whole (header, check value, every section, the exact remainder) before the
// first descriptor is changed, so a refused image leaves the schema's data as
// they were.
class CPkgHandler {
  public:
    CPkgHandler() = default;
    // Empties the loaded sets of the primary and the secondary schema
    // (ReleaseWorkState), so that no handler leaves loading state behind.
    virtual ~CPkgHandler();
    CPkgHandler(const CPkgHandler&) = delete;
    CPkgHandler& operator=(const CPkgHandler&) = delete;

    // 1. Carries out the request; reports through CError, the caller reads
    //    CError::IsError().
    virtual void Handle(CRequest* request) = 0;
    // 2. Carries data from source into target, both schemas or both
    //    descriptors. For schemas: convertA := 1 when the model numbers differ
    //    and either is below 5; convertB := 1 when the source's main version
    //    is below 8; then every descriptor of target whose MB id is kind (or
    //    every one for kind 0) converts from the source's namesake.
    virtual void TransferData(CXMLElement* target, CXMLElement* source, int kind, int onlyLoaded,
                              int convertA, int convertB);
    // 3. Empties the loaded sets of every descriptor of a schema whose MB id
    //    is below 8.
    virtual void ReleaseWorkState(CXMLElement* schema);
    // 4. The version the request's data belong to (owned by the caller), or
    //    null. The base has none.
    virtual CVersion* CreateVersion(CRequest* request);
    // 5. The data kind: 0 every persistent block, else one MB id; -1 none.
    virtual int GetDataKind(CRequest* request);
    // 6. Moves the data between schema and image; 1 on success.
    virtual int ProcessData(CRequest* request, CXMLElement* schema);

    // The data image (read from a file or the line, or built for writing).
    CByteArrayWrapper& GetImage() { return m_image; }
    const CByteArrayWrapper& GetImage() const { return m_image; }
    // 1 after a file could not be opened or read.
    int GetFailureFlag() const { return m_nFailed; }

    // Request-data log (only with debug bit 4): the image goes to the
    // application folder under the prefix formatted with kind (such as
    // "RUDOUpload%d-"), the local time and ".bin".
    void LogRequestData(const wchar_t* prefixFormat, int kind) const;

  protected:
    // Only a schema; null for anything else.
    static CSchema* AsSchema(CXMLElement* element);
    // A usable (28-byte) version, or null.
    static bool IsUsable(const CVersion* version);
    // A copy of the primary schema's version, or null.
    static CVersion* CopyPrimaryVersion();

    CByteArrayWrapper m_image;
    int m_nFailed = 0;
};

// Runs a handler on a request and answers 1 when no error is set afterwards,
// else 0. Exceptions never leave it: an allocation failure reports
// "IDS_GEN_CPLUPLUS_MEMORY_EXCEPTION", any other exception
// "IDS_GEN_CPLUPLUS_EXCEPTION", each with the exception's text.
int RunHandler(CPkgHandler& handler, CRequest* request);

// ---------------------------------------------------------------- new

// New database: takes the schema for the request's version and restores
// every Persistent descriptor from its saved (default) image.
class CPkgNewHandler : public CPkgHandler {
  public:
    CPkgNewHandler() = default;
    void Handle(CRequest* request) override;
};

// ------------------------------------------------------ reading handlers

// Base of every handler that brings a data image into a schema. By itself
// its ReadData answers 0, so Handle does nothing; the API uses its
// TransferData to carry a database into the schema of another version.
class CPkgRefreshHandler : public CPkgHandler {
  public:
    CPkgRefreshHandler() = default;
    // Read, check value, progress (1159, 8102), version, schema (the
    // secondary one for operations 12 to 15), unpack and, with the request's
    // version-up marker, carry the delivered records into the primary schema.
    void Handle(CRequest* request) override;
    // The image's version: bytes 18 onward for kinds 0 and 1, the primary
    // schema's version for other kinds, null for an unknown header.
    CVersion* CreateVersion(CRequest* request) override;
    // The header check of the image (see KtsDataImage::GetDataKind).
    int GetDataKind(CRequest* request) override;
    // UnpackData.
    int ProcessData(CRequest* request, CXMLElement* schema) override;
    // 7. Fills the image; 1 on success. The base reads nothing.
    virtual int ReadData(CRequest* request);
    // 8. The check value test of the image (see KtsDataImage::CheckCrc).
    virtual int CheckCrc();

  protected:
    // Unpacks the image into the selected descriptors of schema. Every
    // section is checked and the remainder must be exactly the check value
    // before any descriptor is changed; only then are the sections unpacked
    // and the descriptors' after-load steps run. 1 on success.
    int UnpackData(CRequest* request, CSchema* schema);
};

// Loads a data file (operations 19 and 59).
class CPkgLoadHandler : public CPkgRefreshHandler {
  public:
    CPkgLoadHandler() = default;
    // The refresh flow; when the file opened but its content failed, the
    // error becomes "IDS_PKG_ARG_INVALID_FILE" with the file name, locked.
    void Handle(CRequest* request) override;
    // Reads the request's file whole, then takes its session trailer off. A
    // file whose byte 16 announces a trailer that is missing or damaged (a
    // file cut short) is refused: "IDS_PKG_ARG_INVALID_FILE" (file name).
    int ReadData(CRequest* request) override;
    // 9. Loads the request's file into schema without looking at the
    //    version (the default data of a new schema). With operation 21 the
    //    descriptors below MB 7 then keep the loaded data as their defaults
    //    (SaveImage). 1 on success.
    virtual int LoadInto(CRequest* request, CXMLElement* schema);
    // 10. Hands the image's session records to the request and cuts them off
    //     (see KtsDataImage::ReadSessionTrailer).
    virtual void ReadSessionInfo(CRequest* request);

  protected:
    // Reads the request's file whole and runs ReadSessionInfo; 1 when the
    // file was read.
    int ReadFileImage(CRequest* request);

    // Set by ReadSessionInfo: the trailer that byte 16 announces is missing
    // or damaged.
    int m_nTrailerDamaged = 0;
};

// Imports the request's selection (SD list and item list) from a data file.
class CPkgImportHandler : public CPkgLoadHandler {
  public:
    CPkgImportHandler() = default;
    // Every descriptor with commands takes the selection as its filter, then
    // the image is unpacked. A refused image leaves no filter behind.
    int ProcessData(CRequest* request, CXMLElement* schema) override;
};

// Loads a data file into the schema of the current version.
class CPkgLoadPartialHandler : public CPkgLoadHandler {
  public:
    CPkgLoadPartialHandler() = default;
    // A copy of the primary schema's version; its main version becomes the
    // request's when the request's version record gives one above 0.
    CVersion* CreateVersion(CRequest* request) override;
};

// Sends a file's bytes to the telephone system unchanged (operations 9, 58).
// A firmware image is not a data image: any content is sent, only a
// trailing session-information block (byte 16 = 0xFF) is taken off.
class CPkgFirmwareHandler : public CPkgLoadHandler {
  public:
    CPkgFirmwareHandler() = default;
    void Handle(CRequest* request) override;
    // Reads the request's file whole and takes off its trailer, if any.
    int ReadData(CRequest* request) override;
};

// Reads a data image from the telephone system. The exchange with the
// system is not part of this build: Handle reports "IDS_PKG_NO_PROTOCOL"
// without a protocol and "IDS_PKG_ARG_NOT_AVAILABLE" otherwise.
class CPkgDownloadHandler : public CPkgRefreshHandler {
  public:
    CPkgDownloadHandler() = default;
    void Handle(CRequest* request) override;
};

// Reads only the version record of a data file (operation 25).
class CPkgPeekVersionHandler : public CPkgRefreshHandler {
  public:
    CPkgPeekVersionHandler() = default;
    // Reads the head, takes its version and gives it to the request's
    // version record (country, main version, sub version, model).
    void Handle(CRequest* request) override;
    // Reads only the first 46 bytes; a file of 46 bytes or fewer reports
    // "IDS_GEN_ARG_INVALID_FILE" (file name).
    int ReadData(CRequest* request) override;
};

// ------------------------------------------------------ writing handlers

// Base of every handler that turns a schema into a data image. By itself it
// has no version, so Handle ends with "IDS_PKG_INVALID_VERSION".
class CPkgCommitHandler : public CPkgHandler {
  public:
    // Reads bit 0x200 of the store setting "IDS_DEBUG_FLAG" into the
    // no-session-information flag.
    CPkgCommitHandler();
    // Version, target schema, conversion into it, packing, writing, Finish.
    void Handle(CRequest* request) override;
    // -1: nothing is carried over and no block is selected.
    int GetDataKind(CRequest* request) override;
    // PackData.
    int ProcessData(CRequest* request, CXMLElement* schema) override;
    // 7. Delivers the image; 1 on success. The base delivers nothing.
    virtual int WriteData(CRequest* request);
    // 8. Writes the 18-byte header into dest (which must hold 18 bytes): the
    //    specification text for the version's model number, trailer flag 1
    //    and kind. 18, or 0 for a null version, a missing text or a kind that
    //    is not a byte.
    virtual int WriteHeader(CVersion* version, uint8_t* dest, int kind, int hasSessionInfo);
    // 9. Writes the check value of the first length bytes behind them.
    virtual int AppendCrc(int length);
    // 10. The command numbers of a descriptor that may be packed; 0 (and out
    //     untouched) means every command. The base answers 0.
    virtual int GetAccessibleItems(CDataID* item, std::vector<int>& out);
    // 11. Bytes of the session trailer to append; the base appends none.
    virtual int GetSessionInfoSize(CRequest* request);
    // 12. Runs after the delivery whatever its outcome; the base does nothing.
    virtual void Finish(CRequest* request, CXMLElement* primary, CXMLElement* target);

    int GetNoSessionInfo() const { return m_nNoSessionInfo; }
    void SetNoSessionInfo(int flag) { m_nNoSessionInfo = flag ? 1 : 0; }

  protected:
    // Packs the selected descriptors behind the header and appends the check
    // value. 1 on success; the image then holds header, sections, check
    // value and room for the session trailer.
    int PackData(CRequest* request, CSchema* schema);

    int m_nNoSessionInfo = 0;
    // The version Handle created; valid while Handle runs.
    CVersion* m_pVersion = nullptr;
};

// Saves the database to a data file (operation 18).
class CPkgSaveHandler : public CPkgCommitHandler {
  public:
    CPkgSaveHandler() = default;
    // A copy of the primary schema's version; when the request's version
    // record gives a main version above 0, its four numbers replace
    // country, main version, sub version and model.
    CVersion* CreateVersion(CRequest* request) override;
    // 0: every Persistent descriptor.
    int GetDataKind(CRequest* request) override;
    // Packs the target schema.
    int ProcessData(CRequest* request, CXMLElement* schema) override;
    // Writes the session trailer into the image and saves it safely; only
    // when the file is written does the target schema take the version.
    int WriteData(CRequest* request) override;
    // The base header, with trailer flag 0xFF when session data follow.
    int WriteHeader(CVersion* version, uint8_t* dest, int kind, int hasSessionInfo) override;
    // 0 with the no-session-information flag, else the request's trailer size.
    int GetSessionInfoSize(CRequest* request) override;
    // 13. Writes the request's session trailer into dest (room bytes).
    virtual void WriteSessionInfo(CRequest* request, uint8_t* dest, int room);

    // Replaces the system calls of the file save (tests); null restores them.
    void SetFileWriter(KtsDataImage::CFileWriter* writer) { m_pWriter = writer; }

  private:
    KtsDataImage::CFileWriter* m_pWriter = nullptr;
    CSchema* m_pTarget = nullptr;
};

// Writes data into the telephone system. The exchange with the system is not
// part of this build: Handle reports "IDS_PKG_NO_PROTOCOL" without a
// protocol and "IDS_PKG_ARG_NOT_AVAILABLE" otherwise.
class CPkgUploadHandler : public CPkgCommitHandler {
  public:
    CPkgUploadHandler() = default;
    void Handle(CRequest* request) override;
};

// ------------------------------------------------------------- verify

// Compares the primary schema with the secondary one, command by command and
// block by block, and logs every command whose data differ through
// CPackageAPI::LogVerify.
class CPkgVerifyHandler : public CPkgHandler {
  public:
    // inner (owned, may be null) runs first and brings in the data to
    // compare against.
    explicit CPkgVerifyHandler(CPkgHandler* inner = nullptr) : m_pInner(inner) {}
    ~CPkgVerifyHandler() override;
    // Runs the inner handler, then, when no error is set, the comparison.
    void Handle(CRequest* request) override;
    // The request's kind.
    int GetDataKind(CRequest* request) override;
    // The comparison of the primary (schema) with the secondary schema.
    int ProcessData(CRequest* request, CXMLElement* schema) override;
    // 7. Logs a difference under the name of first (second when first is
    //    null) with index.
    virtual void LogVerifyName(CPRG* first, CPRG* second, int index);
    // 8. The selection: SD list (command numbers) and item list (blocks).
    virtual void GetSelection(CRequest* request, const int** sdList, int* sdCount,
                              const int** itemList, int* itemCount);

    CPkgHandler* GetInner() const { return m_pInner; }

  protected:
    CPkgHandler* m_pInner = nullptr;
};

// Verifies a data file against the database (operation 14): the file is
// loaded into the secondary schema first.
class CPkgFileToMemVerifyHandler : public CPkgVerifyHandler {
  public:
    CPkgFileToMemVerifyHandler();
    // 0: every DefaultPersistent or VerifyPersistent descriptor.
    int GetDataKind(CRequest* request) override;
};

// Verifies the telephone system against the database: the comparison runs
// after the API downloaded the requested blocks into the secondary schema.
class CPkgKTSVerifyHandler : public CPkgVerifyHandler {
  public:
    CPkgKTSVerifyHandler() = default;
};
