// Helpers that the Utility's windows and operation threads share: the user's message for a result code
// of the cartridge utility library, the English operation-log text of a result code, the product's log
// settings and the log export's folder, the default volume type, and the reset of the thread's
// execution state when an operation ends.
#pragma once

#include <cstdint>
#include <string>

#include "ui/mfc.h"

class CKxUICheckBox;
class CKxUIComboBox;

class Util {
 public:
  // Message kinds: the operation whose result is reported.
  enum MessageKind : unsigned {
    KindFormat = 1,
    KindFinalize = 2,
    KindFirmwareUpdate = 3,
    KindRollback = 4,
    KindRecoveryFile = 5,
    KindCMWrite = 6,  // write-protect setting and cartridge eject
    KindOperationalMode = 7,
    KindDuplicateMedia = 8,
    KindMediaCheck = 9,
    KindSalvage = 10,
  };

  // The message of the code for the kind (empty when it has none) followed by "(Error Code : 0x...)", in
  // the thread's language; the icon is MB_ICONSTOP for an internal error, else MB_ICONEXCLAMATION.
  static void getErrorMessage(unsigned kind, uint32_t result, CString& text, UINT& icon);
  // The English text the operation log writes for the code; empty for most codes.
  static std::u16string getResultLogText(uint32_t result);
  // The log settings of one program of the product (its subkey under the product key): the folder (with
  // a final backslash), and when asked the file count and size limits. Nothing is changed when the
  // subkey cannot be opened; a limit that cannot be read keeps the caller's value.
  static void getLogSetting(const CString& programKey, CString& folder, DWORD* maxLogFileNum = nullptr,
                            DWORD* maxLogFileSize = nullptr);
  // The folder the log export proposes: "LogExportDestination" of the Utility's settings, else the
  // system drive; with a final backslash unless empty.
  static CString getLogExportDestination();
  // Stores the folder the next log export proposes; a failure is only logged.
  static void setLogExportDestination(const std::u16string& folder);
  // The volume type of the user settings (the defaults' when they cannot be read).
  static uint8_t getDefaultVolType();
  // Lets the system sleep again: the calling thread's execution state back to continuous only.
  static void resetExecutionState();

  // Puts a skinned control in the place of the plain one of that id in the parent's template: same id,
  // parent and place (the check box keeps the text, check part on the left; the combo box keeps the
  // rectangle and the style, as a drop-down list with a vertical scroll bar). False when the parent holds
  // no control of that id (nothing changes) or when the skinned control cannot be created.
  static bool replaceCheckBox(CWnd* parent, UINT id, CKxUICheckBox& checkBox);
  static bool replaceComboBox(CWnd* parent, UINT id, CKxUIComboBox& comboBox);
};
