// The POSIX socket headers and the system's socket type, for the socket calls that POSIX and Winsock spell
// alike (socket_bsd.cpp, which CMake points at this file or at socket_system_win32.h).
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quillbox::binding {

using SystemSocket = int;

} // namespace quillbox::binding
