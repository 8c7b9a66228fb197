/*
 * Reads the frame of a data file without a schema. The frame is the 16-byte specification text,
 * the trailer flag and data kind bytes, an optional session trailer, the stored check value, the
 * version record and the chain of length-prefixed sections. SpecificationTexts supplies the known
 * specification texts from the string store, and ReadContainer matches them against the file's
 * first 16 bytes as loaded by ReadFileBytes. RequireDataFile is a lighter check that reads only
 * the first kMinimumDataFileSize bytes of a file on disk. Multi-byte numbers are little-endian.
 */
#include "ktspkg/container.h"

#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/crc32.h"
#include "platform/string_store.h"
#include "schema/version.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace ktspkg {

namespace {
// Least significant byte first: 01 02 00 00 gives 0x0201, which is 513.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

const char* const kSpecificationKeys[] = {
    "IDS_BALTIC_FILE_SPECIFICATION", "IDS_HARBOR_FILE_SPECIFICATION",
    "IDS_MEADOW_FILE_SPECIFICATION", "IDS_GARNET_FILE_SPECIFICATION"};
} // namespace

std::vector<std::string> SpecificationTexts() {
    std::vector<std::string> out;
    for (const char* key : kSpecificationKeys) {
        // A key with no text, or an empty text, is skipped, so the list may hold fewer entries
        // than kSpecificationKeys.
        const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(Wide(key).c_str());
        if (!text || !*text) continue;
        std::string narrow = Narrow(text);
        // Padded with NULs, or cut, to exactly 16 bytes so it compares whole with a file's first
        // 16 bytes. A 10-character text gets six NULs.
        narrow.resize(16, '\0');
        out.push_back(narrow);
    }
    return out;
}

ContainerInfo ReadContainer(const std::vector<uint8_t>& bytes,
                            const std::vector<std::string>& specifications,
                            const std::string& what) {
    ContainerInfo info;
    info.fileSize = bytes.size();
    // This size test also keeps the reads of bytes 16 and 17 and of the last 4 bytes in range.
    if (bytes.size() < kMinimumDataFileSize)
        throw ToolError(what + " is not a data file: " + std::to_string(bytes.size()) +
                        " bytes, at least " + std::to_string(kMinimumDataFileSize) + " expected");
    const std::string head(reinterpret_cast<const char*>(bytes.data()), 16);
    bool known = false;
    for (const std::string& spec : specifications)
        known = known || spec == head;
    if (!known) throw ToolError(what + " is not a data file: unknown file specification");
    // Kept without the padding, up to the first NUL.
    info.specification = head.substr(0, head.find('\0'));
    info.trailerFlag = bytes[16];
    info.dataKind = bytes[17];

    // Session-information trailer behind the check value.
    size_t end = bytes.size();
    // With flag 0xFF, the last 4 bytes hold m, and the m trailer bytes sit just before them. m is
    // used only if room remains for the 18-byte header and the 4-byte check value (m + 26 <=
    // size). A 100-byte file accepts m up to 74.
    if (info.trailerFlag == 0xFF) {
        const uint32_t m = Le32(&bytes[end - 4]);
        if (m > 0 && static_cast<size_t>(m) + 4 < bytes.size() &&
            static_cast<size_t>(m) + 8 + 18 <= bytes.size()) {
            size_t pos = end - 4 - m;
            const size_t stop = end - 4;
            // Each record is a 2-byte id, a 4-byte length and then that many bytes. A length
            // running past the trailer ends the walk, and zero-length records are stepped over but
            // not kept.
            while (stop - pos >= 6) {
                SessionRecordInfo record;
                record.id = Le16(&bytes[pos]);
                record.length = Le32(&bytes[pos + 2]);
                pos += 6;
                if (record.length > stop - pos) break;
                if (record.length > 0) info.session.push_back(record);
                pos += record.length;
            }
            // Cuts off the trailer and its length field, so the check value becomes the 4 bytes
            // just before the trailer.
            end -= static_cast<size_t>(m) + 4;
        }
    }
    // Without a usable trailer, the check value is simply the last 4 bytes of the file.
    info.payloadEnd = end - 4;
    info.checkValue = Le32(&bytes[info.payloadEnd]);
    // The CRC covers bytes 0 up to, but not including, the check value.
    info.computedCheck = CalcCrc32(bytes.data(), info.payloadEnd, nullptr);

    // The version record is read only for kinds 0 and 1, right after the 18-byte header.
    if ((info.dataKind == 0 || info.dataKind == 1) && bytes.size() >= CVersionHeader::kHeadSize) {
        CVersion record(bytes.data() + 18, CVersion::kSize);
        if (record.IsValid()) {
            record.GetInfo(&info.version);
            info.hasVersion = true;
        }
    }

    // Sections chain from offset 18: a 4-byte length, then that many bytes, so each section takes
    // length + 4. A length reaching past payloadEnd stops the walk.
    size_t pos = 18;
    while (pos + 4 <= info.payloadEnd) {
        const uint32_t length = Le32(&bytes[pos]);
        if (static_cast<size_t>(length) > info.payloadEnd - pos - 4) break;
        SectionInfo section;
        section.offset = pos;
        section.bytes = static_cast<size_t>(length) + 4;
        // A single-block file names its block by its kind. In a whole-database image, only a first
        // section that is the version record gets block 1; the rest stay -1.
        if (info.dataKind > 1)
            section.mb = info.dataKind;
        else if (info.sections.empty() && info.hasVersion && length == CVersion::kSize - 4)
            section.mb = 1; // the version record opens a whole-database image
        info.sections.push_back(section);
        pos += section.bytes;
    }
    // False when the walk stopped early or left bytes over before the check value.
    info.sectionsComplete = pos == info.payloadEnd;
    return info;
}

std::vector<uint8_t> ReadFileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError("cannot open " + file + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError("cannot read " + file + ": " + std::strerror(errno));
    return bytes;
}

void RequireDataFile(const std::string& file) {
    std::error_code ec;
    // The error code keeps fs::status from throwing. A path that cannot be examined then counts as
    // missing.
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) throw ToolError("cannot open " + file + ": no such file");
    if (fs::is_directory(status)) throw ToolError("cannot open " + file + ": it is a folder");
    if (!fs::is_regular_file(status)) throw ToolError("cannot open " + file + ": not a file");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ToolError("cannot open " + file + ": " + std::strerror(errno));
    std::vector<uint8_t> head(kMinimumDataFileSize);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // gcount gives what a short file actually held, so the size test below sees its real length.
    head.resize(static_cast<size_t>(in.gcount()));
    // Only the header is checked here; the library checks the rest.
    std::vector<std::string> specs = SpecificationTexts();
    if (head.size() < kMinimumDataFileSize)
        throw ToolError(file + " is not a data file: " + std::to_string(head.size()) +
                        " bytes, at least " + std::to_string(kMinimumDataFileSize) + " expected");
    const std::string text(reinterpret_cast<const char*>(head.data()), 16);
    for (const std::string& spec : specs)
        if (spec == text) return;
    throw ToolError(file + " is not a data file: unknown file specification");
}

} // namespace ktspkg
