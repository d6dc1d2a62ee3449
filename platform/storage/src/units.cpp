// The machine's units: which backend each configured unit uses, the registered backends, and
// opening a unit with its backend.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/machine.h"
#include "storage/unit.h"

namespace jov::storage {

namespace {

struct Backends {
  std::mutex mutex;
  std::map<std::string, UnitOpener> openers{
      {"sg", [](const UnitSelection& selection) { return std::make_unique<SgUnit>(selection.device); }}};
};

Backends& Registered() {
  static Backends backends;
  return backends;
}

UnitOpener OpenerOf(const std::string& backend) {
  Backends& backends = Registered();
  std::lock_guard lock(backends.mutex);
  auto it = backends.openers.find(backend);
  return it == backends.openers.end() ? UnitOpener() : it->second;
}

UnitSelection ReadSelection(const std::filesystem::path& conf) {
  UnitSelection selection;
  selection.name = conf.parent_path().filename().string();
  std::ifstream in(conf);
  if (!in) throw std::runtime_error("cannot read " + conf.string());
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("backend=")) selection.backend = line.substr(8);
    if (line.starts_with("device=")) selection.device = line.substr(7);
  }
  if (!OpenerOf(selection.backend)) {
    throw std::runtime_error(conf.string() + ": unknown backend '" + selection.backend + "'");
  }
  if (selection.backend == "sg" && selection.device.empty()) {
    throw std::runtime_error(conf.string() + ": backend=sg needs a device= line");
  }
  return selection;
}

}  // namespace

void RegisterUnitBackend(const std::string& backend, UnitOpener opener) {
  Backends& backends = Registered();
  std::lock_guard lock(backends.mutex);
  backends.openers[backend] = std::move(opener);
}

std::vector<UnitSelection> ConfiguredUnits() {
  std::vector<UnitSelection> units;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(UnitsDir(), ec)) {
    auto conf = entry.path() / "unit.conf";
    if (std::filesystem::exists(conf)) units.push_back(ReadSelection(conf));
  }
  std::ranges::sort(units, {}, &UnitSelection::name);
  return units;
}

std::unique_ptr<Unit> OpenUnit(const UnitSelection& selection) {
  UnitOpener opener = OpenerOf(selection.backend);
  if (!opener) throw std::runtime_error("unknown backend '" + selection.backend + "'");
  return opener(selection);
}

}  // namespace jov::storage
