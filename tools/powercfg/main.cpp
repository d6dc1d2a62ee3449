// powercfg /q [scheme]: the active scheme's sleep and USB subgroups; /l: the list of schemes. Sleep
// after (AC) is logind's IdleActionSec when its IdleAction sleeps the machine, else 0; USB selective suspend (AC) is 1 when usbcore
// suspends idle devices (autosuspend 0 or more). A missing source reads as never.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "win32/host_devices.h"

namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A systemd time span ("30min", "1h", "900", "90s") in seconds; -1 when unreadable.
long long seconds(const std::string& span) {
  char* end = nullptr;
  const long long value = std::strtoll(span.c_str(), &end, 10);
  const std::string unit = trimmed(end ? end : "");
  if (end == span.c_str() || value < 0) return -1;
  if (unit.empty() || unit == "s" || unit == "sec") return value;
  if (unit == "m" || unit == "min") return value * 60;
  if (unit == "h" || unit == "hr") return value * 3600;
  return -1;
}

unsigned sleepAfterOnAc() {
  const char* file = std::getenv("JOV_LOGIND_CONF");
  std::ifstream in(file && *file ? file : "/etc/systemd/logind.conf");
  std::string action = "ignore", span = "30min", line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.rfind("IdleAction=", 0) == 0) action = trimmed(line.substr(11));
    if (line.rfind("IdleActionSec=", 0) == 0) span = trimmed(line.substr(14));
  }
  if (action != "suspend" && action != "hibernate" && action != "hybrid-sleep" && action != "suspend-then-hibernate")
    return 0;
  const long long s = seconds(span);
  return s < 0 ? 0 : static_cast<unsigned>(s);
}

unsigned usbSelectiveSuspend() {
  const auto value = jov::win32::ReadSysfsLine(jov::win32::SysfsRoot() / "module" / "usbcore" / "parameters" / "autosuspend");
  return value && !value->empty() && std::atoi(value->c_str()) >= 0 ? 1 : 0;
}

constexpr char kBalanced[] = "381b4222-f694-41f0-9685-ff5bb260df2e";

}  // namespace

int main(int argc, char** argv) {
  const std::string option = argc >= 2 ? argv[1] : "";
  // The machine has one scheme, the host's settings, shown as the active Balanced one.
  if (option == "-l" || option == "/l" || option == "-L" || option == "/L" || option == "/list") {
    std::printf("\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n"
                "Power Scheme GUID: %s  (Balanced) *\r\n", kBalanced);
    return 0;
  }
  if (option != "/q" && option != "/Q" && option != "-q" && option != "-Q") {
    std::fprintf(stderr, "powercfg: only /q [scheme] and /l are supported\n");
    return 1;
  }
  if (argc >= 3 && std::string(argv[2]) != kBalanced) {
    std::printf("Invalid Parameters -- try \"/?\" for help\r\n");
    return 1;
  }
  const unsigned sleep = sleepAfterOnAc(), usb = usbSelectiveSuspend();
  std::printf(
      "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n"
      "  Subgroup GUID: 238c9fa8-0aad-41ed-83f4-97be242c8f20  (Sleep)\r\n"
      "    GUID Alias: SUB_SLEEP\r\n"
      "    Power Setting GUID: 29f6c1db-86da-48c5-9fdb-f2b67b1f44da  (Sleep after)\r\n"
      "      GUID Alias: STANDBYIDLE\r\n"
      "      Minimum Possible Setting: 0x00000000\r\n"
      "      Maximum Possible Setting: 0xffffffff\r\n"
      "      Possible Settings increment: 0x00000001\r\n"
      "      Possible Settings units: Seconds\r\n"
      "    Current AC Power Setting Index: 0x%08x\r\n"
      "    Current DC Power Setting Index: 0x%08x\r\n"
      "\r\n"
      "  Subgroup GUID: 2a737441-1930-4402-8d77-b2bebba308a3  (USB settings)\r\n"
      "    Power Setting GUID: 48e6b7a6-50f5-4782-a5d4-53bb8f07e226  (USB selective suspend setting)\r\n"
      "      Possible Setting Index: 000\r\n"
      "      Possible Setting Friendly Name: Disabled\r\n"
      "      Possible Setting Index: 001\r\n"
      "      Possible Setting Friendly Name: Enabled\r\n"
      "    Current AC Power Setting Index: 0x%08x\r\n"
      "    Current DC Power Setting Index: 0x%08x\r\n"
      "\r\n",
      sleep, sleep, usb, usb);
  return 0;
}
