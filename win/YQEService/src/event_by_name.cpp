#include "event_by_name.h"

#include "service_log.h"

namespace YQEServiceGlobal {

CEventByName::~CEventByName() {
  if (m_handle) CloseHandle(m_handle);
}

bool CEventByName::Init() {
  if (m_handle) return true;
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  SECURITY_DESCRIPTOR descriptor{};
  LPSECURITY_ATTRIBUTES security = nullptr;
  if (m_security != Default) {
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
      Log(LogInfo, u"InitializeSecurityDescriptor name[%ls] error[%d]", m_name.c_str(), GetLastError());
      return false;
    }
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) {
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
