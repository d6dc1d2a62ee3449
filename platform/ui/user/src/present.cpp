// Presentation: each visible top-level window of the Qt application's thread is one Qt window that
// shows the window's surface, and whose mouse and keyboard events become the window's messages.
#include <QCoreApplication>
#include <QCursor>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>
#include <QWheelEvent>
#include <deque>

#include "win32/process.h"
#include "wm.h"

namespace jov::user {

namespace {

bool OnGuiThread() {
  auto* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

int VirtualKey(const QKeyEvent* e) {
  const int k = e->key();
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
  }
  // The other character keys of a US keyboard, whichever of their two characters the key gave.
  static const std::pair<const char16_t*, int> characters[] = {
      {u";:", VK_OEM_1}, {u"=+", VK_OEM_PLUS}, {u",<", VK_OEM_COMMA}, {u"-_", VK_OEM_MINUS},
      {u".>", VK_OEM_PERIOD}, {u"/?", VK_OEM_2}, {u"`~", VK_OEM_3}, {u"[{", VK_OEM_4},
      {u"\\|", VK_OEM_5}, {u"]}", VK_OEM_6}, {u"'\"", VK_OEM_7}, {u")0!1@2#3$4%5^6&7*8(9", 0}};
  for (const auto& [keys, vk] : characters)
    for (size_t i = 0; keys[i]; i += vk ? 1 : 2)
      if (k == int(keys[i])) return vk ? vk : int(keys[i + 1]);
  return 0;
}

struct Tracked {
  HWND hwnd = nullptr;
  DWORD flags = 0;
};
Tracked& Tracking() {
  static Tracked t;
  return t;
}

void PostInput(HWND target, UINT message, WPARAM wParam, LPARAM lParam, POINT screen) {
  std::lock_guard lock(S().lock);
  S().cursor = screen;
  Window* w = Find(target);
  if (!w) return;
  auto q = QueueOf(w->thread);
  if (!q) return;
  MSG m{target, message, wParam, lParam, 0, screen};
  Queue::Input in{m, {}};
  std::copy(std::begin(S().keys), std::end(S().keys), in.keys.begin());
  q->input.push_back(in);
  Wake(*q, message >= WM_KEYFIRST && message <= WM_KEYLAST ? QS_KEY : QS_MOUSE);
}

}  // namespace

// A mouse event waits in the process's raw input until the thread of the window it goes to takes
// it: then the window under the pointer (or the thread's capture) gets the client or non-client
// message, and TrackMouseEvent's leave and hover messages follow the pointer. Routing it only then
// lets a button press that sets the capture decide where the next events go.
struct RawMouse {
  POINT screen;
  UINT leftMessage;
  int button;
  WPARAM keys;
  bool doubleClick;
};

std::deque<RawMouse>& Raw() {
  static auto* raw = new std::deque<RawMouse>;
  return *raw;
}

void InjectMouse(POINT screen, UINT leftMessage, int button, WPARAM keys, bool doubleClick) {
  std::lock_guard lock(S().lock);
  Raw().push_back({screen, leftMessage, button, keys, doubleClick});
  for (auto& [thread, q] : S().queues) Wake(*q, QS_MOUSE);
}

bool RouteMouse(Queue& q) {
  RawMouse e;
  HWND target;
  {
    std::lock_guard lock(S().lock);
    if (Raw().empty()) return false;
    e = Raw().front();
    target = q.capture;
    if (!target) target = WindowFromPoint(e.screen);
    Window* w = target ? Find(target) : nullptr;
    if (w && w->thread != q.thread) return false;  // another thread's to take
    Raw().pop_front();
    S().cursor = e.screen;
  }
  LRESULT hit = HTCLIENT;
  // A disabled window (a modal dialog's owner) is not asked: it is HTERROR and gets no mouse message.
  // A window of this thread that answers HTTRANSPARENT (a group box, a plain static) lets the input
  // through to the window beneath it.
  const bool disabled = target && target != q.capture && !IsWindowEnabled(target);
  if (disabled) hit = HTERROR;
  while (!disabled && target && target != q.capture) {
    hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(e.screen.x, e.screen.y));
    if (hit != HTTRANSPARENT) break;
    target = WindowBeneath(target, e.screen);
    hit = HTCLIENT;
  }
  Tracked& t = Tracking();
  if (t.hwnd && (t.hwnd != target || bool(t.flags & TME_NONCLIENT) != (hit != HTCLIENT))) {
    if (t.flags & TME_LEAVE)
      PostInput(t.hwnd, (t.flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0, e.screen);
    t = {};
  }
  if (!target) return true;
  const int base = e.button * 3;
  UINT message = e.leftMessage;
  if (e.leftMessage != WM_MOUSEMOVE) {
    message = e.leftMessage + UINT(base);
    if (e.doubleClick && (GetClassLongW(target, GCL_STYLE) & CS_DBLCLKS)) message = WM_LBUTTONDBLCLK + UINT(base);
  }
  // Without a capture the window under the pointer chooses the cursor first.
  if (target != q.capture) SendMessageW(target, WM_SETCURSOR, WPARAM(target), MAKELPARAM(hit, message));
  if (disabled) return true;
  if (hit != HTCLIENT) {
    PostInput(target, message - WM_MOUSEMOVE + WM_NCMOUSEMOVE, WPARAM(hit), MAKELPARAM(e.screen.x, e.screen.y),
              e.screen);
    return true;
  }
  POINT client = e.screen;
  ScreenToClient(target, &client);
  PostInput(target, message, e.keys, MAKELPARAM(client.x, client.y), e.screen);
  if (t.hwnd == target && (t.flags & TME_HOVER) && message == WM_MOUSEMOVE) {
    // The hover time the programs ask for is 1 ms: the pointer resting is the next move.
    PostInput(target, WM_MOUSEHOVER, e.keys, MAKELPARAM(client.x, client.y), e.screen);
    t.flags &= ~TME_HOVER;
  }
  return true;
}

namespace {

class Presenter : public QRasterWindow {
 public:
  explicit Presenter(HWND hwnd) : hwnd_(hwnd) {}
  HWND hwnd_;

 protected:
  void paintEvent(QPaintEvent*) override {
    std::lock_guard lock(S().lock);
    jov::user::Window* w = Find(hwnd_);
    if (!w || !w->surface) return;
    QPainter p(this);
    p.drawImage(0, 0, w->surface->image);
  }
  void mousePressEvent(QMouseEvent* e) override { Mouse(e, true); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(e, false); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { Mouse(e, true); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(e, false); }
  void wheelEvent(QWheelEvent* e) override {
    POINT screen = ToScreen(e->position().toPoint());
    HWND target = GetFocus() ? GetFocus() : hwnd_;
    PostInput(target, WM_MOUSEWHEEL, MAKEWPARAM(0, e->angleDelta().y()), MAKELPARAM(screen.x, screen.y), screen);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
      auto* d = static_cast<QDropEvent*>(e);
      if (d->mimeData()->hasUrls()) d->acceptProposedAction();
      return true;
    }
    if (e->type() == QEvent::Drop) {
      auto* d = static_cast<QDropEvent*>(e);
      std::vector<std::u16string> files;
      for (const QUrl& url : d->mimeData()->urls())
        if (url.isLocalFile()) {
          // A local path in its Windows form: C:\ is the root.
          QString path = url.toLocalFile();
          path.replace(u'/', u'\\');
          files.push_back(u"C:" + path.toStdU16String());
        }
      POINT screen = ToScreen(d->position().toPoint());
      HWND target = WindowFromPoint(screen);
      if (target && !files.empty()) {
        POINT client = screen;
        ScreenToClient(target, &client);
        DropFiles(target, files, client);
        d->acceptProposedAction();
      }
      return true;
    }
    return QRasterWindow::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override { Key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { Key(e, false); }

 private:
  POINT ToScreen(QPoint p) {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return {r.left + p.x(), r.top + p.y()};
  }

  void Key(QKeyEvent* e, bool down) {
    const int vk = VirtualKey(e);
    if (!vk) return;
    {
      std::lock_guard lock(S().lock);
      BYTE& k = S().keys[vk];
      if (down) k = BYTE((k & 0x80) ? k : ((k ^ 1) | 0x80));
      else k &= 0x7F;
    }
    const bool alt = e->modifiers() & Qt::AltModifier;
    LPARAM l = KeyMessageData(vk, alt, !down);
    UINT message = alt || vk == VK_MENU || vk == VK_F10 ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP)
                                                        : (down ? WM_KEYDOWN : WM_KEYUP);
    HWND target = GetFocus() ? GetFocus() : hwnd_;
    PostInput(target, message, WPARAM(vk), l, S().cursor);
  }

  void Mouse(QMouseEvent* e, bool down) {
    POINT screen = ToScreen(e->position().toPoint());
    {
      std::lock_guard lock(S().lock);
      S().keys[VK_LBUTTON] = (e->buttons() & Qt::LeftButton) ? 0x80 : 0;
      S().keys[VK_RBUTTON] = (e->buttons() & Qt::RightButton) ? 0x80 : 0;
    }
    int button = e->button() == Qt::RightButton ? 1 : e->button() == Qt::MiddleButton ? 2 : 0;
    UINT message = e->type() == QEvent::MouseMove ? WM_MOUSEMOVE : down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    WPARAM keys = 0;
    if (e->buttons() & Qt::LeftButton) keys |= MK_LBUTTON;
    if (e->buttons() & Qt::RightButton) keys |= MK_RBUTTON;
    if (e->modifiers() & Qt::ShiftModifier) keys |= MK_SHIFT;
    if (e->modifiers() & Qt::ControlModifier) keys |= MK_CONTROL;
    InjectMouse(screen, message, button, keys, e->type() == QEvent::MouseButtonDblClick);
  }
};

std::vector<Presenter*>& Dirty() {
  static auto* v = new std::vector<Presenter*>;
  return *v;
}

}  // namespace

void Present(Window& top) {
  if (!OnGuiThread() || top.thread != GetCurrentThreadId()) return;
  auto* p = static_cast<Presenter*>(top.presenter);
  const bool visible = (top.style & WS_VISIBLE) && !top.destroying;
  if (!p) {
    if (!visible) return;
    p = new Presenter(top.handle);
    top.presenter = p;
    p->setFlags(Qt::Window | Qt::FramelessWindowHint);
  }
  p->setGeometry(top.rect.left, top.rect.top, std::max(1, int(top.rect.right - top.rect.left)),
                 std::max(1, int(top.rect.bottom - top.rect.top)));
  p->setOpacity(top.layered & LWA_ALPHA ? top.alpha / 255.0 : 1.0);
  // The window's region (window coordinates, as the Qt window's) shapes it; none shows it whole.
  if (QRegion mask = top.region ? jov::gdi::RegionOf(top.region) : QRegion(); mask != p->mask()) p->setMask(mask);
  if (visible != p->isVisible()) p->setVisible(visible);
  if (visible && std::find(Dirty().begin(), Dirty().end(), p) == Dirty().end()) Dirty().push_back(p);
}

void RaisePresentation(Window& top) {
  if (!OnGuiThread() || top.thread != GetCurrentThreadId()) return;
  if (auto* p = static_cast<Presenter*>(top.presenter)) {
    // The offscreen platform has no stacking order (and says so on every raise).
    if (QGuiApplication::platformName() != u"offscreen") p->raise();
    p->requestActivate();
  }
}

void ShowCursorShape(int shape) {
  if (!OnGuiThread()) return;
  std::lock_guard lock(S().lock);
  HWND at = WindowFromPoint(S().cursor);
  Window* top = at ? TopLevelOf(Find(at)) : nullptr;
  if (auto* p = top ? static_cast<Presenter*>(top->presenter) : nullptr) p->setCursor(QCursor(Qt::CursorShape(shape)));
}

void PresentAll() {
  std::lock_guard lock(S().lock);
  for (Presenter* p : Dirty()) p->update();
  Dirty().clear();
}

void DropPresentation(Window& w) {
  auto* p = static_cast<Presenter*>(w.presenter);
  if (!p) return;
  std::erase(Dirty(), p);
  w.presenter = nullptr;
  if (OnGuiThread()) delete p;
  else p->deleteLater();
}

}  // namespace jov::user

using namespace jov::user;

BOOL TrackMouseEvent(TRACKMOUSEEVENT* track) {
  if (!track || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(S().lock);
  Tracked& t = Tracking();
  if (track->dwFlags & TME_QUERY) {
    track->dwFlags = t.flags;
    track->hwndTrack = t.hwnd;
    track->dwHoverTime = 1;
    return TRUE;
  }
  if (!Find(track->hwndTrack)) return FALSE;
  if (track->dwFlags & TME_CANCEL) {
    if (t.hwnd == track->hwndTrack) t.flags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
    if (!(t.flags & (TME_HOVER | TME_LEAVE))) t = {};
    return TRUE;
  }
  t.hwnd = track->hwndTrack;
  t.flags = (t.hwnd == track->hwndTrack ? t.flags : 0) | track->dwFlags;
  return TRUE;
}

UINT SendInput(UINT count, INPUT* inputs, int size) {
  if (!inputs || size != int(sizeof(INPUT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (UINT i = 0; i < count; ++i) {
    const INPUT& in = inputs[i];
    if (in.type == INPUT_MOUSE) {
      POINT p;
      GetCursorPos(&p);
      if (in.mi.dwFlags & MOUSEEVENTF_MOVE) {
        if (in.mi.dwFlags & MOUSEEVENTF_ABSOLUTE)
          p = {LONG(int64_t(in.mi.dx) * GetSystemMetrics(SM_CXSCREEN) / 65536),
               LONG(int64_t(in.mi.dy) * GetSystemMetrics(SM_CYSCREEN) / 65536)};
        else
          p = {p.x + in.mi.dx, p.y + in.mi.dy};
        SetCursorPos(p.x, p.y);
      }
      auto button = [&](DWORD flag, int vk, UINT message, int index) {
        if (!(in.mi.dwFlags & flag)) return;
        {
          std::lock_guard lock(S().lock);
          S().keys[vk] = (message == WM_LBUTTONDOWN) ? 0x80 : 0;
        }
        WPARAM keys = (GetKeyState(VK_LBUTTON) < 0 ? MK_LBUTTON : 0) | (GetKeyState(VK_RBUTTON) < 0 ? MK_RBUTTON : 0);
        InjectMouse(p, message, index, keys, false);
      };
      if (in.mi.dwFlags & MOUSEEVENTF_MOVE) InjectMouse(p, WM_MOUSEMOVE, 0, 0, false);
      button(MOUSEEVENTF_LEFTDOWN, VK_LBUTTON, WM_LBUTTONDOWN, 0);
      button(MOUSEEVENTF_LEFTUP, VK_LBUTTON, WM_LBUTTONUP, 0);
      button(MOUSEEVENTF_RIGHTDOWN, VK_RBUTTON, WM_LBUTTONDOWN, 1);
      button(MOUSEEVENTF_RIGHTUP, VK_RBUTTON, WM_LBUTTONUP, 1);
      if (in.mi.dwFlags & MOUSEEVENTF_WHEEL) {
        HWND target = GetFocus() ? GetFocus() : WindowFromPoint(p);
        if (target) PostInput(target, WM_MOUSEWHEEL, MAKEWPARAM(0, int(in.mi.mouseData)), MAKELPARAM(p.x, p.y), p);
      }
    } else if (in.type == INPUT_KEYBOARD) {
      const int vk = in.ki.wVk & 0xFF;
      const bool up = in.ki.dwFlags & KEYEVENTF_KEYUP;
      bool alt;
      {
        std::lock_guard lock(S().lock);
        BYTE& k = S().keys[vk];
        if (!up) k = BYTE((k & 0x80) ? k : ((k ^ 1) | 0x80));
        else k &= 0x7F;
        alt = S().keys[VK_MENU] & 0x80;
      }
      LPARAM l = KeyMessageData(vk, alt, up);
      UINT message = alt || vk == VK_MENU || vk == VK_F10 ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
      POINT p;
      GetCursorPos(&p);
      HWND target = GetFocus() ? GetFocus() : GetActiveWindow();
      if (target) PostInput(target, message, WPARAM(vk), l, p);
    }
  }
  return count;
}
