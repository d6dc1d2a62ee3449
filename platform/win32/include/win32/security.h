// Security identifiers, access-control lists and security descriptors of the user-mode substitute.
//
// A descriptor given to the creation of a named object (an event, mutex, semaphore or mapping) is kept
// with the object in the machine's object table, and GetKernelObjectSecurity reads it back from any
// handle of the object, in self-relative form. The descriptor is not enforced: every object of a
// machine is open to the machine's users and to nobody else (the runtime folder's permissions).
#pragma once

#include <cstdint>
#include <vector>

#include "base/access.h"
#include "base/types.h"
#include "win32/handle.h"

constexpr DWORD ERROR_INVALID_ACL = 1336;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_INVALID_SECURITY_DESCR = 1338;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
struct SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
};
using PSID = PVOID;
constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

struct ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
};
constexpr DWORD ACL_REVISION = 2;
struct ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
};
constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
struct ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;  // the SID begins here
};

// The self-relative form: the parts follow the header, named by their offsets (0: none).
struct SECURITY_DESCRIPTOR_RELATIVE {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_SACL_PRESENT = 0x0010;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

using SECURITY_INFORMATION = DWORD;
constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid);
PVOID FreeSid(PSID sid);
BOOL IsValidSid(PSID sid);
DWORD GetLengthSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision);
// Appends an allowing entry; ERROR_ALLOTTED_SPACE_EXCEEDED when the list's size has no room for it.
BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD accessMask, PSID sid);
BOOL GetAce(ACL* acl, DWORD index, LPVOID* ace);

// Of a descriptor in either form.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* daclPresent, ACL** dacl, BOOL* daclDefaulted);
// The named object's descriptor, its parts asked for, in self-relative form. An object created without
// a descriptor answers one without a DACL. A buffer too small: ERROR_INSUFFICIENT_BUFFER and *needed.
BOOL GetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor,
                             DWORD length, DWORD* needed);

namespace jov::win32 {
// The self-relative form of the attributes' descriptor (nothing when they give none); false when the
// descriptor is malformed.
bool SelfRelativeDescriptor(const SECURITY_ATTRIBUTES* attributes, std::vector<uint8_t>* out);
}  // namespace jov::win32
