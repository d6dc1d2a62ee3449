// tooltips_class32: tools (a window, or a rectangle of one) with their texts; the mouse messages
// relayed to it (TTM_RELAYEVENT, or seen by subclassing a TTF_SUBCLASS tool's window) show the tip
// after the initial delay and take it away when the pointer leaves, a button goes down or TTM_POP.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "control.h"

namespace jov::controls {

namespace {

constexpr UINT_PTR kShowTimer = 1;

// The windows subclassed for TTF_SUBCLASS tools: their own procedure and their tooltip.
struct Subclassed {
  WNDPROC proc;
  HWND tip;
};
std::mutex subclassLock;
std::map<HWND, Subclassed>& SubclassedWindows() {
  static auto* m = new std::map<HWND, Subclassed>;
  return *m;
}

LRESULT ToolWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Subclassed s{};
  {
    std::lock_guard g(subclassLock);
    auto it = SubclassedWindows().find(hwnd);
    if (it == SubclassedWindows().end()) return DefWindowProcW(hwnd, message, wParam, lParam);
    s = it->second;
    if (message == WM_NCDESTROY) SubclassedWindows().erase(it);
  }
  if ((message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || message == WM_MOUSELEAVE) {
    MSG msg{hwnd, message, wParam, lParam, 0, {}};
    if (IsWindow(s.tip)) SendMessageW(s.tip, TTM_RELAYEVENT, 0, LPARAM(&msg));
  }
  return CallWindowProcW(s.proc, hwnd, message, wParam, lParam);
}

class ToolTip : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCHITTEST: return HTTRANSPARENT;
      case TTM_ACTIVATE:
        active_ = wParam != 0;
        if (!active_) Pop();
        return 0;
      case TTM_SETDELAYTIME:
        if (wParam == TTDT_INITIAL || wParam == TTDT_AUTOMATIC) delay_ = std::max(0, int(short(LOWORD(lParam))));
        return 0;
      case TTM_ADDTOOLW: {
        const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
        if (!info || !info->hwnd) return FALSE;
        Tool tool{info->uFlags, info->hwnd, info->uId, info->rect, ToolText(info->lpszText)};
        tools_.push_back(tool);
        if (info->uFlags & TTF_SUBCLASS) Subclass((info->uFlags & TTF_IDISHWND) ? HWND(info->uId) : info->hwnd);
        return TRUE;
      }
      case TTM_DELTOOLW:
        if (const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam)) {
          const auto at = Find(*info);
          if (at == tools_.end()) return 0;
          if (current_ == at - tools_.begin()) Pop();
          tools_.erase(at);
        }
        return 0;
      case TTM_GETTOOLCOUNT: return LRESULT(tools_.size());
      case TTM_UPDATETIPTEXTW:
        if (const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam)) {
          const auto at = Find(*info);
          if (at == tools_.end()) return 0;
          at->text = ToolText(info->lpszText);
          if (current_ == at - tools_.begin() && shown_) Show();
        }
        return 0;
      case TTM_GETTEXTW:
        // The text goes to lpszText, which holds room for wParam characters (80 when wParam is 0).
        if (auto* info = reinterpret_cast<TOOLINFOW*>(lParam)) {
          const auto at = Find(*info);
          if (at == tools_.end() || !info->lpszText) return 0;
          const int room = wParam ? int(wParam) : 80;
          const int n = std::min(int(at->text.size()), room - 1);
          std::copy_n(at->text.data(), n, info->lpszText);
          info->lpszText[n] = 0;
          return n;
        }
        return 0;
      case TTM_RELAYEVENT:
        if (const auto* msg = reinterpret_cast<const MSG*>(lParam)) Relay(*msg);
        return 0;
      case TTM_POP: Pop(); return 0;
      case WM_TIMER:
        if (wParam == kShowTimer) {
          KillTimer(hwnd_, kShowTimer);
          if (current_ >= 0) Show();
        }
        return 0;
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  struct Tool {
    UINT flags;
    HWND hwnd;
    UINT_PTR id;
    RECT rect;
    std::u16string text;
  };

  static std::u16string ToolText(LPCWSTR text) {
    return text && text != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(text) ? std::u16string(text) : std::u16string();
  }
  std::vector<Tool>::iterator Find(const TOOLINFOW& info) {
    return std::find_if(tools_.begin(), tools_.end(),
                        [&](const Tool& t) { return t.hwnd == info.hwnd && t.id == info.uId; });
  }
  void Subclass(HWND window) {
    std::lock_guard g(subclassLock);
    if (SubclassedWindows().count(window)) return;
    auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    SubclassedWindows()[window] = {proc, hwnd_};
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolWindowProc));
  }
  // The tool under a point of a window's client area.
  int ToolAt(HWND window, POINT p) const {
    for (size_t i = 0; i < tools_.size(); ++i) {
      const Tool& t = tools_[i];
      if (t.flags & TTF_IDISHWND) {
        if (HWND(t.id) == window) return int(i);
      } else if (t.hwnd == window && PtInRect(&t.rect, p)) {
        return int(i);
      }
    }
    return -1;
  }
  void Relay(const MSG& msg) {
    if (msg.message == WM_MOUSEMOVE) {
      const int tool = active_ ? ToolAt(msg.hwnd, {GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)}) : -1;
      // Without TTS_ALWAYSTIP the tip shows only while the tool's window is in the active window.
      const bool allowed = (Style() & TTS_ALWAYSTIP) || GetActiveWindow() == GetAncestor(msg.hwnd, GA_ROOT);
      if (tool == current_ && allowed) return;
      Pop();
      current_ = allowed ? tool : -1;
      if (current_ >= 0) SetTimer(hwnd_, kShowTimer, UINT(delay_), nullptr);
    } else if (msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN || msg.message == WM_MOUSELEAVE) {
      Pop();
      current_ = -1;
    }
  }
  void Show() {
    const Tool& t = tools_[size_t(current_)];
    SetWindowTextW(hwnd_, t.text.c_str());
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, Font());
    RECT r{0, 0, 400, 0};
    std::u16string text = t.text;
    DrawTextW(dc, text.data(), int(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    POINT at;
    GetCursorPos(&at);
    SetWindowPos(hwnd_, HWND_TOPMOST, at.x, at.y + 20, r.right + 8, r.bottom + 6, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (!shown_) {
      shown_ = true;
      NMHDR nm{hwnd_, t.id, TTN_SHOW};
      SendMessageW(t.hwnd, WM_NOTIFY, WPARAM(t.id), LPARAM(&nm));
    }
    Redraw();
  }
  void Pop() {
    KillTimer(hwnd_, kShowTimer);
    if (!shown_) return;
    shown_ = false;
    ShowWindow(hwnd_, SW_HIDE);
    if (current_ >= 0 && current_ < int(tools_.size())) {
      const Tool& t = tools_[size_t(current_)];
      NMHDR nm{hwnd_, t.id, TTN_POP};
      SendMessageW(t.hwnd, WM_NOTIFY, WPARAM(t.id), LPARAM(&nm));
    }
  }
  void Draw(HDC dc) override {
    RECT r = Client();
    FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_INFOTEXT));
    HGDIOBJ old = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    std::u16string text = Control::Text();
    InflateRect(&r, -4, -3);
    DrawTextW(dc, text.data(), int(text.size()), &r,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | ((Style() & TTS_NOPREFIX) ? DT_NOPREFIX : 0));
    SelectObject(dc, old);
  }

  std::vector<Tool> tools_;
  int current_ = -1;
  int delay_ = 500;
  bool active_ = true, shown_ = false;
};

}  // namespace

void RegisterToolTip() { RegisterControlClass(TOOLTIPS_CLASSW, ClassProc<ToolTip>, CS_SAVEBITS); }

}  // namespace jov::controls
