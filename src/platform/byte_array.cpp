/*
 * Keeps bytes in a std::vector behind an int-sized interface that forgives bad bounds. Count turns
 * a null pointer or a non-positive length into zero bytes, and the shared empty byte keeps GetData
 * non-null. The copy and append methods stage bytes in a temporary when the source may lie inside
 * this buffer.
 */
#include "platform/byte_array.h"

namespace {

// What GetData() points at for an empty buffer. Never written: the size is 0.
uint8_t g_emptyByte = 0;

size_t Count(const void* data, int length) {
    return (data == nullptr || length <= 0) ? 0 : static_cast<size_t>(length);
}

} // namespace

void CByteArrayAdvance::SetSize(int n, int /*growBy*/) {
    // A negative n empties the buffer.
    m_bytes.resize(n > 0 ? static_cast<size_t>(n) : 0, 0);
}

uint8_t* CByteArrayAdvance::GetData() {
    return m_bytes.empty() ? &g_emptyByte : m_bytes.data();
}

const uint8_t* CByteArrayAdvance::GetData() const {
    return m_bytes.empty() ? &g_emptyByte : m_bytes.data();
}

void CByteArrayAdvance::Copy(const CByteArrayAdvance& source) {
    if (&source != this) m_bytes = source.m_bytes;
}

void CByteArrayAdvance::Copy(const void* data, int length) {
    const size_t n = Count(data, length);
    const auto* p = static_cast<const uint8_t*>(data);
    // Copies through a temporary, so a source inside this buffer stays valid.
    std::vector<uint8_t> copy(p, p + n);
    m_bytes.swap(copy);
}

int CByteArrayAdvance::Append(const CByteArrayAdvance& source) {
    const int first = GetSize();
    if (&source == this) {
        // Appending the buffer to itself goes through a copy, because inserting a vector's own
        // range may reallocate and invalidate the source iterators.
        std::vector<uint8_t> copy(m_bytes);
        m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
    } else {
        m_bytes.insert(m_bytes.end(), source.m_bytes.begin(), source.m_bytes.end());
    }
    return first;
}

int CByteArrayAdvance::Append(const void* data, int length) {
    const int first = GetSize();
    const size_t n = Count(data, length);
    const auto* p = static_cast<const uint8_t*>(data);
    // The temporary covers a pointer into this buffer, which the insert could otherwise free
    // partway through the copy.
    std::vector<uint8_t> copy(p, p + n);
    m_bytes.insert(m_bytes.end(), copy.begin(), copy.end());
    return first;
}

int CByteArrayAdvance::Add(uint8_t value) {
    m_bytes.push_back(value);
    return GetSize() - 1;
}

uint8_t CByteArrayAdvance::GetAt(int index) const {
    // Any index out of range, including every index on an empty buffer, reads 0.
    if (index < 0 || index >= GetSize()) return 0;
    return m_bytes[static_cast<size_t>(index)];
}

void CByteArrayAdvance::SetAt(int index, uint8_t value) {
    if (index < 0 || index >= GetSize()) return;
    m_bytes[static_cast<size_t>(index)] = value;
}
