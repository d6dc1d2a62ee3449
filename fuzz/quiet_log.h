// The driver's log of a harness: errors only, and no writer. Every line is still made over the input's
// values and queued, and dropped once the queue is full; nothing is written, so an input that logs
// costs no file write.
#pragma once

#include "testing/driver_log.h"

namespace jov::fuzz {

// A fixture of the driver's tests whose log a harness turns quiet once it is set up.
template <typename Fixture>
class WithQuietLog : public Fixture {
 protected:
  void QuietLog() {
    this->LetLogWrite();
    this->CloseLog();
    this->ConfigureLog(1, 2);
    this->DriverFixture::OpenLog(FALSE);
  }
};

}  // namespace jov::fuzz
