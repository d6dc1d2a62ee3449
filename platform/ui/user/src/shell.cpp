// The clipboard's text (Qt's clipboard), global memory blocks, and files dropped on windows.
#include <QClipboard>
#include <QGuiApplication>
#include <QThread>
#include <cstring>
#include <map>
#include <mutex>

#include "base/status.h"
#include "base/text.h"
#include "win32/desktop.h"
#include "win32/sessions.h"
#include "wm.h"

using namespace jov::user;

namespace {

struct Block {
  std::vector<BYTE> bytes;
};

struct Drop {
  std::vector<std::u16string> files;
  POINT point;
};

HWND clipboardOwner = nullptr;
bool clipboardOpen = false;
DWORD clipboardThread = 0;
HANDLE clipboardText = nullptr;

}  // namespace

HANDLE GlobalAlloc(UINT, SIZE_T bytes) {
  auto* b = new Block;
  b->bytes.assign(bytes, 0);
  return b;
}

LPVOID GlobalLock(HANDLE memory) {
  if (!memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<Block*>(memory)->bytes.data();
}

BOOL GlobalUnlock(HANDLE memory) { return memory != nullptr; }

SIZE_T GlobalSize(HANDLE memory) { return memory ? static_cast<Block*>(memory)->bytes.size() : 0; }

HANDLE GlobalFree(HANDLE memory) {
  delete static_cast<Block*>(memory);
  return nullptr;
}

BOOL OpenClipboard(HWND owner) {
  std::lock_guard lock(S().lock);
  if (clipboardOpen && clipboardThread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (owner && !Find(owner)) return FALSE;
  clipboardOpen = true;
  clipboardThread = GetCurrentThreadId();
  clipboardOwner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard lock(S().lock);
  if (!clipboardOpen || clipboardThread != GetCurrentThreadId()) {
    SetLastError(1418);  // ERROR_CLIPBOARD_NOT_OPEN
    return FALSE;
  }
  clipboardOpen = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard lock(S().lock);
  if (!clipboardOpen) return FALSE;
  if (clipboardText) GlobalFree(clipboardText);
  clipboardText = nullptr;
  return TRUE;
}

// The text is Qt's clipboard's when the Qt application runs on this thread, else the process's own.
HANDLE GetClipboardData(UINT format) {
  std::lock_guard lock(S().lock);
  if (!clipboardOpen || format != CF_UNICODETEXT) return nullptr;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app && app->thread() == QThread::currentThread()) {
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return clipboardText;
    if (clipboardText) GlobalFree(clipboardText);
    clipboardText = GlobalAlloc(GMEM_MOVEABLE, (size_t(text.size()) + 1) * 2);
    std::memcpy(GlobalLock(clipboardText), text.utf16(), size_t(text.size()) * 2);
  }
  return clipboardText;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  std::lock_guard lock(S().lock);
  if (!clipboardOpen || format != CF_UNICODETEXT || !data) return nullptr;
  if (clipboardText && clipboardText != data) GlobalFree(clipboardText);
  clipboardText = data;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app && app->thread() == QThread::currentThread())
    QGuiApplication::clipboard()->setText(QString::fromUtf16(static_cast<const char16_t*>(GlobalLock(data))));
  return data;
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  std::lock_guard lock(S().lock);
  if (Window* w = Find(hwnd)) {
    if (accept) w->exStyle |= WS_EX_ACCEPTFILES;
    else w->exStyle &= ~WS_EX_ACCEPTFILES;
  }
}

BOOL jov::user::DropFiles(HWND hwnd, const std::vector<std::u16string>& files, POINT client) {
  // The drop goes to the window, or the nearest ancestor, that accepts files.
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  while (w && !(w->exStyle & WS_EX_ACCEPTFILES)) {
    if (!w->parent) return FALSE;
    POINT o{w->client.left, w->client.top};
    client.x += o.x;
    client.y += o.y;
    w = Find(w->parent);
  }
  if (!w) return FALSE;
  auto* drop = new Drop{files, client};
  return PostMessageW(w->handle, WM_DROPFILES, WPARAM(drop), 0);
}

UINT DragQueryFileW(HDROP handle, UINT index, LPWSTR file, UINT size) {
  auto* drop = reinterpret_cast<Drop*>(handle);
  if (!drop) return 0;
  if (index == 0xFFFFFFFF) return UINT(drop->files.size());
  if (index >= drop->files.size()) return 0;
  const std::u16string& f = drop->files[index];
  if (!file) return UINT(f.size());
  if (size == 0) return 0;
  UINT n = std::min<UINT>(UINT(f.size()), size - 1);
  std::copy_n(f.data(), n, file);
  file[n] = 0;
  return n;
}

void DragFinish(HDROP handle) { delete reinterpret_cast<Drop*>(handle); }

// Session and device notifications.

namespace {

std::map<HWND, DWORD>& SessionWindows() {
  static auto* m = new std::map<HWND, DWORD>;
  return *m;
}

std::vector<HWND> TopLevels() {
  std::lock_guard lock(S().lock);
  return S().topLevels;
}

// The logon-session watch of the process, started by the first registration for session notices;
// this process's session is the one NOTIFY_FOR_THIS_SESSION windows hear of. A static of its own, so
// that the program's end stops its thread before the statics it reads are destroyed.
void StartSessionFeed() {
  static std::once_flag started;
  std::call_once(started, [] {
    const auto own = jov::win32::OwnSession();
    const DWORD ownId = own ? own->id : 0xFFFFFFFF;
    static jov::win32::SessionWatch watch([ownId](uint32_t code, uint32_t session) {
      SessionChanged(code, session, ownId);
    });
  });
}

}  // namespace

namespace {
std::mutex volumeFeedLock;
uint64_t volumeFeed = 0;
}  // namespace

void jov::user::StartVolumeFeed() {
  std::lock_guard lock(volumeFeedLock);
  if (volumeFeed) return;
  volumeFeed = jov::win32::AddDeviceChangeSink([](const jov::win32::NotifyMessage& m) {
    if (m.message == jov::win32::WM_DEVICECHANGE) VolumeChanged(m.wParam, m.volume.dbcv_unitmask);
  });
}

void jov::user::StopVolumeFeed() {
  std::lock_guard lock(volumeFeedLock);
  if (volumeFeed) jov::win32::RemoveDeviceChangeSink(volumeFeed);
  volumeFeed = 0;
}

BOOL WTSRegisterSessionNotification(HWND hwnd, DWORD flags) {
  std::lock_guard lock(S().lock);
  if (!Find(hwnd)) return FALSE;
  if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SessionWindows()[hwnd] = flags;
  StartSessionFeed();
  return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND hwnd) {
  std::lock_guard lock(S().lock);
  return SessionWindows().erase(hwnd) ? TRUE : FALSE;
}

void jov::user::SessionChanged(WPARAM code, DWORD session, DWORD ownSession) {
  std::vector<HWND> targets;
  {
    std::lock_guard lock(S().lock);
    for (auto it = SessionWindows().begin(); it != SessionWindows().end();) {
      if (!Find(it->first)) {
        it = SessionWindows().erase(it);
        continue;
      }
      if (it->second == NOTIFY_FOR_ALL_SESSIONS || session == ownSession) targets.push_back(it->first);
      ++it;
    }
  }
  for (HWND w : targets) PostMessageW(w, WM_WTSSESSION_CHANGE, code, LPARAM(session));
  if (code == WTS_SESSION_LOGOFF && session == ownSession)
    for (HWND w : TopLevels()) {
      if (!IsWindow(w)) continue;
      const BOOL ending = BOOL(SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
      SendMessageW(w, WM_ENDSESSION, ending, ENDSESSION_LOGOFF);
    }
}

void jov::user::VolumeChanged(WPARAM event, DWORD unitMask) {
  DEV_BROADCAST_VOLUME volume{sizeof volume, DBT_DEVTYP_VOLUME, 0, unitMask, 0};
  for (HWND w : TopLevels())
    if (IsWindow(w)) SendMessageW(w, WM_DEVICECHANGE, event, LPARAM(&volume));
}
