/*
 * Converts between the library's values and the tool's text, and drives reads and writes through
 * the ValueStore interface. ApiValueStore forwards to the package API and passes results through
 * Answer, which throws on fatal library errors and otherwise turns a refusal into false with a
 * reason. SelectCommands checks the names given; CollectValues and CollectCommandValues walk the
 * key ranges and render each value with TypeName and ShowValue. ParseValue turns edited text into
 * a value that WriteChecked writes, checks by reading it back, and undoes on a mismatch.
 * ShowValue's escapes and DecodeBytes are paired, so escaped bytes read back unchanged.
 */
#include "ktspkg/values.h"

#include "api/package_api.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/error.h"
#include "platform/variant.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace ktspkg {

std::string DescribeKey(const ValueKey& key) {
    return key.prg + " [" + std::to_string(key.k1) + "," + std::to_string(key.k2) + "," +
           std::to_string(key.k3) + "]";
}

std::string TypeName(const CVariant& value) {
    switch (value.GetType()) {
    case CVariant::kTypeSigned:
        return "int";
    case CVariant::kTypeUnsigned:
        return "uint";
    case CVariant::kTypeBytes:
        // Byte values are split by record kind: a text kind shows as "text", any other kind as
        // "bytes".
        return value.GetRecordKind() == CVariant::kKindText ? "text" : "bytes";
    case CVariant::kTypeDateTime:
        switch (value.GetRecordKind()) {
        case CVariant::kKindTime:
            return "time";
        case CVariant::kKindDate:
            return "date";
        default:
            return "datetime";
        }
    default:
        return "empty";
    }
}

namespace {

// Control characters, DEL and the backslash disqualify the text, because a raw backslash would be
// read by DecodeBytes as the start of an escape.
bool IsPlainText(const std::string& bytes) {
    for (unsigned char c : bytes)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    // Valid UTF-8 only: widening and narrowing give the same bytes back.
    return Narrow(Wide(bytes)) == bytes;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string ShowValue(const CVariant& value) {
    // Every value except a byte value of non-text kind goes through the variant's own ToString;
    // only raw byte fields get the plain-or-escaped treatment.
    if (value.GetType() != CVariant::kTypeBytes || value.GetRecordKind() == CVariant::kKindText)
        return Narrow(value.ToString());
    const tagBSTR payload = value.GetBytes();
    // A negative length is clamped to zero, which gives an empty byte string.
    const std::string bytes(reinterpret_cast<const char*>(payload.pData),
                            static_cast<size_t>(std::max(payload.nLength, 0)));
    size_t end = bytes.size();
    // Trailing zero bytes are dropped before the plain-text check, so "AB" followed by zeros shows
    // as AB.
    while (end > 0 && bytes[end - 1] == '\0')
        --end;
    const std::string used = bytes.substr(0, end);
    if (used.find('\0') == std::string::npos && IsPlainText(used)) return used;
    std::string out;
    char hex[8];
    // Escaped form: the bytes 'A', 0x01 and a backslash show as A\x01\\, which DecodeBytes turns
    // back into the same three bytes.
    for (unsigned char c : used) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

std::vector<unsigned char> DecodeBytes(const std::string& text) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash is an escape only when a character follows it; a final lone backslash falls
        // through and is kept as itself.
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == '\\') {
                out.push_back('\\');
                ++i;
                continue;
            }
            // \x needs two hex digits of either case; "\x4" at the end or "\xg0" is no escape, so
            // the backslash and what follows are kept as literal bytes.
            if (text[i + 1] == 'x' && i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 &&
                HexDigit(text[i + 3]) >= 0) {
                out.push_back(
                    static_cast<unsigned char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3])));
                i += 3;
                continue;
            }
        }
        out.push_back(static_cast<unsigned char>(text[i]));
    }
    return out;
}

namespace {
// The library's answer for one command or value: fatal errors end the run.
bool Answer(int result, const std::string& context, std::string& why) {
    // Any non-zero result counts as success.
    if (result) return true;
    const std::string key = LibraryErrorKey();
    // Fatal keys end the run by throwing, so callers see false only for refusals of a single item.
    if (IsFatalLibraryKey(key)) ThrowLibraryError(context);
    // A refusal without a library error still gets a reason, so why is never left empty on false.
    why = CError::Instance()->IsError() ? LibraryErrorText()
                                        : "the library refused it without giving a reason";
    return false;
}
} // namespace

std::vector<std::string> ApiValueStore::Commands() {
    std::vector<std::wstring> names;
    // The list is the answer; only an error set by the library is a failure.
    if (!m_api.GetPRGList(names) && CError::Instance()->IsError()) {
        const std::string key = LibraryErrorKey();
        // This key throws the CommandListUnavailable subtype so callers can still work with named
        // commands; the trailing period is removed because the text ends up in the middle of the
        // message.
        if (key == "IDS_PKG_ARG_NOT_AVAILABLE") {
            std::string text = LibraryErrorText();
            if (!text.empty() && text.back() == '.') text.pop_back();
            throw CommandListUnavailable(
                "the library cannot list the commands of a database: " + text, key);
        }
        ThrowLibraryError("cannot list the commands");
    }
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::wstring& name : names)
        out.push_back(Narrow(name));
    return out;
}

bool ApiValueStore::KeyCounts(const std::string& prg, int& k1, int& k2, int& k3, std::string& why) {
    // The counts are zeroed first, so a refused call leaves no stale numbers in the caller's
    // variables.
    k1 = k2 = k3 = 0;
    return Answer(m_api.GetKeys(Wide(prg).c_str(), k1, k2, k3, 0), "cannot read the keys of " + prg,
                  why);
}

bool ApiValueStore::Get(const ValueKey& key, CVariant& value, std::string& why) {
    return Answer(m_api.GetValue(Wide(key.prg).c_str(), key.k1, key.k2, key.k3, &value),
                  "cannot read " + DescribeKey(key), why);
}

bool ApiValueStore::Set(const ValueKey& key, const CVariant& value, std::string& why) {
    // SetValue is handed a pointer to a local copy, never to the caller's const value.
    CVariant copy(value);
    return Answer(m_api.SetValue(Wide(key.prg).c_str(), key.k1, key.k2, key.k3, &copy),
                  "cannot write " + DescribeKey(key), why);
}

std::vector<ValueRecord> CollectCommandValues(ValueStore& store, const std::string& prg,
                                              const std::vector<int>& fixedKeys,
                                              std::vector<std::string>* problems) {
    std::vector<ValueRecord> out;
    int counts[3] = {0, 0, 0};
    std::string why;
    // A command whose key counts cannot be read gives one problem line and no values.
    if (!store.KeyCounts(prg, counts[0], counts[1], counts[2], why)) {
        if (problems) problems->push_back(prg + ": " + why);
        return out;
    }
    // K1 may have no entries at all; an unused K2 or K3 has only key 0.
    if (counts[0] < 0) counts[0] = 0;
    if (counts[1] < 1) counts[1] = 1;
    if (counts[2] < 1) counts[2] = 1;
    int low[3] = {0, 0, 0};
    int high[3] = {counts[0], counts[1], counts[2]};
    // Each fixed key pins its level to one index, and an index outside the count throws. Example:
    // counts 4,0,2 become 4,1,2, and fixed keys {3} read only [3,0,0] and [3,0,1].
    for (size_t i = 0; i < fixedKeys.size() && i < 3; ++i) {
        if (fixedKeys[i] < 0 || fixedKeys[i] >= counts[i])
            throw ToolError("key K" + std::to_string(i + 1) + " = " + std::to_string(fixedKeys[i]) +
                            " is outside 0 to " + std::to_string(counts[i] - 1) + " for " + prg);
        low[i] = fixedKeys[i];
        high[i] = fixedKeys[i] + 1;
    }
    // K1 is the outermost loop, so records come out ordered by K1, then K2, then K3; a K1 count of
    // 0 reads nothing.
    for (int k1 = low[0]; k1 < high[0]; ++k1)
        for (int k2 = low[1]; k2 < high[1]; ++k2)
            for (int k3 = low[2]; k3 < high[2]; ++k3) {
                ValueKey key{prg, k1, k2, k3};
                CVariant value;
                // An unreadable value is skipped and, when problems is given, described there; the
                // walk goes on.
                if (!store.Get(key, value, why)) {
                    if (problems) problems->push_back(DescribeKey(key) + ": " + why);
                    continue;
                }
                out.push_back({key, TypeName(value), ShowValue(value)});
            }
    return out;
}

std::vector<ValueRecord> CollectValues(ValueStore& store, const std::vector<std::string>& prgs,
                                       std::vector<std::string>* problems) {
    // With no names given the store lists every command, which may throw CommandListUnavailable.
    std::vector<std::string> commands = prgs.empty() ? store.Commands() : prgs;
    std::vector<ValueRecord> out;
    std::set<std::string> seen;
    for (const std::string& prg : commands) {
        // A name given twice is collected once, at its first position.
        if (!seen.insert(prg).second) continue;
        std::vector<ValueRecord> part = CollectCommandValues(store, prg, {}, problems);
        out.insert(out.end(), std::make_move_iterator(part.begin()),
                   std::make_move_iterator(part.end()));
    }
    return out;
}

namespace {
bool IsListed(ValueStore& store, const std::string& prg) {
    // The commands are listed afresh on each call; this runs only after a named command's keys
    // were refused, to tell an unknown name from a command without file data.
    const std::vector<std::string> listed = store.Commands();
    return std::find(listed.begin(), listed.end(), prg) != listed.end();
}

std::string NoDataMessage(const std::string& prg, const std::string& why) {
    return "command " + prg +
           " holds no data in a database file: its values are read from the telephone system (" +
           why + ")";
}
} // namespace

std::vector<std::string> SelectCommands(ValueStore& store, const std::vector<std::string>& prgs) {
    // An empty list returns every command without checking any of them.
    if (prgs.empty()) return store.Commands();
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& prg : prgs) {
        int k1 = 0, k2 = 0, k3 = 0;
        std::string why;
        if (!store.KeyCounts(prg, k1, k2, k3, why)) {
            // A listed command whose keys are refused holds no file data; a name that is not
            // listed is unknown.
            if (IsListed(store, prg)) throw ToolError(NoDataMessage(prg, why));
            throw ToolError("unknown command " + prg + ": " + why);
        }
        // Maintenance and status commands are listed by the model but hold
        // data only once read from the telephone system: their memory blocks
        // have no block in a database file.
        CVariant first;
        // A command that has keys may still lack data: a refused read of [0,0,0] with the key
        // IDS_PKG_ARG_NO_PRG marks it, while any other failure of this read is ignored here.
        if (!store.Get({prg, 0, 0, 0}, first, why) && LibraryErrorKey() == "IDS_PKG_ARG_NO_PRG")
            throw ToolError(NoDataMessage(prg, why));
        // Duplicates are dropped, keeping the first position.
        if (seen.insert(prg).second) out.push_back(prg);
    }
    return out;
}

bool ParseValue(const CVariant& current, const std::string& text, CVariant& out, std::string& why) {
    const std::wstring wide = Wide(text);
    // Any text is accepted for a byte value of non-text kind, since DecodeBytes cannot fail.
    if (current.GetType() == CVariant::kTypeBytes &&
        current.GetRecordKind() != CVariant::kKindText) {
        const std::vector<unsigned char> bytes = DecodeBytes(text);
        out = CVariant();
        out.SetBytes(bytes.data(), static_cast<int>(bytes.size()));
        return true;
    }
    if (!current.IsEmpty()) {
        // Copying current keeps its type and record kind, so StringToVariant parses the text in
        // that form.
        CVariant value(current);
        if (value.StringToVariant(wide)) {
            out = value;
            return true;
        }
        why = "\"" + text + "\" is not a valid " + TypeName(current) + " value";
        // For date and time values the reason adds the expected form.
        if (current.GetType() == CVariant::kTypeDateTime) {
            const int kind = current.GetRecordKind();
            why += kind == CVariant::kKindTime   ? " (HH:MM:SS)"
                   : kind == CVariant::kKindDate ? " (YYYY-MM-DD)"
                                                 : " (YYYY-MM-DD HH:MM:SS)";
        }
        return false;
    }
    // No value to learn the type from: the text's own form.
    const std::pair<int, int> forms[] = {{CVariant::kTypeSigned, 0},
                                         {CVariant::kTypeUnsigned, 0},
                                         {CVariant::kTypeDateTime, CVariant::kKindDateTime},
                                         {CVariant::kTypeDateTime, CVariant::kKindDate},
                                         {CVariant::kTypeDateTime, CVariant::kKindTime}};
    // The first form whose StringToVariant accepts the text wins, so text that parses as signed is
    // never tried as unsigned; text that fits none becomes a text value.
    for (const auto& [type, kind] : forms) {
        CVariant value;
        value.SetType(type, kind);
        if (value.StringToVariant(wide)) {
            out = value;
            return true;
        }
    }
    out = CVariant(wide);
    return true;
}

bool WriteChecked(ValueStore& store, const ValueKey& key, const CVariant& current,
                  const CVariant& wanted, std::string& stored, std::string& why) {
    // A refused write returns false with the library's reason and reads nothing back.
    if (!store.Set(key, wanted, why)) return false;
    CVariant back;
    std::string readWhy;
    // A value that was written but cannot be read back throws, since its stored form cannot then
    // be checked.
    if (!store.Get(key, back, readWhy))
        throw ToolError("cannot read " + DescribeKey(key) + " back after writing it: " + readWhy);
    stored = ShowValue(back);
    const std::string given = ShowValue(wanted);
    // Values are compared only by their shown text, so a read-back variant that shows the same
    // text counts as equal whatever its type.
    if (stored == given) return true;
    why = "the field cannot hold \"" + given + "\" (it would store \"" + stored + "\")";
    std::string restoreWhy;
    // Writing current back leaves a refused field as it was; if that write fails the field keeps
    // the unwanted value, hence the throw.
    if (!store.Set(key, current, restoreWhy))
        throw ToolError("cannot put " + DescribeKey(key) + " back to \"" + ShowValue(current) +
                        "\" after the library stored \"" + stored + "\": " + restoreWhy);
    // On a mismatch stored becomes current's shown text, not a fresh read back.
    stored = ShowValue(current);
    return false;
}

} // namespace ktspkg
