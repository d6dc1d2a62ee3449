// The system reports of the log export, written from this machine's own sources: the kernel's and
// services' error messages, the system's description, and the power and USB settings. Each call
// writes its file whole or reports false (a file it could not write is removed).
#pragma once

#include <cstdint>
#include <string>

namespace SystemReports {

// The journal's messages of priority 1 to 3 (journalctl); false when there is no journal tool or the
// file cannot be written.
bool outputSystemEventLog(const std::u16string& filePath);
// The system's name, kernel, processors, memory and mounts.
bool outputSystemInformationLog(const std::u16string& filePath);
// The update, power, USB selective-suspend and auto-mount settings, one file each: bit 0 to bit 3 set
// for each file written. A setting this machine does not have leaves its file unwritten.
uint32_t outputSystemSettingLog(const std::u16string& updatePath, const std::u16string& powerPath,
                                const std::u16string& usbPath, const std::u16string& autoPlayPath);

}  // namespace SystemReports
