// The Utility's own modal message box, drawn by the skinned control library with button captions from
// the Utility's string table. The caller fills the style word (laid out like the Windows message-box
// flags), the caption's string id and the message, runs DoModal and compares the result with the usual
// command ids.
//
// Style word: bits 0-3 the button set (kButtonSets; 2, 6 and 12-15 show no button, so only the title
// bar's close ends the box), bits 4-7 the icon (0x10 error, 0x20 question, 0x30 warning, 0x40
// information), bits 8-11 the default button (0x000 first, 0x100 second, 0x200 third or last).
// The command id depends on the control, not its caption: 1120 gives IDYES in sets 3 and 4, else IDOK
// (OnOKBtn, which subclasses override); 1037 gives IDRETRY in sets 5 and 7, else IDNO; 1119 and the
// title bar's close give IDCANCEL.
#pragma once

#include <string>
#include <vector>

#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class YQEMessageBoxImpl : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 160;
  static constexpr UINT kIcon = 1117, kMessage = 1118, kSubMessage = 1122, kLine = 1143;
  static constexpr UINT kNoButton = 1037, kOkButton = 1120, kCancelButton = 1119;
  // Grey of the second text.
  static constexpr COLORREF kSubMessageColor = 0x818181;

  struct ButtonEntry {
    UINT control;
    UINT caption;  // string id
  };
  // The buttons of a set in their order (the last one stands rightmost); empty for a set without.
  static std::vector<ButtonEntry> buttonSet(UINT set);

  explicit YQEMessageBoxImpl(CWnd* parent = nullptr);

  UINT m_style = 0;
  UINT m_captionId = 0;
  std::u16string m_message;
  std::u16string m_subMessage;

  // The button that takes the focus when the box is shown; null for none.
  CKxUIButton* m_pDefaultButton = nullptr;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Enter presses only the focused button.
  void OnOK() override {}
  // The action of control 1120.
  virtual void OnOKBtn();

  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnClickedOk() { OnOKBtn(); }
  afx_msg void OnClickedNo();
  afx_msg void OnClickedCancel() { OnCancel(); }
  DECLARE_MESSAGE_MAP()

  UINT buttonSetOfStyle() const { return m_style & 0xF; }
  // Sizes a text control to its lines (widest + 10, each line's height + 3); without an icon its left
  // edge moves 40 pixels to the left. Returns the control's new rectangle in client coordinates.
  CRect fitText(CKxUIMultilineTextStatic& text, const std::u16string& value, bool hasIcon);
  CKxUIButton* button(UINT control);

  CKxUITextStatic m_icon;
  CKxUIMultilineTextStatic m_text;
  CKxUIMultilineTextStatic m_subText;
  CKxUIButton m_noButton;
  CKxUIButton m_okButton;
  CKxUIButton m_cancelButton;
  CKxUIHorizLine m_line;
};
