#include "YQESetOptionView.h"

#include "UtilityLog.h"
#include "Util.h"
#include "YQEMessageBoxImpl.h"
#include "win32/process.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQESetOptionView.cpp";
constexpr COLORREF kGrey = RGB(0x81, 0x81, 0x81);
constexpr UINT kOperationalModeKind = 7;

const char16_t* onOff(bool on) { return on ? u"ON" : u"OFF"; }
}  // namespace

BEGIN_MESSAGE_MAP(YQESetOptionView, CKxUIDialog)
  ON_BN_CLICKED(kRecInhibit, OnChange)
  ON_BN_CLICKED(kVerify, OnChange)
  ON_BN_CLICKED(kSynchronize, OnChange)
  ON_CBN_SELCHANGE(kVolType, OnChange)
  ON_BN_CLICKED(kApply, OnBnClickedBtnApply)
  ON_BN_CLICKED(kRestore, OnBnClickedBtnReset)
END_MESSAGE_MAP()

void YQESetOptionView::DoDataExchange(CDataExchange* dx) {
  CKxUIDialog::DoDataExchange(dx);
  DDX_Control(dx, kTitle, m_title);
  DDX_Control(dx, kRecInhibitText, m_recInhibitText);
  DDX_Control(dx, kVerifyText, m_verifyText);
  DDX_Control(dx, kSynchronizeText, m_synchronizeText);
  DDX_Control(dx, kVolTypeLabel, m_volTypeLabel);
  DDX_Control(dx, kVolTypeText, m_volTypeText);
  DDX_Control(dx, kGenerationLabel, m_generationLabel);
  DDX_Control(dx, kApply, m_apply);
  DDX_Control(dx, kRestore, m_restore);
}

BOOL YQESetOptionView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  auto load = [](UINT id) {
    CString text;
    text.LoadString(id);
    return text;
  };
  m_title.SetWindowText(load(122));
  // The boxes take their texts from the template controls they replace.
  const struct {
    UINT id, text;
    CKxUICheckBox* box;
  } boxes[] = {{kRecInhibit, 106, &m_recInhibit}, {kVerify, 107, &m_verify}, {kSynchronize, 108, &m_synchronize}};
  for (const auto& b : boxes) {
    if (CWnd* plain = GetDlgItem(b.id)) plain->SetWindowText(load(b.text));
    Util::replaceCheckBox(this, b.id, *b.box);
  }
  const struct {
    CKxUITextStatic* text;
    UINT id;
  } descriptions[] = {{&m_recInhibitText, 501}, {&m_verifyText, 502}, {&m_synchronizeText, 503}, {&m_volTypeText, 191}};
  for (const auto& d : descriptions) {
    d.text->SetTextColor(kGrey);
    d.text->SetWindowText(load(d.id));
  }
  m_volTypeLabel.SetWindowText(load(157));
  m_apply.SetWindowText(load(109));
  m_restore.SetWindowText(load(110));
  Util::replaceComboBox(this, kVolType, m_volType);
  for (const VolumeType& type : kVolumeTypes) m_volType.AddString(type.text);

  // From the top: the title, the volume type with its explanation, write-verify, record inhibit and
  // synchronize each with its description, and the two buttons.
  m_title.MoveWindow(10, 6, 300, 21);
  m_volTypeLabel.MoveWindow(20, 40, 300, 21);
  m_generationLabel.MoveWindow(40, 68, 90, 21);
  m_volType.SetWindowPos(nullptr, 140, 66, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_volTypeText.MoveWindow(40, 96, 1000, 40);
  m_verify.SetWindowPos(nullptr, 20, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_verifyText.MoveWindow(48, 174, 1000, 40);
  m_recInhibit.SetWindowPos(nullptr, 20, 226, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_recInhibitText.MoveWindow(48, 250, 1000, 21);
  m_synchronize.SetWindowPos(nullptr, 20, 286, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_synchronizeText.MoveWindow(48, 310, 1000, 21);
  m_restore.MoveWindow(20, 356, 310, 26);
  m_apply.MoveWindow(340, 356, 180, 26);
  return TRUE;
}

void YQESetOptionView::updateView() {
  UserSetting setting{};
  if (const uint32_t result = YqeUtilityLib::YQEUtility::getUserSetting(setting); result != 0) {
    UTILITY_INFO(u"YQESetOptionView::updateView", u"YQEUtility::getUserSetting Error result = 0x%08X", result);
    YqeUtilityLib::YQEUtility::getUserSettingDefault(setting);
  }
  current = setting;
  setUserSettingToView(setting);
  m_apply.EnableWindow(FALSE);
}

void YQESetOptionView::setUserSettingToView(const UserSetting& setting) {
  m_recInhibit.SetCheck(setting.recInhibit != 0);
  m_verify.SetCheck(setting.verifyOnWrite != 0);
  m_synchronize.SetCheck(setting.dfltFsFlshPlcy != 0);
  int selection = 0;
  for (int i = 0; i < int(std::size(kVolumeTypes)); ++i) {
    if (kVolumeTypes[i].value == setting.defaultVolType) selection = i;
  }
  m_volType.SetCurSel(selection);
}

YQESetOptionView::UserSetting YQESetOptionView::shownSetting() {
  UserSetting shown = current;
  shown.recInhibit = m_recInhibit.GetCheck() ? 1 : 0;
  shown.verifyOnWrite = m_verify.GetCheck() ? 1 : 0;
  shown.dfltFsFlshPlcy = m_synchronize.GetCheck() ? 1 : 0;
  const int selection = m_volType.GetCurSel();
  shown.defaultVolType = kVolumeTypes[selection >= 0 && selection < int(std::size(kVolumeTypes)) ? selection : 0].value;
  return shown;
}

bool YQESetOptionView::isChanged() {
  const UserSetting shown = shownSetting();
  return shown.recInhibit != current.recInhibit || shown.verifyOnWrite != current.verifyOnWrite ||
         (shown.dfltFsFlshPlcy != 0) != (current.dfltFsFlshPlcy != 0) || shown.defaultVolType != current.defaultVolType;
}

void YQESetOptionView::updateApply() { m_apply.EnableWindow(isChanged()); }

int YQESetOptionView::showMessage(UINT style, const std::u16string& text) {
  YQEMessageBoxImpl box(this);
  box.m_style = style;
  box.m_captionId = kCaption;
  box.m_message = text;
  return int(box.DoModal());
}

bool YQESetOptionView::set(const UserSetting& setting) {
  if (const uint32_t result = YqeUtilityLib::YQEUtility::setUserSetting(setting); result != 0) {
    UTILITY_INFO(u"YQESetOptionView::set", u"YQEUtility::setUserSetting Error result = 0x%08X", result);
    CString text;
    UINT style = 0;
    Util::getErrorMessage(kOperationalModeKind, result, text, style);
    showMessage(style, text.str());
    return false;
  }
  current = setting;
  m_apply.EnableWindow(FALSE);
  CString text;
  text.LoadString(318);
  showMessage(MB_ICONINFORMATION, text.str());
  const std::u16string utility = jov::Format(u"Utility: %d", int(GetCurrentProcessId()));
  UTILITY_OPERATION(u"Operational mode setting has been changed.  %ls", utility.c_str());
  const std::u16string volType =
      jov::Format(u"Default Volume Type: %s", current.defaultVolType != 0 ? kVolumeTypes[1].text : kVolumeTypes[0].text);
  const std::u16string inhibit = jov::Format(u"Inhibit recording on the drive: %s", onOff(current.recInhibit != 0));
  const std::u16string verify = jov::Format(u"Write-verify: %s", onOff(current.verifyOnWrite != 0));
  const std::u16string synchronize =
      jov::Format(u"Synchronize management data to the media: %s", onOff(current.dfltFsFlshPlcy != 0));
  ::DRULLogger::writeLog(0, ::DRULLogger::LogDebug, 0, nullptr, nullptr, 0, u"%ls %ls %ls %ls", volType.c_str(),
                         inhibit.c_str(), verify.c_str(), synchronize.c_str());
  return true;
}

void YQESetOptionView::OnBnClickedBtnApply() { set(shownSetting()); }

void YQESetOptionView::OnBnClickedBtnReset() {
  CString question;
  question.LoadString(319);
  if (showMessage(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, question.str()) != IDYES) return;
  UserSetting defaults{};
  if (const uint32_t result = YqeUtilityLib::YQEUtility::getUserSettingDefault(defaults); result != 0) {
    UTILITY_INFO(u"YQESetOptionView::OnBnClickedBtnReset", u"YQEUtility::getUserSettingDefault Error result = 0x%08X",
                 result);
    return;
  }
  if (set(defaults)) setUserSettingToView(defaults);
}
