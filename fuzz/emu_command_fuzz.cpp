// The emulated drive's command entry: the input is a run of commands, each a 12-byte CDB, a direction
// byte and a two-byte transfer length, followed for a data-out command by that many bytes of data. The
// drive holds a rewritable cartridge of its own machine; state carries over between inputs as on a
// real drive (a crash is replayed from the saved input together with the commands before it), except the
// unit's command journal, which each input empties at its end: a journal that grew over the inputs (to
// 64 Ki entries) made most inputs allocate more than they freed, and libFuzzer runs each such input again
// with a leak check of the whole heap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emu/cartridge.h"
#include "emu/drive.h"
#include "emu/models.h"
#include "testsupport/temp_machine.h"
#include "memory_machine.h"

namespace {

struct Unit {
  jov::testing::TempMachine machine;
  std::unique_ptr<jov::emu::EmulatedDrive> drive;
  Unit() {
    using namespace jov::emu;
    Cartridge::Create(CartridgeStore() / "cart", *FindMedium(0xF1), "SN-cart");
    UnitConfig config;
    config.name = "unit0";
    config.driveType = 12;
    config.serial = "ZV000042";
    config.cartridge = "cart";
    drive = std::make_unique<EmulatedDrive>(config);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jov::fuzz::MachineInMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace jov::emu;
  static Unit unit;
  std::vector<uint8_t> buffer;
  for (size_t at = 0; at + 15 <= size;) {
    const std::vector<uint8_t> cdb(data + at, data + at + 12);
    const uint8_t direction = data[at + 12] % 3;
    const size_t length = data[at + 13] | data[at + 14] << 8;
    at += 15;
    buffer.assign(length, 0);
    DataDirection dir = DataDirection::kNone;
    if (direction == 1) dir = DataDirection::kIn;
    if (direction == 2) {
      dir = DataDirection::kOut;
      const size_t take = std::min(length, size - at);
      std::copy(data + at, data + at + take, buffer.begin());
      at += take;
    }
    unit.drive->Execute(ScsiRequest{cdb, dir, dir == DataDirection::kNone ? std::span<uint8_t>{} : buffer, 60});
  }
  unit.drive->ClearJournal();
  return 0;
}
