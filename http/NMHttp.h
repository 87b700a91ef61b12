// The HTTP/1.0 client component: thirteen request kinds, redirects, a
// cookie, Basic authentication and a proxy, on the socket component.
#pragma once

#include "platform/Classes.h"
#include "socket/Psock.h"
#include "text/NMExtstr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum CmdType : uint8_t {
    cmdGet,
    cmdOptions,
    cmdHead,
    cmdPost,
    cmdPut,
    cmdPatch,
    cmdCopy,
    cmdMove,
    cmdDelete,
    cmdLink,
    cmdUnlink,
    cmdTrace,
    cmdBare
};

using TResultEvent = std::function<void(CmdType Cmd)>;

class THeaderInfo : public TPersistent
{
public:
    std::string LocalMailAddress;
    std::string LocalProgram;
    std::string Cookie;
    std::string Referer;
    std::string UserId;
    std::string Password;
};

class TNMHTTP : public TPowersock
{
public:
    explicit TNMHTTP(TComponent *AOwner);
    ~TNMHTTP() override;

    void Abort() override;

    // Virtual operations, in slot order.
    virtual void RunTransaction();
    virtual void ParseURL();
    virtual void BuildRequest();
    virtual void ReadResponseHeader();
    virtual void SendRequest();
    virtual void Options(const std::string &URL);
    virtual void Get(const std::string &URL);
    virtual void Post(const std::string &URL, const std::string &PostData);
    virtual void Put(const std::string &URL, const std::string &Data);
    virtual void Head(const std::string &URL);
    virtual void Patch(const std::string &URL, const std::string &Data);
    virtual void Delete(const std::string &URL);
    virtual void Trace(const std::string &URL, const std::string &Data);
    virtual void Copy(const std::string &URL, const std::string &Destination);
    virtual void Move(const std::string &URL, const std::string &Destination);
    virtual void Link(const std::string &URL, const std::string &LinkValue);
    virtual void Unlink(const std::string &URL, const std::string &LinkValue);
    virtual void BareRequest(const std::string &URL, const std::string &Data);

    THeaderInfo *HeaderInfo() const { return FHeaderInfo.get(); }

    // Passes of one transaction; a reply of 299 to 399 on the last one ends
    // the request operation with "Too many redirects".
    static constexpr int MaxPasses = 20;

    // Published properties (plain fields).
    std::string Body = "Default.htm";
    std::string Header = "Head.txt";
    bool InputFileMode = false;
    bool OutputFileMode = false;
    TNotifyEvent OnAboutToSend;
    TResultEvent OnSuccess;
    TResultEvent OnFailure;
    THandlerEvent OnRedirect;
    TNotifyEvent OnAuthenticationNeeded;

    // Private state, public so that callers and tests can read it.
    std::string RequestPath;
    TExStringList *RequestLines = nullptr; // owned
    std::string RedirectLocation;
    std::string ReceivedCookie;
    bool EncodePostData = true;
    std::string SendData;
    std::string TargetURI;
    std::string RequestURL;
    CmdType Command = cmdGet;

private:
    // Refuses a request operation while one is running on this component.
    void CheckIdle() const;
    // Sends text whole, in blocks of at most 65535 bytes: Write would stop at
    // a NUL and cannot take more than one block.
    void SendWhole(const std::string &Text);
    std::string BasicCredentials();

    std::unique_ptr<THeaderInfo> FHeaderInfo;
    std::unique_ptr<TExStringList> FRequestLines;
    bool FRunning = false;
    // Where the caller's request operation went first: credentials go there only.
    std::string FOriginHost;
    int32_t FOriginPort = 0;
    // A cookie taken over from a redirect goes back only to the server that set it.
    std::string FRedirectCookie;
    std::string FCookieHost;
    int32_t FCookiePort = 0;
};
