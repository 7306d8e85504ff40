// The fake server's few socket calls, one backend per platform
// (socket_posix.cpp, socket_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivrel::testing::net {

// A file descriptor, or a Windows SOCKET.
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;

// A listener on 127.0.0.1:`port` (0: any free port); throws std::runtime_error.
Socket ListenLoopback(uint16_t port, uint16_t* bound);
// kNoSocket on failure; `transient` tells whether accepting again may work.
Socket Accept(Socket listener, bool* transient);
// Makes a blocked Accept return, so its loop can see that it is stopping.
void WakeAccept(Socket listener, uint16_t port);
void SetNoDelay(Socket s);
void SetRecvTimeout(Socket s, int seconds);
// Bytes moved, 0 at the end, negative on error; interrupted calls are retried
// and a closed peer never raises a signal.
long Recv(Socket s, char* buf, size_t len);
long Send(Socket s, const char* data, size_t len);
void ShutdownWrite(Socket s);
// Ends the connection both ways; a Recv blocked on it returns.
void ShutdownBoth(Socket s);
void Close(Socket s);

}  // namespace kivrel::testing::net
