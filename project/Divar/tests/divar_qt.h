// Helpers of the Divar's window tests.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <functional>

class QWidget;

namespace divar_testing {

// Runs the event loop until `done` holds; false when `timeoutMs` passed first (a generous bound, never a
// measured time: a listing on a loaded two-core machine can take more than ten seconds).
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000);

// Ends the engine as the Divar ends it, on a thread of its own while the window's event loop runs (a
// job still entering exclusive mode waits for the window to stop its file watchers).
void EndEngineWhileTheLoopRuns();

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

// Runs `answer` on the next visible modal window of type T, from inside its event loop. The watch ends
// with the window found or when the returned timer is deleted.
template <typename T>
QTimer* WhenModalOf(std::function<void(T*)> answer) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start(10);
  return timer;
}

}  // namespace divar_testing
