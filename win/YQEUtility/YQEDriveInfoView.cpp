#include "YQEDriveInfoView.h"

#include "base/format.h"

namespace {

constexpr const char16_t* kNone = u"---";

void setText(CWnd* control, const std::u16string& text) {
  CString shown;
  control->GetWindowText(shown);
  if (std::u16string(shown.GetString()) != text) control->SetWindowText(text.c_str());
}

std::u16string orNone(const std::string& text) {
  return text.empty() ? std::u16string(kNone) : jov::Format(u"%hs", text.c_str());
}

// "1234" reads "1.234": the first digit, a point and the next three.
std::u16string firmwareText(const std::string& version) {
  if (version.size() < 4) return orNone(version);
  return orNone(version.substr(0, 1) + "." + version.substr(1, 3));
}

}  // namespace

BOOL YQEDriveInfoView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  const std::pair<UINT, UINT> labels[] = {{kTitle, 102}, {kModelLabel, 118}, {kSerialLabel, 119}, {kFirmwareLabel, 120}};
  for (const auto& [id, text] : labels) {
    CString value;
    value.LoadString(text);
    setText(GetDlgItem(int(id)), value.GetString());
  }
  return TRUE;
}

void YQEDriveInfoView::clearView() {
  m_driveInfo = DriveInfo{};
  updateView();
}

void YQEDriveInfoView::setDriveInfo(const DriveInfo& info) {
  m_driveInfo = info;
  updateView();
}

void YQEDriveInfoView::updateView() {
  setText(GetDlgItem(kModel), orNone(m_driveInfo.getModelName()));
  setText(GetDlgItem(kSerial), orNone(m_driveInfo.getSerialNumber()));
  setText(GetDlgItem(kFirmware), firmwareText(m_driveInfo.getFirmwareVersion()));
}
