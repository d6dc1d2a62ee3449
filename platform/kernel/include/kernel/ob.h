// Object manager: reference-counted kernel objects, the kernel handle table and object attributes.
//
// Every object the runtime hands out by handle or by pointer (file objects, device objects, registry
// keys, named events) is allocated with ObAllocateObject: a hidden header in front of the body holds
// its type and reference count, and the type's Delete routine runs when the last reference goes.
// Handles are kernel handles in one table per process; a handle holds one reference.
#pragma once

#include "base/status.h"
#include "base/access.h"
#include "base/types.h"
#include "kernel/ke.h"
#include "registry/constants.h"

// Access rights: base/access.h.

// Object attributes.
constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_PERMANENT = 0x00000010;
constexpr ULONG OBJ_EXCLUSIVE = 0x00000020;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_OPENIF = 0x00000080;
constexpr ULONG OBJ_OPENLINK = 0x00000100;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;
constexpr ULONG OBJ_FORCE_ACCESS_CHECK = 0x00000400;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID securityDescriptor) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = root;
  p->ObjectName = name;
  p->Attributes = attributes;
  p->SecurityDescriptor = securityDescriptor;
  p->SecurityQualityOfService = nullptr;
}

// The pseudo handle of the current process.
inline HANDLE NtCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
#define ZwCurrentProcess() NtCurrentProcess()

// An object type: its name, what to do when the last reference goes and what to do when the last
// handle closes (either may be null). A failure of the last handle's close (a file whose cleanup
// failed) is what ObCloseHandleReportingCleanup returns; the handle is closed all the same.
struct OBJECT_TYPE {
  const char* Name;
  void (*Delete)(PVOID object);
  NTSTATUS (*CloseLastHandle)(PVOID object);
};
using POBJECT_TYPE = OBJECT_TYPE*;

extern POBJECT_TYPE IoFileObjectType;
extern POBJECT_TYPE IoDeviceObjectType;
extern POBJECT_TYPE IoDriverObjectType;
extern POBJECT_TYPE ExEventObjectType;
extern POBJECT_TYPE CmKeyObjectType;

struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// Looks a handle up and adds a reference to its object. STATUS_INVALID_HANDLE for an unknown handle,
// STATUS_OBJECT_TYPE_MISMATCH when ObjectType is given and differs, STATUS_ACCESS_DENIED when a
// user-mode caller asks for access the handle was not granted.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
LONG_PTR ObReferenceObject(PVOID Object);
LONG_PTR ObDereferenceObject(PVOID Object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject

// Closes a handle of any kind (file, key, event): the handle's reference goes.
NTSTATUS ZwClose(HANDLE Handle);
// ZwClose for a user-mode program's close: it also returns the failure of the last handle's close
// (a file whose data its file system could not finish at the cleanup), which ZwClose does not.
NTSTATUS ObCloseHandleReportingCleanup(HANDLE Handle);
#define NtClose ZwClose

namespace jov::kernel {

// A new object of the given type with a zeroed body of bodySize bytes and one reference;
// nullptr when the pool refuses.
PVOID ObAllocateObject(POBJECT_TYPE type, SIZE_T bodySize, ULONG poolTag);
// The type of an object made by ObAllocateObject.
POBJECT_TYPE ObGetObjectType(PVOID object);
// Enters the object in the handle table; the handle takes its own reference.
NTSTATUS ObInsertHandle(PVOID object, ACCESS_MASK grantedAccess, PHANDLE handle);
// The handles open on an object.
LONG_PTR ObGetHandleCount(PVOID object);

}  // namespace jov::kernel
