// jovcart: makes, lists, loads and ejects the machine's emulated cartridges, exports a disc as a
// plain image file, and injects faults into emulated drive units.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "base/host_wire.h"
#include "base/status.h"
#include "emu/cartridge.h"
#include "emu/drive.h"
#include "emu/faults.h"
#include "emu/models.h"

namespace {

using jov::emu::Cartridge;
using jov::emu::CartridgeStore;

const char kUsage[] =
    "usage: jovcart <command> ...\n"
    "  create <cartridge> <medium> [serial] [manufacturer]   make a blank cartridge\n"
    "         medium: a medium type (E1, F2, ...) or a cartridge model (KWC300R, ...)\n"
    "         --disc-sectors N: discs of N sectors (a test cartridge that fills quickly)\n"
    "  list                                                  cartridges and drive units\n"
    "  unit <unit> <drive type or product id> [serial]       configure a drive unit\n"
    "  load <cartridge> <unit>                               put a cartridge into a unit\n"
    "  eject <unit>                                          take the cartridge out\n"
    "         (through the kernel host when it runs and has the unit)\n"
    "  export <cartridge> <slot> <file>                      write one disc as a plain image\n"
    "  protect <cartridge> on|off                            set the write-protect switch\n"
    "  fault <unit> <fault...> | clear | list                inject faults into a unit\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Create(std::vector<std::string> a) {
  uint32_t discSectors = 0;
  for (auto at = a.begin(); at != a.end(); ++at) {
    if (*at != "--disc-sectors") continue;
    if (at + 1 == a.end()) return Usage();
    discSectors = uint32_t(std::stoul(at[1]));
    a.erase(at, at + 2);
    break;
  }
  if (a.size() < 2 || a.size() > 4) return Usage();
  const auto* medium = jov::emu::ParseMedium(a[1]);
  if (!medium) {
    std::fprintf(stderr, "jovcart: unknown medium type '%s'\n", a[1].c_str());
    return 1;
  }
  std::string serial = a.size() > 2 ? a[2] : a[0];
  std::string manufacturer = a.size() > 3 ? a[3] : "ZARV";
  manufacturer.resize(8, ' ');
  Cartridge::Create(jov::emu::CartridgePath(a[0]), *medium, serial, manufacturer, discSectors);
  std::printf("%s: %s, %u discs of %u sectors\n", a[0].c_str(), std::string(medium->statusWord).c_str(),
              unsigned(medium->discs), discSectors ? discSectors : medium->sectorsPerDisc);
  return 0;
}

int List() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CartridgeStore(), ec)) {
    if (!std::filesystem::exists(e.path() / "cartridge.conf")) continue;
    try {
      Cartridge c(e.path());
      std::printf("cartridge %s medium %02X serial %s%s\n", e.path().filename().c_str(),
                  c.medium().code, c.serial().c_str(), c.writeProtected() ? " write-protected" : "");
    } catch (const std::exception&) {
      std::printf("cartridge %s in use\n", e.path().filename().c_str());
    }
  }
  for (const auto& u : jov::emu::ListUnits()) {
    std::printf("unit %s type %u serial %s cartridge %s slot %d\n", u.name.c_str(), u.driveType,
                u.serial.c_str(), u.cartridge.empty() ? "-" : u.cartridge.c_str(), u.slot);
  }
  return 0;
}

int Unit(const std::vector<std::string>& a) {
  if (a.size() < 2 || a.size() > 3) return Usage();
  const auto* model = jov::emu::FindDriveModel(a[1]);
  if (!model) {
    char* end = nullptr;
    unsigned long type = std::strtoul(a[1].c_str(), &end, 10);
    if (end && *end == '\0') model = jov::emu::FindDriveModel(uint32_t(type));
  }
  if (!model) {
    std::fprintf(stderr, "jovcart: unknown drive model '%s'\n", a[1].c_str());
    return 1;
  }
  // A unit configured before keeps its cartridge; model and serial change.
  jov::emu::UnitConfig config;
  config.name = a[0];
  if (std::filesystem::exists(jov::emu::UnitsDir() / a[0] / "unit.conf")) {
    config = jov::emu::ReadUnitConfig(a[0]);
    config.revision.clear();
  }
  config.driveType = model->driveType;
  if (a.size() > 2) config.serial = a[2];
  jov::emu::EmulatedDrive drive(config);  // writes the configuration
  return 0;
}

// On a running machine the kernel host holds the units: a cartridge change goes through it, so that the
// host's unit sees it (unit attention, verify, remount). True when the host took the request; *result is
// then the exit status. A unit the host does not have is changed here.
bool ThroughHost(uint32_t kind, const std::string& unit, const std::string& cartridge, int* result) {
  const int fd = jov::wire::ConnectHost();
  if (fd < 0) return false;
  jov::wire::Writer request;
  request.Text(std::string_view(unit));
  if (kind == jov::wire::kLoad) request.Text(std::string_view(cartridge));
  std::vector<uint8_t> reply;
  const int32_t status = jov::wire::Call(fd, kind, request.bytes(), &reply);
  close(fd);
  if (status == STATUS_NO_SUCH_DEVICE) return false;
  jov::wire::Reader in(reply);
  const std::string error = in.Text8();
  *result = 0;
  if (status != STATUS_SUCCESS) {
    std::fprintf(stderr, "jovcart: %s\n",
                 !error.empty() ? error.c_str() : "the kernel host did not take the cartridge change");
    *result = 1;
  }
  return true;
}

int Load(const std::vector<std::string>& a) {
  if (a.size() != 2) return Usage();
  int result;
  if (ThroughHost(jov::wire::kLoad, a[1], a[0], &result)) return result;
  jov::emu::EmulatedDrive drive(jov::emu::ReadUnitConfig(a[1]));
  drive.InsertCartridge(a[0]);
  return 0;
}

int Eject(const std::vector<std::string>& a) {
  if (a.size() != 1) return Usage();
  int result;
  if (ThroughHost(jov::wire::kEject, a[0], {}, &result)) return result;
  jov::emu::EmulatedDrive drive(jov::emu::ReadUnitConfig(a[0]));
  drive.EjectCartridge(true);
  return 0;
}

int Export(const std::vector<std::string>& a) {
  if (a.size() != 3) return Usage();
  Cartridge c(jov::emu::CartridgePath(a[0]));
  c.ExportDisc(uint32_t(std::stoul(a[1])), a[2]);
  return 0;
}

int Protect(const std::vector<std::string>& a) {
  if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return Usage();
  Cartridge c(jov::emu::CartridgePath(a[0]));
  c.SetWriteProtect(a[1] == "on");
  return 0;
}

int InjectFault(const std::vector<std::string>& a) {
  if (a.size() < 2) return Usage();
  auto file = jov::emu::UnitsDir() / jov::emu::ReadUnitConfig(a[0]).name / "faults.conf";
  if (a[1] == "clear") {
    std::ofstream(file, std::ios::trunc);
    return 0;
  }
  if (a[1] == "list") {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) std::puts(line.c_str());
    return 0;
  }
  std::string text;
  for (size_t i = 1; i < a.size(); ++i) text += (i > 1 ? " " : "") + a[i];
  std::string error;
  auto fault = jov::emu::ParseFault(text, &error);
  if (!fault) {
    std::fprintf(stderr, "jovcart: %s\n", error.c_str());
    return 1;
  }
  std::ofstream(file, std::ios::app) << jov::emu::FormatFault(*fault) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (command == "create") return Create(args);
    if (command == "list") return List();
    if (command == "unit") return Unit(args);
    if (command == "load") return Load(args);
    if (command == "eject") return Eject(args);
    if (command == "export") return Export(args);
    if (command == "protect") return Protect(args);
    if (command == "fault") return InjectFault(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jovcart: %s\n", e.what());
    return 1;
  }
  return Usage();
}
