// The Winsock headers and the system's socket type, for the socket calls that POSIX and Winsock spell
// alike (socket_bsd.cpp, which CMake points at this file or at socket_system_posix.h).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quillbox::binding {

using SystemSocket = SOCKET;

} // namespace quillbox::binding
