/*
 * Moves one value between a CMemSpec codec and a CVariant in either direction. Visit hands the
 * visitor to the spec's Accept, which calls back the Visit method for the spec's kind. The pack
 * methods check the variant's type and then ask the codec to store it. The unpack methods read the
 * codec and store the result in the variant even when the read fails, and report the failure only
 * through the return value.
 */
#include "codecs/visitor.h"

#include "memory/mem_spec.h"
#include "platform/variant.h"

int CVisitor::Visit(CMemSpec* spec) {
    // A null spec answers 0 without dispatching, the same answer as a refused value.
    return spec ? spec->Accept(this) : 0;
}

// ---------------------------------------------------------------------------
// CPackVisitor

int CPackVisitor::VisitNumber(CMemSpec* spec) {
    if (!spec || !m_pVariant || !m_pVariant->IsNumber()) return 0;
    // The variant's value is cast to int before SetNumber; the codec alone decides whether it
    // accepts that value.
    return spec->SetNumber(static_cast<int>(m_pVariant->ToInt())) ? 1 : 0;
}

int CPackVisitor::VisitBytes(CMemSpec* spec) {
    if (!spec || !m_pVariant || m_pVariant->GetType() != CVariant::kTypeBytes) return 0;
    const tagBSTR bytes = m_pVariant->GetBytes();
    // A negative length from the variant is passed as 0, so the codec never sees a negative count.
    return spec->SetBytes(bytes.pData, bytes.nLength > 0 ? bytes.nLength : 0) ? 1 : 0;
}

int CPackVisitor::VisitDateTime(CMemSpec* spec) {
    if (!spec || !m_pVariant || m_pVariant->GetType() != CVariant::kTypeDateTime) return 0;
    // The variant's record kind must equal the spec's property 2, so a date record is never
    // written into a time codec.
    if (m_pVariant->GetRecordKind() != spec->GetProperty(2)) return 0;
    return spec->SetDateTime(m_pVariant->GetDateTime()) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CUnpackVisitor

int CUnpackVisitor::VisitNumber(CMemSpec* spec) {
    if (!spec || !m_pVariant) return 0;
    int value = 0;
    const int read = spec->GetNumber(value);
    // A failed read stores 0 rather than whatever GetNumber left in value.
    if (!read) value = 0;
    // The cast through uint32_t keeps a kind-2 value from being sign-extended: a stored -1 becomes
    // 4294967295 rather than a negative long.
    if (spec->GetProperty(1) == 2)
        *m_pVariant = static_cast<unsigned long>(static_cast<uint32_t>(value));
    else
        *m_pVariant = static_cast<long>(value);
    return read ? 1 : 0;
}

int CUnpackVisitor::VisitBytes(CMemSpec* spec) {
    if (!spec || !m_pVariant) return 0;
    uint8_t buffer[kBufferSize] = {};
    int length = kBufferSize;
    const int read = spec->GetBytes(buffer, length);
    // The reported length is clamped to [0, kBufferSize]; for example, a codec that reports 600
    // yields 512 bytes, and a failed read yields an empty value.
    if (!read || length < 0) length = 0;
    if (length > kBufferSize) length = kBufferSize;
    m_pVariant->SetBytes(buffer, length);
    return read ? 1 : 0;
}

int CUnpackVisitor::VisitDateTime(CMemSpec* spec) {
    if (!spec || !m_pVariant) return 0;
    const int kind = spec->GetProperty(2);
    // Any other record kind returns 0 before the variant is touched.
    if (kind != CVariant::kKindTime && kind != CVariant::kKindDate &&
        kind != CVariant::kKindDateTime)
        return 0;
    tagTimeDateInfo record;
    const int read = spec->GetDateTime(record);
    if (!read) record = tagTimeDateInfo();
    m_pVariant->SetDateTime(kind, record);
    return read ? 1 : 0;
}
