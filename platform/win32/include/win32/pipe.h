// Named pipes and pipe I/O.
//
// A named pipe "\\.\pipe\NAME" is a Unix socket in the machine's runtime folder (names are
// case-insensitive). The server process listens on it; each instance made by CreateNamedPipeW takes
// one client in ConnectNamedPipe. Byte pipes are stream sockets, message pipes sequenced-packet
// sockets; a message larger than a message-mode reader's buffer is handed out in parts, the first
// with ERROR_MORE_DATA. The server learns its client's process and user from the socket.
//
// Overlapped I/O: a handle opened with FILE_FLAG_OVERLAPPED completes reads, writes and connects
// in the background; the OVERLAPPED's event is reset when the operation starts and set when it
// ends, GetOverlappedResult reports it, and CancelIo ends the handle's pending operations with
// ERROR_OPERATION_ABORTED before it returns (nothing reaches a caller's buffer afterwards).
//
// Differences from the platform: a client connecting while every instance is busy waits in the
// listening queue instead of failing with ERROR_PIPE_BUSY; a pipe name already served by another
// process cannot get instances in this process (ERROR_ACCESS_DENIED).
#pragma once

#include <sys/types.h>

#include "base/access.h"
#include "base/types.h"
#include "win32/handle.h"

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
constexpr DWORD PIPE_ACCESS_INBOUND = 0x00000001;
constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x00000002;
constexpr DWORD PIPE_ACCESS_DUPLEX = 0x00000003;
constexpr DWORD PIPE_TYPE_BYTE = 0x00000000;
constexpr DWORD PIPE_TYPE_MESSAGE = 0x00000004;
constexpr DWORD PIPE_READMODE_BYTE = 0x00000000;
constexpr DWORD PIPE_READMODE_MESSAGE = 0x00000002;
constexpr DWORD PIPE_WAIT = 0x00000000;
constexpr DWORD PIPE_NOWAIT = 0x00000001;
constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0x00000000;
constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        LPSECURITY_ATTRIBUTES attributes);
HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                        LPSECURITY_ATTRIBUTES attributes);
// TRUE when a client connected; FALSE with ERROR_PIPE_CONNECTED when one had connected before the
// call, with ERROR_IO_PENDING when an overlapped connect goes on in the background.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// TRUE at once when the pipe exists; FALSE with ERROR_FILE_NOT_FOUND when it does not.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead,
                   LPDWORD totalBytesAvail, LPDWORD bytesLeftThisMessage);
BOOL GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);

// Opens the client end of "\\.\pipe\NAME"; other paths are files and devices (win32/file.h), where the
// file calls are built (ERROR_NOT_SUPPORTED otherwise).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);

namespace jov::win32 {

// The process and user that served a client end of a named pipe when it connected (the socket's
// peer, not what the server says of itself); ERROR_INVALID_HANDLE for a server end.
BOOL GetNamedPipeServerCredentials(HANDLE pipe, pid_t* processId, uid_t* userId);

// The user id of a server pipe's connected client.
BOOL GetNamedPipeClientUserId(HANDLE pipe, uid_t* userId);

}  // namespace jov::win32
