// Malformed data files derived from a valid saved database of the bundled
// MDW-100 v5 model, field by field: the head, the trailer flag, the data
// kind, every section's length and the counts, item ids and block numbers
// of the sections that carry them, the check value and the session-trailer
// length. Each field gets the values 0, 1, its largest value, one past what
// remains and 0xFFFFFFFF. Cut to a field's width, 0xFFFFFFFF is the field's
// largest value for every field here, so its cases are those of "max"; a
// value equal to the field's own value is no malformation and is left out.
//
// Every case is loaded twice over a database made before:
//  - through the API (request 19): a refused file reports
//    "IDS_PKG_ARG_INVALID_FILE", locked, whatever the fault;
//  - through the load pipeline without that last replacement, which leaves
//    the reason itself: the header check, the check value, the trailer
//    reader or the section check of the memory block concerned.
// Edits inside the container's checked bytes get a recomputed check value
// (unless the check value is what is tested), so that the check named in
// the case is the one that refuses. Either way the database made before
// must stay byte-identical.

#include "api/package_api.h"
#include "config/config_id.h"
#include "handlers/data_file.h"
#include "handlers/handlers.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

uint32_t Get(const Bytes& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i)
        value |= static_cast<uint32_t>(bytes[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

void Put(Bytes& bytes, size_t at, int width, uint32_t value) {
    for (int i = 0; i < width; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void RecomputeCheckValue(Bytes& image) {
    const size_t length = image.size() - KtsDataImage::kCrcSize;
    Put(image, length, 4, CalcCrc32(image.data(), length, nullptr));
}

// Everything of the database a load may change: every memory block's
// images, the configurations it holds and its virtual slots.
using Picture = std::vector<Bytes>;

Picture Snapshot(CSchema* schema) {
    Picture picture;
    for (const auto& [id, item] : schema->GetDataItems()) {
        picture.push_back(item->GetImage().Bytes());
        picture.push_back(item->GetSavedImage().Bytes());
        if (auto* config = dynamic_cast<CConfigID*>(item)) {
            for (int key : config->ConfigKeys())
                picture.push_back(config->PackImage(key));
        }
        if (auto* slots = dynamic_cast<CVirtualSlotID*>(item)) {
            std::vector<tagVirtualSlotInfo> records;
            slots->ListVirtualSlots(records);
            Bytes flat;
            for (const tagVirtualSlotInfo& r : records)
                for (int v : {r.nVirtualSlot, r.nSystemId, r.nPhysicalSlot, r.nFourth})
                    flat.push_back(static_cast<uint8_t>(v));
            picture.push_back(flat);
        }
    }
    return picture;
}

// The load pipeline without the load handler's replacement of a content
// fault by "IDS_PKG_ARG_INVALID_FILE": the error it leaves is the reason.
class CReasonLoadHandler : public CPkgLoadHandler {
  public:
    void Handle(CRequest* request) override { CPkgRefreshHandler::Handle(request); }
};

// ---------------------------------------------------------------- fields

enum class Field {
    Head,          // bytes 0..3 of the file specification text
    TrailerFlag,   // byte 16
    DataKind,      // byte 17
    CheckValue,    // the 4 bytes after the sections
    TrailerLength, // the last 4 bytes of a file with a session trailer
    Length,        // L of a section
    ItemCount,     // n of a system or port section
    ItemId,        // the first item id of a system or port section
    BlockCount,    // b of a port or user section
    BlockNumber,   // the first block number of a port or user section
    CabinetCount,  // C of the configuration section
};

// 0xFFFFFFFF is not a value of its own: cut to a field's width it is Max.
enum class Value { Zero, One, Max, PastRemaining };

const char* FieldName(Field field) {
    switch (field) {
    case Field::Head:
        return "head";
    case Field::TrailerFlag:
        return "trailer flag";
    case Field::DataKind:
        return "data kind";
    case Field::CheckValue:
        return "check value";
    case Field::TrailerLength:
        return "trailer length";
    case Field::Length:
        return "L";
    case Field::ItemCount:
        return "item count";
    case Field::ItemId:
        return "item id";
    case Field::BlockCount:
        return "block count";
    case Field::BlockNumber:
        return "block number";
    case Field::CabinetCount:
        return "cabinet count";
    }
    return "?";
}

const char* ValueName(Value value) {
    switch (value) {
    case Value::Zero:
        return "0";
    case Value::One:
        return "1";
    case Value::Max:
        return "max (0xFFFFFFFF cut to the field)";
    case Value::PastRemaining:
        return "one past what remains";
    }
    return "?";
}

// The descriptor kinds whose sections carry a field.
enum class Kind { Container, Plain, System, Port, User, Config };

Kind KindOf(CDataID* item) {
    if (dynamic_cast<CConfigID*>(item)) return Kind::Config;
    if (dynamic_cast<CPortID*>(item)) return Kind::Port;
    if (dynamic_cast<CUserID*>(item)) return Kind::User;
    if (dynamic_cast<CSystemID*>(item)) return Kind::System;
    return Kind::Plain;
}

// What a case must give. An empty reason means the value is a valid one
// the file loads with (the table says so on purpose).
struct Expect {
    const wchar_t* reason;
    // the reason is locked (only the header check locks its report)
    bool locked = false;
    // the check value is computed anew after the edit
    bool recompute = true;
    // KtsDataImage::CheckCrc of the whole file: 1 or 0; -1 not asked (a
    // file with a trailer does not end with its check value)
    int checkValue = 1;
};

constexpr const wchar_t* kSectionSize = L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE";
constexpr const wchar_t* kDataSize = L"IDS_PKG_ARG_WRONG_DATA_SIZE";
constexpr const wchar_t* kContent = L"IDS_PKG_ARG_WRONG_DATA_CONTENT";
constexpr const wchar_t* kItemCount = L"IDS_PKG_ARG_WRONG_ITEM_COUNT";
constexpr const wchar_t* kItemNumber = L"IDS_PKG_ARG_WRONG_ITEM_NUMBER";
constexpr const wchar_t* kCrc = L"IDS_PKG_ARG_WRONG_CRC_SIZE";
constexpr const wchar_t* kInvalidFile = L"IDS_PKG_ARG_INVALID_FILE";

// The table: for each kind and field, the reason each value is refused with.
struct Row {
    Kind kind;
    Field field;
    Value value;
    Expect expect;
};

const std::vector<Row>& Table() {
    static const std::vector<Row> rows = {
        // The head matches no file specification text: the header check.
        {Kind::Container, Field::Head, Value::Zero, {kInvalidFile, true}},
        {Kind::Container, Field::Head, Value::One, {kInvalidFile, true}},
        {Kind::Container, Field::Head, Value::Max, {kInvalidFile, true}},
        // The flag is covered by the check value; 0xFF announces a trailer
        // the file does not carry, which the file reader refuses first.
        {Kind::Container, Field::TrailerFlag, Value::Zero, {kCrc, false, false, 0}},
        {Kind::Container, Field::TrailerFlag, Value::Max, {kInvalidFile, false, false, 0}},
        // Kind 1 takes only the version block, 255 no block: either way the
        // bytes after the sections are not just the check value.
        {Kind::Container, Field::DataKind, Value::One, {kCrc}},
        {Kind::Container, Field::DataKind, Value::Max, {kCrc}},
        // An all-ones check value is not checked, by design.
        {Kind::Container, Field::CheckValue, Value::Zero, {kCrc, false, false, 0}},
        {Kind::Container, Field::CheckValue, Value::One, {kCrc, false, false, 0}},
        {Kind::Container, Field::CheckValue, Value::Max, {nullptr, false, false, 1}},
        // A trailer length of 0, of fewer bytes than one record, or of more
        // bytes than the file holds: the trailer is damaged.
        {Kind::Container, Field::TrailerLength, Value::Zero, {kInvalidFile, false, false, -1}},
        {Kind::Container, Field::TrailerLength, Value::One, {kInvalidFile, false, false, -1}},
        {Kind::Container, Field::TrailerLength, Value::Max, {kInvalidFile, false, false, -1}},
        {Kind::Container,
         Field::TrailerLength,
         Value::PastRemaining,
         {kInvalidFile, false, false, -1}},

        // Sections with an exact length: L must be what their contents give.
        {Kind::Plain, Field::Length, Value::Zero, {kSectionSize}},
        {Kind::Plain, Field::Length, Value::One, {kSectionSize}},
        {Kind::Plain, Field::Length, Value::Max, {kSectionSize}},
        {Kind::Plain, Field::Length, Value::PastRemaining, {kSectionSize}},
        {Kind::System, Field::Length, Value::Zero, {kSectionSize}},
        {Kind::System, Field::Length, Value::One, {kSectionSize}},
        {Kind::System, Field::Length, Value::Max, {kSectionSize}},
        {Kind::System, Field::Length, Value::PastRemaining, {kSectionSize}},
        {Kind::Port, Field::Length, Value::Zero, {kSectionSize}},
        {Kind::Port, Field::Length, Value::One, {kSectionSize}},
        {Kind::Port, Field::Length, Value::Max, {kSectionSize}},
        {Kind::Port, Field::Length, Value::PastRemaining, {kSectionSize}},
        {Kind::User, Field::Length, Value::Zero, {kSectionSize}},
        {Kind::User, Field::Length, Value::One, {kSectionSize}},
        {Kind::User, Field::Length, Value::Max, {kSectionSize}},
        {Kind::User, Field::Length, Value::PastRemaining, {kSectionSize}},
        // The configuration image is read as far as L says: too little for
        // its cabinets, or more than the file holds.
        {Kind::Config, Field::Length, Value::Zero, {kDataSize}},
        {Kind::Config, Field::Length, Value::One, {kDataSize}},
        {Kind::Config, Field::Length, Value::Max, {kDataSize}},
        {Kind::Config, Field::Length, Value::PastRemaining, {kDataSize}},

        // Fewer items than listed leave L too long; more ids than the bytes
        // that remain can hold run out of data.
        {Kind::System, Field::ItemCount, Value::Zero, {kSectionSize}},
        {Kind::System, Field::ItemCount, Value::One, {kSectionSize}},
        {Kind::System, Field::ItemCount, Value::Max, {kDataSize}},
        {Kind::System, Field::ItemCount, Value::PastRemaining, {kDataSize}},
        // In a port section the block count follows the ids: with fewer ids
        // the block count is read from an id (a command number of four
        // digits, far above the 64 ports).
        {Kind::Port, Field::ItemCount, Value::Zero, {kItemCount}},
        {Kind::Port, Field::ItemCount, Value::One, {kItemCount}},
        {Kind::Port, Field::ItemCount, Value::Max, {kDataSize}},
        {Kind::Port, Field::ItemCount, Value::PastRemaining, {kDataSize}},

        // Ids no command has.
        {Kind::System, Field::ItemId, Value::Zero, {kContent}},
        {Kind::System, Field::ItemId, Value::One, {kContent}},
        {Kind::System, Field::ItemId, Value::Max, {kContent}},
        {Kind::System, Field::ItemId, Value::PastRemaining, {kContent}},
        {Kind::Port, Field::ItemId, Value::Zero, {kContent}},
        {Kind::Port, Field::ItemId, Value::One, {kContent}},
        {Kind::Port, Field::ItemId, Value::Max, {kContent}},
        {Kind::Port, Field::ItemId, Value::PastRemaining, {kContent}},

        // Fewer blocks than listed leave L too long; more blocks than the
        // memory block has are refused before their numbers are read.
        {Kind::Port, Field::BlockCount, Value::Zero, {kSectionSize}},
        {Kind::Port, Field::BlockCount, Value::One, {kSectionSize}},
        {Kind::Port, Field::BlockCount, Value::Max, {kItemCount}},
        {Kind::Port, Field::BlockCount, Value::PastRemaining, {kItemCount}},
        {Kind::User, Field::BlockCount, Value::Zero, {kSectionSize}},
        {Kind::User, Field::BlockCount, Value::One, {kSectionSize}},
        {Kind::User, Field::BlockCount, Value::Max, {kItemCount}},
        {Kind::User, Field::BlockCount, Value::PastRemaining, {kItemCount}},

        // Block number 1 is a block of the memory block (the file then
        // carries its data twice, the later copy wins): valid. Numbers from
        // MaxBlock on are not.
        {Kind::Port, Field::BlockNumber, Value::One, {nullptr}},
        {Kind::Port, Field::BlockNumber, Value::Max, {kItemNumber}},
        {Kind::Port, Field::BlockNumber, Value::PastRemaining, {kItemNumber}},
        {Kind::User, Field::BlockNumber, Value::One, {nullptr}},
        {Kind::User, Field::BlockNumber, Value::Max, {kItemNumber}},
        {Kind::User, Field::BlockNumber, Value::PastRemaining, {kItemNumber}},

        // No cabinet, or only the first one, is a valid configuration (the
        // image's other bytes are not read); one cabinet more than the
        // image holds runs out of bytes.
        {Kind::Config, Field::CabinetCount, Value::Zero, {nullptr}},
        {Kind::Config, Field::CabinetCount, Value::One, {nullptr}},
        {Kind::Config, Field::CabinetCount, Value::Max, {kDataSize}},
        {Kind::Config, Field::CabinetCount, Value::PastRemaining, {kDataSize}},
    };
    return rows;
}

// One place in the file: where the field lies, its width, and what "one
// past what remains" means there.
struct Place {
    std::string name;
    size_t at = 0;
    int width = 0;
    uint32_t past = 0;
    // the memory block whose section holds the field (0 for the container)
    int mbId = 0;
};

struct Section {
    int mbId;
    Kind kind;
    CDataID* item;
    size_t at; // file offset of L
    uint32_t length;
};

// The sections of a whole-database file, in the order the load takes them.
std::vector<Section> SectionsOf(CSchema* schema, const Bytes& file) {
    std::vector<Section> sections;
    size_t at = KtsDataImage::kHeaderSize;
    for (const auto& [id, item] : schema->GetDataItems()) {
        if (item->GetProperty(4) <= 0) continue;
        const uint32_t length = Get(file, at, 4);
        sections.push_back({id, KindOf(item), item, at, length});
        at += 4 + static_cast<size_t>(length);
    }
    EXPECT_EQ(at + KtsDataImage::kCrcSize, file.size()) << "the sections do not fill the file";
    return sections;
}

uint32_t LargestItemId(CDataID* item) {
    uint32_t largest = 0;
    const CDictionary* dictionary = item->GetDictionary();
    for (int i = 0; dictionary && i < dictionary->GetCount(); ++i)
        largest = std::max(largest, static_cast<uint32_t>(dictionary->GetItem(i)->GetProperty(0)));
    return largest;
}

// The place of a field in a section; none when the section lacks it.
std::optional<Place> PlaceOf(const Section& s, Field field, const Bytes& file) {
    const size_t remaining = file.size() - s.at; // what the section check is given
    Place place;
    place.mbId = s.mbId;
    place.name = "MB " + std::to_string(s.mbId) + " " + FieldName(field);
    const int blocks = s.item->GetProperty(3) - s.item->GetProperty(2);
    switch (field) {
    case Field::Length:
        place.at = s.at;
        place.width = 4;
        // one byte more than follows L
        place.past = static_cast<uint32_t>(remaining - 4 + 1);
        return place;
    case Field::ItemCount:
        if (s.kind != Kind::System && s.kind != Kind::Port) return std::nullopt;
        place.at = s.at + 4;
        place.width = 2;
        // one id more than the bytes after the count can hold
        place.past = static_cast<uint32_t>(std::min<size_t>((remaining - 6) / 4 + 1, 0xFFFF));
        return place;
    case Field::ItemId:
        if (s.kind != Kind::System && s.kind != Kind::Port) return std::nullopt;
        place.at = s.at + 6;
        place.width = 4;
        // the id after the largest the dictionary knows
        place.past = LargestItemId(s.item) + 1;
        return place;
    case Field::BlockCount:
    case Field::BlockNumber: {
        size_t count = s.at + 4;
        if (s.kind == Kind::Port)
            count = s.at + 6 + 4 * static_cast<size_t>(Get(file, s.at + 4, 2));
        else if (s.kind != Kind::User)
            return std::nullopt;
        place.at = field == Field::BlockCount ? count : count + 2;
        place.width = 2;
        // one block more than the memory block has; the first number past
        // the last block
        place.past =
            static_cast<uint32_t>(field == Field::BlockCount ? blocks + 1 : s.item->GetProperty(3));
        return place;
    }
    case Field::CabinetCount:
        if (s.kind != Kind::Config) return std::nullopt;
        place.at = s.at + 4;
        place.width = 1;
        // one cabinet more than the image holds
        place.past = file[s.at + 4] + 1u;
        return place;
    default:
        return std::nullopt;
    }
}

uint32_t Resolve(Value value, const Place& place) {
    const uint32_t max = place.width == 4 ? 0xFFFFFFFFu : (1u << (8 * place.width)) - 1;
    switch (value) {
    case Value::Zero:
        return 0;
    case Value::One:
        return 1;
    case Value::Max:
        return max;
    case Value::PastRemaining:
        return std::min(place.past, max);
    }
    return 0;
}

struct Case {
    std::string name;
    Bytes file;
    Expect expect;
    int mbId;
};

// ------------------------------------------------------------------ test

class MalformedDataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("ktspkg_malformed_" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        m_info.nCountry = 1;
        m_info.nMainVersion = 5;
        m_info.nModel = 4;
        m_api = CPackageAPI::Instance();
    }
    void TearDown() override {
        CPackageAPI::Destroy();
        CStringWareHouse::Instance()->RemoveString(L"IDS_DEBUG_FLAG");
        CError::Instance()->SetError(0);
        fs::remove_all(m_dir);
    }

    std::wstring Path(const char* name) const { return (m_dir / name).wstring(); }

    int Request(int operation, const std::wstring& file, CSessionInfo* session = nullptr) {
        CDataRequest r(operation, file.empty() ? nullptr : file.c_str(), &m_info, nullptr, 0,
                       nullptr, 0);
        if (session) r.AddSessionInfo(session);
        return m_api->HandleRequest(&r);
    }

    void Set(const wchar_t* prg, int k1, const std::wstring& text) {
        CVariant value(text);
        ASSERT_EQ(m_api->SetValue(prg, k1, 0, 0, &value), 1) << KtsNarrow(prg);
    }

    // The valid files: one without and one with a session trailer, holding
    // values that differ from the database made before each case.
    void SaveValidFiles() {
        ASSERT_EQ(Request(21, L""), 1);
        Set(L"10-29", 0, L"IN THE FILE");
        Set(L"10-29", 5, L"ALSO IN FILE");
        CStringWareHouse::Instance()->SetString(L"IDS_DEBUG_FLAG", L"512");
        ASSERT_EQ(Request(18, Path("valid.dat")), 1);
        CStringWareHouse::Instance()->RemoveString(L"IDS_DEBUG_FLAG");
        ASSERT_EQ(Request(18, Path("trailer.dat"), new CSessionInfo(7, "abc", 3, 1, 1)), 1);
        m_valid = ReadBytes(m_dir / "valid.dat");
        m_trailer = ReadBytes(m_dir / "trailer.dat");
        ASSERT_GT(m_valid.size(), 64u);
        ASSERT_EQ(m_valid[KtsDataImage::kTrailerFlagOffset], KtsDataImage::kNoTrailer);
        ASSERT_EQ(m_trailer[KtsDataImage::kTrailerFlagOffset], KtsDataImage::kHasTrailer);
    }

    void MakeDatabase() {
        ASSERT_EQ(Request(21, L""), 1);
        Set(L"10-29", 0, L"LOADED BEFORE");
        CError::Instance()->SetError(0);
    }

    // Every case of the table that applies to the valid files.
    std::vector<Case> Cases() {
        std::vector<Case> cases;
        const std::vector<Section> sections = SectionsOf(m_api->PrimarySchema(), m_valid);
        std::set<Kind> kindsSeen;
        for (const Row& row : Table()) {
            std::vector<Place> places;
            const Bytes& base = row.field == Field::TrailerLength ? m_trailer : m_valid;
            if (row.kind == Kind::Container) {
                Place place;
                switch (row.field) {
                case Field::Head:
                    place = {"head", 0, 4, 0, 0};
                    break;
                case Field::TrailerFlag:
                    place = {"trailer flag", KtsDataImage::kTrailerFlagOffset, 1, 0, 0};
                    break;
                case Field::DataKind:
                    place = {"data kind", KtsDataImage::kKindOffset, 1, 0, 0};
                    break;
                case Field::CheckValue:
                    place = {"check value", base.size() - 4, 4, 0, 0};
                    break;
                case Field::TrailerLength:
                    place = {"trailer length", base.size() - 4, 4,
                             static_cast<uint32_t>(base.size() - 4 + 1), 0};
                    break;
                default:
                    ADD_FAILURE() << "not a container field";
                    continue;
                }
                places.push_back(place);
            } else {
                for (const Section& s : sections) {
                    if (s.kind != row.kind) continue;
                    if (auto place = PlaceOf(s, row.field, m_valid)) places.push_back(*place);
                }
                EXPECT_FALSE(places.empty())
                    << "no section of the file carries " << FieldName(row.field);
            }
            kindsSeen.insert(row.kind);
            for (const Place& place : places) {
                const uint32_t value = Resolve(row.value, place);
                if (value == Get(base, place.at, place.width)) continue; // the field's own value
                Case c;
                c.name =
                    place.name + " := " + ValueName(row.value) + " (" + std::to_string(value) + ")";
                c.file = base;
                Put(c.file, place.at, place.width, value);
                if (row.expect.recompute) RecomputeCheckValue(c.file);
                c.expect = row.expect;
                c.mbId = place.mbId;
                cases.push_back(std::move(c));
            }
        }
        // Every kind of section the file holds is covered by the table.
        for (const Section& s : sections)
            EXPECT_TRUE(kindsSeen.count(s.kind)) << "MB " << s.mbId << " has no row";
        return cases;
    }

    fs::path m_dir;
    tagVersionInfo m_info;
    CPackageAPI* m_api = nullptr;
    Bytes m_valid;
    Bytes m_trailer;
};

TEST_F(MalformedDataFileTest, EveryFieldValueIsRefusedWithItsReason) {
    SaveValidFiles();
    MakeDatabase();
    CSchema* primary = m_api->PrimarySchema();
    const Picture before = Snapshot(primary);
    const std::vector<Case> cases = Cases();
    ASSERT_GT(cases.size(), 60u);
    const std::wstring file = Path("case.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(m_dir / "case.dat", c.file);
        const int size = static_cast<int>(c.file.size());

        // The check value holds exactly when the case says so.
        CError::Instance()->SetError(0);
        if (c.expect.checkValue >= 0) {
            EXPECT_EQ(KtsDataImage::CheckCrc(c.file.data(), size), c.expect.checkValue);
        }

        // Through the API: one key for every fault in a file that opened.
        CError::Instance()->SetError(0);
        const int loaded = Request(19, file);
        if (!c.expect.reason) {
            // A valid value: the file's data arrive.
            EXPECT_EQ(loaded, 1) << KtsNarrow(CError::Instance()->GetLastError());
            CVariant name;
            EXPECT_EQ(m_api->GetValue(L"10-29", 0, 0, 0, &name), 1);
            EXPECT_EQ(name.ToString(), L"IN THE FILE");
            MakeDatabase();
            ASSERT_EQ(Snapshot(m_api->PrimarySchema()), before);
            continue;
        }
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(std::wstring(CError::Instance()->GetError()), kInvalidFile);
        EXPECT_NE(CError::Instance()->IsLocked(), 0);
        ASSERT_EQ(m_api->PrimarySchema(), primary);
        ASSERT_EQ(Snapshot(primary), before) << "a refused file changed the database";

        // The reason, from the load pipeline itself.
        CError::Instance()->SetError(0);
        CDataRequest request(19, file.c_str(), &m_info, nullptr, 0, nullptr, 0);
        CReasonLoadHandler handler;
        EXPECT_EQ(RunHandler(handler, &request), 0);
        EXPECT_EQ(std::wstring(CError::Instance()->GetError()), c.expect.reason)
            << KtsNarrow(CError::Instance()->GetLastError());
        EXPECT_EQ(CError::Instance()->IsLocked() != 0, c.expect.locked);
        // A section check names the memory block first.
        const auto& args = CError::Instance()->GetErrorArgs();
        const std::wstring reason = c.expect.reason;
        if (c.mbId != 0 && (reason == kSectionSize || reason == kDataSize)) {
            ASSERT_FALSE(args.empty());
            EXPECT_EQ(args[0].i, c.mbId);
        }
        ASSERT_EQ(Snapshot(primary), before) << "a refused section changed the database";
    }
}

TEST_F(MalformedDataFileTest, RefusalsCarryTheValuesThatFailed) {
    // The arguments of the section checks name what was found and what was
    // needed: a few cases spelled out.
    SaveValidFiles();
    MakeDatabase();
    CSchema* primary = m_api->PrimarySchema();
    const std::vector<Section> sections = SectionsOf(primary, m_valid);
    const auto find = [&](Kind kind) {
        return *std::find_if(sections.begin(), sections.end(),
                             [&](const Section& s) { return s.kind == kind; });
    };
    const Section system = find(Kind::System);
    const Section port = find(Kind::Port);
    const Section user = find(Kind::User);
    const int ports = port.item->GetProperty(3) - port.item->GetProperty(2);

    struct Spelled {
        const char* what;
        size_t at;
        int width;
        uint32_t value;
        const wchar_t* key;
        std::vector<long long> args;
    } cases[] = {
        {"system L off by one",
         system.at,
         4,
         system.length + 1,
         kSectionSize,
         {system.mbId, system.length + 1LL, system.length}},
        {"system id 0", system.at + 6, 4, 0, kContent, {0}},
        {"port count above the ports",
         port.at + 6 + 4 * Get(m_valid, port.at + 4, 2),
         2,
         static_cast<uint32_t>(ports + 1),
         kItemCount,
         {ports + 1LL, ports}},
        {"user number at MaxBlock",
         user.at + 6,
         2,
         static_cast<uint32_t>(user.item->GetProperty(3)),
         kItemNumber,
         {user.item->GetProperty(3), user.item->GetProperty(2), user.item->GetProperty(3)}},
        {"data kind 1",
         KtsDataImage::kKindOffset,
         1,
         1,
         kCrc,
         {static_cast<long long>(m_valid.size()) - KtsDataImage::kHeaderSize -
              (4 + sections[0].length),
          KtsDataImage::kCrcSize}},
    };
    const Picture before = Snapshot(primary);
    for (const Spelled& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = m_valid;
        Put(bad, c.at, c.width, c.value);
        RecomputeCheckValue(bad);
        WriteBytes(m_dir / "case.dat", bad);
        CError::Instance()->SetError(0);
        CDataRequest request(19, Path("case.dat").c_str(), &m_info, nullptr, 0, nullptr, 0);
        CReasonLoadHandler handler;
        EXPECT_EQ(RunHandler(handler, &request), 0);
        EXPECT_EQ(std::wstring(CError::Instance()->GetError()), c.key);
        std::vector<long long> args;
        for (const CErrorArg& arg : CError::Instance()->GetErrorArgs())
            args.push_back(arg.i);
        EXPECT_EQ(args, c.args);
        ASSERT_EQ(Snapshot(primary), before);
    }
}

} // namespace
