#pragma once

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

// One value as its codec shows it.
struct ValueRecord {
    ValueKey key;
    std::string type; // TypeName of the value
    std::string text; // CVariant::ToString, UTF-8
};

// "int", "uint", "text", "bytes", "time", "date", "datetime" or "empty".
std::string TypeName(const CVariant& value);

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

// Text for a value of the same kind as current (its codec's type). An empty
// current value takes the text's own form: a number, a date/time record or
// text. False with a reason when the text does not fit the type.
bool ParseValue(const CVariant& current, const std::string& text, CVariant& out, std::string& why);

} // namespace ktspkg
