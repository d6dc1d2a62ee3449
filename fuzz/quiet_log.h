// The driver's log of a harness: errors only, and no writer. Lines are made over the input's values and
// queued until the queue is full; after that the log takes none and makes none, and nothing is ever
// written, so an input that logs costs no formatting and no file write.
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
