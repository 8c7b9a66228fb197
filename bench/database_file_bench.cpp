// Whole databases of the large generated model: save and load of a data file
// through the API, beside writing and reading the same number of bytes with
// one CRC-32 pass over them (zlib crc32); and file-to-file verify of two
// databases that differ in 1% of their values, beside a memcmp of the two
// images.
#include "api/package_api.h"
#include "bench_support.h"
#include "handlers/data_file.h"
#include "platform/app_folder.h"
#include "platform/byte_array.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/request.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ktsbench;

std::vector<uint8_t> ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

__attribute__((noinline)) int Request(int operation, const std::string& file) {
    const tagVersionInfo info = LargeVersion();
    const std::wstring name = KtsWiden(file);
    CDataRequest request(operation, name.c_str(), &info, nullptr, 0, nullptr, 0);
    return CPackageAPI::Instance()->HandleRequest(&request);
}

// The plain file operations of the limit: one write of all bytes, one read.
// (With a piece size: writes of at most that many bytes, for comparison.)
bool WriteFile(const std::string& file, const std::vector<uint8_t>& bytes,
               size_t piece = SIZE_MAX) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, std::min(piece, bytes.size() - done));
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return ::close(fd) == 0 && done == bytes.size();
}

// Reads size bytes into new memory (not cleared first), as a load must hold
// the file's bytes somewhere of its own.
std::unique_ptr<uint8_t[]> ReadFile(const std::string& file, size_t size) {
    auto bytes = std::make_unique_for_overwrite<uint8_t[]>(size);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes.get() + done, size - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    return done == size ? std::move(bytes) : nullptr;
}

uint32_t Crc(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(size)));
}

void BM_SaveLoad_Large(benchmark::State& state) {
    std::string error;
    if (!UseLarge(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const LargeDatabase& db = Large();
    if (!Request(19, db.fileA)) {
        state.SkipWithError("the large database did not load");
        return;
    }
    const std::string saved = db.root + "/saved.dat";
    const std::string plain = db.root + "/plain.dat";
    const std::vector<uint8_t> image = ReadAll(db.fileA);
    CByteArrayAdvance rulesImage;
    const std::wstring rulesFile = KtsWiden(db.root + "/rules.dat");
    double save = 0, load = 0, write = 0, read = 0, crc = 0, rulesSave = 0, rulesLoad = 0,
           pieceWrite = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int savedOk = Request(18, saved);
        const auto t1 = Clock::now();
        const int loadedOk = Request(19, saved);
        const auto t2 = Clock::now();
        const bool written = WriteFile(plain, image);
        const auto t3 = Clock::now();
        const std::unique_ptr<uint8_t[]> back = ReadFile(plain, image.size());
        const bool readBack = back != nullptr;
        const auto t4 = Clock::now();
        if (readBack) benchmark::DoNotOptimize(Crc(back.get(), image.size()));
        const auto t5 = Clock::now();
        // The same bytes through the data-file rules alone (pieces of at most
        // 512 bytes, flushed to the device, renamed into place; read back in
        // pieces), with one CRC-32 pass: what save and load must do besides
        // packing and unpacking.
        int failed = 0;
        const bool rulesSaved = KtsDataImage::SaveFile(rulesFile, image.data(), image.size());
        const auto t6 = Clock::now();
        const bool rulesRead = KtsDataImage::ReadFile(rulesFile, rulesImage, failed) == 1;
        benchmark::DoNotOptimize(
            CalcCrc32(rulesImage.GetData(), static_cast<size_t>(rulesImage.GetSize()), nullptr));
        const auto t7 = Clock::now();
        const bool pieces = WriteFile(plain, image, KtsDataImage::kFilePiece);
        const auto t8 = Clock::now();
        if (!pieces || !savedOk || !loadedOk || !written || !readBack || !rulesSaved ||
            !rulesRead) {
            state.SkipWithError(
                ("save or load failed: " + KtsNarrow(CError::Instance()->GetLastError())).c_str());
            break;
        }
        save += Seconds(t0, t1);
        load += Seconds(t1, t2);
        write += Seconds(t2, t3);
        read += Seconds(t3, t4);
        crc += Seconds(t4, t5);
        rulesSave += Seconds(t5, t6);
        rulesLoad += Seconds(t6, t7);
        pieceWrite += Seconds(t7, t8);
        state.SetIterationTime(Seconds(t0, t2));
    }
    ReportPair(state, save + load, write + read + crc, 3.0);
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["save_ms"] = save / n * 1e3;
    state.counters["load_ms"] = load / n * 1e3;
    state.counters["write_ms"] = write / n * 1e3;
    state.counters["read_ms"] = read / n * 1e3;
    state.counters["crc_ms"] = crc / n * 1e3;
    state.counters["save_ratio"] = write + crc > 0 ? save / (write + crc) : 0;
    state.counters["load_ratio"] = read + crc > 0 ? load / (read + crc) : 0;
    // The data-file rules alone: save_file (pieces, flush, rename) and
    // read_file (pieces) with the CRC pass.
    state.counters["save_file_ms"] = rulesSave / n * 1e3;
    state.counters["read_file_ms"] = rulesLoad / n * 1e3;
    // A plain write in 512-byte pieces, without flush and rename.
    state.counters["write_pieces_ms"] = pieceWrite / n * 1e3;
    state.counters["ratio_file_rules"] =
        rulesSave + rulesLoad > 0 ? (save + load) / (rulesSave + rulesLoad) : 0;
    state.counters["file_bytes"] = static_cast<double>(image.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * image.size()));
}
BENCHMARK(BM_SaveLoad_Large)->UseManualTime()->Unit(benchmark::kMillisecond);

// memcmp over the whole images in pieces, so that the first difference does
// not end the scan; the number of pieces that differ.
size_t CompareImages(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    constexpr size_t kPiece = 4096;
    const size_t n = std::min(a.size(), b.size());
    size_t different = a.size() != b.size() ? 1 : 0;
    for (size_t at = 0; at < n; at += kPiece)
        if (std::memcmp(a.data() + at, b.data() + at, std::min(kPiece, n - at)) != 0) ++different;
    return different;
}

void BM_FileVerify_Large(benchmark::State& state) {
    std::string error;
    if (!UseLarge(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const LargeDatabase& db = Large();
    CPackageAPI* api = CPackageAPI::Instance();
    const std::vector<uint8_t> a = ReadAll(db.fileA), b = ReadAll(db.fileB);
    const tagVersionInfo info = LargeVersion();
    const std::wstring fileA = KtsWiden(db.fileA), fileB = KtsWiden(db.fileB);
    double ours = 0, base = 0, end = 0;
    size_t differences = 0, pieces = 0;
    for (auto _ : state) {
        CVerifyInfo found;
        CVerifyRequest request(15, fileA, fileB, &info, nullptr, 0, nullptr, 0);
        const auto t0 = Clock::now();
        const int ok = api->Verify(&request, &found);
        const auto t1 = Clock::now();
        api->EndVerify();
        const auto t2 = Clock::now();
        pieces = CompareImages(a, b);
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError(
                ("verify failed: " + KtsNarrow(CError::Instance()->GetLastError())).c_str());
            break;
        }
        differences = found.size();
        ours += Seconds(t0, t2);
        end += Seconds(t1, t2);
        base += Seconds(t2, t3);
        state.SetIterationTime(Seconds(t0, t2));
    }
    ReportPair(state, ours, base, 20.0);
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["end_verify_ms"] = end / n * 1e3;
    state.counters["differences"] = static_cast<double>(differences);
    state.counters["values"] = static_cast<double>(db.valueCount);
    state.counters["changed_values"] = static_cast<double>(db.changedValues);
    state.counters["different_pieces"] = static_cast<double>(pieces);
    state.counters["file_bytes"] = static_cast<double>(a.size());
}
BENCHMARK(BM_FileVerify_Large)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
