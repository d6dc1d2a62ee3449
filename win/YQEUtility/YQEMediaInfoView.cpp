#include "YQEMediaInfoView.h"

#include <array>

#include "DriveManager.h"
#include "DriveModels.h"
#include "UtilityLog.h"
#include "base/format.h"
#include "base/text.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEMediaInfoView.cpp";
constexpr const char16_t* kNone = u"---";
// The medium serial number field of the volume identity.
constexpr size_t kSerialLength = 32;

constexpr std::array<UINT, 32> kTextIds = {
    YQEMediaInfoView::kVendorLabel, YQEMediaInfoView::kVendor, YQEMediaInfoView::kProductLabel,
    YQEMediaInfoView::kProduct, YQEMediaInfoView::kSerialLabel, YQEMediaInfoView::kSerial,
    YQEMediaInfoView::kTypeLabel, YQEMediaInfoView::kType, YQEMediaInfoView::kVolumeTypeLabel,
    YQEMediaInfoView::kVolumeType, YQEMediaInfoView::kMountLabel, YQEMediaInfoView::kMount,
    YQEMediaInfoView::kWriteLabel, YQEMediaInfoView::kWrite, YQEMediaInfoView::kCapacityLabel,
    YQEMediaInfoView::kCapacity, YQEMediaInfoView::kFreeLabel, YQEMediaInfoView::kFree,
    YQEMediaInfoView::kDirectoriesLabel, YQEMediaInfoView::kDirectories, YQEMediaInfoView::kFilesLabel,
    YQEMediaInfoView::kFiles, YQEMediaInfoView::kResourceLabel, YQEMediaInfoView::kResource,
    YQEMediaInfoView::kFormatCountLabel, YQEMediaInfoView::kFormatCount, YQEMediaInfoView::kCheckRow1Label,
    YQEMediaInfoView::kCheckRow1, YQEMediaInfoView::kCheckRow2Label, YQEMediaInfoView::kCheckRow2,
    YQEMediaInfoView::kCheckRow3Label, YQEMediaInfoView::kCheckRow3};
constexpr std::array<UINT, 8> kButtonIds = {YQEMediaInfoView::kRollback,   YQEMediaInfoView::kFormat,
                                            YQEMediaInfoView::kFinalize,   YQEMediaInfoView::kRecoverFile,
                                            YQEMediaInfoView::kDuplicate,  YQEMediaInfoView::kCheckMedia,
                                            YQEMediaInfoView::kWriteProtect, YQEMediaInfoView::kSalvage};

// Rows of label and value, top to bottom, with their vertical places.
struct Row {
  UINT label, value;
  int y;
};
constexpr std::array<Row, 14> kRows = {{{1068, 1069, 134},
                                        {1052, 1053, 162},
                                        {1080, 1081, 190},
                                        {1054, 1055, 218},
                                        {1056, 1057, 246},
                                        {1058, 1059, 274},
                                        {1060, 1061, 302},
                                        {1064, 1065, 330},
                                        {1062, 1063, 358},
                                        {1066, 1067, 386},
                                        {1070, 1071, 414},
                                        {1077, 1082, 442},
                                        {1083, 1084, 470},
                                        {1085, 1086, 498}}};

struct MountText {
  uint32_t code;
  UINT shortText, longText;
};
constexpr std::array<MountText, 14> kMountTexts = {{{0, 206, 222},
                                                    {0x80000001, 242, 244},
                                                    {0x80000002, 243, 245},
                                                    {0x80000003, 374, 375},
                                                    {0x80000004, 655, 734},
                                                    {0x80000010, 207, 223},
                                                    {0x80000020, 208, 224},
                                                    {0x80000030, 209, 225},
                                                    {0x80000100, 210, 226},
                                                    {0x80000200, 211, 246},
                                                    {0x80000300, 212, 227},
                                                    {0x80000400, 212, 228},
                                                    {0x80000500, 212, 229},
                                                    {0x80000600, 212, 227}}};

// The write-protect reasons in the order they are tested: the first flag found decides, whatever its bit.
struct WriteText {
  uint32_t flag;
  UINT shortText, longText;
};
constexpr std::array<WriteText, 13> kWriteTexts = {{{0x4000, 320, 283},
                                                    {0x400, 216, 236},
                                                    {0x2000, 322, 324},
                                                    {0x2, 214, 234},
                                                    {0x1, 218, 239},
                                                    {0x1000, 248, 249},
                                                    {0x200, 215, 235},
                                                    {0x100, 213, 247},
                                                    {0x20000, 232, 325},
                                                    {0x40000, 220, 237},
                                                    {0x800, 240, 241},
                                                    {0x80000, 217, 238},
                                                    {0x100000, 372, 373}}};
constexpr uint32_t kWornOut = 0x800;
constexpr UINT kNoAvailability = 156, kEnabled = 219;

struct MediaTypeText {
  unsigned typeGroup, capacityGroup;
  const char16_t* text;
};
constexpr std::array<MediaTypeText, 8> kMediaTypes = {{{1, 1, u"Velarion 1 Write-Once 300GB"},
                                                       {1, 2, u"Velarion 1 Write-Once 600GB"},
                                                       {1, 4, u"Velarion 1 Write-Once 1500GB"},
                                                       {2, 1, u"Velarion 1 Rewritable 300GB"},
                                                       {2, 2, u"Velarion 1 Rewritable 600GB"},
                                                       {2, 3, u"Velarion 1 Rewritable 1200GB"},
                                                       {3, 3, u"Velarion 2 Write-Once 3300GB"},
                                                       {4, 3, u"Velarion 3 Write-Once 5500GB"}}};

// The process-wide volume-type table: key and texts 1 to 4.
struct VolumeTypeRow {
  uint8_t key;
  std::array<const char16_t*, 4> texts;
};
const std::array<VolumeTypeRow, 2>& volumeTypes() {
  static const std::array<VolumeTypeRow, 2> table = {{
      {0,
       {u"PARITY ON (Max: 60000 files)", u"PARITY ON (Max: 60000 files)", u"PARITY ON (Max: 480000 files)",
        u"PARITY ON (Max: 800000 files)"}},
      {1,
       {u"PARITY OFF (Max: 240000 files)", u"PARITY OFF (Max: 240000 files)", u"PARITY OFF (Max: 480000 files)",
        u"PARITY OFF (Max: 800000 files)"}},
  }};
  return table;
}

std::u16string loadString(UINT id) {
  CString text;
  text.LoadString(id);
  return std::u16string(text.GetString());
}

// Printable ASCII as it is, every other byte as "."; at most the field's length.
std::u16string printableSerial(const std::string& serial) {
  std::u16string out;
  for (size_t i = 0; i < serial.size() && i < kSerialLength; ++i) {
    const auto c = static_cast<unsigned char>(serial[i]);
    out += (c >= 0x20 && c < 0x7F) ? char16_t(c) : u'.';
  }
  return out;
}

std::u16string narrow(const std::string& text) { return jov::Format(u"%hs", text.c_str()); }

bool writeOnce(unsigned typeGroup) { return typeGroup == 1 || typeGroup == 3 || typeGroup == 4; }

}  // namespace

std::u16string YQEMediaInfoView::volumeTypeText(uint8_t volumeType, unsigned typeGroup) {
  const auto& table = volumeTypes();
  const VolumeTypeRow* row = &table.front();
  for (const VolumeTypeRow& r : table)
    if (r.key == volumeType) row = &r;
  return row->texts[typeGroup == 3 ? 2 : typeGroup == 4 ? 3 : 1];
}

void YQEMediaInfoView::DoDataExchange(CDataExchange* dx) {
  CKxUIDialog::DoDataExchange(dx);
  DDX_Control(dx, kTitle, m_title);
  DDX_Control(dx, kMessage, m_message);
  for (size_t i = 0; i < kTextIds.size(); ++i) DDX_Control(dx, int(kTextIds[i]), m_texts[i]);
  for (size_t i = 0; i < kButtonIds.size(); ++i) DDX_Control(dx, int(kButtonIds[i]), m_buttons[i]);
}

void YQEMediaInfoView::setText(CWnd& control, const std::u16string& text) {
  CString shown;
  control.GetWindowText(shown);
  if (std::u16string(shown.GetString()) != text) control.SetWindowText(text.c_str());
}

void YQEMediaInfoView::setText(UINT id, const std::u16string& text) {
  if (CWnd* control = GetDlgItem(int(id))) setText(*control, text);
}

void YQEMediaInfoView::setString(UINT id, UINT stringId) { setText(id, loadString(stringId)); }

void YQEMediaInfoView::show(UINT id, bool visible) {
  if (CWnd* control = GetDlgItem(int(id))) control->ShowWindow(visible ? SW_SHOW : SW_HIDE);
}

BOOL YQEMediaInfoView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  constexpr UINT kMove = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
  constexpr UINT kPlace = SWP_NOZORDER | SWP_NOACTIVATE;
  m_title.SetWindowPos(nullptr, 10, 10, 0, 0, kMove);
  m_message.SetWindowPos(nullptr, 225, 50, 0, 0, kMove);
  GetDlgItem(kPicture)->SetWindowPos(nullptr, 11, 34, 210, 210, kPlace);
  CRect serialLabel, writeValue;
  GetDlgItem(kSerialLabel)->GetWindowRect(&serialLabel);
  GetDlgItem(kWrite)->GetWindowRect(&writeValue);
  for (const Row& row : kRows) {
    GetDlgItem(int(row.label))->SetWindowPos(nullptr, 225, row.y, 173, serialLabel.Height(), kPlace);
    if (row.value == kVolumeType || row.value == kWrite) {
      GetDlgItem(int(row.value))->SetWindowPos(nullptr, 405, row.y, 270, writeValue.Height(), kPlace);
    } else {
      GetDlgItem(int(row.value))->SetWindowPos(nullptr, 405, row.y, 0, 0, kMove);
    }
  }
  const std::pair<UINT, int> buttons[] = {{kRollback, 260}, {kFormat, 288}, {kFinalize, 316}, {kRecoverFile, 344},
                                          {kDuplicate, 372}};
  for (const auto& [id, y] : buttons) GetDlgItem(int(id))->SetWindowPos(nullptr, 18, y, 196, 26, kPlace);
  CRect protect;
  GetDlgItem(kWriteProtect)->GetWindowRect(&protect);
  GetDlgItem(kWriteProtect)->SetWindowPos(nullptr, 677, 240, 240, protect.Height(), kPlace);

  setString(kTitle, 133);
  for (UINT id : {kVendorLabel, kVendor, kProductLabel, kProduct}) show(id, false);
  const std::pair<UINT, UINT> labels[] = {{kSerialLabel, 267},     {kTypeLabel, 123},    {kVolumeTypeLabel, 167},
                                          {kMountLabel, 124},      {kWriteLabel, 125},   {kCapacityLabel, 126},
                                          {kFreeLabel, 127},       {kFilesLabel, 128},   {kDirectoriesLabel, 168},
                                          {kResourceLabel, 201},   {kCheckRow1Label, 192}, {kCheckRow2Label, 193},
                                          {kCheckRow3Label, 194}};
  for (const auto& [id, text] : labels) setString(id, text);
  setText(kSerial, kNone);
  const std::pair<UINT, UINT> captions[] = {{kRollback, 103},   {kFormat, 104},    {kFinalize, 141},
                                            {kRecoverFile, 143}, {kCheckMedia, 142}, {kDuplicate, 144},
                                            {kWriteProtect, 289}};
  for (const auto& [id, text] : captions) setString(id, text);
  for (UINT id : {kWarning, kCheckMedia, kCheckRow1Label, kCheckRow1, kCheckRow2Label, kCheckRow2, kCheckRow3Label,
                  kCheckRow3})
    show(id, false);
  return TRUE;
}

BOOL YQEMediaInfoView::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    ::TranslateMessage(msg);
    ::DispatchMessageW(msg);
    return TRUE;
  }
  return CKxUIDialog::PreTranslateMessage(msg);
}

void YQEMediaInfoView::showMountAndWrite(const YqeUtilityLib::YQEUtility::MediaStatus& status) {
  std::u16string mountLong;
  std::u16string mountShort = kNone;
  for (const MountText& m : kMountTexts) {
    if (m.code == status.MountStatus) {
      mountShort = loadString(m.shortText);
      mountLong = loadString(m.longText);
      break;
    }
  }
  setText(kMount, mountShort);

  const uint32_t flags = status.WriteProtectReasonFlags;
  UTILITY_DEBUG(u"YQEMediaInfoView::getWriteprotectionString", u"writeProtectReasonFlags(0x%08X)", flags);
  std::u16string writeShort = flags == 0 ? loadString(kEnabled) : std::u16string(kNone);
  std::u16string writeLong;
  for (const WriteText& w : kWriteTexts) {
    if (!(flags & w.flag)) continue;
    writeShort = loadString(w.shortText);
    UINT longText = w.longText;
    // A worn-out medium whose free space is known to be nothing has no room left rather than no life.
    if (w.flag == kWornOut && m_driveInfo.information.freeSpace && *m_driveInfo.information.freeSpace == 0)
      longText = kNoAvailability;
    writeLong = loadString(longText);
    break;
  }
  setText(kWrite, writeShort);
  setText(kMessage, mountLong + u"\n" + writeLong);
}

void YQEMediaInfoView::showCapacities(unsigned typeGroup) {
  const DriveInformation& info = m_driveInfo.information;
  const std::u16string bytes = loadString(266);
  const std::u16string times = loadString(197);
  setText(kCapacity, info.totalCapacity ? jov::Format(u"%llu %s", (unsigned long long)*info.totalCapacity, bytes.c_str())
                                        : kNone);
  setText(kFree, info.freeSpace ? jov::Format(u"%llu %s", (unsigned long long)*info.freeSpace, bytes.c_str()) : kNone);
  setText(kDirectories, info.directoryCount ? jov::Format(u"%lu", (unsigned long)*info.directoryCount) : kNone);
  setText(kFiles, info.fileCount ? jov::Format(u"%lu", (unsigned long)*info.fileCount) : kNone);
  if (writeOnce(typeGroup)) {
    const std::string model = m_driveInfo.getModelName();
    const bool noResource = (model == "VMT-K210U" || model == "VMT-K210F" || YqeUtilityLib::isGeneration3Model(model)) &&
                            typeGroup == 1 && (info.mediaStatus->WriteProtectReasonFlags & 0x200);
    std::u16string resource = kNone;
    if (!noResource && info.writeResource) {
      switch (*info.writeResource) {
        case 0: resource = loadString(204); break;
        case 1: resource = loadString(203); break;
        case 2: resource = loadString(202); break;
        default: break;
      }
    }
    setText(kResource, resource);
  } else {
    setText(kResource, info.rewriteCount ? jov::Format(u"%hu %s", (unsigned short)*info.rewriteCount, times.c_str())
                                         : kNone);
    setString(kFormatCountLabel, 284);
    setText(kFormatCount, info.formatCount ? jov::Format(u"%lu %s", (unsigned long)*info.formatCount, times.c_str())
                                           : kNone);
  }

  // The media-check rows: results, check date, date last written.
  const UINT resultValue = writeOnce(typeGroup) ? kFormatCount : kCheckRow1;
  const UINT dateValue = writeOnce(typeGroup) ? kCheckRow1 : kCheckRow2;
  const UINT writtenValue = writeOnce(typeGroup) ? kCheckRow2 : kCheckRow3;
  const auto& check = info.reservedValue;
  std::u16string result = kNone;
  if (check) {
    switch (check->first) {
      case 0: result = u"OK"; break;
      case 1: result = u"Migrate as soon as possible"; break;
      case 2: result = u"Migrate Immediately"; break;
      default: break;
    }
    if (check->first == 1 || check->first == 2) {
      CRect value;
      GetDlgItem(int(resultValue))->GetWindowRect(&value);
      ScreenToClient(&value);
      GetDlgItem(kWarning)->SetWindowPos(nullptr, value.left - 20, value.top, 16, 16, SWP_NOZORDER | SWP_NOACTIVATE);
      show(kWarning, true);
    }
  }
  setText(resultValue, result);
  setText(dateValue, check ? narrow(check->second) : kNone);
  setText(writtenValue, info.reservedText ? narrow(*info.reservedText) : kNone);
}

void YQEMediaInfoView::updateMediaInfo() {
  const unsigned group = m_driveInfo.getMediaTypeGroup();
  const DriveInformation& info = m_driveInfo.information;
  if (writeOnce(group)) {
    setString(kResourceLabel, 201);
    show(kCheckRow3Label, false);
    show(kCheckRow3, false);
    setString(kFormatCountLabel, 192);
    setString(kCheckRow1Label, 193);
    setString(kCheckRow2Label, 194);
  } else {
    setString(kResourceLabel, 299);
    setString(kFormatCountLabel, 284);
    setString(kCheckRow1Label, 192);
    setString(kCheckRow2Label, 193);
    setString(kCheckRow3Label, 194);
  }
  show(kWarning, false);

  setText(kVendor, info.mediumManufacturer ? narrow(*info.mediumManufacturer) : kNone);
  setText(kProduct, info.mediumModel ? narrow(*info.mediumModel) : kNone);

  if (!m_driveInfo.hasMediumInformation()) {
    for (UINT id : {kSerial, kType, kMount, kWrite, kMessage, kCapacity, kFree, kDirectories, kFiles, kResource,
                    kFormatCount, kCheckRow1, kCheckRow2, kCheckRow3, kVolumeType})
      setText(id, kNone);
  } else {
    const auto& status = *info.mediaStatus;
    const unsigned capacity = m_driveInfo.getMediaCapacityGroup();
    std::u16string type = kNone;
    for (const MediaTypeText& t : kMediaTypes)
      if (t.typeGroup == group && t.capacityGroup == capacity) type = t.text;
    setText(kType, type);
    showMountAndWrite(status);
    setString(kWriteProtect, m_driveInfo.getMediumOperations().writeProtectOff ? 289 : 298);
    const std::u16string serial = printableSerial(m_driveInfo.getMediumSerialNumber());
    setText(kSerial, serial.empty() ? kNone : serial);
    setText(kVolumeType, volumeTypeText(status.volumeTypeNibble, group));
    if (status.MountStatus != 0) {
      for (UINT id : {kCapacity, kFree, kDirectories, kFiles, kResource, kFormatCount, kCheckRow1, kCheckRow2,
                      kCheckRow3})
        setText(id, kNone);
    } else {
      showCapacities(group);
    }
  }

  show(kFormatCountLabel, true);
  show(kFormatCount, true);
  for (UINT id : {kCheckMedia, kWarning}) show(id, false);
  const UINT checkRows[] = {writeOnce(group) ? kFormatCountLabel : kCheckRow1Label,
                            writeOnce(group) ? kFormatCount : kCheckRow1,
                            writeOnce(group) ? kCheckRow1Label : kCheckRow2Label,
                            writeOnce(group) ? kCheckRow1 : kCheckRow2,
                            writeOnce(group) ? kCheckRow2Label : kCheckRow3Label,
                            writeOnce(group) ? kCheckRow2 : kCheckRow3};
  for (UINT id : checkRows) show(id, false);
}

void YQEMediaInfoView::updateButtons() {
  const bool medium = m_driveInfo.hasMediumInformation();
  const DriveInfo::MediumOperations ops = m_driveInfo.getMediumOperations();
  const bool free = !g_cmWriteRunning;
  const std::pair<UINT, bool> states[] = {{kFormat, ops.canFormat},         {kFinalize, ops.canFinalize},
                                          {kRollback, ops.canRollback},     {kRecoverFile, ops.canRecoverFiles},
                                          {kDuplicate, ops.canDuplicate},   {kCheckMedia, ops.canCheckMedium},
                                          {kWriteProtect, ops.canChangeWriteProtect}};
  for (const auto& [id, allowed] : states) GetDlgItem(int(id))->EnableWindow(free && medium && allowed);
  show(kSalvage, false);
}
