#include "YQEDriveInfoView.h"

#include "AlarmMessage.h"
#include "DriveManager.h"
#include "DriveModels.h"
#include "ProcessingMark.h"
#include "UtilityMessage.h"
#include "Util.h"
#include "YQEAFPReset.h"
#include "YQEProgressDlg.h"

namespace {

constexpr UINT kTitleText = 102, kModelText = 118, kSerialText = 119, kFirmwareText = 120, kAFPText = 420,
               kAlarmText = 135, kCodeText = 136, kDetailsText = 137, kUpdateTo = 138, kHours = 196, kTimes = 197;
constexpr UINT kUpdateCaption = 146, kUpdateQuestion = 306, kUpdateRunning = 175, kUpdateCompleted = 176,
               kUpdateCompletedCaption = 177, kUpdateAdvice = 178, kUpdateCartridgeIn = 179, kCartridgeIn = 428;
constexpr const char16_t* kNone = u"---";

// The labels of the three model layouts.
constexpr const char16_t* kShortLabels[] = {u"Operation Hours", u"Laser Parameter", u"Seek Counter",
                                            u"Spindle Running Hours", u"Inject Counter", u"Select Counter",
                                            u"Carry Counter"};
constexpr const char16_t* kMiddleLabels[] = {u"Operation Hours",       u"Laser Parameter 0", u"Laser Parameter 1",
                                             u"Seek Counter 0",        u"Seek Counter 1",    u"Spindle Running Hours",
                                             u"Inject Counter",        u"Select Counter",    u"Carry Counter",
                                             u"Disc Guide Counter",    u"Carry Motor (H) Counter"};
constexpr const char16_t* kLongLabels[] = {
    u"Operation Hours",    u"Laser Parameter 0",       u"Laser Parameter 1",       u"Laser Parameter 2",
    u"Laser Parameter 3",  u"Seek Counter 0",          u"Seek Counter 1",          u"Seek Counter 2",
    u"Seek Counter 3",     u"Spindle Running Hours",   u"Inject Counter",          u"Select Counter",
    u"Carry Counter",      u"Disc Guide Counter",      u"Carry Motor (H) Counter", u"Carry Motor (V) Counter",
    u"Air Filter Parameter"};

enum Layout { LayoutShort, LayoutMiddle, LayoutLong };

Layout layoutOf(const std::string& model) {
  if (model == "VMT-K11U") return LayoutShort;
  if (model == "VMT-K12U" || model == "VMT-K12F") return LayoutMiddle;
  return LayoutLong;
}

// Where the maintenance counters stand in the drive's hours-meter record (31 words): words 1-13 the
// base block, then the blocks a longer answer adds (14-17, 18-25, 26, 28-30). Word 27 is the counter-set
// type, how many of those blocks the drive returned, so a counter shown from type N on stands in block
// N. The emulated unit counts its loads in word 2 and its write commands in word 3.
enum Word : size_t {
  OperationTime = 1, InjectCount = 2, SeekCount0 = 3, SpindleTime = 4, Laser0 = 5, SelectCount = 6, CarryCount = 7,
  Laser1 = 14, SeekCount1 = 15, Laser2 = 18, Laser3 = 19, SeekCount2 = 20, SeekCount3 = 21, AirFilter = 26,
  SetType = 27, DiscGuide = 28, CarryMotorH = 29, CarryMotorV = 30,
};

enum Unit { Hours, Times, Sixtieths };

// One counter: its word, how it reads, the lowest counter-set type that has it (and the highest), and
// its row in each layout (-1: not in the layout).
struct Counter {
  Word word;
  Unit unit;
  uint32_t minType, maxType;
  std::array<int, 3> rows;
};

constexpr Counter kCounters[] = {
    {OperationTime, Hours, 0, ~0u, {0, 0, 0}},   {Laser0, Sixtieths, 0, ~0u, {1, 1, 1}},
    {Laser1, Sixtieths, 1, 5, {-1, 2, 2}},      {Laser2, Sixtieths, 2, 5, {-1, -1, 3}},
    {Laser3, Sixtieths, 2, 5, {-1, -1, 4}},     {SeekCount0, Times, 0, ~0u, {2, 3, 5}},
    {SeekCount1, Times, 1, 5, {-1, 4, 6}},      {SeekCount2, Times, 2, 5, {-1, -1, 7}},
    {SeekCount3, Times, 2, 5, {-1, -1, 8}},     {SpindleTime, Hours, 0, ~0u, {3, 5, 9}},
    {InjectCount, Times, 0, ~0u, {4, 6, 10}},   {SelectCount, Times, 0, ~0u, {5, 7, 11}},
    {CarryCount, Times, 0, ~0u, {6, 8, 12}},    {DiscGuide, Times, 4, 5, {7, 9, 13}},
    {CarryMotorH, Times, 4, 5, {8, 10, 14}},    {CarryMotorV, Times, 4, 5, {9, 11, 15}},
    {AirFilter, Sixtieths, 3, 5, {10, 12, 16}},
};

CString stringOf(UINT id) {
  CString text;
  text.LoadString(id);
  return text;
}

CString counterText(const Counter& counter, const std::array<uint32_t, 31>& words) {
  const uint32_t type = words[SetType];
  if (type < counter.minType || type > counter.maxType) return kNone;
  const uint32_t value = words[counter.word];
  CString text;
  switch (counter.unit) {
    case Hours: text.Format(u"%u %s", value / 60, stringOf(kHours).GetString()); break;
    case Times: text.Format(u"%u %s", value, stringOf(kTimes).GetString()); break;
    case Sixtieths: text.Format(u"%u", value / 60); break;
  }
  return text;
}

// Sets a control's text only when it differs, so that an unchanged value does not repaint.
void setText(CWnd& control, const CString& text) {
  CString shown;
  control.GetWindowText(shown);
  if (shown != text) control.SetWindowText(text);
}

bool isZero(const DriveAlarm& alarm) { return alarm.category == 0 && alarm.code == 0; }

}  // namespace

BEGIN_MESSAGE_MAP(YQEDriveInfoView, CKxUIDialog)
  ON_BN_CLICKED(YQEDriveInfoView::kFirmwareButton, OnBnClickedButtonFirmUpdate)
  ON_BN_CLICKED(YQEDriveInfoView::kAFPButton, OnBnClickedButtonAFPReset)
END_MESSAGE_MAP()

YQEDriveInfoView::YQEDriveInfoView(CWnd* parent, DriveManager* manager) : CKxUIDialog(IDD, parent), m_manager(manager) {}

DriveManager& YQEDriveInfoView::manager() const { return m_manager ? *m_manager : *DriveManager::getInstance(); }

CString YQEDriveInfoView::firmwareText(const std::string& version) {
  if (version.empty()) return kNone;
  CString text;
  text.Format(u"%hc.%hs", version[0], version.substr(1, 3).c_str());
  return text;
}

BOOL YQEDriveInfoView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  m_title.SubclassDlgItem(kTitle, this);
  m_picture.SubclassDlgItem(kPicture, this);
  m_modelLabel.SubclassDlgItem(kModelLabel, this);
  m_model.SubclassDlgItem(kModel, this);
  m_serialLabel.SubclassDlgItem(kSerialLabel, this);
  m_serial.SubclassDlgItem(kSerial, this);
  m_firmwareLabel.SubclassDlgItem(kFirmwareLabel, this);
  m_firmware.SubclassDlgItem(kFirmware, this);
  m_newFirmware.SubclassDlgItem(kNewFirmware, this);
  m_firmwareButton.SubclassDlgItem(kFirmwareButton, this);
  m_afpButton.SubclassDlgItem(kAFPButton, this);
  for (size_t i = 0; i < kRows; ++i) {
    m_rowLabels[i].SubclassDlgItem(kRowIds[i].first, this);
    m_rowValues[i].SubclassDlgItem(kRowIds[i].second, this);
  }
  m_alarmTitle.SubclassDlgItem(kAlarmTitle, this);
  m_codeLabel.SubclassDlgItem(kCodeLabel, this);
  m_code.SubclassDlgItem(kCode, this);
  m_detailsLabel.SubclassDlgItem(kDetailsLabel, this);
  m_details.SubclassDlgItem(kDetails, this);

  // Counter row i stands at y = 80 + 27 (i + 1).
  auto rowY = [](size_t row) { return int(80 + 27 * (row + 1)); };
  const int lastRow = rowY(kRows - 1);
  m_title.MoveWindow(10, 10, 300, 20);
  m_picture.MoveWindow(11, 34, 210, 210);
  m_modelLabel.MoveWindow(225, 26, 160, 20);
  m_model.MoveWindow(390, 26, 300, 20);
  m_serialLabel.MoveWindow(225, 53, 160, 20);
  m_serial.MoveWindow(390, 53, 300, 20);
  m_firmwareLabel.MoveWindow(225, 80, 140, 20);
  m_newFirmware.MoveWindow(370, 80, 16, 16);
  m_firmware.MoveWindow(390, 80, 100, 20);
  m_firmwareButton.MoveWindow(500, 74, 186, 26);
  for (size_t i = 0; i < kRows; ++i) {
    m_rowLabels[i].MoveWindow(225, rowY(i), 160, 20);
    m_rowValues[i].MoveWindow(390, rowY(i), 105, 20);
  }
  m_afpButton.MoveWindow(500, lastRow, 226, 26);
  m_alarmTitle.MoveWindow(225, lastRow + 96, 200, 20);
  m_codeLabel.MoveWindow(255, lastRow + 123, 55, 20);
  m_code.MoveWindow(315, lastRow + 123, 200, 20);
  m_detailsLabel.MoveWindow(255, lastRow + 150, 55, 20);
  m_details.MoveWindow(315, lastRow + 150, 560, 300);

  m_title.SetWindowText(stringOf(kTitleText));
  m_modelLabel.SetWindowText(stringOf(kModelText));
  m_serialLabel.SetWindowText(stringOf(kSerialText));
  m_firmwareLabel.SetWindowText(stringOf(kFirmwareText));
  m_afpButton.SetWindowText(stringOf(kAFPText));
  m_alarmTitle.SetWindowText(stringOf(kAlarmText));
  m_codeLabel.SetWindowText(stringOf(kCodeText));
  m_detailsLabel.SetWindowText(stringOf(kDetailsText));
  clearView();
  return TRUE;
}

BOOL YQEDriveInfoView::PreTranslateMessage(MSG* msg) {
  // The pane never closes on Enter or Escape.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return FALSE;
  return CKxUIDialog::PreTranslateMessage(msg);
}

void YQEDriveInfoView::showRows(const char16_t* const* labels, size_t rows) {
  for (size_t i = 0; i < kRows; ++i) {
    if (i < rows) {
      setText(m_rowLabels[i], labels[i]);
      m_rowLabels[i].ShowWindow(SW_SHOW);
      m_rowValues[i].ShowWindow(SW_SHOW);
    } else {
      m_rowLabels[i].ShowWindow(SW_HIDE);
      m_rowValues[i].ShowWindow(SW_HIDE);
    }
  }
}

void YQEDriveInfoView::clearView() {
  m_driveInfo = DriveInfo();
  m_picture.ShowWindow(SW_HIDE);
  m_firmwareButton.EnableWindow(FALSE);
  CString button;
  button.Format(stringOf(kUpdateTo).GetString(), kNone);
  setText(m_firmwareButton, button);
  for (CWnd* value : {static_cast<CWnd*>(&m_model), static_cast<CWnd*>(&m_serial), static_cast<CWnd*>(&m_firmware),
                      static_cast<CWnd*>(&m_code), static_cast<CWnd*>(&m_details)})
    setText(*value, kNone);
  for (CKxUITextStatic& value : m_rowValues) setText(value, kNone);
  showRows(kShortLabels, std::size(kShortLabels));
  m_newFirmware.ShowWindow(SW_HIDE);
  m_afpButton.ShowWindow(SW_HIDE);
}

void YQEDriveInfoView::setDriveInfo(const DriveInfo& info) {
  m_driveInfo = info;
  updateView();
  setFirmwareButtonState();
}

void YQEDriveInfoView::updateView() {
  const std::string model = m_driveInfo.getModelName();
  const std::string version = m_driveInfo.getFirmwareVersion();
  const std::optional<DriveManager::FirmwareEntry> entry = manager().findFirmwareEntry(model);
  m_picture.ShowWindow(SW_SHOW);
  CString text;
  text.Format(u"%hs", model.c_str());
  setText(m_model, text);
  text.Format(u"%hs", m_driveInfo.getSerialNumber().c_str());
  setText(m_serial, text);
  setText(m_firmware, firmwareText(version));
  text.Format(stringOf(kUpdateTo).GetString(), entry ? entry->version.GetString() : kNone);
  setText(m_firmwareButton, text);

  const Layout layout = layoutOf(model);
  switch (layout) {
    case LayoutShort: showRows(kShortLabels, std::size(kShortLabels)); break;
    case LayoutMiddle: showRows(kMiddleLabels, std::size(kMiddleLabels)); break;
    case LayoutLong: showRows(kLongLabels, std::size(kLongLabels)); break;
  }
  m_afpButton.ShowWindow(layout == LayoutLong ? SW_SHOW : SW_HIDE);

  const auto& counters = m_driveInfo.information.hoursMeter;
  if (!counters) {
    for (CKxUITextStatic& value : m_rowValues) setText(value, kNone);
  } else {
    for (const Counter& counter : kCounters) {
      const int row = counter.rows[layout];
      if (row >= 0) setText(m_rowValues[size_t(row)], counterText(counter, *counters));
    }
  }

  // The Utility's own alarm stands while the drive reports none; otherwise the drive's.
  const std::optional<DriveAlarm>& own = m_driveInfo.stickyAlarm;
  const std::optional<DriveAlarm>& reported = m_driveInfo.information.alarmCode;
  const std::optional<DriveAlarm> alarm = own && (!reported || isZero(*reported)) ? own : reported;
  if (!alarm) {
    setText(m_code, kNone);
    setText(m_details, kNone);
    return;
  }
  setText(m_code, formatAlarmCode(*alarm).c_str());
  CString details = getAlarmMessageID(alarm->category, alarm->code, 0);
  // An unknown drive version recommends nothing.
  const std::optional<uint32_t> number = YqeUtilityLib::firmwareRevisionNumber(version);
  if (isZero(*alarm) && entry && number && uint32_t(entry->numericVersion) > *number)
    details += u"\n" + stringOf(kUpdateAdvice);
  setText(m_details, details);
}

void YQEDriveInfoView::setFirmwareButtonState() {
  const std::optional<DriveManager::FirmwareEntry> entry = manager().findFirmwareEntry(m_driveInfo.getModelName());
  const std::optional<uint32_t> number = YqeUtilityLib::firmwareRevisionNumber(m_driveInfo.getFirmwareVersion());
  const uint32_t table = entry ? uint32_t(std::max(entry->numericVersion, 0)) : 0;
  // A drive whose version is unknown may still be updated, but nothing is marked as newer.
  m_firmwareButton.EnableWindow(entry && (!number || table >= *number));
  m_newFirmware.ShowWindow(entry && number && table > *number ? SW_SHOW : SW_HIDE);
}

void YQEDriveInfoView::OnBnClickedButtonFirmUpdate() {
  DriveManager& drives = manager();
  const WCHAR letter = m_driveInfo.driveLetter;
  const ProcessingMark mark(drives, letter, DriveManager::OperationMaintenance);
  if (UtilityMessage::show(this, kUpdateQuestion, kUpdateCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  if (m_driveInfo.information.mediaStatus) {
    UtilityMessage::show(this, kUpdateCartridgeIn, kUpdateCaption, MB_ICONHAND);
    return;
  }
  YQEProgressDlg progress(this, kUpdateRunning, kUpdateCaption);
  progress.resetWakeEvent();
  if (!drives.execOperation(letter, drives.bindFirmUpdate(m_driveInfo.getModelName(), &progress, progress.wakeEvent())))
    return;
  progress.DoModal();
  if (progress.result == 0) {
    UtilityMessage::show(this, kUpdateCompleted, kUpdateCompletedCaption, MB_ICONASTERISK);
  } else {
    UtilityMessage::showError(this, Util::KindFirmwareUpdate, progress.result, kUpdateCaption);
  }
}

void YQEDriveInfoView::OnBnClickedButtonAFPReset() {
  if (m_driveInfo.information.mediaStatus) {
    UtilityMessage::show(this, kCartridgeIn, kAFPText, MB_ICONEXCLAMATION);
    return;
  }
  YQEAFPReset reset(m_driveInfo.driveLetter, this, m_manager);
  reset.DoModal();
}
