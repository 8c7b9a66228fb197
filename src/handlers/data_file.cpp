/*
 * Implements the data image container: its 18-byte header, the CRC-32 check value after the
 * sections, and the optional session trailer after that, together with file reading and saving. A
 * reader takes the trailer off with ReadSessionTrailer before CheckCrc, which reads the last four
 * bytes. Reading opens only regular files, refuses oversize ones before allocating, and reads in
 * pieces of at most kFilePiece bytes. Saving writes a temporary sibling, flushes and closes it,
 * then renames it over the target. Every failure is reported through the shared CError instance,
 * with the system message where there is one.
 */
#include "handlers/data_file.h"

#include "platform/app_folder.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/utility.h"
#include "schema/version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace KtsDataImage {

namespace {

CError* Err() {
    return CError::Instance();
}

uint32_t ReadLE32(const uint8_t* p) {
    return CUtility::Instance()->toUINT32(p, 1);
}
uint16_t ReadLE16(const uint8_t* p) {
    return CUtility::Instance()->toUINT16(p, 1);
}
void WriteLE32(uint8_t* p, uint32_t v) {
    CUtility::Instance()->UINT32toBYTE(p, v, 1);
}
void WriteLE16(uint8_t* p, uint16_t v) {
    CUtility::Instance()->UINT16toBYTE(p, v, 1);
}

// The system's text for an error number, cut to kMaxMessageChars.
std::wstring SystemMessage(int error) {
    std::wstring text = KtsWiden(std::strerror(error));
    // Keeps long system messages from swelling the error report.
    if (text.size() > kMaxMessageChars) text.resize(kMaxMessageChars);
    return text;
}

// The head of an unknown image as text for the error report: the first 16
// bytes up to the first zero byte, each byte outside printable ASCII shown
// as '?'. Never reads past the 16-byte head text.
std::wstring PrintableHead(const uint8_t* image, int size) {
    std::wstring text;
    const int n = size < kSpecSize ? size : kSpecSize;
    for (int i = 0; i < n && image[i] != 0; ++i)
        text += (image[i] >= 0x20 && image[i] < 0x7F) ? static_cast<wchar_t>(image[i]) : L'?';
    return text;
}

// A file descriptor that closes itself.
class CFd {
  public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Gives the descriptor up (the caller closes it).
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd;
};

// Opens a regular file for reading. -1 with errno set otherwise; a FIFO or
// device is never waited on (opened non-blocking, then refused).
int OpenForReading(const std::string& path, long long& length) {
    // O_NONBLOCK stops open from waiting on a FIFO that has no writer, and the regular-file test
    // below refuses it. O_CLOEXEC keeps the descriptor out of child processes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is saved because close may overwrite it and the caller reports it.
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // Every non-regular file other than a directory is reported as EINVAL.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // The length comes from fstat on the same descriptor that is read, not from a second lookup of
    // the path.
    length = static_cast<long long>(st.st_size);
    return fd;
}

// Reads exactly n bytes in pieces of at most kFilePiece. 0 on success, else
// the error number (EIO standing for a file that ended early).
int ReadExactly(int fd, uint8_t* dest, size_t n) {
    size_t done = 0;
    while (done < n) {
        // For example, n = 1200 asks for 512, 512 and then 176 bytes. A shorter read simply
        // continues from done.
        size_t piece = n - done < static_cast<size_t>(kFilePiece) ? n - done : kFilePiece;
        ssize_t got = ::read(fd, dest + done, piece);
        if (got < 0) {
            // An interrupted read is retried without counting any bytes.
            if (errno == EINTR) continue;
            return errno != 0 ? errno : EIO;
        }
        if (got == 0) return EIO; // the file ended before its length: never retry forever
        done += static_cast<size_t>(got);
    }
    return 0;
}

void ReportOpenFailed(const std::wstring& file, int error) {
    Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_OPEN_FAILED", file, SystemMessage(error));
}

void ReportReadFailed(const std::wstring& file, int error) {
    Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_READ_FAILED", file, SystemMessage(error));
}

void ReportWriteFailed(const std::wstring& file, int error) {
    Err()->SetErrorArgI(L"IDS_GEN_ARG_FILE_WRITE_FAILED", file, SystemMessage(error));
}

} // namespace

// ---------------------------------------------------------------- header

const wchar_t* SpecificationKey(int model, int upload) {
    // Model 4 is the only model whose key depends on upload. Every number outside 1, 4 and 5 to 10
    // falls back to MEADOW.
    if (model == 1) return L"IDS_GARNET_FILE_SPECIFICATION";
    if (model == 4)
        return upload ? L"IDS_MEADOW_FILE_SPECIFICATION" : L"IDS_HARBOR_FILE_SPECIFICATION";
    if (model >= 5 && model <= 10) return L"IDS_BALTIC_FILE_SPECIFICATION";
    return L"IDS_MEADOW_FILE_SPECIFICATION";
}

int GetDataKind(const uint8_t* image, int size) {
    if (!image || size < kHeaderSize) return -1;
    for (const wchar_t* key : CVersionHeader::kSpecificationKeys) {
        const std::string spec = CVersionHeader::SpecificationBytes(key);
        // A stored text shorter than 16 bytes can never match, so it is skipped.
        if (spec.size() < static_cast<size_t>(kSpecSize)) continue;
        // The first matching text wins. The kind byte reads as 0 to 255, so a recognised header
        // never gives -1.
        if (std::memcmp(image, spec.data(), kSpecSize) == 0) return image[kKindOffset];
    }
    Err()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_FILE", PrintableHead(image, size));
    Err()->LockError(1);
    return -1;
}

int WriteHeader(uint8_t* dest, int room, int model, int kind, int upload) {
    // The kind must fit the single byte at offset 17.
    if (!dest || room < kHeaderSize || kind < 0 || kind > 0xFF) return 0;
    const std::string spec = CVersionHeader::SpecificationBytes(SpecificationKey(model, upload));
    if (spec.size() < static_cast<size_t>(kSpecSize)) return 0;
    std::memcpy(dest, spec.data(), kSpecSize);
    // Flag 1 is the default. The save handler overwrites it with 0xFF when a trailer follows.
    dest[kTrailerFlagOffset] = kNoTrailer;
    dest[kKindOffset] = static_cast<uint8_t>(kind);
    return kHeaderSize;
}

// ---------------------------------------------------------- check value

int CheckCrc(const uint8_t* image, int size) {
    if (!image || size <= kCrcSize) {
        Err()->SetErrorI(L"IDS_PKG_WRONG_CRC_SIZE");
        return 0;
    }
    // The check value is taken from the last four bytes, so any trailer must already be cut off.
    const uint8_t* tail = image + size - kCrcSize;
    const uint32_t stored = ReadLE32(tail);
    // For a 30-byte image, bytes 0 to 25 are hashed and compared with bytes 26 to 29.
    const uint32_t computed = CalcCrc32(image, static_cast<size_t>(size - kCrcSize), nullptr);
    if (stored == computed) return 1;
    if (stored == 0xFFFFFFFFu) return 1; // an all-ones check value is not checked
    Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_CRC_SIZE", static_cast<long long>(computed),
                        static_cast<long long>(stored));
    return 0;
}

int AppendCrc(uint8_t* image, int size, int length) {
    // The sum is formed in long long so a length near the int limit cannot wrap. For example,
    // length 148 needs a size of at least 152, so 151 is refused.
    if (!image || length <= kCrcSize || static_cast<long long>(length) + kCrcSize > size) {
        Err()->SetErrorI(L"IDS_PKG_WRONG_CRC_SIZE");
        return 0;
    }
    WriteLE32(image + length, CalcCrc32(image, static_cast<size_t>(length), nullptr));
    return 1;
}

// ------------------------------------------------------ session trailer

long long SessionTrailerSize(const CRequest* request) {
    if (!request) return 0;
    long long sum = 0;
    for (int i = 0; i < request->GetSessionInfoCount(); ++i) {
        const CSessionInfo* info = request->GetSessionInfo(i);
        if (!info || info->Length() <= 0) continue;
        // Each record costs a 2-byte id, a 4-byte length and its data. Records of 10 and 0 bytes
        // give 16, and the 4-byte total makes 20.
        sum += 6 + static_cast<long long>(info->Length());
        // Tested inside the loop, so the sum stops growing as soon as it passes the limit.
        if (sum > kMaxFileBytes) return -1;
    }
    // Without any non-empty record no total is written either, and the trailer takes 0 bytes.
    return sum > 0 ? sum + 4 : 0;
}

int WriteSessionTrailer(const CRequest* request, uint8_t* dest, int room) {
    const long long size = SessionTrailerSize(request);
    // The whole trailer must fit in room, or nothing is written.
    if (size <= 0 || !dest || size > room) return 0;
    long long at = 0;
    for (int i = 0; i < request->GetSessionInfoCount(); ++i) {
        const CSessionInfo* info = request->GetSessionInfo(i);
        if (!info || info->Length() <= 0) continue;
        // The id is cut to 16 bits. The skip rule matches SessionTrailerSize, so the bytes written
        // equal the size it gives.
        WriteLE16(dest + at, static_cast<uint16_t>(info->Id()));
        WriteLE32(dest + at + 2, static_cast<uint32_t>(info->Length()));
        std::memcpy(dest + at + 6, info->Data(), static_cast<size_t>(info->Length()));
        at += 6 + info->Length();
    }
    // The total counts only the records, not its own four bytes. One 10-byte record writes 16
    // bytes, then m = 16, and 20 is returned.
    WriteLE32(dest + at, static_cast<uint32_t>(at));
    return static_cast<int>(at + 4);
}

int ReadSessionTrailer(CByteArrayAdvance& image, CRequest* request) {
    const long long size = image.GetSize();
    if (size < kHeaderSize || image[kTrailerFlagOffset] != kHasTrailer) return 0;
    const uint8_t* data = image.GetData();
    const long long m = ReadLE32(data + size - 4);
    // m + 4 must stay below size so that some image is left in front of the trailer.
    if (m == 0 || m + 4 >= size) return -1;

    // Walk the records first; hand them over only when every one fits.
    struct Record {
        int id;
        long long at;
        long long length;
    };
    std::vector<Record> records;
    // For example, size 60 and m 16 put the records at 40 to 55 and the total at 56 to 59. The
    // image is then cut to 40 bytes.
    const long long begin = size - 4 - m;
    const long long end = size - 4;
    bool sound = true;
    for (long long at = begin; at < end;) {
        // A record head needs 6 bytes. Fewer remaining means the area does not split into whole
        // records.
        if (end - at < 6) {
            sound = false;
            break;
        }
        const int id = ReadLE16(data + at);
        const long long length = ReadLE32(data + at + 2);
        // The remaining room is compared by subtraction, so a huge length read from the file
        // cannot overflow the position.
        if (length > end - at - 6) {
            sound = false;
            break;
        }
        // Empty records are not kept, but they still advance the position by their 6-byte head.
        if (length > 0) records.push_back({id, at + 6, length});
        at += 6 + length;
    }
    int handed = 0;
    if (sound) {
        for (const Record& r : records) {
            // Without a request the records are only counted.
            if (request)
                request->AddSessionInfo(
                    new CSessionInfo(r.id, data + r.at, static_cast<int>(r.length), 1, 1));
            ++handed;
        }
    }
    // The cut happens even after a failed walk, so the image then ends with its check value.
    image.SetSize(static_cast<int>(size - m - 4));
    return sound ? handed : -1;
}

// ---------------------------------------------------------------- files

int ReadFile(const std::wstring& file, CByteArrayAdvance& image, int& openFailed) {
    // Emptied first, so every failure path leaves the image empty.
    image.RemoveAll();
    long long length = 0;
    CFd fd(OpenForReading(KtsNarrow(file), length));
    if (fd.Get() < 0) {
        // errno still holds the error from open or fstat, because nothing has run since.
        ReportOpenFailed(file, errno);
        openFailed = 1;
        return 0;
    }
    // Checked before SetSize, so an oversize file never causes an allocation. Below the limit the
    // length fits in int.
    if (length > kMaxFileBytes) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_INVALID_FILE", file);
        return 0;
    }
    image.SetSize(static_cast<int>(length));
    // A file that shrank after fstat ends early and comes back as EIO.
    if (int e = ReadExactly(fd.Get(), image.GetData(), static_cast<size_t>(length))) {
        image.RemoveAll();
        ReportReadFailed(file, e);
        openFailed = 1;
        return 0;
    }
    return 1;
}

int ReadFileHead(const std::wstring& file, int count, CByteArrayAdvance& image, long long& fileSize,
                 int& openFailed) {
    image.RemoveAll();
    fileSize = 0;
    long long length = 0;
    CFd fd(OpenForReading(KtsNarrow(file), length));
    if (fd.Get() < 0) {
        ReportOpenFailed(file, errno);
        openFailed = 1;
        return 0;
    }
    fileSize = length;
    // For a count out of range or a short file, 1 is returned without reading, and fileSize lets
    // the caller tell these cases apart.
    if (count < 0 || count > kMaxFileBytes || length < count) return 1;
    image.SetSize(count);
    if (int e = ReadExactly(fd.Get(), image.GetData(), static_cast<size_t>(count))) {
        image.RemoveAll();
        ReportReadFailed(file, e);
        openFailed = 1;
        return 0;
    }
    return 1;
}

ssize_t CFileWriter::Write(int fd, const uint8_t* bytes, size_t n) {
    return ::write(fd, bytes, n);
}

int CFileWriter::Flush(int fd) {
    // fsync pushes the data to the device before the rename makes the new file visible.
    return ::fsync(fd);
}

int CFileWriter::Close(int fd) {
    return ::close(fd);
}

int CFileWriter::Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str());
}

int SaveFile(const std::wstring& file, const uint8_t* bytes, size_t size, CFileWriter* writer) {
    CFileWriter system;
    // A local default writer stands in when none is passed.
    CFileWriter& w = writer ? *writer : system;
    std::string target = KtsNarrow(file);
    // An empty path, or null bytes with a non-zero size, is reported as an open failure with
    // ENOENT.
    if (target.empty() || (!bytes && size > 0)) {
        ReportOpenFailed(file, ENOENT);
        return 0;
    }
    // A link is written through: the file it names is the one replaced.
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // When realpath fails, target stays the link's own path.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }

    // The new file lies beside the target so that the rename stays on one
    // file system and replaces the target in one step.
    std::string pattern = target + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp fills in the six X's and creates the file exclusively with mode 0600. The fchmod
    // below then sets the intended mode.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        ReportOpenFailed(file, errno);
        return 0;
    }
    const std::string temp(name.data());

    // Keep the target's permissions; a new file gets the usual ones.
    struct stat st {};
    mode_t mode;
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once. A mask of
        // 022 gives mode 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    (void)::fchmod(fd, mode);

    int error = 0;
    size_t done = 0;
    while (done < size && error == 0) {
        size_t piece = size - done < static_cast<size_t>(kFilePiece) ? size - done : kFilePiece;
        errno = 0;
        // errno is cleared so that a -1 from a writer that sets no errno becomes EIO.
        ssize_t put = w.Write(fd, bytes + done, piece);
        if (put < 0) {
            if (errno == EINTR) continue;
            error = errno != 0 ? errno : EIO;
        } else if (put == 0) {
            error = ENOSPC; // no progress: the device takes no more
        } else {
            done += static_cast<size_t>(put);
        }
    }
    // The flush is skipped once a write has failed, and the file is removed below in that case
    // anyway.
    if (error == 0 && w.Flush(fd) != 0) error = errno != 0 ? errno : EIO;
    // The descriptor is given up whatever Close answers.
    if (w.Close(fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    // The rename runs only after a clean write, flush and close, so any earlier failure leaves the
    // target untouched.
    if (error == 0 && w.Rename(temp, target) != 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        ::unlink(temp.c_str());
        ReportWriteFailed(file, error);
        return 0;
    }
    return 1;
}

std::wstring FormatLogPrefix(const wchar_t* format, int kind) {
    std::wstring text;
    // An empty prefix results when format is null or cannot be formatted with the single int
    // argument.
    if (!format || !CError::TryFormat(format, {kind}, text)) return L"";
    return text;
}

std::wstring WriteRequestLog(const std::wstring& prefix, const uint8_t* image, size_t size) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t stamp[32];
    // For example, 09:05:03 local time gives prefix + "09_05_03.bin".
    std::swprintf(stamp, 32, L"%02d_%02d_%02d", local.tm_hour, local.tm_min, local.tm_sec);
    const std::wstring path = CUtility::Instance()->GetAppFolder() + prefix + stamp + L".bin";
    CFd fd(::open(KtsNarrow(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Get() < 0) return L"";
    size_t done = 0;
    // A failed write ends the loop quietly, and the path is returned even when fewer bytes were
    // written.
    while (image && done < size) {
        size_t piece = size - done < static_cast<size_t>(kFilePiece) ? size - done : kFilePiece;
        ssize_t put = ::write(fd.Get(), image + done, piece);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return path;
}

} // namespace KtsDataImage
