/*
 * Writes synthetic data files to a temporary path and checks how CPackageAPI::GetSessionInfo reads
 * the record area at their end. A file is an 18-byte head whose byte 16 is a flag, 8 payload
 * bytes, a run of records, and a final 4-byte little-endian length of that run. GetSessionInfo
 * finds the record by id and copies its data into the CSessionInfo. The malformed cases check that
 * bad trailers leave the output unchanged and still return 1 without an error. Null paths and
 * missing files return 0 with an error key.
 */
#include "api/package_api.h"
#include "platform/error.h"
#include "platform/request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A data file: 18-byte head, a payload, a check value and a session trailer.
std::vector<uint8_t> FileWithTrailer(uint8_t flag, const std::vector<uint8_t>& records,
                                     uint32_t declaredLength) {
    // The total size is 18 + 8 + records + 4. Two records of 3 and 2 data bytes make 18 + 8 + 17 +
    // 4 = 47.
    std::vector<uint8_t> f;
    f.reserve(18 + 8 + records.size() + 4);
    // Only byte 16 takes the flag; 0xFF marks a file with a trailer in the good cases.
    for (int i = 0; i < 18; ++i)
        f.push_back(i == 16 ? flag : 0);
    for (uint8_t b = 1; b <= 8; ++b)
        f.push_back(b); // payload and check value stand-in
    for (uint8_t b : records)
        f.push_back(b);
    // The declared length of the record area is written last, little-endian.
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(declaredLength >> (8 * i)));
    return f;
}

// The record layout is a 2-byte little-endian id, a 4-byte little-endian data length, then the
// data. Record(7, {0xAB, 0xCD}, 2) is 07 00 02 00 00 00 AB CD.
std::vector<uint8_t> Record(uint16_t id, const std::vector<uint8_t>& data, uint32_t length) {
    std::vector<uint8_t> r;
    r.reserve(6 + data.size());
    r.push_back(static_cast<uint8_t>(id));
    r.push_back(static_cast<uint8_t>(id >> 8));
    for (int i = 0; i < 4; ++i)
        r.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (uint8_t b : data)
        r.push_back(b);
    return r;
}

class SessionInfoTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The file and the singleton are removed after each test, so a later test reopens a fresh
        // file.
        std::filesystem::remove(path);
        CPackageAPI::Destroy();
    }
    std::wstring Write(const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.wstring();
    }
    // The process id in the name keeps runs in separate processes from writing the same file.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ktspkg_session_" + std::to_string(::getpid()));
};

TEST_F(SessionInfoTest, FindsTheRecordById) {
    auto records = Record(1, {9, 9, 9}, 3);
    auto second = Record(7, {0xAB, 0xCD}, 2);
    records.insert(records.end(), second.begin(), second.end());
    // Records of 6 + 3 and 6 + 2 bytes give a declared area length of 17, matching the bytes
    // written.
    std::wstring file = Write(FileWithTrailer(0xFF, records, records.size()));
    CSessionInfo out;
    EXPECT_EQ(CPackageAPI::Instance()->GetSessionInfo(file.c_str(), 7, &out), 1);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(CError::Instance()->IsError(), 0);
}

TEST_F(SessionInfoTest, MalformedTrailersLeaveOutUntouched) {
    auto good = Record(7, {1, 2}, 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"no trailer flag", FileWithTrailer(1, good, good.size())},
        {"area length 0", FileWithTrailer(0xFF, good, 0)},
        {"area longer than the file", FileWithTrailer(0xFF, good, 1000)},
        {"area length 0xFFFFFFFF", FileWithTrailer(0xFF, good, 0xFFFFFFFF)},
        {"record longer than the area", FileWithTrailer(0xFF, Record(7, {1, 2}, 200), 8)},
        {"shorter than a head", std::vector<uint8_t>(10, 0xFF)},
    };
    for (const auto& c : cases) {
        std::wstring file = Write(c.file);
        // The output is prefilled so that Bytes() reads {'x'}. Any change by GetSessionInfo would
        // show in the next check.
        CSessionInfo out(3, "x", 1, 0, 0);
        EXPECT_EQ(CPackageAPI::Instance()->GetSessionInfo(file.c_str(), 7, &out), 1) << c.what;
        EXPECT_EQ(out.Bytes(), std::vector<uint8_t>{'x'}) << c.what;
        EXPECT_EQ(CError::Instance()->IsError(), 0) << c.what;
    }
}

TEST_F(SessionInfoTest, BadArgumentsAndMissingFile) {
    CSessionInfo out;
    // A null path returns 0 with IDS_GEN_INVALID_PARAMETER. A path that cannot be opened returns 0
    // with IDS_GEN_ARG_FILE_OPEN_FAILED.
    EXPECT_EQ(CPackageAPI::Instance()->GetSessionInfo(nullptr, 1, &out), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_INVALID_PARAMETER");
    EXPECT_EQ(CPackageAPI::Instance()->GetSessionInfo(L"/no/such/file.dat", 1, &out), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_ARG_FILE_OPEN_FAILED");
}

} // namespace
