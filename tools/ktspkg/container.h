#pragma once

#include "platform/version_info.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktspkg {

// The smallest data file: 18-byte header and 4-byte check value.
constexpr size_t kMinimumDataFileSize = 22;

// One data section of the payload, in file order.
struct SectionInfo {
    size_t offset = 0; // file offset of the section's length field
    size_t bytes = 0;  // whole section, length field included
    int mb = -1;       // memory block id when the container shows it, else -1
};

// One record of the session-information trailer.
struct SessionRecordInfo {
    int id = 0;
    uint32_t length = 0;
};

// The frame of a data file (the data image stored as a file): what can be
// read without a schema.
struct ContainerInfo {
    size_t fileSize = 0;
    std::string specification; // the 16 bytes of the file specification text
    int trailerFlag = 0;       // byte 16: 1 no trailer, 0xFF trailer follows
    int dataKind = 0;          // byte 17: 0 whole database, else one memory block
    bool hasVersion = false;   // kinds 0 and 1 carry the version record
    tagVersionInfo version;
    size_t payloadEnd = 0; // offset of the check value
    uint32_t checkValue = 0;
    uint32_t computedCheck = 0; // CRC-32 of the bytes before the check value
    // The stored check value fits the data (an all-ones value is never
    // checked).
    bool CheckValueOk() const { return checkValue == computedCheck || checkValue == 0xFFFFFFFFu; }
    std::vector<SectionInfo> sections;
    bool sectionsComplete = false; // the sections fill the payload exactly
    std::vector<SessionRecordInfo> session;
};

// The file specification texts of the string store (first 16 bytes each).
std::vector<std::string> SpecificationTexts();

// Reads the frame of a data image. Throws ToolError (naming what) when the
// bytes are not a data file: too short, or no known file specification.
ContainerInfo ReadContainer(const std::vector<uint8_t>& bytes,
                            const std::vector<std::string>& specifications,
                            const std::string& what);

// The whole file; throws ToolError with the system's message when it cannot
// be read.
std::vector<uint8_t> ReadFileBytes(const std::string& file);

// Checks that file exists, is a regular readable file and starts like a data
// file; throws ToolError with a clear message otherwise.
void RequireDataFile(const std::string& file);

} // namespace ktspkg
