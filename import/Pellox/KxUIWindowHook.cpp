// The window hook chain (see KxUIWindowHook.h).
#include "KxUIWindowHook.h"

#include <set>

// Constructed in this order and destroyed the other way: the last reference, m_this, goes first and
// puts every window's procedure back while the map and its lock still exist.
CMap<HWND, HWND, CQyUIHookData*, CQyUIHookData*> CKxUIWindowHook::m_mapHookData;
CFastCriticalSection CKxUIWindowHook::m_csHookMap(4000);
std::atomic<LONG> CKxUIWindowHook::m_lRef{0};
CKxUIWindowHook CKxUIWindowHook::m_this;

namespace {

// The tokens the chain handed out and has not freed (under the map's lock): a token freed by the
// garbage collection and then unsubclassed by its registrant is not freed twice.
std::set<tagKxuiWindowHookClient*>& LiveClients() {
  static auto* clients = new std::set<tagKxuiWindowHookClient*>;
  return *clients;
}

}  // namespace

// ---- CQyUIHookData -------------------------------------------------------------------------------

tagKxuiWindowHookClient* CQyUIHookData::GetHook(int index) const {
  return index < 0 || index >= GetHookCount() ? nullptr : m_hooks.GetAt(index);
}

int CQyUIHookData::FindHook(const tagKxuiWindowHookClient* client) const {
  for (int i = 0; i < GetHookCount(); ++i)
    if (m_hooks.GetAt(i) == client) return i;
  return -1;
}

int CQyUIHookData::AddHook(tagKxuiWindowHookClient* client) {
  if (!client) return 0;
  m_hooks.Add(client);
  return 1;
}

int CQyUIHookData::RemoveHook(int index) {
  if (index < 0 || index >= GetHookCount()) return 0;
  m_hooks.RemoveAt(index);
  return 1;
}

CQyUIHookData& CQyUIHookData::operator=(const CQyUIHookData& other) {
  m_pfnSuperclass = other.m_pfnSuperclass;
  m_hooks.Copy(other.m_hooks);
  return *this;
}

// ---- CKxUIWindowHook -----------------------------------------------------------------------------

CKxUIWindowHook::CKxUIWindowHook() { ++m_lRef; }

CKxUIWindowHook::~CKxUIWindowHook() {
  if (--m_lRef == 0) GarbageDestroy();
}

tagKxuiWindowHookClient* CKxUIWindowHook::NewClient(HWND hwnd, KXUIHOOKPROC proc) {
  auto* client = new tagKxuiWindowHookClient{hwnd, proc};
  CFastLock lock(m_csHookMap);
  LiveClients().insert(client);
  return client;
}

void CKxUIWindowHook::FreeClient(tagKxuiWindowHookClient* client) {
  {
    CFastLock lock(m_csHookMap);
    if (!LiveClients().erase(client)) return;
  }
  delete client;
}

tagKxuiWindowHookClient* CKxUIWindowHook::SubclassWindowEX(HWND hwnd, KXUIHOOKPROC proc) {
  GarbageCollection();
  tagKxuiWindowHookClient* client = NewClient(hwnd, proc);
  if (!SetHookMap(client)) {
    FreeClient(client);
    return nullptr;
  }
  return client;
}

void CKxUIWindowHook::UnsubclassWindowEX(tagKxuiWindowHookClient* client) {
  if (!client) return;
  {
    CFastLock lock(m_csHookMap);
    if (!LiveClients().count(client)) return;
    ClearHookMap(client);
  }
  FreeClient(client);
}

BOOL CKxUIWindowHook::IsHooked(HWND hwnd) {
  CFastLock lock(m_csHookMap);
  CQyUIHookData* data = nullptr;
  return m_mapHookData.Lookup(hwnd, data);
}

void CKxUIWindowHook::AddHookMapData(tagKxuiWindowHookClient* client, CQyUIHookData* data) {
  if (client) data->AddHook(client);
  m_mapHookData.SetAt(client->hWnd, data);
}

void CKxUIWindowHook::DeleteHookMapData(tagKxuiWindowHookClient* client, CQyUIHookData* data) {
  data->RemoveHook(data->FindHook(client));
  m_mapHookData.SetAt(client->hWnd, data);
}

BOOL CKxUIWindowHook::SetHookMap(tagKxuiWindowHookClient* client) {
  CFastLock lock(m_csHookMap);
  CQyUIHookData* data = nullptr;
  if (m_mapHookData.Lookup(client->hWnd, data)) {
    AddHookMapData(client, data);
    return TRUE;
  }
  const LONG_PTR previous = SetWindowLongPtrW(client->hWnd, GWLP_WNDPROC, LONG_PTR(&WindowProc));
  if (!previous) return FALSE;
  data = new CQyUIHookData;
  data->SetSuperclassProc(reinterpret_cast<WNDPROC>(previous));
  AddHookMapData(client, data);
  return TRUE;
}

void CKxUIWindowHook::ClearHookMap(tagKxuiWindowHookClient* client) {
  CFastLock lock(m_csHookMap);
  CQyUIHookData* data = nullptr;
  if (!client || !m_mapHookData.Lookup(client->hWnd, data)) return;
  DeleteHookMapData(client, data);
  if (data->GetHookCount()) return;
  if (data->GetSuperclassProc()) SetWindowLongPtrW(client->hWnd, GWLP_WNDPROC, LONG_PTR(data->GetSuperclassProc()));
  m_mapHookData.RemoveKey(client->hWnd);
  if (!data->m_nDispatching) delete data;  // else freed when the dispatch ends
}

void CKxUIWindowHook::Discard(HWND hwnd, CQyUIHookData* data, bool restore) {
  while (data->GetHookCount()) {
    tagKxuiWindowHookClient* client = data->GetHook(0);
    data->RemoveHook(0);
    if (LiveClients().erase(client)) delete client;
  }
  if (restore && data->GetSuperclassProc()) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(data->GetSuperclassProc()));
  m_mapHookData.RemoveKey(hwnd);
  if (!data->m_nDispatching) delete data;
}

std::vector<std::pair<HWND, CQyUIHookData*>> CKxUIWindowHook::Entries() {
  std::vector<std::pair<HWND, CQyUIHookData*>> entries;
  HWND hwnd;
  CQyUIHookData* data;
  for (POSITION pos = m_mapHookData.GetStartPosition(); pos;) {
    m_mapHookData.GetNextAssoc(pos, hwnd, data);
    entries.emplace_back(hwnd, data);
  }
  return entries;
}

void CKxUIWindowHook::GarbageCollection() {
  CFastLock lock(m_csHookMap);
  for (auto& [hwnd, data] : Entries())
    if (!IsWindow(hwnd)) Discard(hwnd, data, false);
}

void CKxUIWindowHook::GarbageDestroy() {
  CFastLock lock(m_csHookMap);
  for (auto& [hwnd, data] : Entries()) Discard(hwnd, data, IsWindow(hwnd));
}

LRESULT CKxUIWindowHook::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  m_csHookMap.Enter();
  CQyUIHookData* data = nullptr;
  if (!m_mapHookData.Lookup(hwnd, data)) {
    m_csHookMap.Leave();
    return 1;
  }
  ++data->m_nDispatching;
  const WNDPROC superclass = data->GetSuperclassProc();
  int count = data->GetHookCount();
  int continueFlag = 1;
  LRESULT result = 1;
  for (int i = 0; i < count;) {
    tagKxuiWindowHookClient* client = i < data->GetHookCount() ? data->GetHook(i) : nullptr;
    if (client) {
      m_csHookMap.Leave();
      result = client->pfnProc(hwnd, message, wParam, lParam, &continueFlag);
      m_csHookMap.Enter();
      // A client that went meanwhile: the next one has moved into this position. Clients added
      // during the dispatch are not called in it.
      if (data->GetHookCount() < count) {
        count = data->GetHookCount();
        if (!continueFlag) break;
        continue;
      }
    }
    if (!continueFlag) break;
    ++i;
  }
  if (continueFlag) {
    m_csHookMap.Leave();
    result = CallWindowProcW(superclass, hwnd, message, wParam, lParam);
    m_csHookMap.Enter();
  }
  // The record of a window whose last client went during the dispatch is freed at its end.
  if (--data->m_nDispatching == 0 && data->GetHookCount() == 0) {
    CQyUIHookData* current = nullptr;
    if (!m_mapHookData.Lookup(hwnd, current) || current != data) delete data;
  }
  m_csHookMap.Leave();
  return result;
}
