// Helpers of the Divar's window tests.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

class QWidget;

namespace divar_testing {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first (a generous bound, never a
// measured time).
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs `answer` on the next visible modal window that is not `under`, from inside its own event loop.
void WhenModal(QWidget* under, std::function<void(QWidget*)> answer);

// Runs `answer` on the first visible modal window that `match` accepts, from inside its own event loop.
void WhenModalMatching(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> answer);

// Runs `answer` on the first visible modal window of type T.
template <typename T>
void WhenShown(std::function<void(T*)> answer) {
  WhenModalMatching([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; },
                    [answer](QWidget* w) { answer(static_cast<T*>(w)); });
}

}  // namespace divar_testing
