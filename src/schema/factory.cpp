/*
 * Builds schema elements from XML element names and rewrites attribute values. CreateElement first
 * lets the schema supply the two elements it keeps. It then looks the name up in kElements, turned
 * once into a hash map, and calls the matching creator; any other name goes to the schema as a
 * model parameter. TranslateValue evaluates left-to-right expressions through OperandValue, Apply
 * and Evaluate, using the current model's constant table. It leaves its result in a member buffer.
 */
#include "schema/factory.h"

#include "codecs/codecs.h"
#include "config/config_id.h"
#include "config/convert_info.h"
#include "lists/defaults.h"
#include "lists/mb_lists.h"
#include "memory/data_id.h"
#include "prg/prg.h"
#include "schema/predefined_const.h"
#include "schema/schema.h"
#include "schema/text_value.h"

#include <climits>
#include <cwchar>
#include <string_view>
#include <unordered_map>

namespace {

using Creator = CXMLElement* (*)(const wchar_t* name, const wchar_t* identity);

// Each kElements entry instantiates this for one class and returns a new heap element with the
// given name and identity.
template <class T> CXMLElement* Make(const wchar_t* name, const wchar_t* identity) {
    return new T(name, identity);
}

// One table row: a case-sensitive element name and the function that creates its class.
struct ElementEntry {
    const wchar_t* name;
    Creator create;
};

// The element names made by the factory, in the order compared.
const ElementEntry kElements[] = {
    // commands
    {L"PRG", Make<CPRG>},
    {L"PRGKey23Swap", Make<CPRGKey23Swap>},
    {L"PRGEncoding", Make<CPRGEncoding>},
    {L"PRGAlias", Make<CPRGAlias>},
    {L"PRGModKey", Make<CPRGModKey>},
    {L"PRGCombo", Make<CPRGCombo>},
    {L"PRGComboEncoding", Make<CPRGComboEncoding>},
    // memory-block descriptors
    {L"DataID", Make<CDataID>},
    {L"ConfigID", Make<CConfigID>},
    {L"BalticConfigID", Make<CBalticConfigID>},
    {L"VirtualSlotID", Make<CVirtualSlotID>},
    {L"SystemID", Make<CSystemID>},
    {L"SystemKeyID", Make<CSystemKeyID>},
    {L"PortID", Make<CPortID>},
    {L"UserID", Make<CUserID>},
    {L"MaintenanceID", Make<CMaintenanceID>},
    {L"BalticMaintenanceID", Make<CBalticMaintenanceID>},
    {L"DynamicSystemID", Make<CDynamicSystemID>},
    // value codecs
    {L"Bit", Make<TBit>},
    {L"BitArray", Make<TBitArray>},
    {L"Byte", Make<TByte>},
    {L"ByteBCD", Make<TByteBCD>},
    {L"Master1304", Make<TMaster1304>},
    {L"ByteNibbleString", Make<TByteNibbleString>},
    {L"ByteNibbleString8301", Make<TByteNibbleString8301>},
    {L"Nibble1504", Make<TNibble1504>},
    {L"Nibble1516", Make<TNibble1516>},
    {L"ByteArray", Make<TByteArray>},
    {L"Ascii", Make<TAscii>},
    {L"AsciiBlank", Make<TAsciiBlank>},
    {L"Master3003", Make<TMaster3003>},
    {L"DialData", Make<TDialData>},
    {L"DialDataTm", Make<TDialDataTm>},
    {L"DialData4315", Make<TDialData4315>},
    {L"DigitToDialData", Make<TDigitToDialData>},
    {L"Word", Make<TWord>},
    {L"WordWithHash", Make<TWordWithHash>},
    {L"WordString9034", Make<TWordString9034>},
    {L"WordNibbleString", Make<TWordNibbleString>},
    {L"WordNibbleString9014", Make<TWordNibbleString9014>},
    {L"WordByteString", Make<TWordByteString>},
    {L"DWord", Make<TDWord>},
    {L"DWordByteString", Make<TDWordByteString>},
    {L"HourMinSec", Make<THourMinSec>},
    {L"HourMin", Make<THourMin>},
    {L"MinHour", Make<TMinHour>},
    {L"DayHourMin", Make<TDayHourMin>},
    {L"LEndienBit", Make<TLEndienBit>},
    {L"BEndienBit", Make<TBEndienBit>},
    {L"BitPattern", Make<TBitPattern>},
    {L"Master1507", Make<TMaster1507>},
    {L"YearMonthDay", Make<TYearMonthDay>},
    {L"ByteYearMonthDay", Make<TByteYearMonthDay>},
    {L"DayMonth", Make<TDayMonth>},
    {L"MonthDay", Make<TMonthDay>},
    {L"ByteYearMonthDayHourMinSec", Make<TByteYearMonthDayHourMinSec>},
    {L"ResourceInfo", Make<TResourceInfo>},
    {L"TimeDateInfo", Make<TTimeDateInfo>},
    {L"OLEDateTime", Make<TOLEDateTime>},
    {L"Bit151503_1", Make<TBit151503_1>},
    {L"Bit151503_2", Make<TBit151503_2>},
    {L"Bit151503_3", Make<TBit151503_3>},
    {L"Bit151503_4", Make<TBit151503_4>},
    {L"ByteArray9027", Make<TByteArray9027>},
    {L"DateTimeInfo", Make<TDateTimeInfo>},
    {L"Master2039", Make<TMaster2039>},
    {L"Master2040", Make<TMaster2040>},
    // defaults, conversion and lists
    {L"Default", Make<CDefault>},
    {L"DefaultConfig", Make<CDefaultConfig>},
    {L"DefaultCombo", Make<CDefaultCombo>},
    {L"ConvertInfo", Make<CConvertInfo>},
    {L"XmlPair", Make<CXmlPair>},
    {L"VSlotMb", Make<CVSlotMb>},
    {L"ConvMb", Make<CConvMb>},
    {L"NonMemDbMb", Make<CNonMemDbMb>},
    {L"CommitPRG9026", Make<CCommitPRG9026>},
    {L"PackageConvMbList", Make<CPackageConvMbList>},
    {L"OptSlot", Make<COptSlot>},
};

// ---- attribute expressions ----

// The integer of one operand: the trimmed text, replaced by a constant's
// text when it names one. False when the number is outside the int range.
bool OperandValue(const std::wstring& text, const CPredefinedConst& table, long long& out) {
    // The constant lookup uses the trimmed text, and the constant's own text is what gets parsed.
    // With MAX defined as "16", " MAX " gives 16.
    const std::wstring operand = KtsTrim(text);
    const std::wstring* constant = table.Lookup(operand);
    out = KtsTextToInt64((constant ? *constant : operand).c_str());
    return out >= INT_MIN && out <= INT_MAX;
}

// Applies the pending operator (0 = none) to the accumulator. False for a
// division by zero or a result outside the int range: such a value is not
// an expression.
bool Apply(long long& accumulator, wchar_t op, long long operand) {
    // Any op other than the four operators, including the 0 pending before the first operand,
    // replaces the accumulator; that seeds it. Division truncates toward zero: 7/2 gives 3.
    switch (op) {
    case L'+':
        accumulator += operand;
        break;
    case L'#':
        accumulator -= operand;
        break;
    case L'$':
        accumulator *= operand;
        break;
    case L'/':
        if (operand == 0) return false;
        accumulator /= operand;
        break;
    default:
        accumulator = operand;
        break;
    }
    // Both sides stay within the int range, so the 64-bit result is exact.
    return accumulator >= INT_MIN && accumulator <= INT_MAX;
}

// Evaluates the value left to right. -1 when it holds no operator; false when
// it cannot be evaluated.
bool Evaluate(const std::wstring& value, const CPredefinedConst& table, long long& result) {
    static const wchar_t kOperators[] = L"+#$/";
    // -1 is the result for a value with no operator. TranslateValue needs at least 1, so such a
    // value falls through to a whole-value constant lookup.
    long long accumulator = -1;
    wchar_t pending = 0;
    size_t start = 0;
    // Each operator ends the operand that began at start. With A defined as 4, "A+2$3" runs 4,
    // then 4+2=6, then 6*3=18, with no precedence.
    for (size_t at = value.find_first_of(kOperators); at != std::wstring::npos;
         at = value.find_first_of(kOperators, start)) {
        long long operand = 0;
        if (!OperandValue(value.substr(start, at - start), table, operand)) return false;
        if (!Apply(accumulator, pending, operand)) return false;
        pending = value[at];
        start = at + 1;
    }
    // The text after the last operator is an operand only when some operator was seen.
    if (pending) {
        long long operand = 0;
        if (!OperandValue(value.substr(start), table, operand)) return false;
        if (!Apply(accumulator, pending, operand)) return false;
    }
    result = accumulator;
    return true;
}

} // namespace

const std::vector<std::wstring>& CSchemaFactory::ElementNames() {
    // Built once on first call: the two names the schema creates come first, then kElements in
    // table order.
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> list{L"Dictionary", L"PredefinedConst"};
        for (const ElementEntry& entry : kElements)
            list.emplace_back(entry.name);
        return list;
    }();
    return names;
}

CXMLElement* CSchemaFactory::CreateElement(const wchar_t* name, const wchar_t* identity) {
    if (!name) return nullptr;
    // A null identity is passed on as empty text rather than null.
    if (!identity) identity = L"";
    if (m_pSchema) {
        // The schema answers only for "Dictionary" and "PredefinedConst"; every other name yields
        // null there.
        if (CXMLElement* kept = m_pSchema->CreateSchemaElement(name, identity)) {
            // The schema owns it; the parser must not delete it.
            kept->EnableDelete(0);
            return kept;
        }
    }
    // The names are distinct: a table lookup finds the entry the list order would.
    static const std::unordered_map<std::wstring_view, Creator> creators = [] {
        std::unordered_map<std::wstring_view, Creator> table;
        for (const ElementEntry& entry : kElements)
            table.emplace(entry.name, entry.create);
        return table;
    }();
    const auto it = creators.find(name);
    // Each match makes a fresh element; the table keeps none.
    if (it != creators.end()) return it->second(name, identity);
    // A model parameter written as an element whose identity is the value.
    if (m_pSchema) m_pSchema->Add(name, identity);
    return nullptr;
}

const std::wstring& CSchemaFactory::TranslateValue(const wchar_t* value) {
    // m_buffer is reused by every call, so an earlier returned reference now shows the newer
    // value.
    m_buffer.clear();
    const std::wstring text(value ? value : L"");
    CPredefinedConst* table = m_pSchema ? m_pSchema->GetCurrentConstTable() : nullptr;
    // A null value is treated as empty text.
    if (!table) {
        m_buffer = text;
        return m_buffer;
    }
    long long result = -1;
    // "8/2" becomes "4". "2#2" evaluates to 0, so it is looked up as a constant and otherwise
    // returned unchanged. A failed operand or a division by zero also falls through to that
    // lookup.
    if (Evaluate(text, *table, result) && result >= 1) {
        wchar_t formatted[16];
        // Any int needs at most eleven characters with its sign, which fits the 16-character
        // buffer.
        std::swprintf(formatted, 16, L"%d", static_cast<int>(result));
        m_buffer = formatted;
        return m_buffer;
    }
    const std::wstring* constant = table->Lookup(text);
    m_buffer = constant ? *constant : text;
    return m_buffer;
}
