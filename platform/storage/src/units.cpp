// The machine's units: which backend each configured unit uses, and opening it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "storage/unit.h"

namespace jov::storage {

AdapterInfo EmulatedUnit::Adapter() const {
  const emu::DriveModel& model = drive_.model();
  STORAGE_BUS_TYPE bus = model.bus == emu::Bus::kUsb            ? BusTypeUsb
                         : model.bus == emu::Bus::kFibreChannel ? BusTypeFibre
                                                                : BusTypeScsi;
  return {bus, model.maxTransferBytes};
}

namespace {

UnitSelection ReadSelection(const std::filesystem::path& conf) {
  UnitSelection selection;
  selection.name = conf.parent_path().filename().string();
  std::ifstream in(conf);
  if (!in) throw std::runtime_error("cannot read " + conf.string());
  std::string line, backend = "emulated";
  while (std::getline(in, line)) {
    if (line.starts_with("backend=")) backend = line.substr(8);
    if (line.starts_with("device=")) selection.device = line.substr(7);
  }
  if (backend == "sg") {
    selection.backend = UnitSelection::Backend::kSg;
    if (selection.device.empty()) throw std::runtime_error(conf.string() + ": backend=sg needs a device= line");
  } else if (backend != "emulated") {
    throw std::runtime_error(conf.string() + ": unknown backend '" + backend + "'");
  }
  return selection;
}

}  // namespace

std::vector<UnitSelection> ConfiguredUnits() {
  std::vector<UnitSelection> units;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(emu::UnitsDir(), ec)) {
    auto conf = entry.path() / "unit.conf";
    if (std::filesystem::exists(conf)) units.push_back(ReadSelection(conf));
  }
  std::ranges::sort(units, {}, &UnitSelection::name);
  return units;
}

std::unique_ptr<Unit> OpenUnit(const UnitSelection& selection) {
  if (selection.backend == UnitSelection::Backend::kSg) return std::make_unique<SgUnit>(selection.device);
  return std::make_unique<EmulatedUnit>(emu::ReadUnitConfig(selection.name));
}

}  // namespace jov::storage
