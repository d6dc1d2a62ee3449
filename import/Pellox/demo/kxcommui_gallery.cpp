// The skinned controls' gallery under a real display: a dialog from a template whose push buttons,
// radio buttons, statics, group box, progress bar, edits, list box and combo box the library
// replaces, with a skinned check box and a toggle button beside them and a tool tip on the Verify
// button. Once it is drawn it writes the file named by its last argument: one line per control,
// its id and its screen rectangle (for a script to drive it). With the argument "open" the combo
// box's list is open then; with "quit" it closes itself as by OK once it is up. When OK closes it,
// it prints what the controls hold.
#include <cstdio>
#include <string>
#include <string_view>

#include "KxCommUI.h"
#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "KxUIEdit.h"
#include "KxUIListBox.h"
#include "KxUIStatic.h"

// fontconfig keeps caches for the process's life, which LeakSanitizer would report at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus\n"; }

namespace {

const char* readyFile = nullptr;
bool openList = false;
bool quitWhenReady = false;
constexpr UINT_PTR kReadyTimer = 1;
constexpr UINT kCheckId = 321, kToggleId = 302;

std::string Utf8(const CString& s) {
  std::string out;
  for (char16_t c : std::u16string_view(s.GetString())) out += c < 0x80 ? char(c) : '?';
  return out;
}

class Gallery : public CDialog {
 public:
  Gallery() : CDialog(200) {}
  CKxUIWndPainter painter;
  CKxUIButton verify, ok, cancel, toggle;
  CKxUICheckBox check;
  CKxUIRadioButton radios[3];
  CKxUITextStatic label, folderLabel, commentLabel;
  CKxUITitleStatic title;
  CKxUIHorizLine line;
  CKxUIMultilineTextStatic lines;
  CKxUIGroupBox group;
  CKxUIProgressCtrl progress;
  CKxUIZqvVolumeLabelEdit volume;
  CKxUIFolderEdit folder;
  CKxUIUTF8Edit comment;
  CKxUIListBox list;
  CKxUIComboBox combo;
  CKxUIToolTip tip;

  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    painter.Install(this);
    painter.SetCaptionText(u"Skinned controls");
    SetWindowPos(nullptr, 40, 40, 680, 460, SWP_NOZORDER);
    verify.SubclassDlgItem(301, this);
    ok.SubclassDlgItem(IDOK, this);
    cancel.SubclassDlgItem(IDCANCEL, this);
    CRect at;
    GetDlgItem(301)->GetWindowRect(&at);
    ScreenToClient(&at);
    toggle.Create(u"Lock", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(at.right + 12, at.top, at.right + 76, at.bottom),
                  this, kToggleId, KX_BUTTON_STYLE_TOGGLE, KX_BUTTON_SIZE_SMALL);
    check.Create(u"Verify after writing", at.left, at.bottom + 12, this, kCheckId, CKxUICheckBox::kAlignLeft);
    for (int i = 0; i < 3; ++i) radios[i].SubclassDlgItem(311 + i, this);
    radios[0].SetCheck(TRUE);
    title.SubclassDlgItem(332, this);
    line.SubclassDlgItem(334, this);
    line.Initialize();
    lines.SubclassDlgItem(333, this);
    label.SubclassDlgItem(331, this);
    folderLabel.SubclassDlgItem(335, this);
    commentLabel.SubclassDlgItem(336, this);
    group.SubclassDlgItem(337, this);
    group.SetText(u"Medium");
    progress.SubclassDlgItem(338, this);
    progress.SetRange32(0, 100);
    progress.SetPos(60);
    progress.SetProgressState(PROGRESS_HEAD);
    volume.SubclassDlgItem(342, this);
    volume.SetWindowText(u"ARCHIVE_01");
    folder.SubclassDlgItem(341, this);
    folder.SetWindowText(u"C:\\Cache");
    comment.SubclassDlgItem(343, this);
    comment.SetWindowText(u"Read only");
    list.SubclassDlgItem(351, this);
    for (const char16_t* s : {u"Slot 01", u"Slot 02", u"\nSlot 03 (locked)", u"\nSeparator", u"Slot 04", u"Slot 05",
                              u"Slot 06", u"Slot 07", u"Slot 08", u"Slot 09"})
      list.AddString(s);
    list.SetCurSel(0);
    combo.SubclassDlgItem(361, this);
    for (const char16_t* s : {u"Drive E:", u"Drive F:", u"\nSeparator", u"Library L:", u"\nDrive G: (offline)"})
      combo.AddString(s);
    combo.SetCurSel(0);
    tip.Create(this, 0);
    tip.AddTool(&verify, u"Verify the cartridge's discs");
    SetTimer(kReadyTimer, 500, nullptr);
    return TRUE;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG || message == WM_CTLCOLORBTN) {
      static CBrush back(0x262626);
      ::SetTextColor(HDC(wParam), 0xDCDCDC);
      ::SetBkColor(HDC(wParam), 0x262626);
      return LRESULT(back.m_hObject);
    }
    if (message == WM_TIMER && wParam == kReadyTimer) {
      KillTimer(kReadyTimer);
      if (openList) combo.ShowDropDown(TRUE);
      WriteRectangles();
      if (quitWhenReady) OnOK();
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

  BOOL PreTranslateMessage(MSG* msg) override {
    if (combo.IsInternalWindow(CWnd::FromHandle(msg->hwnd)) && combo.PreTranslateMessage(msg)) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }

  void WriteRectangles() {
    if (!readyFile) return;
    FILE* f = std::fopen(readyFile, "w");
    if (!f) return;
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
      RECT r;
      ::GetWindowRect(c, &r);
      std::fprintf(f, "%d %ld %ld %ld %ld\n", ::GetDlgCtrlID(c), long(r.left), long(r.top), long(r.right),
                   long(r.bottom));
    }
    std::fclose(f);
  }

  void OnOK() override {
    CString text;
    std::printf("check=%d\n", check.GetCheck());
    std::printf("toggle=%d\n", int(toggle.GetControlState()));
    for (int i = 0; i < 3; ++i)
      if (radios[i].GetCheck()) std::printf("radio=%d\n", i);
    volume.GetWindowText(text);
    std::printf("volume=%s\n", Utf8(text).c_str());
    folder.GetWindowText(text);
    std::printf("folder=%s\n", Utf8(text).c_str());
    std::printf("list=%d\n", list.GetCurSel());
    combo.GetWindowText(text);
    std::printf("combo=%d %s\n", combo.GetCurSel(), Utf8(text).c_str());
    std::fflush(stdout);
    CDialog::OnOK();
  }
};

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[argc - 1] : nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    openList |= std::string_view(argv[i]) == "open";
    quitWhenReady |= std::string_view(argv[i]) == "quit";
  }
  Gallery gallery;
  gallery.DoModal();
  return 0;
}
