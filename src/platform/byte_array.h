#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A growable byte buffer whose data pointer and size are read directly by the
// code that fills or parses it (data images, version records).
//
// Sizes and counts are ints; a negative size or count counts as 0, and a null
// source pointer counts as no bytes. GetData() never returns null: for an
// empty buffer it points at a zero byte that must not be written, so that
// callers may pass (GetData(), GetSize()) to memcpy-like functions without a
// special case for the empty buffer.
class CByteArrayAdvance {
  public:
    CByteArrayAdvance() = default;
    CByteArrayAdvance(const void* data, int length) { Copy(data, length); }
    explicit CByteArrayAdvance(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    virtual ~CByteArrayAdvance() = default;
    CByteArrayAdvance(const CByteArrayAdvance&) = default;
    CByteArrayAdvance& operator=(const CByteArrayAdvance&) = default;
    CByteArrayAdvance(CByteArrayAdvance&&) = default;
    CByteArrayAdvance& operator=(CByteArrayAdvance&&) = default;

    // Resizes to n bytes; new bytes are zero, bytes within the old size keep
    // their values. growBy is a reallocation hint and is ignored.
    void SetSize(int n, int growBy = 0);
    int GetSize() const { return static_cast<int>(m_bytes.size()); }
    bool IsEmpty() const { return m_bytes.empty(); }
    void RemoveAll() { m_bytes.clear(); }

    uint8_t* GetData();
    const uint8_t* GetData() const;

    // Replaces the contents with a copy of the source.
    void Copy(const CByteArrayAdvance& source);
    void Copy(const void* data, int length);
    // Appends a copy of the source; returns the index of the first appended
    // byte (the size before the call).
    int Append(const CByteArrayAdvance& source);
    int Append(const void* data, int length);
    // Appends one byte; returns its index.
    int Add(uint8_t value);

    // Element access; GetAt answers 0 and SetAt does nothing outside 0..size-1.
    uint8_t GetAt(int index) const;
    void SetAt(int index, uint8_t value);
    uint8_t& operator[](int index) { return m_bytes[static_cast<size_t>(index)]; }
    uint8_t operator[](int index) const { return m_bytes[static_cast<size_t>(index)]; }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t>& Bytes() { return m_bytes; }

    bool operator==(const CByteArrayAdvance& other) const { return m_bytes == other.m_bytes; }

  private:
    std::vector<uint8_t> m_bytes;
};

// A byte buffer that wraps a byte vector: it owns the vector and offers the
// CByteArrayAdvance operations on it. Data images and version records keep
// their bytes in one.
class CByteArrayWrapper : public CByteArrayAdvance {
  public:
    CByteArrayWrapper() = default;
    CByteArrayWrapper(const void* data, int length) : CByteArrayAdvance(data, length) {}
    explicit CByteArrayWrapper(std::vector<uint8_t> bytes) : CByteArrayAdvance(std::move(bytes)) {}
    explicit CByteArrayWrapper(const CByteArrayAdvance& bytes) : CByteArrayAdvance(bytes) {}
};
