#include "Util.h"

#include <algorithm>
#include <vector>

#include "Resource.h"
#include "UtilityLog.h"
#include "YQEUtilityLib.h"
#include "registry/winreg.h"
#include "ui/dialogs.h"
#include "win32/runtime.h"
#include "win32/shell.h"

namespace {
constexpr const WCHAR* kLogSource = u"Util.cpp";

// The message of a kind's result codes.
struct MessageRule {
  unsigned kind;
  UINT message;
  std::vector<uint32_t> codes;
};

// Codes of one kind that select no message keep only the error-code line.
const std::vector<MessageRule>& messageRules() {
  static const std::vector<MessageRule> rules = {
      // Format.
      {1, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x120100, 0x120200, 0x120500, 0x120600, 0x120800, 0x121100, 0x130200,
                               0x130300, 0x150100, 0x150200, 0xFF0001, 0xFF0002}},
      {1, 602, {0x110100, 0x120300, 0x120400, 0x120900, 0x210006, 0x210008, 0x210009, 0x21000A}},
      {1, 606, {0x220002}},
      {1, 608, {0x220003}},
      {1, 613, {0x130100, 0x210007}},
      {1, 614, {0x140200, 0x210001, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
      {1, 615, {0x1000002}},
      {1, 616, {0x210010, 0x220006, 0x1000003}},
      {1, 617, {0x1000001}},
      // Finalize.
      {2, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x120100, 0x120200, 0x120500, 0x120600, 0x120800, 0x130200, 0x130300,
                               0x150100, 0x150200, 0xFF0001, 0xFF0002, 0xFF0003}},
      {2, 153, {0x210010}},
      {2, 602, {0x110100, 0x110400, 0x110A00, 0x110A02, 0x110D00, 0x110F00, 0x111000, 0x111300, 0x120300, 0x120400,
                0x120900, 0x120A00, 0x150300, 0x150401, 0x150402, 0x210006, 0x210008, 0x210009, 0x21000A, 0x220005,
                0x230001, 0x230101, 0x230102, 0x230103, 0x230104, 0x230105, 0x230106, 0x230201, 0x230202, 0x230203,
                0x230204, 0x230205, 0x230206, 0x230207}},
      {2, 606, {0x220002}},
      {2, 608, {0x220003}},
      {2, 618, {0x110500}},
      {2, 619, {0x110600, 0x110800, 0x111A00}},
      {2, 620, {0x130100, 0x210007}},
      {2, 621, {0x111520, 0x140200, 0x210001, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
      {2, 622, {0x3000002}},
      {2, 623, {0x3000001}},
      {2, 654, {0x122700}},
      // Firmware update.
      {3, IDS_INTERNAL_ERROR, {0x10001, 0x10002}},
      {3, 174, {0x110901, 0x110902, 0x110904, 0x110905}},
      {3, 602, {0x110100, 0x110200, 0x210008, 0x210009, 0x21000A}},
      {3, 606, {0x220002}},
      {3, 625, {0x140200, 0x210001, 0x210003, 0x21000B, 0x21000C, 0x21000D, 0x220001}},
      {3, 626, {0x220004}},
      {3, 627, {0x9000001}},
      // Roll-back.
      {4, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x120100, 0x120200, 0x120600, 0x120800, 0x121100, 0x130200, 0x130300,
                               0x150100, 0x150200, 0x150500, 0x150600, 0xFF0001, 0xFF0002, 0xFF0003}},
      {4, 602, {0x110100, 0x110300, 0x110400, 0x110A00, 0x110A01, 0x110B00, 0x110F00, 0x111000, 0x120300, 0x120400,
                0x120500, 0x120900, 0x121500, 0x210006, 0x210008, 0x210009, 0x21000A, 0x220005, 0x5000101, 0x5000102}},
      {4, 603, {0x110500}},
      {4, 604, {0x130100, 0x210007}},
      {4, 605, {0x140200, 0x210001, 0x210002, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
      {4, 606, {0x220002}},
      {4, 607, {0x5000003}},
      {4, 608, {0x220003}},
      {4, 609, {0x5000002}},
      {4, 610, {0x210010, 0x220006}},
      {4, 611, {0x5000001, 0x5000005}},
      {4, 612, {0x500FFFF}},
      // File recovery.
      {5, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0xFF0001, 0xFF0002, 0x4000301}},
      {5, 385, {0x121601}},
      {5, 602, {0x120C00, 0x121600, 0x121700, 0x121800, 0x210008, 0x210009, 0x21000A, 0x6000301}},
      {5, 624, {0x210001, 0x210002, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x220001}},
      // Write-protect setting and cartridge eject.
      {6, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x150100}},
      {6, 602, {0x110100, 0x110E04, 0x111404, 0x120300, 0x120400, 0x121200, 0x121300, 0xC000001}},
      {6, 606, {0x220002}},
      {6, 608, {0x220003}},
      {6, 628, {0x130100, 0x210007}},
      {6, 629, {0x140200, 0x140300, 0x21000E, 0x220001}},
      {6, 630, {0x210001, 0x21000F}},
      {6, 631, {0x210010, 0xC000002}},
      // Operational mode setting.
      {7, 600, {0xA000001}},
      {7, 601, {0xA000002}},
      // Volume duplication.
      {8, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x6000303}},
      {8, 602, {0x110100, 0x120300, 0x121000, 0x121600, 0x121700, 0x121800, 0x210006, 0x6000301, 0x6000302}},
      {8, 608, {0x220003}},
      {8, 632, {0x121601, 0x210007}},
      {8, 633, {0x210001, 0x210002, 0x21000F, 0x220001}},
      {8, 634, {0x210010}},
      {8, 635, {0x6000201}},
      {8, 636, {0x6000202}},
      // Media check.
      {9, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x120800, 0x150200}},
      {9, 602, {0x110100, 0x120300, 0x121600, 0x121700, 0x121800, 0x210006}},
      {9, 608, {0x220003}},
      {9, 637, {0x121601, 0x210007}},
      {9, 638, {0x210001, 0x210002, 0x21000F, 0x220001}},
      {9, 639, {0x121E00, 0x121E01, 0x210010, 0x7000001, 0x7000002, 0x7000003, 0x7000004, 0x7000005, 0x7000006,
                0x7000007, 0x7000008, 0x7000009, 0x700000A, 0x700000B}},
      // Salvage (volume check).
      {10, IDS_INTERNAL_ERROR, {0x10001, 0x10002, 0x120100, 0x120200, 0x120600, 0x120800, 0x121100, 0x130200, 0x130300,
                                0x150100, 0x150200, 0x150500, 0x150600, 0xFF0001, 0xFF0002, 0xFF0003}},
      {10, 602, {0x110100, 0x110300, 0x110400, 0x110A00, 0x110A01, 0x110B00, 0x110F00, 0x111000, 0x120300, 0x120400,
                 0x120500, 0x120900, 0x121500, 0x210006, 0x210008, 0x210009, 0x21000A, 0x220005, 0xF000101, 0xF000102}},
      {10, 606, {0x220002}},
      {10, 607, {0xF000003}},
      {10, 608, {0x220003}},
      {10, 640, {0x140200, 0x210001, 0x210002, 0x210004, 0x21000B, 0x21000C, 0x21000D, 0x21000F, 0x220001}},
      {10, 641, {0x110500}},
      {10, 642, {0x130100, 0x210007}},
      {10, 644, {0xF000002}},
      {10, 645, {0x210010, 0x220006}},
      {10, 646, {0xF000001, 0xF000005}},
      {10, 647, {0xF00FFFF}},
  };
  return rules;
}

constexpr const WCHAR* kProductKey = u"SOFTWARE\\Zarv Corporation\\Velarion Software";

// A text value of the open key; false when it is missing or no text.
bool readText(HKEY key, const WCHAR* name, std::u16string& text) {
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return false;
  std::u16string value(bytes / sizeof(WCHAR) + 1, u'\0');
  bytes = DWORD(value.size() * sizeof(WCHAR));
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return false;
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  text = std::move(value);
  return true;
}

void readNumber(HKEY key, const WCHAR* name, DWORD* number) {
  if (!number) return;
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  if (RegGetValueW(key, nullptr, name, RRF_RT_DWORD, nullptr, &value, &bytes) == ERROR_SUCCESS) *number = value;
}

// The product's key of the program, opened for reading.
HKEY openProductKey(const std::u16string& program) {
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kProductKey) + u"\\" + program;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS ? key : nullptr;
}

void endWithBackslash(CString& folder) {
  if (!folder.IsEmpty() && folder.Right(1) != CString(u"\\")) folder += u'\\';
}

}  // namespace

void Util::getErrorMessage(unsigned kind, uint32_t result, CString& text, UINT& icon) {
  icon = MB_ICONEXCLAMATION;
  CString suffix;
  suffix.Format(IDS_ERROR_CODE, result);
  CString message;
  for (const MessageRule& rule : messageRules()) {
    if (rule.kind != kind || std::find(rule.codes.begin(), rule.codes.end(), result) == rule.codes.end()) continue;
    message.LoadString(rule.message);
    if (rule.message == IDS_INTERNAL_ERROR) icon = MB_ICONSTOP;
    break;
  }
  text = message + suffix;
}

std::u16string Util::getResultLogText(uint32_t result) {
  switch (result) {
    case 0x220002: return u"The drive is unsupported.";
    case 0x220003: return u"No cartridge is injected.";
    case 0x1000001: return u"The media cannot be formatted.";
    case 0x1000002:
    case 0x3000002:
    case 0x5000002: return u"The volume is corrupted.";
    case 0x3000001: return u"The media cannot be finalized.";
    case 0x5000001: return u"Unable to perform the roll-back.";
    case 0x5000003: return u"The media is unsupported.";
    default: return {};
  }
}

void Util::getLogSetting(const CString& programKey, CString& folder, DWORD* maxLogFileNum, DWORD* maxLogFileSize) {
  HKEY key = openProductKey(programKey.str());
  if (!key) return;
  std::u16string text;
  if (readText(key, u"LogFolder", text)) {
    folder = text;
  } else {
    WCHAR programFiles[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles) == S_OK) {
      folder = CString(programFiles) + u"\\Zarv\\Velarion Software\\log";
    }
  }
  endWithBackslash(folder);
  readNumber(key, u"MaxLogFileNum", maxLogFileNum);
  readNumber(key, u"MaxLogFileSize", maxLogFileSize);
  RegCloseKey(key);
}

CString Util::getLogExportDestination() {
  CString destination;
  if (HKEY key = openProductKey(u"utility")) {
    std::u16string text;
    if (readText(key, u"LogExportDestination", text)) destination = text;
    RegCloseKey(key);
  }
  if (destination.IsEmpty()) {
    WCHAR drive[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(u"SystemDrive", drive, MAX_PATH);
    if (length == 0 || length > MAX_PATH) {
      UTILITY_DEBUG(u"Util::getLogExportDestination", u"GetEnvironmentVariable(SystemDrive) error GetLastError=%d",
                    int(GetLastError()));
    } else {
      destination = drive;
    }
  }
  endWithBackslash(destination);
  return destination;
}

void Util::setLogExportDestination(const std::u16string& folder) {
  constexpr const WCHAR* kFunction = u"Util::setLogExportDestination";
  const std::u16string subKey = std::u16string(kProductKey) + u"\\utility";
  HKEY key = nullptr;
  if (const LSTATUS error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                            &key, nullptr);
      error != ERROR_SUCCESS) {
    UTILITY_INFO(kFunction, u"RegCreateKeyExW error=%lu subKey=%ls", static_cast<unsigned long>(error), subKey.c_str());
    return;
  }
  const DWORD size = DWORD((folder.size() + 1) * sizeof(WCHAR));
  if (const LSTATUS error = RegSetValueExW(key, u"LogExportDestination", 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(folder.c_str()), size);
      error != ERROR_SUCCESS) {
    UTILITY_INFO(kFunction, u"RegSetValueExA error=%lu subKey=%ls valueName=%ls type=%u size=%u",
                 static_cast<unsigned long>(error), subKey.c_str(), u"LogExportDestination", unsigned(REG_SZ),
                 unsigned(size));
  }
  RegCloseKey(key);
}

uint8_t Util::getDefaultVolType() {
  YqeUtilityLib::YQEUtility::UserSetting setting;
  if (const uint32_t result = YqeUtilityLib::YQEUtility::getUserSetting(setting); result != 0) {
    UTILITY_INFO(u"Util::getDefaultVolType", u"YQEUtility::getUserSetting Error result = 0x%08X", result);
    YqeUtilityLib::YQEUtility::getUserSettingDefault(setting);
  }
  return setting.defaultVolType;
}

void Util::resetExecutionState() { SetThreadExecutionState(ES_CONTINUOUS); }
