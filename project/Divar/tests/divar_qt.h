// Helpers of the Divar's window tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace divar_testing {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first (a generous bound, never a
// measured time).
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

}  // namespace divar_testing
