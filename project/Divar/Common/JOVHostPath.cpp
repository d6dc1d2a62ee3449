#include "JOVHostPath.h"

#include <filesystem>

#include "base/dos_path.h"

namespace JOVUtil {

QString toHostPath(const QString& path) {
  if (path.size() < 2 || path[1] != u':') return path;
  QString windows = QString(path).replace(u'/', u'\\');
  if (windows.size() == 2) windows += u'\\';
  std::filesystem::path host;
  if (jov::DosPathToHost(windows.toStdU16String(), &host) != jov::DosPathResult::Ok) return path;
  return QString::fromStdString(host.string());
}

QString fromHostPath(const QString& hostPath) {
  const std::u16string windows = jov::HostToDosPath(std::filesystem::path(hostPath.toStdString()));
  if (windows.empty()) return hostPath;
  return QString::fromStdU16String(windows).replace(u'\\', u'/');
}

}  // namespace JOVUtil
