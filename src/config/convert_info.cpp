#include "config/convert_info.h"

#include "schema/text_value.h"

#include <string>

CConvertInfo::CConvertInfo(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(6) {
    if (KtsHasInteger(identity)) SetProperty(0, KtsTextToInt(identity));
}

void CConvertInfo::Add(const wchar_t* name, const wchar_t* value) {
    static const wchar_t* const kNames[] = {L"toId", L"count", L"toCount", L"prg", L"prgIndex"};
    const std::wstring key(name ? name : L"");
    for (int i = 0; i < 5; ++i) {
        if (key == kNames[i]) {
            SetProperty(i + 1, KtsTextToInt(value));
            return;
        }
    }
    CXMLElement::Add(name, value);
}
