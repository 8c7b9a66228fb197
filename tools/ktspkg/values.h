#pragma once

#include "ktspkg/tool_error.h"

#include <compare>
#include <string>
#include <vector>

class CPackageAPI;
class CVariant;

namespace ktspkg {

// One value's address: command name and three keys.
struct ValueKey {
    std::string prg;
    int k1 = 0;
    int k2 = 0;
    int k3 = 0;

    auto operator<=>(const ValueKey&) const = default;
    bool operator==(const ValueKey&) const = default;
};

// "10-29 [3,0,0]"
std::string DescribeKey(const ValueKey& key);

// One value as the tool shows it.
struct ValueRecord {
    ValueKey key;
    std::string type; // TypeName of the value
    std::string text; // ShowValue of the value
};

// "int", "uint", "text", "bytes", "time", "date", "datetime" or "empty".
std::string TypeName(const CVariant& value);

// The value as text, UTF-8: numbers in decimal, dates and times as their
// codec shows them (CVariant::ToString). Bytes that read as plain text (valid
// UTF-8 without control characters or a backslash, followed by nothing but
// zero bytes) show as that text. Other bytes show escaped, so that no byte is
// lost: printable ASCII as it is, a backslash as \\, any other byte as \xNN
// (two lower-case hex digits); trailing zero bytes are left out (a field
// fills its unused bytes with zeros). ParseValue reads both forms back.
std::string ShowValue(const CVariant& value);

// The bytes of a text given for a byte value: "\\" is a backslash, "\xNN"
// (two hex digits) one byte; any other character, a lone backslash included,
// stands for its own UTF-8 bytes.
std::vector<unsigned char> DecodeBytes(const std::string& text);

// The library cannot list the commands of a database: the walks over every
// command are impossible, those over named commands still work.
class CommandListUnavailable : public ToolError {
  public:
    using ToolError::ToolError;
};

// What the value commands need from a database. Failures that concern one
// command or value answer false with a reason; failures that mean the
// database cannot be used at all throw ToolError.
class ValueStore {
  public:
    virtual ~ValueStore() = default;
    virtual std::vector<std::string> Commands() = 0;
    virtual bool KeyCounts(const std::string& prg, int& k1, int& k2, int& k3, std::string& why) = 0;
    virtual bool Get(const ValueKey& key, CVariant& value, std::string& why) = 0;
    virtual bool Set(const ValueKey& key, const CVariant& value, std::string& why) = 0;
};

// The loaded database of the library (GetPRGList, GetKeys, GetValue, SetValue).
// Commands throws CommandListUnavailable when the library cannot list them.
class ApiValueStore : public ValueStore {
  public:
    explicit ApiValueStore(CPackageAPI& api) : m_api(api) {}
    std::vector<std::string> Commands() override;
    bool KeyCounts(const std::string& prg, int& k1, int& k2, int& k3, std::string& why) override;
    bool Get(const ValueKey& key, CVariant& value, std::string& why) override;
    bool Set(const ValueKey& key, const CVariant& value, std::string& why) override;

  private:
    CPackageAPI& m_api;
};

// Every value of the given commands (all commands when prgs is empty), in
// command order, then K1, K2, K3. Values that cannot be read are left out
// and described in problems (when given).
std::vector<ValueRecord> CollectValues(ValueStore& store, const std::vector<std::string>& prgs,
                                       std::vector<std::string>* problems);

// Values of one command with the keys given so far fixed (0 to 3 keys).
std::vector<ValueRecord> CollectCommandValues(ValueStore& store, const std::string& prg,
                                              const std::vector<int>& fixedKeys,
                                              std::vector<std::string>* problems);

// The commands named (checked to exist), or every command of the store.
// Throws ToolError naming the first unknown command.
std::vector<std::string> SelectCommands(ValueStore& store, const std::vector<std::string>& prgs);

// Text for a value of the same kind as current (its codec's type): bytes as
// DecodeBytes reads them, everything else as CVariant::StringToVariant does.
// An empty current value takes the text's own form: a number, a date/time
// record or text. False with a reason when the text does not fit the type.
bool ParseValue(const CVariant& current, const std::string& text, CVariant& out, std::string& why);

// Writes wanted over current and reads the value back. A field keeps only
// what its codec can hold (a byte field turns 300 into 44, a name field cuts
// a long name, a month-and-day field drops the year), so the write counts
// only when the value reads back as ShowValue(wanted); otherwise current is
// written back and the answer is false with a reason naming both values.
// stored receives the value as read back. Throws ToolError when current
// cannot be put back (the database in memory is then not to be saved).
bool WriteChecked(ValueStore& store, const ValueKey& key, const CVariant& current,
                  const CVariant& wanted, std::string& stored, std::string& why);

} // namespace ktspkg
