// jovcart: makes, lists, loads and ejects the machine's emulated cartridges, exports a disc as a
// plain image file, and injects faults into emulated drive units.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/host_wire.h"
#include "base/machine.h"
#include "base/status.h"
#include "emu/cartridge.h"
#include "emu/drive.h"
#include "emu/faults.h"
#include "emu/models.h"
#include "rwkfs_limits.h"

namespace {

using jov::emu::Cartridge;
using jov::emu::CartridgeStore;

const char kUsage[] =
    "usage: jovcart <command> ...\n"
    "  create <cartridge> <medium> [serial] [manufacturer] [--capacity <sectors>]\n"
    "                                                        make a blank cartridge\n"
    "         medium: a medium type (E1, F2, ...) or a cartridge model (KWC300R, ...)\n"
    "         --capacity: a test cartridge whose discs hold only that many 2048-byte sectors, a multiple\n"
    "         of 32 and at least %u (the smallest disc the file system mounts and formats)\n"
    "  list                                                  cartridges and drive units\n"
    "  unit <unit> <drive type or product id> [serial]       configure a drive unit\n"
    "  load <cartridge> <unit>                               put a cartridge into a unit\n"
    "  eject <unit>                                          take the cartridge out\n"
    "         (through the kernel host when it runs and has the unit)\n"
    "  export <cartridge> <slot> <file>                      write one disc as a plain image\n"
    "  protect <cartridge> on|off                            set the write-protect switch\n"
    "  fault <unit> <fault...> | clear | list                inject faults into a unit\n"
    "  --help                                                this text (with any command: changes nothing)\n"
    "The machine is JOV_ROOT (default: the checkout's var/); create and unit make it when it does not exist.\n"
    "Faults:\n";

// The usage on standard error for a command line that is wrong (status 2), on standard output when asked.
int Usage(FILE* to = stderr) {
  std::fprintf(to, kUsage, RWKFS_SL_MIN_SECTORS);
  std::fputs(jov::emu::FaultForms(), to);
  return to == stderr ? 2 : 0;
}

bool AsksForHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "jovcart: %s\n", message.c_str());
  return 1;
}

// Writes the unit's fault file (appended to, or emptied); false, with the reason said, when it cannot.
bool WriteFaults(const std::filesystem::path& file, const std::string& text, std::ios::openmode mode) {
  std::ofstream out(file, mode);
  out << text;
  out.flush();
  if (out) return true;
  Fail("cannot write " + file.string() + ": " + std::strerror(errno));
  return false;
}

int Create(std::vector<std::string> a) {
  uint32_t sectors = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != "--capacity") continue;
    if (i + 1 >= a.size()) return Usage();
    char* end = nullptr;
    const unsigned long value = std::strtoul(a[i + 1].c_str(), &end, 10);
    if (*end != 0 || value == 0 || value > UINT32_MAX) return Usage();
    sectors = static_cast<uint32_t>(value);
    a.erase(a.begin() + static_cast<long>(i), a.begin() + static_cast<long>(i) + 2);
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
  if (sectors != 0 && (sectors < RWKFS_SL_MIN_SECTORS || sectors % 32 != 0)) {
    std::fprintf(stderr,
                 "jovcart: --capacity %u: a disc holds whole 32-sector clusters, at least %u sectors (the smallest "
                 "disc the file system mounts and formats)\n",
                 sectors, RWKFS_SL_MIN_SECTORS);
    return 1;
  }
  if (sectors > medium->sectorsPerDisc) {
    std::fprintf(stderr, "jovcart: a %s disc holds at most %u sectors\n", std::string(medium->statusWord).c_str(),
                 medium->sectorsPerDisc);
    return 1;
  }
  Cartridge::Create(jov::emu::CartridgePath(a[0]), *medium, serial, manufacturer, sectors);
  std::printf("%s: %s, %u discs of %u sectors\n", a[0].c_str(), std::string(medium->statusWord).c_str(),
              unsigned(medium->discs), sectors ? sectors : medium->sectorsPerDisc);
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

// The cartridge of that name, taken for this program alone. A cartridge a unit holds cannot be taken:
// the error says which unit has it loaded.
std::unique_ptr<Cartridge> TakeCartridge(const std::string& name) {
  const auto path = jov::emu::CartridgePath(name);
  if (!std::filesystem::exists(path / "cartridge.conf")) throw std::runtime_error("no cartridge " + name);
  try {
    return std::make_unique<Cartridge>(path);
  } catch (const std::runtime_error&) {
    for (const auto& unit : jov::emu::ListUnits()) {
      if (unit.cartridge == name) {
        throw std::runtime_error("cartridge " + name + " is loaded in unit " + unit.name + " (jovcart eject " + unit.name +
                                 " takes it out)");
      }
    }
    throw;
  }
}

int Export(const std::vector<std::string>& a) {
  if (a.size() != 3) return Usage();
  char* end = nullptr;
  const unsigned long slot = std::strtoul(a[1].c_str(), &end, 10);
  if (a[1].empty() || *end != 0 || slot > UINT32_MAX) return Usage();
  TakeCartridge(a[0])->ExportDisc(static_cast<uint32_t>(slot), a[2]);
  return 0;
}

int Protect(const std::vector<std::string>& a) {
  if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return Usage();
  TakeCartridge(a[0])->SetWriteProtect(a[1] == "on");
  return 0;
}

int InjectFault(const std::vector<std::string>& a) {
  if (a.size() < 2) return Usage();
  auto file = jov::emu::UnitsDir() / jov::emu::ReadUnitConfig(a[0]).name / "faults.conf";
  if (a[1] == "clear") return WriteFaults(file, {}, std::ios::trunc) ? 0 : 1;
  if (a[1] == "list") {
    std::ifstream in(file);
    if (!in && std::filesystem::exists(file)) return Fail("cannot read " + file.string() + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) std::puts(line.c_str());
    return 0;
  }
  std::string text;
  for (size_t i = 1; i < a.size(); ++i) text += (i > 1 ? " " : "") + a[i];
  std::string error;
  auto fault = jov::emu::ParseFault(text, &error);
  if (!fault) {
    Fail(error);
    std::fprintf(stderr, "Faults:\n%s", jov::emu::FaultForms());
    return 1;
  }
  return WriteFaults(file, jov::emu::FormatFault(*fault) + '\n', std::ios::app) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // Help is answered before anything is looked at or made.
  if (command == "help" || AsksForHelp(command) || std::any_of(args.begin(), args.end(), AsksForHelp)) return Usage(stdout);
  // create and unit make a new machine where none is; every other command needs an existing one.
  bool missing = false;
  if (const std::string problem = jov::MachineRootProblem(&missing); !problem.empty()) {
    if (!missing || (command != "create" && command != "unit")) return Fail(problem);
    std::fprintf(stderr, "jovcart: a new machine at %s\n", jov::MachineRoot().c_str());
  }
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
    return Fail(e.what());
  }
  return Usage();
}
