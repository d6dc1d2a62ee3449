// What the file lists take from the Divar's shell and engine facade: the user's interface locale, the
// cartridge drive a path lies on, the path comparison of the windows and the FTP host of a name.
// The drive list is the engine facade's unless one was handed in with setDriveList (the lists' tests
// play their drives so); the FTP manager is handed in with setFtpManager.
#pragma once

#include <QLocale>
#include <QString>

#include <memory>
#include <vector>

class FtpManager;
class FtpProxy;
class JOVDriveObjectProxy;

namespace JOVFilerShell {
void setDriveList(std::vector<std::shared_ptr<JOVDriveObjectProxy>> drives);
// Back to the engine facade's drive list.
void useEngineDriveList();
std::vector<std::shared_ptr<JOVDriveObjectProxy>> getDriveList();
void setFtpManager(std::shared_ptr<FtpManager> manager);
std::shared_ptr<FtpManager> getFtpManager();
}  // namespace JOVFilerShell

// True when the path starts with a connected cartridge drive's root text (case-sensitive; the first
// such drive of the list); `drive` is then that drive, else it stays as it was.
bool isJOVDrivePath(const QString& path, std::shared_ptr<JOVDriveObjectProxy>& drive);
// Component by component ("/"-separated, empty components ignored), exactly.
bool isSamePath(const QString& a, const QString& b);
bool getFtpProxyByHost(const QString& host, std::shared_ptr<FtpProxy>& proxy);
