// The emulated backend: the adapter a unit's drive model asks for, and the backend's registration.
#include "storage/emulated_unit.h"

namespace jov::storage {

AdapterInfo EmulatedUnit::Adapter() const {
  const emu::DriveModel& model = drive_.model();
  STORAGE_BUS_TYPE bus = model.bus == emu::Bus::kUsb            ? BusTypeUsb
                         : model.bus == emu::Bus::kFibreChannel ? BusTypeFibre
                                                                : BusTypeScsi;
  return {bus, drive_.maxTransferBytes()};
}

void RegisterEmulatedUnits() {
  RegisterUnitBackend("emulated", [](const UnitSelection& selection) {
    return std::make_unique<EmulatedUnit>(emu::ReadUnitConfig(selection.name));
  });
}

}  // namespace jov::storage
