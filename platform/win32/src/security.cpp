// Security identifiers, access-control lists and descriptors (see win32/security.h).
#include "win32/security.h"

#include <cstdlib>
#include <cstring>

#include "named_handle.h"
#include "win32/named_objects.h"

using namespace jov;
using namespace jov::win32;

namespace {

constexpr WORD SE_DACL_DEFAULTED = 0x0008;
// An absolute descriptor's parts are read where its pointers lead; their size is what they say.
constexpr size_t kUnbounded = 0xFFFF;

// The length of a well-formed SID within room bytes, else 0.
size_t SidLength(const void* sid, size_t room) {
  if (!sid || room < 8) return 0;
  const auto* bytes = static_cast<const BYTE*>(sid);
  if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) return 0;
  const size_t length = 8 + 4 * size_t{bytes[1]};
  return length <= room ? length : 0;
}

// The size of a well-formed access-control list (every entry inside it) within room bytes, else 0.
size_t AclLength(const void* acl, size_t room) {
  if (!acl || room < sizeof(ACL)) return 0;
  ACL header;
  std::memcpy(&header, acl, sizeof header);
  if ((header.AclRevision != ACL_REVISION && header.AclRevision != 4) || header.AclSize < sizeof(ACL) ||
      header.AclSize > room) {
    return 0;
  }
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < header.AceCount; ++i) {
    ACE_HEADER ace;
    if (at + sizeof ace > header.AclSize) return 0;
    std::memcpy(&ace, static_cast<const BYTE*>(acl) + at, sizeof ace);
    if (ace.AceSize < sizeof ace || at + ace.AceSize > header.AclSize) return 0;
    at += ace.AceSize;
  }
  return header.AclSize;
}

// Where the entries of a list end (the next entry's offset); the list is well formed.
size_t AclUsed(const ACL* acl) {
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER ace;
    std::memcpy(&ace, reinterpret_cast<const BYTE*>(acl) + at, sizeof ace);
    at += ace.AceSize;
  }
  return at;
}

// A descriptor's parts: where each lies and how long it is (null and 0 when absent).
struct Parts {
  WORD control = 0;
  const void* part[4] = {};  // owner, group, SACL, DACL
  size_t length[4] = {};
};
enum { kOwner, kGroup, kSacl, kDacl };

// The parts of a descriptor in either form; false when it is malformed. `room` bounds a self-relative one.
bool PartsOf(const void* descriptor, size_t room, Parts* parts) {
  if (!descriptor || room < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
  const auto* base = static_cast<const BYTE*>(descriptor);
  if (base[0] != SECURITY_DESCRIPTOR_REVISION) return false;
  std::memcpy(&parts->control, base + 2, sizeof parts->control);
  if (parts->control & SE_SELF_RELATIVE) {
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, base, sizeof header);
    const DWORD offsets[4] = {header.Owner, header.Group, header.Sacl, header.Dacl};
    for (int i = 0; i < 4; ++i) {
      if (offsets[i] == 0) continue;
      if (offsets[i] < sizeof header || offsets[i] >= room) return false;
      parts->part[i] = base + offsets[i];
    }
  } else {
    const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    parts->part[kOwner] = absolute->Owner;
    parts->part[kGroup] = absolute->Group;
    parts->part[kSacl] = absolute->Sacl;
    parts->part[kDacl] = absolute->Dacl;
  }
  if (!(parts->control & SE_SACL_PRESENT)) parts->part[kSacl] = nullptr;
  if (!(parts->control & SE_DACL_PRESENT)) parts->part[kDacl] = nullptr;
  const bool relative = (parts->control & SE_SELF_RELATIVE) != 0;
  for (int i = 0; i < 4; ++i) {
    if (!parts->part[i]) continue;
    const size_t within = relative ? room - (static_cast<const BYTE*>(parts->part[i]) - base) : kUnbounded;
    parts->length[i] = i < kSacl ? SidLength(parts->part[i], within) : AclLength(parts->part[i], within);
    if (parts->length[i] == 0) return false;
  }
  return true;
}

// The self-relative form of the parts asked for.
std::vector<uint8_t> SelfRelative(const Parts& parts, SECURITY_INFORMATION requested) {
  const SECURITY_INFORMATION kinds[4] = {OWNER_SECURITY_INFORMATION, GROUP_SECURITY_INFORMATION,
                                         SACL_SECURITY_INFORMATION, DACL_SECURITY_INFORMATION};
  WORD control = static_cast<WORD>(parts.control | SE_SELF_RELATIVE);
  if (!(requested & SACL_SECURITY_INFORMATION)) control &= static_cast<WORD>(~SE_SACL_PRESENT);
  if (!(requested & DACL_SECURITY_INFORMATION)) control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  std::vector<uint8_t> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
  DWORD offsets[4] = {};
  for (int i : {kSacl, kDacl, kOwner, kGroup}) {
    if (!parts.part[i] || !(requested & kinds[i])) continue;
    offsets[i] = static_cast<DWORD>(out.size());
    const auto* bytes = static_cast<const uint8_t*>(parts.part[i]);
    out.insert(out.end(), bytes, bytes + parts.length[i]);
    out.resize((out.size() + 3) & ~size_t{3});
  }
  const SECURITY_DESCRIPTOR_RELATIVE header{SECURITY_DESCRIPTOR_REVISION, 0, control, offsets[kOwner],
                                            offsets[kGroup], offsets[kSacl], offsets[kDacl]};
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

constexpr SECURITY_INFORMATION kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                              PSID* sid) {
  if (!authority || !sid || subAuthorityCount == 0 || subAuthorityCount > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  auto* bytes = static_cast<BYTE*>(std::calloc(1, 8 + 4 * size_t{subAuthorityCount}));
  if (!bytes) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  bytes[0] = SID_REVISION;
  bytes[1] = subAuthorityCount;
  std::memcpy(bytes + 2, authority->Value, 6);
  std::memcpy(bytes + 8, subs, 4 * size_t{subAuthorityCount});
  *sid = bytes;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) { return SidLength(sid, kUnbounded) != 0; }

DWORD GetLengthSid(PSID sid) { return static_cast<DWORD>(SidLength(sid, kUnbounded)); }

BOOL EqualSid(PSID a, PSID b) {
  const size_t length = SidLength(a, kUnbounded);
  return length != 0 && length == SidLength(b, kUnbounded) && std::memcmp(a, b, length) == 0;
}

BOOL InitializeAcl(ACL* acl, DWORD length, DWORD revision) {
  if (!acl || length < sizeof(ACL) || length > 0xFFFF || (revision != ACL_REVISION && revision != 4)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(length & ~DWORD{3}), 0, 0};
  return TRUE;
}

BOOL AddAccessAllowedAce(ACL* acl, DWORD revision, DWORD accessMask, PSID sid) {
  if (!acl || AclLength(acl, kUnbounded) == 0 || revision < ACL_REVISION) return Fail(ERROR_INVALID_ACL);
  const size_t sidLength = SidLength(sid, kUnbounded);
  if (!sidLength) return Fail(ERROR_INVALID_SID);
  const size_t at = AclUsed(acl);
  const size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
  if (at + size > acl->AclSize) return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  auto* entry = reinterpret_cast<BYTE*>(acl) + at;
  const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(size)};
  std::memcpy(entry, &header, sizeof header);
  std::memcpy(entry + offsetof(ACCESS_ALLOWED_ACE, Mask), &accessMask, sizeof accessMask);
  std::memcpy(entry + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
  ++acl->AceCount;
  return TRUE;
}

BOOL GetAce(ACL* acl, DWORD index, LPVOID* ace) {
  if (!acl || !ace || AclLength(acl, kUnbounded) == 0 || index >= acl->AceCount) return Fail(ERROR_INVALID_PARAMETER);
  size_t at = sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, reinterpret_cast<const BYTE*>(acl) + at, sizeof header);
    at += header.AceSize;
  }
  *ace = reinterpret_cast<BYTE*>(acl) + at;
  return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* daclPresent, ACL** dacl, BOOL* daclDefaulted) {
  Parts parts;
  if (!daclPresent || !dacl || !daclDefaulted || !PartsOf(descriptor, kUnbounded, &parts)) {
    return Fail(ERROR_INVALID_SECURITY_DESCR);
  }
  *daclPresent = (parts.control & SE_DACL_PRESENT) != 0;
  *dacl = static_cast<ACL*>(const_cast<void*>(parts.part[kDacl]));
  *daclDefaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
  return TRUE;
}

BOOL GetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION requested, PSECURITY_DESCRIPTOR descriptor,
                             DWORD length, DWORD* needed) {
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  auto h = LookupHandleAs<NamedHandle>(handle);
  if (!h) return FALSE;
  std::vector<uint8_t> kept;
  const NTSTATUS status = named::QuerySecurity(h->object(), &kept);
  if (!NT_SUCCESS(status)) return FailStatus(status);
  Parts parts;
  parts.control = 0;
  if (!kept.empty() && !PartsOf(kept.data(), kept.size(), &parts)) return Fail(ERROR_INVALID_SECURITY_DESCR);
  const std::vector<uint8_t> answer = SelfRelative(parts, requested);
  *needed = static_cast<DWORD>(answer.size());
  if (!descriptor || length < answer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(descriptor, answer.data(), answer.size());
  return TRUE;
}

namespace jov::win32 {

bool SelfRelativeDescriptor(const SECURITY_ATTRIBUTES* attributes, std::vector<uint8_t>* out) {
  out->clear();
  if (!attributes || !attributes->lpSecurityDescriptor) return true;
  Parts parts;
  if (!PartsOf(attributes->lpSecurityDescriptor, kUnbounded, &parts)) return false;
  *out = SelfRelative(parts, kAllParts);
  return true;
}

}  // namespace jov::win32
