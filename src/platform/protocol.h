#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CRequest;
class CMedia;

// The link to a telephone system: sends requests with their data bytes and
// keeps the reply of the last one.
class CProtocol {
  public:
    virtual ~CProtocol() = default;
    virtual void Reset() {}
    // Sends a request with optional data; non-zero on success.
    virtual int Send(CRequest* request, const uint8_t* data, size_t length);
    virtual int IsConnected() { return 0; }
    virtual void AttachMedia(CMedia* media) { m_media = media; }
    virtual CMedia* GetMedia() { return m_media; }
    virtual void GetReply(std::vector<uint8_t>& out) { out = m_reply; }
    virtual void SetText(const wchar_t*) {}
    virtual int IsFeatureSupported(int) { return 0; }
    virtual void RefreshParameters(int) {}
    virtual int IsServerSupported(const wchar_t*) { return 0; }
    virtual void TransferBracket(int) {}

  protected:
    CMedia* m_media = nullptr;
    std::vector<uint8_t> m_reply;
};

// The protocol library's single instance.
class CTesselProtocolAPI {
  public:
    static CProtocol* Instance();
    static void Destroy();
};

// A link medium (serial line, modem, IP).
class CMedia {
  public:
    virtual ~CMedia() = default;
    virtual int Open(const wchar_t* address, int port);
    virtual int Open(const wchar_t* address) { return Open(address, 0); }
    virtual int Open(int port) { return Open(L"", port); }
    virtual void Close() { m_open = 0; }
    virtual int IsOpen() { return m_open; }
    virtual void SetPreviousMedia(CMedia* media) { m_previous = media; }
    virtual int GetPortType() { return m_kind; }
    virtual void SetMediaKind(int kind) { m_kind = kind; }

  protected:
    int m_open = 0;
    int m_kind = 0;
    CMedia* m_previous = nullptr;
};

class CRS232Media : public CMedia {
  public:
    static CRS232Media* Instance();
    static void Destroy();
};

class CIPMedia : public CMedia {
  public:
    static CIPMedia* Instance();
    static void Destroy();
};

class CModemAPI : public CMedia {
  public:
    static CModemAPI* Instance();
    static void Destroy();
};
