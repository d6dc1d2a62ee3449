// The two operations of the drive manager that concern the host: moving the local read cache, and the
// host system check, which the helper instance runs in the user's session with what the manager knows
// of the attached drives.
#include <cstdint>

#include "DriveManager.h"
#include "DriveModels.h"
#include "JOVUserModeDialog.h"
#include "YQEUtility.h"
#include "base/text.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveManagerSystemCheck.cpp";
}  // namespace

bool DriveManager::systemCheckDone = false;
uint32_t DriveManager::savedSystemCheckResult = 0;

bool DriveManager::execChangeCache(ChangeCacheListener* listener, const std::u16string& folder,
                                   YQEUtility::ChangeCacheCallback* callback) {
  CSingleLock lock(&m_lock, TRUE);
  return startThread(0, [this, listener, folder, callback] { runChangeCache(listener, folder, callback); });
}

bool DriveManager::execSystemCheck(SystemCheckListener* listener) {
  CSingleLock lock(&m_lock, TRUE);
  return startThread(0, [this, listener] { runSystemCheck(listener); });
}

bool DriveManager::runChangeCache(ChangeCacheListener* listener, std::u16string folder,
                                  YQEUtility::ChangeCacheCallback* callback) {
  const uint32_t result = YQEUtility::doChangeCachePath(folder, callback);
  listener->notifyEndChangeCache(result);
  return true;
}

bool DriveManager::runSystemCheck(SystemCheckListener* listener) {
  uint32_t bits = 0;
  bool firmwareOlder = false;
  std::u16string caused;
  doSystemCheck(bits, firmwareOlder, caused);
  listener->notifySystemCheckResult(bits, firmwareOlder, caused);
  return true;
}

uint32_t DriveManager::driveCode(const std::string& model) {
  uint32_t generation = 0;
  if (model == "VMT-K11U" || model == "VMT-K12U" || model == "VMT-K12F") {
    generation = 1;
  } else if (model == "VMT-K210U" || model == "VMT-K210F") {
    generation = 2;
  } else if (YqeUtilityLib::isGeneration3Model(model)) {
    generation = 3;
  }
  return generation | (YqeUtilityLib::isFibreChannelModel(model) ? 8 : 0);
}

DriveManager::SystemCheckDrives DriveManager::systemCheckDrives() {
  SystemCheckDrives drives;
  CSingleLock lock(&m_lock, TRUE);
  for (const auto& [letter, info] : m_driveInfos) {
    drives.letters += letter;
    const std::string model = info.getModelName();
    if (model == "VMT-K12U") drives.k12u = true;
    const uint32_t code = driveCode(model);
    drives.codes += jov::Format(u"%X", code);
    drives.highest = std::max(drives.highest, code & 3);
    if (const auto entry = findFirmwareEntry(model)) {
      const int64_t version = YqeUtilityLib::firmwareRevisionNumber(info.getFirmwareVersion()).value_or(0);
      if (entry->numericVersion > version) drives.firmwareOlder = true;
    }
  }
  return drives;
}

void DriveManager::doSystemCheck(uint32_t& resultBits, bool& firmwareOlder, std::u16string& causedDevices) {
  constexpr const WCHAR* kFunction = u"DriveManager::doSystemCheck";
  resultBits = 0;
  const SystemCheckDrives drives = systemCheckDrives();
  firmwareOlder = drives.firmwareOlder;
  std::u16string cache;
  if (YQEUtility::getCurrentCachePath(cache) != 0) cache = programDriveRoot.str();
  const std::u16string record =
      jov::Format(u"%u*%u*%ls*%ls*%u*%ls*%ls", unsigned(drives.letters.size()), unsigned(drives.highest),
                  programDriveRoot.GetString(), cache.c_str(), unsigned(systemCheckDone ? 1 : 0),
                  drives.letters.c_str(), drives.codes.c_str());
  JOVUserModeDialog::Request request;
  if (request.waitForPipeProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionSystemCheck), record)) {
    causedDevices = request.result;
    resultBits = request.numbers.empty() ? 0 : uint32_t(request.numbers.front());
    UTILITY_INFO(kFunction, u"causedDevices=%s", causedDevices.c_str());
    UTILITY_INFO(kFunction, u"checkResult=0x%X", unsigned(resultBits));
  } else {
    UTILITY_INFO(kFunction, u"doSystemCheck failed");
  }
  if (!systemCheckDone) {
    savedSystemCheckResult = resultBits;
    systemCheckDone = true;
    resultBits &= 0xFFFEFBF7;
  }
  // The processor verdict comes from the first check, for the highest generation attached now.
  const uint32_t verdict = drives.highest == 3 ? 0x10000 : drives.highest == 2 ? 0x400 : 0x8;
  if (savedSystemCheckResult & verdict) resultBits |= 0x8;
  if (!drives.k12u) resultBits &= ~uint32_t(0x4);
}
