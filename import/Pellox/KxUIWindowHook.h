// The window hook chain: several observers (clients) watch one window's messages. The chain replaces
// the window's procedure once, keeps the one that was there (the superclass procedure), and hands
// each message to the clients in registration order before the superclass procedure; a client that
// clears the continue flag stops the message there.
//
// The map of hooked windows and every record and client list are guarded by one lock, which a
// dispatch holds only while it reads or changes them: clients and the superclass procedure run
// without it, so a client may send messages to windows of other threads (and those threads may
// hook and unhook meanwhile). A record removed during a dispatch is freed when the dispatch ends.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "KxUIImage.h"

// A client's procedure: the message, and the continue flag it may clear.
using KXUIHOOKPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag);

// One registration; the chain allocates it and the registrant keeps it as its token.
struct tagKxuiWindowHookClient {
  HWND hWnd;
  KXUIHOOKPROC pfnProc;
};

// The record of one hooked window.
class CQyUIHookData {
 public:
  WNDPROC GetSuperclassProc() const { return m_pfnSuperclass; }
  void SetSuperclassProc(WNDPROC proc) { m_pfnSuperclass = proc; }
  int GetHookCount() const { return int(m_hooks.GetSize()); }
  // The client at a position, or null outside the list.
  tagKxuiWindowHookClient* GetHook(int index) const;
  int FindHook(const tagKxuiWindowHookClient* client) const;
  int AddHook(tagKxuiWindowHookClient* client);
  int RemoveHook(int index);
  CQyUIHookData& operator=(const CQyUIHookData& other);

 private:
  friend class CKxUIWindowHook;
  WNDPROC m_pfnSuperclass = nullptr;
  CArray<tagKxuiWindowHookClient*, tagKxuiWindowHookClient*> m_hooks;
  int m_nDispatching = 0;  // dispatches of the window under way
};

class CKxUIWindowHook {
 public:
  CKxUIWindowHook();
  ~CKxUIWindowHook();
  // Registers a client of the window: its token, or null when the window's procedure cannot be replaced.
  static tagKxuiWindowHookClient* SubclassWindowEX(HWND hwnd, KXUIHOOKPROC proc);
  // Removes a registration and frees its token; null, or a token the chain does not know, does nothing.
  static void UnsubclassWindowEX(tagKxuiWindowHookClient* client);

  // The steps of a registration, for the window painters.
  static tagKxuiWindowHookClient* NewClient(HWND hwnd, KXUIHOOKPROC proc);
  static void FreeClient(tagKxuiWindowHookClient* client);
  static BOOL SetHookMap(tagKxuiWindowHookClient* client);
  static void ClearHookMap(tagKxuiWindowHookClient* client);
  static void GarbageCollection();
  // Whether the chain holds the window (for the tests).
  static BOOL IsHooked(HWND hwnd);

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static void AddHookMapData(tagKxuiWindowHookClient* client, CQyUIHookData* data);
  static void DeleteHookMapData(tagKxuiWindowHookClient* client, CQyUIHookData* data);
  // Takes a window's record out of the map: every client's token freed, the superclass procedure back.
  static void Discard(HWND hwnd, CQyUIHookData* data, bool restore);
  static void GarbageDestroy();
  // The map's entries (under the lock).
  static std::vector<std::pair<HWND, CQyUIHookData*>> Entries();

  static CMap<HWND, HWND, CQyUIHookData*, CQyUIHookData*> m_mapHookData;
  static CFastCriticalSection m_csHookMap;
  static std::atomic<LONG> m_lRef;
  static CKxUIWindowHook m_this;
};
