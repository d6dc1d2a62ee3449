// The outer shape of every drive-access operation: the body runs inside a handler that logs what it
// throws and returns the operation's failure value.
#pragma once

#include <exception>

#include "DivarLog.h"

namespace LibDriveGuard {

constexpr const char16_t* kSource = u"LibDrive";

template <typename R, typename Body>
R guarded(const char16_t* function, R failure, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"std::exception throwed %hs", e.what());
  } catch (...) {
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"unknown exception throwed");
  }
  return failure;
}

}  // namespace LibDriveGuard
