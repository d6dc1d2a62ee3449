// ComboBox: a closed drop-down list over a hidden list box of its own, which keeps the items and
// the selection. The control library replaces it with its own combo box; this one answers its
// items and selection, and draws its closed state.
#include "control.h"

namespace jov::controls {

namespace {

constexpr int kListId = 1000;

class ComboBox : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_NCCREATE:
        // The scroll bars of a template's combo box belong to its list.
        SetWindowLongW(hwnd_, GWL_STYLE, LONG(Style() & ~(WS_VSCROLL | WS_HSCROLL)));
        return Control::Proc(message, wParam, lParam);
      case WM_CREATE: {
        DWORD listStyle = WS_CHILD | WS_VSCROLL | LBS_NOTIFY;
        if (Style() & CBS_SORT) listStyle |= LBS_SORT;
        list_ = CreateWindowExW(0, WC_LISTBOXW, nullptr, listStyle, 0, 0, 0, 0, hwnd_, HMENU(UINT_PTR(kListId)),
                                Module(), nullptr);
        Fit();
        return list_ ? 0 : -1;
      }
      case WM_SETFONT:
        Control::Proc(message, wParam, lParam);
        SendMessageW(list_, WM_SETFONT, wParam, 0);
        Fit();
        return 0;
      case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
      case WM_DELETEITEM: {
        // The list's items are the combo box's: its owner hears of them.
        auto dis = *reinterpret_cast<DELETEITEMSTRUCT*>(lParam);
        dis.CtlType = ODT_COMBOBOX;
        dis.CtlID = UINT(Id());
        dis.hwndItem = hwnd_;
        return SendMessageW(Parent(), WM_DELETEITEM, WPARAM(Id()), LPARAM(&dis));
      }
      case WM_COMMAND: return 0;
      case CB_SETCURSEL:
      case CB_SELECTSTRING:
      case CB_RESETCONTENT:
      case CB_DELETESTRING: {
        const LRESULT r = ToList(message, wParam, lParam);
        Redraw();
        return r;
      }
      case CB_ADDSTRING:
      case CB_INSERTSTRING:
      case CB_GETCOUNT:
      case CB_GETCURSEL:
      case CB_GETLBTEXT:
      case CB_GETLBTEXTLEN:
      case CB_FINDSTRING:
      case CB_FINDSTRINGEXACT:
      case CB_GETITEMDATA:
      case CB_SETITEMDATA:
        return ToList(message, wParam, lParam);
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
        focused_ = message == WM_SETFOCUS;
        Redraw();
        return 0;
      case WM_LBUTTONDOWN:
        SetFocus(hwnd_);
        Command(CBN_DROPDOWN);
        return 0;
      case WM_KEYDOWN: {
        const int count = int(ToList(CB_GETCOUNT, 0, 0));
        int at = int(ToList(CB_GETCURSEL, 0, 0));
        if (wParam == WPARAM(VK_DOWN)) ++at;
        else if (wParam == WPARAM(VK_UP)) --at;
        else return 0;
        if (at < 0 || at >= count) return 0;
        ToList(CB_SETCURSEL, WPARAM(at), 0);
        Redraw();
        Command(CBN_SELCHANGE);
        return 0;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  LRESULT ToList(UINT message, WPARAM wParam, LPARAM lParam) const {
    UINT lb = 0;
    switch (message) {
      case CB_ADDSTRING: lb = LB_ADDSTRING; break;
      case CB_INSERTSTRING: lb = LB_INSERTSTRING; break;
      case CB_DELETESTRING: lb = LB_DELETESTRING; break;
      case CB_GETCOUNT: lb = LB_GETCOUNT; break;
      case CB_GETCURSEL: lb = LB_GETCURSEL; break;
      case CB_SETCURSEL: lb = LB_SETCURSEL; break;
      case CB_GETLBTEXT: lb = LB_GETTEXT; break;
      case CB_GETLBTEXTLEN: lb = LB_GETTEXTLEN; break;
      case CB_RESETCONTENT: lb = LB_RESETCONTENT; break;
      case CB_FINDSTRING: lb = LB_FINDSTRING; break;
      case CB_FINDSTRINGEXACT: lb = LB_FINDSTRINGEXACT; break;
      case CB_SELECTSTRING: lb = LB_SELECTSTRING; break;
      case CB_GETITEMDATA: lb = LB_GETITEMDATA; break;
      case CB_SETITEMDATA: lb = LB_SETITEMDATA; break;
    }
    return SendMessageW(list_, lb, wParam, lParam);
  }
  // A closed combo box is as high as its text with the edge around it.
  void Fit() {
    RECT r;
    GetWindowRect(hwnd_, &r);
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, FontHeight() + 8, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void Draw(HDC dc) override {
    RECT r = Client();
    const bool enabled = IsWindowEnabled(hwnd_);
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    FillRect(dc, &r, enabled ? ParentBrush(WM_CTLCOLOREDIT, dc, COLOR_WINDOW) : GetSysColorBrush(COLOR_3DFACE));
    const int button = GetSystemMetrics(SM_CXVSCROLL);
    RECT drop{r.right - button, r.top, r.right, r.bottom};
    FillRect(dc, &drop, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = drop;
    DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
    DrawArrow(dc, drop, 1, enabled);
    RECT text{r.left + 1, r.top + 1, drop.left - 1, r.bottom - 1};
    const int at = int(ToList(CB_GETCURSEL, 0, 0));
    if (at >= 0) {
      std::u16string s(size_t(ToList(CB_GETLBTEXTLEN, WPARAM(at), 0)) + 1, u'\0');
      s.resize(size_t(ToList(CB_GETLBTEXT, WPARAM(at), LPARAM(s.data()))));
      if (focused_) {
        FillRect(dc, &text, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
      HGDIOBJ old = SelectObject(dc, Font());
      SetBkMode(dc, TRANSPARENT);
      RECT tr{text.left + 2, text.top, text.right, text.bottom};
      DrawTextW(dc, s.data(), int(s.size()), &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(dc, old);
    }
    if (focused_) DrawFocusRect(dc, &text);
  }

  HWND list_ = nullptr;
  bool focused_ = false;
};

}  // namespace

void RegisterComboBox() { RegisterControlClass(WC_COMBOBOXW, ClassProc<ComboBox>, CS_DBLCLKS | CS_PARENTDC); }

}  // namespace jov::controls
