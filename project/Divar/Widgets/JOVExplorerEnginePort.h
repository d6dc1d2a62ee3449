// The engine calls the Divar's shell makes: start and stop, the device and medium messages, and the
// settings the start-up and the dialogs read. The program binds them once to its engine before the
// first window; tests bind recorders. An unbound call does nothing and answers the neutral value.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <string>

struct JOVExplorerEnginePort {
  std::function<void()> initialize;
  std::function<void()> terminate;
  // Stops the engine's threads; runs on the terminating wait dialog's thread.
  std::function<void()> threadEnd;
  std::function<void(const std::u16string&)> postDriveConnected;
  std::function<void(const std::u16string&)> postDriveDisconnected;
  std::function<void(const std::u16string&)> postMediaInject;
  std::function<void(const std::u16string&)> postMediaEject;
  std::function<void(const std::u16string&)> postVolumeLabelChanged;
  std::function<bool()> isRestrictDiscSpanningNotice;
  std::function<void(bool)> setRestrictDiscSpanning;
  // The cartridge utility library's default volume type (0: parity on).
  std::function<uint32_t()> defaultVolumeType;
};

JOVExplorerEnginePort& engineCalls();

// The engine's signals the shell listens to.
class JOVExplorerEngineSignals : public QObject {
  Q_OBJECT

 public:
  static JOVExplorerEngineSignals* instance();

 signals:
  // The engine's threads have ended (after threadEnd).
  void terminateDone();
};
