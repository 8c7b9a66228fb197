#pragma once

// Shared helpers of the codec tests: a block of bytes a spec is bound into,
// codec construction by element name (through the schema factory), and
// value reads and writes in both forms.

#include "codecs/codecs.h"
#include "codecs/visitor.h"
#include "memory/mem_spec.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "schema/factory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace codec_test {

using Bytes = std::vector<uint8_t>;
using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// A codec made by the factory from its element name, with attributes
// delivered as the parser delivers them.
inline std::unique_ptr<CMemSpec> Make(const wchar_t* element, const Attributes& attributes = {},
                                      const wchar_t* identity = L"") {
    CSchemaFactory factory(nullptr);
    CXMLElement* made = factory.CreateElement(element, identity);
    CMemSpec* spec = dynamic_cast<CMemSpec*>(made);
    if (!spec) {
        delete made;
        ADD_FAILURE() << "no codec for element";
        return nullptr;
    }
    for (const auto& [name, value] : attributes)
        spec->Add(name, value);
    spec->PostProcess();
    return std::unique_ptr<CMemSpec>(spec);
}

// Binds the spec to the start of the bytes (bounds = all of them), with the
// given byte order.
inline void BindTo(CMemSpec& spec, Bytes& bytes, int intel = 1, int base = 0, int index = 0,
                   int stride = 0) {
    spec.SetProperty(22, intel);
    spec.SetBounds(bytes.data(), bytes.data() + bytes.size());
    spec.Bind(bytes.data() + base, index, stride);
}

inline std::string ReadText(CMemSpec& spec, int bufferSize = 512) {
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize) + 1, 0xEE);
    int length = bufferSize;
    spec.GetBytes(buffer.data(), length);
    EXPECT_GE(length, 0);
    EXPECT_LE(length, bufferSize);
    // Nothing beyond the buffer size is touched.
    EXPECT_EQ(buffer[static_cast<size_t>(bufferSize)], 0xEE);
    return std::string(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<size_t>(length > 0 ? length : 0));
}

inline int WriteText(CMemSpec& spec, const std::string& text) {
    return spec.SetBytes(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<int>(text.size()));
}

inline int ReadNumber(CMemSpec& spec) {
    int value = -12345;
    spec.GetNumber(value);
    return value;
}

inline void ClearError() {
    CError::Instance()->SetError(0);
}

inline std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// The error is the given key with the spec's identity and property 0.
inline void ExpectSpecError(const CMemSpec& spec, const wchar_t* key) {
    EXPECT_EQ(ErrorKey(), key);
    const std::vector<CErrorArg>& args = CError::Instance()->GetErrorArgs();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].kind, CErrorArg::Text);
    EXPECT_EQ(args[0].s, spec.GetIdentity());
    EXPECT_EQ(args[1].kind, CErrorArg::Int);
    EXPECT_EQ(args[1].i, spec.GetProperty(0));
}

inline std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

} // namespace codec_test
