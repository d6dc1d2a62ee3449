// The rule every wrapped operation of the facade follows: the implementation's result is returned as it
// is; the library's exception becomes the code it carries (its throw site logged at debug level); a
// standard exception becomes 0x00010001 and anything else 0x00010002 (both logged at information
// level). Lines are written under the operation's own qualified name and the source "YQEUtilityLib".
#pragma once

#include <exception>
#include <type_traits>

#include "Util.h"

namespace YqeUtilityLib {

// Logs what a facade caught; the result code it stands for.
uint32_t logCaughtLibException(const char16_t* function, const YQEUtilityLibException& e);
uint32_t logCaughtStdException(const char16_t* function, const std::exception& e);
uint32_t logCaughtUnknownException(const char16_t* function);

// Runs `body` under the rule. Operations whose result is not a code (the log exports) give the value
// `onException` makes of the code: `false` for a bool, 0 for a bit mask.
template <typename F, typename OnException>
auto guardedCall(const char16_t* function, F&& body, OnException&& onException) -> decltype(body()) {
  uint32_t code = 0;
  try {
    return body();
  } catch (const YQEUtilityLibException& e) {
    code = logCaughtLibException(function, e);
  } catch (const std::exception& e) {
    code = logCaughtStdException(function, e);
  } catch (...) {
    code = logCaughtUnknownException(function);
  }
  return onException(code);
}

// A wrapped operation that returns a result code.
template <typename F>
uint32_t facadeCall(const char16_t* function, F&& body) {
  return guardedCall(function, std::forward<F>(body), [](uint32_t code) { return code; });
}

// A log-export operation: false (or 0) in every catch.
template <typename F>
auto logExportCall(const char16_t* function, F&& body) -> decltype(body()) {
  using R = decltype(body());
  return guardedCall(function, std::forward<F>(body), [](uint32_t) { return R{}; });
}

}  // namespace YqeUtilityLib
