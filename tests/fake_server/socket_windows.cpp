// Winsock: a SOCKET is a handle, shutdown() of a listener does not end a
// blocked accept() and a blocked recv() may need its I/O cancelled.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include "fake_server/socket.h"

namespace kivrel::testing::net {
namespace {

// Socket carries the Winsock handle as an integer; this only casts it back.
SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

void startup() {
  // call_once runs WSAStartup a single time even if several threads create sockets at once, and
  // every function here that makes a socket calls this first.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

Socket ListenLoopback(uint16_t port, uint16_t* bound) {
  startup();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("fake server: socket failed");
  // Exclusive use: Windows' SO_REUSEADDR would let another program take the port.
  BOOL one = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // The backlog of 128 lets many test connections wait while the server is busy with others.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 128) != 0) {
    // The error is read before closesocket, which may replace the thread's last error.
    int err = WSAGetLastError();
    ::closesocket(s);
    throw std::runtime_error("fake server: cannot listen on port " + std::to_string(port) + ": error " +
                             std::to_string(err));
  }
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return static_cast<Socket>(s);
}

// *transient is set on every path. It is true only for interrupted, reset-before-accept or
// out-of-handles errors, which a caller may retry; any other failure, such as a closed listener,
// reports false.
Socket Accept(Socket listener, bool* transient) {
  SOCKET s = ::accept(raw(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    *transient = err == WSAEINTR || err == WSAECONNRESET || err == WSAEMFILE;
    return kNoSocket;
  }
  *transient = false;
  return static_cast<Socket>(s);
}

// A connection of our own ends the wait.
void WakeAccept(Socket /*listener*/, uint16_t port) {
  // Every failure is ignored. If no socket can be made, accept keeps waiting.
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::closesocket(s);
}

void SetNoDelay(Socket s) {
  BOOL one = TRUE;
  ::setsockopt(raw(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void SetRecvTimeout(Socket s, int seconds) {
  // Winsock takes milliseconds here, so 5 becomes 5000; 0 means wait forever.
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  ::setsockopt(raw(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

long Recv(Socket s, char* buf, size_t len) {
  // The length is capped at 2^30 so that the int cast cannot overflow. The result is the byte
  // count, 0 at an orderly close or SOCKET_ERROR, and it may be shorter than len.
  return ::recv(raw(s), buf, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
}

long Send(Socket s, const char* data, size_t len) {
  // The same cap applies here; a partial send returns fewer bytes than asked, so callers must
  // loop.
  return ::send(raw(s), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
}

// Sends FIN while the read side stays open for the peer's reply.
void ShutdownWrite(Socket s) { ::shutdown(raw(s), SD_SEND); }

void ShutdownBoth(Socket s) {
  ::shutdown(raw(s), SD_BOTH);
  // Cancels I/O pending on the handle from any thread, so a recv blocked elsewhere returns.
  CancelIoEx(reinterpret_cast<HANDLE>(raw(s)), nullptr);
}

// The handle is invalid afterwards and must not be used again.
void Close(Socket s) { ::closesocket(raw(s)); }

}  // namespace kivrel::testing::net
