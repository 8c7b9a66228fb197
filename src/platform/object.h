#pragma once

// Root of the polymorphic object family that crosses the API as opaque handles
// (version records, schemas). The concrete type is recovered with dynamic_cast.
class CObject {
  public:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
    virtual ~CObject() = default;
};
