#pragma once

#include "platform/object.h"

class CMemSpec;
class CVariant;

// Copies one value between a memory spec (a value codec) and a
// CVariant. The spec's Accept dispatches on its value kind (property 1):
// kinds 1 and 2 to VisitNumber, 3 to VisitBytes, 4 to VisitDateTime.
class CVisitor : public CObject {
  public:
    explicit CVisitor(CVariant* variant = nullptr) : m_pVariant(variant) {}
    ~CVisitor() override = default;

    virtual int VisitNumber(CMemSpec* spec) = 0;
    virtual int VisitBytes(CMemSpec* spec) = 0;
    virtual int VisitDateTime(CMemSpec* spec) = 0;

    // spec->Accept(this); 0 for a null spec.
    int Visit(CMemSpec* spec);

    CVariant* GetVariant() const { return m_pVariant; }
    void SetVariant(CVariant* variant) { m_pVariant = variant; }

  protected:
    CVariant* m_pVariant;
};

// Variant into spec. Number: a signed or unsigned variant is written with
// SetNumber(its 32 bits). Bytes: a type-3 variant (bytes or text) is written
// with SetBytes(its byte form, length). Date-time: a type-4 variant whose
// record kind equals the spec's (property 2) is written with SetDateTime.
// Each answers 1 when the codec wrote the value; 0 when the variant's type
// did not fit, the variant is missing, or the codec refused the value
// (read-only codec, value outside its range, unbound or out of block).
class CPackVisitor : public CVisitor {
  public:
    explicit CPackVisitor(CVariant* variant = nullptr) : CVisitor(variant) {}
    int VisitNumber(CMemSpec* spec) override;
    int VisitBytes(CMemSpec* spec) override;
    int VisitDateTime(CMemSpec* spec) override;
};

// Spec into variant. Number: GetNumber, then an unsigned variant when the
// spec's kind is 2, else a signed one. Bytes: GetBytes into a zeroed buffer
// of kBufferSize bytes; the variant holds the bytes produced (type 3, kind 0).
// Date-time: GetDateTime; the variant holds a record of the spec's record kind
// (2 time, 3 date, 4 date and time); any other record kind answers 0 and
// leaves the variant unchanged. The variant is always set when the kind fits
// (0, empty bytes or a zero record when the read was refused); the answer is
// 1 when the codec read the value, 0 when it refused (the error object tells
// why: "IDS_PKG_ARG_NOBASE_SPEC", "IDS_PKG_ARG_SPEC_OUT_OF_BLOCK").
class CUnpackVisitor : public CVisitor {
  public:
    static constexpr int kBufferSize = 512;

    explicit CUnpackVisitor(CVariant* variant = nullptr) : CVisitor(variant) {}
    int VisitNumber(CMemSpec* spec) override;
    int VisitBytes(CMemSpec* spec) override;
    int VisitDateTime(CMemSpec* spec) override;
};
