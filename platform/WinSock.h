// SPDX-License-Identifier: Apache-2.0
// A WinSock 1.1 subset over POSIX sockets, with WinSock's error codes and
// notification rules. Handles are 16-bit; INVALID_SOCKET (65535) is none.
#pragma once

#include "platform/Messages.h"

#include <cstdint>
#include <set>
#include <string>

namespace ws
{

using SOCKET = uint16_t;
using HANDLE = uintptr_t;

constexpr SOCKET INVALID_SOCKET = 0xFFFF;
constexpr int SOCKET_ERROR = -1;

constexpr int WS_AF_INET = 2;
constexpr int WS_AF_INET6 = 23;
constexpr int WS_SOCK_STREAM = 1;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_SO_LINGER = 0x0080;
constexpr int WS_MSG_PEEK = 2;
constexpr uint32_t WS_INADDR_NONE = 0xFFFFFFFFu;

constexpr long FD_READ = 0x01;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct WSAData {
    uint16_t wVersion;
    uint16_t wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    uint16_t iMaxSockets;
    uint16_t iMaxUdpDg;
    char *lpVendorInfo;
};

struct in_addr_rec {
    uint32_t s_addr; // network byte order
};

// The 16-byte IPv4 socket address record.
struct sockaddr_in_rec {
    uint16_t sin_family;
    uint16_t sin_port; // network byte order
    in_addr_rec sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in_rec) == 16);

// The 28-byte IPv6 socket address record.
struct sockaddr_in6_rec {
    uint16_t sin6_family;
    uint16_t sin6_port; // network byte order
    uint32_t sin6_flowinfo;
    uint8_t sin6_addr[16];
    uint32_t sin6_scope_id;
};
static_assert(sizeof(sockaddr_in6_rec) == 28);

// One address of a lookup's answer: 4 bytes (WS_AF_INET) or 16 bytes
// (WS_AF_INET6), network order.
struct address_rec {
    uint16_t family;
    uint8_t bytes[16];
};

// What WSAAsyncGetAddrInfo leaves in the caller's buffer: the addresses in
// the order to try them, or on failure the resolver's own words for it.
constexpr int MaxLookupAddresses = 32;
struct address_list_rec {
    uint16_t count;
    address_rec addresses[MaxLookupAddresses];
    char reason[128]; // NUL-terminated
};

struct linger_rec {
    uint16_t l_onoff;
    uint16_t l_linger;
};

// The host entry that a lookup leaves in the caller's buffer.
struct hostent_rec {
    char *h_name;
    char **h_aliases;
    int16_t h_addrtype;
    int16_t h_length;
    char **h_addr_list;
};

int WSAStartup(uint16_t versionRequested, WSAData *data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

// Registers s for notifications: each event in mask arrives as message msg
// posted to wnd, wParam = s, lParam = event | (error << 16). Makes s
// non-blocking. A mask of 0 cancels the registration.
int WSAAsyncSelect(SOCKET s, platform::HWND wnd, unsigned msg, long mask);
// Starts a name lookup (IPv4) off this thread; message msg arrives at wnd
// with wParam = the returned handle and lParam = buflen | (error << 16), the
// host entry then in buf. Returns 0 when the lookup cannot be started.
HANDLE WSAAsyncGetHostByName(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen);
// Beyond WinSock 1.1: looks a name up for IPv6 and IPv4 addresses alike,
// off this thread. Message msg arrives at wnd as for WSAAsyncGetHostByName;
// buf (at least sizeof(address_list_rec) bytes) then holds an
// address_list_rec, with the addresses of both families taking turns,
// starting with the family the resolver put first. "localhost" and names
// under it are the loopback addresses of both families, whatever the system
// has configured.
HANDLE WSAAsyncGetAddrInfo(platform::HWND wnd, unsigned msg, const char *name, char *buf, int buflen);
// A cancelled lookup never writes into its buffer nor posts its message.
int WSACancelAsyncRequest(HANDLE request);

// af: WS_AF_INET, or WS_AF_INET6 (beyond WinSock 1.1).
SOCKET socket(int af, int type, int protocol);
int setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen);
uint32_t inet_addr(const char *cp);
// Where <netinet/in.h> is included too, the C library may define these two as
// macros: call them as (ws::htons)(x) there.
uint16_t htons(uint16_t hostshort);
uint16_t ntohs(uint16_t netshort);
int connect(SOCKET s, const sockaddr_in_rec *name, int namelen);
int connect(SOCKET s, const sockaddr_in6_rec *name, int namelen);
// Text to address and back, for WS_AF_INET (4 bytes) and WS_AF_INET6 (16).
// inet_pton returns 1 on success; inet_ntop gives the empty text for a
// family it does not know.
int inet_pton(int af, const char *src, void *dst);
std::string inet_ntop(int af, const void *src);
// The local end of a connected socket of either family: its address as text
// and its port. False, with the last error set, when it has none.
bool localEnd(SOCKET s, std::string &address, int &port);
int send(SOCKET s, const char *buf, int len, int flags);
int recv(SOCKET s, char *buf, int len, int flags);
int closesocket(SOCKET s);
SOCKET accept(SOCKET s, sockaddr_in_rec *addr, int *addrlen);

// Blocks in the message loop until s is ready for reading (or writing), or
// anything else is dispatched; ends at once if s is not open. Never spins.
// For reading, s must be registered and connected: the read notification's
// watch is what wakes the wait. Under TLS the direction is the one the
// session last asked for.
void waitForSocket(SOCKET s, bool forWrite);

// Test seam: when set, names are looked up through this hook (called off the
// UI thread) instead of getaddrinfo. Return 0 with *address in network order,
// a WinSock lookup error (11001..11004), or -1 to never answer.
using TResolverHook = int (*)(const char *name, uint32_t *address);
void setResolverHook(TResolverHook hook);
// The same for WSAAsyncGetAddrInfo: fills answer with numeric addresses
// separated by blanks, in the order to use ("::1 127.0.0.1"). Without it,
// the hook above answers there too when set.
using TAddressListHook = int (*)(const char *name, std::string &answer);
void setAddressListHook(TAddressListHook hook);

// ---------------------------------------------------------------- TLS

// Beyond WinSock: TLS (OpenSSL 3) on a connected socket. Once it is started,
// send, recv (MSG_PEEK too) and the read and close notifications go through
// the TLS session, and data the session holds decrypted counts as readable.
struct TTlsSettings {
    // Sent as SNI (unless it is an IP address) and checked against the certificate.
    std::string ServerName;
    bool Verify = true;
    // The CAs to trust; empty: OpenSSL's default paths (SSL_CERT_FILE and
    // SSL_CERT_DIR are honoured).
    std::string CAFile;
    // SHA-256 fingerprints (as TTlsCertificate::Fingerprint writes them) of
    // server certificates to take although they fail verification: the user
    // has seen that very certificate and chose to look past it.
    std::set<std::string> Accepted;
};

// The server's certificate as a person is shown it; all empty when the
// server sent none.
struct TTlsCertificate {
    std::string Subject;   // "CN=localhost", RFC 2253 order
    std::string Issuer;    // likewise
    std::string NotBefore; // "2020-01-01 00:00:00 UTC"
    std::string NotAfter;
    // SHA-256 of the DER certificate, upper-case hex pairs joined by ':'.
    std::string Fingerprint;
};

enum class TTlsResult { Done, WouldBlock, Failed, CertificateFailed };

// Starts the handshake on the connected, registered socket s and takes it as
// far as it goes without blocking. The handshake then goes on as its bytes
// come; on WouldBlock, waitForSocket(s, false) waits for the next step and
// tlsContinue tells where it stands. A failure leaves its reason in failure.
TTlsResult tlsStart(SOCKET s, const TTlsSettings &settings, std::string &failure);
TTlsResult tlsContinue(SOCKET s, std::string &failure);
// The certificate the server of s presented, also after it failed
// verification; empty before the handshake got that far.
TTlsCertificate tlsPeerCertificate(SOCKET s);
// Whether the handshake on s took a certificate that failed verification
// because its fingerprint was among TTlsSettings::Accepted.
bool tlsLookedPast(SOCKET s);

} // namespace ws
