// Programs the service starts in the user's logon session: the Utility, the helper program and
// diskpart, each as the session's user with the session's environment (display, runtime folder),
// never with the service's own rights. A service that does not run as root starts them only for its
// own user and logs the others.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "sessions.h"
#include "win32/windows.h"

namespace DRULWinUtil {

// The first process of the session's user whose program is `image` ("explorer.exe" matches the
// programs "explorer" and "explorer.exe", without regard to case); its pid in *pid. The session is
// given by its number.
bool findTarget(uint32_t sessionId, std::u16string_view image, pid_t* pid);

}  // namespace DRULWinUtil

namespace YQEServiceGlobal {

// The active session ready for a program: false with *idle when its screen is locked; false when
// none is active (after waiting 500 ms at a time while `wait` and `stop` is not set).
bool CheckStatusOfAppLaunch(LogonSession* session, bool* idle, bool wait, HANDLE stop = nullptr);

// The Utility's command line text for a language ("JOVUtility.exe CreateUtilityWithLocalSystemUser
// LangID=0x412") and its argument vector behind the program.
std::u16string UtilityCommandLine(uint16_t language);

// Starts the Utility in the active session as the session's user. `stop` ends a wait for a session.
bool LaunchUtility(uint16_t language, HANDLE stop = nullptr);

// Runs a program in the active session as its user (or, given `as`, as that user) and collects its
// standard output, cut into lines at every CR LF; true when it ran to its end.
bool LaunchApplication(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       std::vector<std::string>* lines, const ChildCredentials* as = nullptr);

// Adds the bytes of one read to the lines: the provisional last line (text after the last CR LF of
// the previous read) is taken back and continued.
void AppendOutput(std::string_view bytes, std::vector<std::string>* lines, bool* provisional);

// One line of diskpart's "list volume": its volume number, letter, label and file-system column;
// false for a line that is not a volume with a letter.
struct DiskPartVolume {
  int number = -1;
  char letter = 0;
  std::string label;
  std::string fileSystem;
};
bool ParseDiskPartLine(const std::string& line, DiskPartVolume* volume);

// What the disk listing knows of one drive letter.
struct DiskMapEntry {
  std::string productId;  // trailing blanks removed
  std::vector<uint32_t> disks;
  int volume = -1;        // -1: unknown
  std::string label;      // empty: unknown
};
// Adds diskpart's volume numbers (and the labels of the product's volumes) to the letters' entries.
void ApplyDiskPartOutput(const std::vector<std::string>& output, std::map<char, DiskMapEntry>* map);
// "DiskInformation : <product> : E:\ : DiskNumber1,2 : VolumeNumber3 : <label>".
std::string DiskListingLine(char letter, const DiskMapEntry& entry);

// The disk listing: one line per drive letter (product id, disk numbers, volume number, label).
void GetDiskPartInformation(std::vector<std::string>* lines);

}  // namespace YQEServiceGlobal
