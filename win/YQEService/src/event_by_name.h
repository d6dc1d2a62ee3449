// CEventByName: one named event of the service, created (or opened, when another process came
// first) on Init and closed with the object.
//
// Security: "default" creates the event with the service's default security; "shared" gives LocalSystem
// and the Administrators group all access and authenticated users SYNCHRONIZE and EVENT_MODIFY_STATE;
// "open" has no DACL, so any account may open the event. The event keeps its descriptor; on a machine
// its objects are reachable by the machine's users only (its runtime folder), whichever is given.
#pragma once

#include <string>

#include "win32/security.h"
#include "win32/windows.h"

namespace YQEServiceGlobal {

// A DACL that gives LocalSystem and the Administrators group `allAccess` and authenticated users
// `userAccess`; it lives as long as the object.
class SharedDacl {
 public:
  SharedDacl() = default;
  SharedDacl(const SharedDacl&) = delete;
  SharedDacl& operator=(const SharedDacl&) = delete;
  ~SharedDacl();
  // The list, or null with the last error set.
  ACL* Build(ACCESS_MASK allAccess, ACCESS_MASK userAccess);

 private:
  alignas(4) BYTE m_buffer[128] = {};
  PSID m_sids[3] = {};
};

class CEventByName {
 public:
  enum Security { Default, Shared, Open };

  CEventByName(BOOL manualReset, BOOL initialState, std::u16string name, Security security = Default)
      : m_security(security), m_manualReset(manualReset), m_initialState(initialState), m_name(std::move(name)) {}
  virtual ~CEventByName();
  CEventByName(const CEventByName&) = delete;
  CEventByName& operator=(const CEventByName&) = delete;

  bool Init();
  HANDLE GetHandle() const { return m_handle; }
  BOOL Set() const { return SetEvent(m_handle); }
  BOOL Reset() const { return ResetEvent(m_handle); }
  const std::u16string& name() const { return m_name; }

 private:
  Security m_security;
  BOOL m_manualReset;
  BOOL m_initialState;
  std::u16string m_name;
  HANDLE m_handle = nullptr;
};

}  // namespace YQEServiceGlobal
