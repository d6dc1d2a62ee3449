// CEventByName: one named event of the service, created (or opened, when another process came
// first) on Init and closed with the object.
//
// Security: every object of a machine is reachable by the machine's users only (its runtime
// folder), whichever descriptor is asked for. The "shared" and "open" kinds, which let any account
// set the event, therefore give the same access as "default": the machine's users.
#pragma once

#include <string>

#include "win32/windows.h"

namespace YQEServiceGlobal {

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
