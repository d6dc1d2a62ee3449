// The dialog of every control (controls.rc's 800): its procedure fills the lists, the combo box,
// the scroll bars and the progress bars, and draws the owner-drawn button. The demonstration
// shows it and the tests drive it.
#pragma once

#include "ui/controls.h"

namespace controls_demo {

constexpr int kDialog = 800;
constexpr int kName = 812, kPassword = 814, kSerial = 816, kVerify = 818, kFast = 820, kUnits = 826, kSlots = 827,
              kCombo = 828, kNotes = 829, kHorz = 830, kVert = 831, kProgress = 832, kSmooth = 833, kOwner = 834,
              kList = 836, kCopies = 837, kSpin = 838, kSlider = 839, kTree = 841, kTabs = 842, kCalendar = 843;

inline LONG_PTR ControlsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      SetDlgItemTextW(dialog, kName, u"Cartridge Unit 1");
      SetDlgItemTextW(dialog, kPassword, u"secret");
      SetDlgItemTextW(dialog, kSerial, u"JV-2026-0042");
      for (const char16_t* s : {u"Unit 1", u"Unit 2", u"Unit 3", u"Unit 4", u"Unit 5", u"Unit 6", u"Unit 7"})
        SendDlgItemMessageW(dialog, kUnits, LB_ADDSTRING, 0, LPARAM(s));
      SendDlgItemMessageW(dialog, kUnits, LB_SETCURSEL, 1, 0);
      for (const char16_t* s : {u"Slot 1", u"Slot 2", u"Slot 3", u"Slot 4"})
        SendDlgItemMessageW(dialog, kSlots, LB_ADDSTRING, 0, LPARAM(s));
      SendDlgItemMessageW(dialog, kSlots, LB_SELITEMRANGEEX, 1, 2);
      for (const char16_t* s : {u"Write once", u"Rewritable", u"Read only"})
        SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, LPARAM(s));
      SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 2, 0);
      SetDlgItemTextW(dialog, kNotes, u"Archive of the\r\nfinance department,\r\nkept ten years.");
      CheckDlgButton(dialog, kVerify, BST_CHECKED);
      CheckRadioButton(dialog, kFast, kFast + 2, kFast + 1);
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 99, 20, 30, 0};
      SetScrollInfo(GetDlgItem(dialog, kHorz), SB_CTL, &si, TRUE);
      SetScrollInfo(GetDlgItem(dialog, kVert), SB_CTL, &si, TRUE);
      SendDlgItemMessageW(dialog, kProgress, PBM_SETPOS, 60, 0);
      SendDlgItemMessageW(dialog, kSmooth, PBM_SETPOS, 35, 0);
      SendDlgItemMessageW(dialog, kSpin, UDM_SETRANGE32, 1, 9);
      SendDlgItemMessageW(dialog, kSpin, UDM_SETPOS32, 0, 2);
      SendDlgItemMessageW(dialog, kSlider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
      SendDlgItemMessageW(dialog, kSlider, TBM_SETPOS, TRUE, 7);
      HWND tree = GetDlgItem(dialog, kTree);
      auto add = [&](HTREEITEM parent, const char16_t* text) {
        TVINSERTSTRUCTW in{parent, TVI_LAST, {TVIF_TEXT}};
        in.item.pszText = const_cast<LPWSTR>(text);
        return HTREEITEM(SendMessageW(tree, TVM_INSERTITEMW, 0, LPARAM(&in)));
      };
      HTREEITEM library = add(TVI_ROOT, u"Library");
      HTREEITEM magazine = add(library, u"Magazine A");
      add(magazine, u"Slot 1");
      HTREEITEM slot = add(magazine, u"Slot 2");
      add(library, u"Magazine B");
      add(TVI_ROOT, u"Mail slot");
      SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, LPARAM(slot));
      for (const char16_t* s : {u"General", u"Drives", u"Network", u"Log"}) {
        TCITEMW tab{TCIF_TEXT, 0, 0, const_cast<LPWSTR>(s)};
        SendDlgItemMessageW(dialog, kTabs, TCM_INSERTITEMW, 9, LPARAM(&tab));
      }
      SYSTEMTIME day{2026, 12, 0, 15};
      SendDlgItemMessageW(dialog, kCalendar, MCM_SETCURSEL, 0, LPARAM(&day));
      HWND list = GetDlgItem(dialog, kList);
      SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
      const struct {
        const char16_t* heading;
        int width;
        int format;
      } columns[] = {{u"Volume", 150, LVCFMT_LEFT}, {u"Slot", 60, LVCFMT_RIGHT}, {u"Written", 110, LVCFMT_LEFT}};
      for (int c = 0; c < 3; ++c) {
        LVCOLUMNW col{LVCF_TEXT | LVCF_WIDTH | LVCF_FMT, columns[c].format, columns[c].width,
                      const_cast<LPWSTR>(columns[c].heading)};
        SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(c), LPARAM(&col));
      }
      const char16_t* rows[][3] = {{u"FINANCE_2025", u"1", u"2026-01-12"},
                                   {u"PAYROLL_Q4", u"2", u"2026-02-03"},
                                   {u"SCANS_ARCHIVE", u"3", u"2026-03-30"},
                                   {u"MAIL_BACKUP", u"4", u"2026-04-18"}};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
          LVITEMW item{LVIF_TEXT, r, c, 0, 0, const_cast<LPWSTR>(rows[r][c])};
          SendMessageW(list, c == 0 ? LVM_INSERTITEMW : LVM_SETITEMW, 0, LPARAM(&item));
        }
      LVITEMW state{0, 0, 0, LVIS_SELECTED, LVIS_SELECTED};
      SendMessageW(list, LVM_SETITEMSTATE, 1, LPARAM(&state));
      state = {0, 0, 0, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK};
      SendMessageW(list, LVM_SETITEMSTATE, 0, LPARAM(&state));
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (dis->CtlID != UINT(kOwner)) return FALSE;
      HBRUSH fill = CreateSolidBrush((dis->itemState & ODS_SELECTED) ? RGB(0, 90, 40) : RGB(0, 128, 64));
      FillRect(dis->hDC, &dis->rcItem, fill);
      DeleteObject(fill);
      SetBkMode(dis->hDC, TRANSPARENT);
      SetTextColor(dis->hDC, RGB(255, 255, 255));
      WCHAR text[32];
      const int n = GetWindowTextW(dis->hwndItem, text, 32);
      DrawTextW(dis->hDC, text, n, &dis->rcItem, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      if (dis->itemState & ODS_FOCUS) {
        RECT f = dis->rcItem;
        InflateRect(&f, -3, -3);
        DrawFocusRect(dis->hDC, &f);
      }
      return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      // The scroll bars move by their own codes; the track bar and the up-down move themselves.
      HWND bar = HWND(lParam);
      if (bar != GetDlgItem(dialog, kHorz) && bar != GetDlgItem(dialog, kVert)) return TRUE;
      SCROLLINFO si{sizeof si, SIF_ALL};
      GetScrollInfo(bar, SB_CTL, &si);
      int pos = si.nPos;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: pos -= 1; break;
        case SB_LINEDOWN: pos += 1; break;
        case SB_PAGEUP: pos -= int(si.nPage); break;
        case SB_PAGEDOWN: pos += int(si.nPage); break;
        case SB_THUMBTRACK: pos = short(HIWORD(wParam)); break;
        case SB_TOP: pos = si.nMin; break;
        case SB_BOTTOM: pos = si.nMax; break;
        default: return TRUE;
      }
      SetScrollPos(bar, SB_CTL, pos, TRUE);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace controls_demo
