#include "SystemReports.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSysInfo>

#include "JOVHostPath.h"

namespace SystemReports {
namespace {

QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
}

// Writes the whole text under the file's name, or nothing.
bool writeReport(const std::u16string& filePath, const QByteArray& text) {
  QSaveFile file(JOVUtil::toHostPath(QString::fromStdU16String(filePath)));
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// "<path>: <contents>" of each readable file among `paths`; empty when none is.
QByteArray settingFiles(const QStringList& paths) {
  QByteArray text;
  for (const QString& path : paths) {
    const QByteArray value = readSmallFile(path);
    if (!value.isEmpty()) text += path.toUtf8() + ": " + value.trimmed() + "\n";
  }
  return text;
}

bool writeSetting(const std::u16string& filePath, const QStringList& sources) {
  const QByteArray text = settingFiles(sources);
  return !text.isEmpty() && writeReport(filePath, text);
}

QStringList filesOf(const QString& folder, const QStringList& patterns) {
  QStringList paths;
  for (const QString& name : QDir(folder).entryList(patterns, QDir::Files, QDir::Name)) paths << folder + u'/' + name;
  return paths;
}

}  // namespace

bool outputSystemEventLog(const std::u16string& filePath) {
  QSaveFile file(JOVUtil::toHostPath(QString::fromStdU16String(filePath)));
  if (!file.open(QIODevice::WriteOnly)) return false;
  QProcess journal;
  journal.start(QStringLiteral("journalctl"),
                {QStringLiteral("--no-pager"), QStringLiteral("-q"), QStringLiteral("-p"), QStringLiteral("1..3"),
                 QStringLiteral("-n"), QStringLiteral("20000")});
  if (!journal.waitForStarted() || !journal.waitForFinished(-1) || journal.exitStatus() != QProcess::NormalExit) {
    file.cancelWriting();
    return false;
  }
  const QByteArray text = journal.readAllStandardOutput();
  return file.write(text) == text.size() && file.commit();
}

bool outputSystemInformationLog(const std::u16string& filePath) {
  const QByteArray text = "OS: " + QSysInfo::prettyProductName().toUtf8() + "\nKernel: " +
                          QSysInfo::kernelType().toUtf8() + " " + QSysInfo::kernelVersion().toUtf8() +
                          "\nArchitecture: " + QSysInfo::currentCpuArchitecture().toUtf8() + "\nHost: " +
                          QSysInfo::machineHostName().toUtf8() + "\n\n" + readSmallFile("/proc/meminfo") + "\n" +
                          readSmallFile("/proc/cpuinfo") + "\n" + readSmallFile("/proc/mounts");
  return writeReport(filePath, text);
}

uint32_t outputSystemSettingLog(const std::u16string& updatePath, const std::u16string& powerPath,
                                const std::u16string& usbPath, const std::u16string& autoPlayPath) {
  uint32_t written = 0;
  // Only the automatic-update settings of the package manager: its other files may hold credentials.
  if (writeSetting(updatePath, filesOf(QStringLiteral("/etc/apt/apt.conf.d"),
                                       {QStringLiteral("*periodic*"), QStringLiteral("*auto-upgrades*"),
                                        QStringLiteral("*unattended-upgrades*")}))) {
    written |= 1u;
  }
  if (writeSetting(powerPath, {QStringLiteral("/sys/power/state"), QStringLiteral("/sys/power/mem_sleep"),
                               QStringLiteral("/sys/power/disk"), QStringLiteral("/sys/power/pm_freeze_timeout")})) {
    written |= 2u;
  }
  if (writeSetting(usbPath, {QStringLiteral("/sys/module/usbcore/parameters/autosuspend")})) written |= 4u;
  if (writeSetting(autoPlayPath, {QStringLiteral("/etc/udisks2/udisks2.conf")})) written |= 8u;
  return written;
}

}  // namespace SystemReports
