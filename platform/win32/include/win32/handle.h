// Handles of the user-mode substitute: one process-wide table from HANDLE values to objects.
//
// Every kind of object a handle can name derives from HandleObject: named objects (events, mutexes,
// semaphores, sections), processes and threads, pipe ends, and later files and devices. A kind
// overrides what it supports; the rest fails with ERROR_INVALID_HANDLE (or ERROR_INVALID_FUNCTION
// for I/O), as a handle of the wrong kind does on the platform.
#pragma once

#include <memory>

#include "base/status.h"
#include "base/types.h"

struct OVERLAPPED {
  ULONG_PTR Internal;      // status of the operation (STATUS_PENDING while it runs)
  ULONG_PTR InternalHigh;  // bytes transferred
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Security attributes: a named object keeps the descriptor it is created with (win32/security.h),
// which is not enforced: every object of a machine is open to the machine's users and to nobody else
// (the runtime folder's permissions), whatever descriptor a caller passes, a null DACL included.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PVOID Owner;
  PVOID Group;
  PVOID Sacl;
  PVOID Dacl;
};
using PSECURITY_DESCRIPTOR = PVOID;
struct ACL;
using PACL = ACL*;
constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

BOOL CloseHandle(HANDLE handle);
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl,
                               BOOL daclDefaulted);

namespace jov::named {
class Object;
}

namespace jov::win32 {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The table object a wait on the handle waits for; null when the handle cannot be waited on.
  virtual const named::Object* Waitable() const { return nullptr; }
  // The descriptor a child process can be given as standard input or output; -1 when none.
  virtual int Descriptor() const { return -1; }
  // I/O, as ReadFile and WriteFile describe it; the defaults refuse with ERROR_INVALID_FUNCTION.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  // Cancels the handle's pending overlapped operations; they are finished when this returns.
  virtual void CancelIo() {}
  // GetOverlappedResult calls it before it waits for the handle's operation: a handle whose
  // operations end by traffic the waiting thread can read itself carries it here until the
  // operation ended (or returns at once, leaving the wait to GetOverlappedResult).
  virtual void CarryUntilEnded(OVERLAPPED* overlapped) { (void)overlapped; }
  // Called when the handle that named the object is closed (before the last reference goes).
  virtual void Closed() {}
  // The close of the handle as CloseHandle reports it: Closed(), then TRUE, or FALSE with the last error
  // when the object could not be finished (a file whose cleanup failed; the handle is closed anyway).
  virtual BOOL Close() {
    Closed();
    return TRUE;
  }
};

// A new handle for the object; null (with ERROR_NO_SYSTEM_RESOURCES) when the table is full.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object of a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Set the last error (from a Win32 error or an NTSTATUS) and return FALSE.
BOOL Fail(DWORD error);
BOOL FailStatus(NTSTATUS status);

}  // namespace jov::win32
