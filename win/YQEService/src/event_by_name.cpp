#include "event_by_name.h"

#include "service_log.h"
#include "win32/security.h"

namespace YQEServiceGlobal {

SharedDacl::~SharedDacl() {
  for (PSID sid : m_sids) {
    if (sid) FreeSid(sid);
  }
}

ACL* SharedDacl::Build(ACCESS_MASK allAccess, ACCESS_MASK userAccess) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  auto* acl = reinterpret_cast<ACL*>(m_buffer);
  const bool built =
      AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &m_sids[0]) &&
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &m_sids[1]) &&
      AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &m_sids[2]) &&
      InitializeAcl(acl, sizeof(m_buffer), ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, allAccess, m_sids[0]) &&
      AddAccessAllowedAce(acl, ACL_REVISION, allAccess, m_sids[1]) && AddAccessAllowedAce(acl, ACL_REVISION, userAccess, m_sids[2]);
  return built ? acl : nullptr;
}

CEventByName::~CEventByName() {
  if (m_handle) CloseHandle(m_handle);
}

bool CEventByName::Init() {
  if (m_handle) return true;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor{};
  SharedDacl shared;
  LPSECURITY_ATTRIBUTES security = nullptr;
  if (m_security != Default) {
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
      Log(LogInfo, u"InitializeSecurityDescriptor name[%ls] error[%d]", m_name.c_str(), GetLastError());
      return false;
    }
    // The open kind's DACL is null: every account may open the event with any access.
    ACL* dacl = m_security == Shared ? shared.Build(EVENT_ALL_ACCESS, SYNCHRONIZE | EVENT_MODIFY_STATE) : nullptr;
    if ((m_security == Shared && !dacl) || !SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE)) {
      Log(LogInfo, u"SetSecurityDescriptorDacl name[%ls] error[%d]", m_name.c_str(), GetLastError());
      return false;
    }
    attributes.lpSecurityDescriptor = &descriptor;
    security = &attributes;
  }
  m_handle = CreateEventW(security, m_manualReset, m_initialState, m_name.c_str());
  const WCHAR kind = m_security == Default ? u'T' : u'F';
  if (m_handle) {
    Log(LogDebug, u"CreateEvent name[%ls] HANDLE[0x%X] security[%C]", m_name.c_str(),
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_handle)), kind);
  } else {
    Log(LogInfo, u"CreateEvent name[%ls] HANDLE[0x%X] security[%C], GetLastError()=0x%08x", m_name.c_str(), 0u, kind,
        GetLastError());
  }
  return m_handle != nullptr;
}

}  // namespace YQEServiceGlobal
