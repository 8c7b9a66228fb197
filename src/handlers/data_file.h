#pragma once

#include "platform/byte_array.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

class CRequest;

// The data image: the byte form of a database (or of one memory block) that
// is stored as a data file and exchanged with the telephone system.
//
//   0 .. 15       file specification text (first 16 narrow bytes)
//   16            trailer flag: 1 none, 0xFF a session trailer follows
//   17            data kind: 0 every persistent block, else one MB id
//   18 .. 17+n    data sections
//   18+n .. 21+n  check value (CalcCrc32 over bytes 0 .. 17+n), little-endian
//   then, with byte 16 = 0xFF: session records (u16 id, u32 length, data)
//   and their total length m as a u32 (only when m > 0)
//
// All numbers of the container are little-endian.
namespace KtsDataImage {

constexpr int kHeaderSize = 18;
constexpr int kCrcSize = 4;
constexpr int kSpecSize = 16;
constexpr int kTrailerFlagOffset = 16;
constexpr int kKindOffset = 17;
constexpr uint8_t kNoTrailer = 1;
constexpr uint8_t kHasTrailer = 0xFF;
// Header plus version record: what a version peek reads of a file.
constexpr int kHeadWithVersion = 46;
// Files and logs are read and written in pieces of at most this many bytes.
constexpr int kFilePiece = 512;
// The largest data file that is read (and the largest image that is built);
// anything larger is refused before memory is allocated for it.
constexpr long long kMaxFileBytes = 256LL * 1024 * 1024;
// At most this many characters of a system message go into an error report.
constexpr size_t kMaxMessageChars = 512;

// The string-store key of the file specification text for a model number
// (field 23 of the version record). Saving and file commits use HARBOR for
// model 4; uploads (upload non-zero) use MEADOW for it.
const wchar_t* SpecificationKey(int model, int upload);

// Header check of a reading handler: -1 for an image shorter than 18 bytes;
// otherwise the data kind (byte 17) when bytes 0 .. 15 equal the first 16
// bytes of one of the four specification texts (tried BALTIC, HARBOR, MEADOW,
// GARNET). When none matches, "IDS_PKG_ARG_INVALID_FILE" is reported with the
// printable head of the image, the error is locked and the result is -1.
int GetDataKind(const uint8_t* image, int size);

// Writes the 18-byte header: the file-specification text chosen by model number,
// trailer flag 1 and the kind. 18 on success; 0 when the store has no text
// for the key, dest is null, room is below 18 or kind is not a byte (0..255).
int WriteHeader(uint8_t* dest, int room, int model, int kind, int upload);

// Check value test of an image of size bytes: 1 when the last four bytes
// hold CalcCrc32 of the bytes before them, or are all 0xFF (such an image
// carries no check value); else 0 with "IDS_PKG_ARG_WRONG_CRC_SIZE"
// (computed, stored). Size 4 or below: "IDS_PKG_WRONG_CRC_SIZE" and 0.
int CheckCrc(const uint8_t* image, int size);

// Writes CalcCrc32 of the first length bytes at offset length. Length 4 or
// below, or no room for the four bytes (length + 4 > size):
// "IDS_PKG_WRONG_CRC_SIZE" and 0. Else 1.
int AppendCrc(uint8_t* image, int size, int length);

// Bytes the session trailer of the request takes: the records (6 + length
// each; empty records are left out) plus the 4-byte total, or 0 when there is
// nothing to write. -1 when the trailer would exceed kMaxFileBytes.
long long SessionTrailerSize(const CRequest* request);

// Writes the request's session trailer (records in request order, then the
// total) into dest. Returns the bytes written, which is SessionTrailerSize;
// 0 and nothing written when room is smaller than that.
int WriteSessionTrailer(const CRequest* request, uint8_t* dest, int room);

// Takes the session trailer off an image read from a file. Nothing happens
// when the image is shorter than 18 bytes or byte 16 is not 0xFF (result 0).
// With byte 16 = 0xFF: when the total m in the last four bytes is 0 or m + 4
// is not below the image length, the image is left whole and the result is
// -1 (the trailer the flag announces is missing). Otherwise the records in
// the m bytes before the total are walked; when every one fits the area
// exactly they are handed to the request (records without data skipped) and
// the result is their count; when one does not fit, none is handed over and
// the result is -1. In both of these cases the image is cut so that it ends
// with its check value.
int ReadSessionTrailer(CByteArrayAdvance& image, CRequest* request);

// ---- files ----

// Reads a whole data file into image, in pieces of at most 512 bytes.
// 1 on success (a file of length 0 gives an empty image). On failure 0 and
// image empty:
//  - the file cannot be opened or is not a regular file:
//    "IDS_GEN_ARG_FILE_OPEN_FAILED" (file, message), openFailed := 1;
//  - the file is larger than kMaxFileBytes: "IDS_PKG_ARG_INVALID_FILE"
//    (file), refused before anything is allocated;
//  - a read fails or ends before the file's length:
//    "IDS_GEN_ARG_FILE_READ_FAILED" (file, message), openFailed := 1.
int ReadFile(const std::wstring& file, CByteArrayAdvance& image, int& openFailed);

// Reads the first count bytes of a file (count at most kMaxFileBytes).
// fileSize receives the file's length. 1 when the file is at least count
// bytes long and they were read; 0 with the errors of ReadFile otherwise,
// except that a file shorter than count gives 1 with fileSize set and image
// empty (the caller decides about short files).
int ReadFileHead(const std::wstring& file, int count, CByteArrayAdvance& image, long long& fileSize,
                 int& openFailed);

// The system calls of a safe save. The defaults call the operating system;
// a test replaces one to simulate a full disk or an interrupted save.
class CFileWriter {
  public:
    virtual ~CFileWriter() = default;
    // Writes up to n bytes; the count written, or -1 with errno set.
    virtual ssize_t Write(int fd, const uint8_t* bytes, size_t n);
    // Flushes the file to the device; 0 or -1 with errno set.
    virtual int Flush(int fd);
    // Closes the file; 0 or -1 with errno set.
    virtual int Close(int fd);
    // Moves the written file over the target; 0 or -1 with errno set.
    virtual int Rename(const std::string& from, const std::string& to);
};

// Saves bytes under file without ever leaving a half-written file behind:
// the bytes go in pieces of at most 512 bytes into a new file in the same
// folder, every write and the flush and close are checked, and only then is
// the new file renamed over the target. 1 on success. On failure the target
// is left as it was, the new file is removed, and 0 is returned with
// "IDS_GEN_ARG_FILE_OPEN_FAILED" (file, message) when the new file cannot be
// created, or "IDS_GEN_ARG_FILE_WRITE_FAILED" (file, message) when writing,
// flushing, closing or renaming fails. writer may be null (the system calls).
int SaveFile(const std::wstring& file, const uint8_t* bytes, size_t size,
             CFileWriter* writer = nullptr);

// Request-data log: writes image to the application folder as
// prefix + "HH_MM_SS" (local time) + ".bin", in pieces of at most 512 bytes.
// The prefix is used as it is (already formatted with the request's kind).
// Failures are ignored: the log must never disturb a transfer. Returns the
// path written, or an empty text when the file could not be created.
std::wstring WriteRequestLog(const std::wstring& prefix, const uint8_t* image, size_t size);

// "RUDOUpload%d-" and its siblings formatted with a kind.
std::wstring FormatLogPrefix(const wchar_t* format, int kind);

} // namespace KtsDataImage
