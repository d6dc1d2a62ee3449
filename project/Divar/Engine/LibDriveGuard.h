// The outer shape of every drive-access operation: the body runs inside a handler that logs what it
// throws and returns the operation's failure value.
#pragma once

#include <exception>

#include "DivarLog.h"

namespace LibDriveGuard {

constexpr const char16_t* kSource = u"LibDrive";

// The body's result, or `failure` after logging what it threw under `source` and `function`.
template <typename R, typename Body>
R guardedIn(const char16_t* source, const char16_t* function, R failure, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    DIVAR_LOG(DivarLog::kInfo, source, function, u"std::exception throwed %hs", e.what());
  } catch (...) {
    DIVAR_LOG(DivarLog::kInfo, source, function, u"unknown exception throwed");
  }
  return failure;
}

template <typename R, typename Body>
R guarded(const char16_t* function, R failure, Body&& body) {
  return guardedIn(kSource, function, failure, std::forward<Body>(body));
}

}  // namespace LibDriveGuard
