// The drive unit's own log: whether a model and firmware can give it, the name of the file it goes
// into ("<product>_<serial>_<YYYYMMDD_hhmmss>.log"), and the folder of such files kept to the newest
// eight.
#pragma once

#include <map>
#include <string>

namespace YqeUtilityLib {

class DriveCtrl;

// Time key (the 14 digits of date and time) to file name, oldest first; a second file of the same
// stamp is left out.
using DriveLogFileList = std::map<std::u16string, std::u16string>;

constexpr uint32_t UTIL_RESULT_DRIVE_LOG_UNSUPPORTED = 0x0B000201;
constexpr uint32_t UTIL_RESULT_DRIVE_LOG_OPEN = 0x0B000202;
constexpr uint32_t UTIL_RESULT_DRIVE_LOG_WRITE = 0x0B000203;
constexpr uint32_t UTIL_RESULT_DRIVE_LOG_NOT_SINGLE = 0x0B000204;

// Whether the firmware of the model can give its log: a K11U from revision 1198, a K12U from 1408, the
// K210U and K310U always, a Fibre Channel model when allowed. 0, or 0x00220002 for any other model
// when Fibre Channel models are not allowed.
uint32_t isOKVersion(const std::string& productId, const std::string& firmwareRevision, bool& ok,
                     bool allowFibreChannel);
// ok: the drive answers with a single logical unit (its LUN list is 8 bytes long).
uint32_t isDriveLogOKFC(DriveCtrl& drive, bool& ok);

bool isDigitsOnly(const std::u16string& text);
// "VMT-K..." or "VLT-K..." with two "_", then 8 digits, "_" and 6 digits, ending in ".log".
bool isDriveLogFileName(const std::u16string& name, std::u16string* timeKey = nullptr);
// The drive-log files of the folder (not its subfolders; directories left out).
void getDriveLogFileList(const std::u16string& folder, DriveLogFileList& list);
// Deletes all but the eight newest drive-log files of the folder ("...\" with its separator); failures
// are ignored.
uint32_t driveLogDelete(const std::u16string& folder);

}  // namespace YqeUtilityLib
