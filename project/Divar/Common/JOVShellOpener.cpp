#include "JOVShellOpener.h"

#include "DivarLog.h"
#include "win32/process.h"

namespace JOVUtil {

bool startShellOpener(const QString& path, const char16_t* caller) {
  constexpr const char16_t* kSource = u"JOVUtil";
  const std::u16string argument = QString(path).replace(u'/', u'\\').toStdU16String();
  DIVAR_LOG(DivarLog::kInfo, kSource, caller, u"cmd=%ls, files=%ls", u"explorer.exe", argument.c_str());
  if (jov::win32::StartDetached(u"explorer.exe \"" + argument + u"\"")) return true;
  DIVAR_LOG(DivarLog::kInfo, kSource, caller, u"[Local]exitCode=%d", -2);
  return false;
}

}  // namespace JOVUtil
