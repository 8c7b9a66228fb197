#include "platform/protocol.h"

#include "platform/error.h"

// The links to a telephone system are not available in this build: every
// send and open fails with a clear error instead of pretending to work.

int CProtocol::Send(CRequest*, const uint8_t*, size_t) {
    CError::Instance()->SetError(L"IDS_PKG_NO_PROTOCOL");
    return 0;
}

int CMedia::Open(const wchar_t*, int) {
    CError::Instance()->SetError(L"IDS_PKG_NO_PROTOCOL");
    m_open = 0;
    return 0;
}

namespace {
template <class T> T*& Slot() {
    static T* instance = nullptr;
    return instance;
}
template <class T> T* Make() {
    if (!Slot<T>()) Slot<T>() = new T();
    return Slot<T>();
}
template <class T> void Drop() {
    delete Slot<T>();
    Slot<T>() = nullptr;
}
} // namespace

CProtocol* CTesselProtocolAPI::Instance() {
    return Make<CProtocol>();
}
void CTesselProtocolAPI::Destroy() {
    Drop<CProtocol>();
}
CRS232Media* CRS232Media::Instance() {
    return Make<CRS232Media>();
}
void CRS232Media::Destroy() {
    Drop<CRS232Media>();
}
CIPMedia* CIPMedia::Instance() {
    return Make<CIPMedia>();
}
void CIPMedia::Destroy() {
    Drop<CIPMedia>();
}
CModemAPI* CModemAPI::Instance() {
    return Make<CModemAPI>();
}
void CModemAPI::Destroy() {
    Drop<CModemAPI>();
}
