// msinfo32 /nfo <file>: the system information report as XML in UTF-16 (little-endian, with a byte
// order mark), one element per line: the summary category with its data elements, then its
// second-level categories (hardware resources, components, software environment) and their own,
// filled from the Linux host's facts. The summary names the host 5th and the user 17th, the
// components have the network 8th and the ports 9th, and the software environment the environment
// variables 2nd and the network connections 4th, as the log export's filter expects.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/dos_path.h"
#include "base/text.h"
#include "win32/host_devices.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Items = std::vector<std::pair<std::string, std::string>>;

std::string line(const fs::path& file) { return jov::win32::ReadSysfsLine(file).value_or(""); }

// "key=value" lines of a file (os-release), quotes removed.
std::map<std::string, std::string> keyValues(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string value = text.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    values[text.substr(0, eq)] = value;
  }
  return values;
}

// "Name: value" of /proc/meminfo or /proc/cpuinfo (the first occurrence).
std::string procField(const char* file, const std::string& name) {
  std::ifstream in(file);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind(name, 0) != 0) continue;
    const auto colon = text.find(':');
    if (colon == std::string::npos) continue;
    const auto first = text.find_first_not_of(" \t", colon + 1);
    return first == std::string::npos ? "" : text.substr(first);
  }
  return {};
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path().filename().string());
  std::sort(found.begin(), found.end());
  return found;
}

class Report {
 public:
  void open(const std::string& name) { add("<Category name=\"" + name + "\">"); }
  void close() { add("</Category>"); }
  void data(const Items& items) {
    for (const auto& [item, value] : items) {
      add("<Data>");
      add("<Item><![CDATA[" + cdata(item) + "]]></Item>");
      add("<Value><![CDATA[" + cdata(value) + "]]></Value>");
      add("</Data>");
    }
  }
  // A category with no inner categories.
  void leaf(const std::string& name, const Items& items = {}) {
    open(name);
    data(items);
    close();
  }
  void add(const std::string& text) { text_ += jov::Utf8ToUtf16(text) + u"\r\n"; }
  const std::u16string& text() const { return text_; }

 private:
  // One line per element: no line breaks, and no end of the CDATA section inside it.
  static std::string cdata(std::string value) {
    for (char& c : value) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    for (size_t at; (at = value.find("]]>")) != std::string::npos;) value.replace(at, 3, "]] >");
    return value;
  }
  std::u16string text_;
};

Items summary() {
  utsname system{};
  uname(&system);
  auto os = keyValues("/etc/os-release");
  const fs::path dmi = jov::win32::SysfsRoot() / "class" / "dmi" / "id";
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const passwd* user = getpwuid(getuid());
  std::string root;
  std::ifstream mounts("/proc/mounts");
  for (std::string device, point, rest; mounts >> device >> point && std::getline(mounts, rest);) {
    if (point == "/") root = device;
  }
  const char* lang = std::getenv("LANG");
  return {{"OS Name", os["PRETTY_NAME"]},
          {"Version", system.release},
          {"Other OS Description", os["VERSION"]},
          {"OS Manufacturer", os["ID"]},
          {"System Name", host},
          {"System Manufacturer", line(dmi / "sys_vendor")},
          {"System Model", line(dmi / "product_name")},
          {"System Type", system.machine},
          {"Processor", procField("/proc/cpuinfo", "model name")},
          {"BIOS Version/Date", line(dmi / "bios_version") + " " + line(dmi / "bios_date")},
          {"Locale", lang ? lang : ""},
          {"Time Zone", line("/etc/timezone")},
          {"Installed Physical Memory (RAM)", procField("/proc/meminfo", "MemTotal")},
          {"Total Physical Memory", procField("/proc/meminfo", "MemTotal")},
          {"Available Physical Memory", procField("/proc/meminfo", "MemAvailable")},
          {"Total Virtual Memory", procField("/proc/meminfo", "CommitLimit")},
          {"User Name", user ? user->pw_name : ""},
          {"Boot Device", root},
          {"Page File Space", procField("/proc/meminfo", "SwapTotal")}};
}

void components(Report& report) {
  const fs::path sys = jov::win32::SysfsRoot();
  report.open("Components");
  for (const char* name : {"Multimedia", "CD-ROM", "Sound Device", "Display", "Infrared", "Input", "Modem"}) {
    report.leaf(name);
  }
  report.open("Network");
  Items adapters;
  for (const auto& name : names(sys / "class" / "net")) adapters.push_back({name, line(sys / "class" / "net" / name / "address")});
  report.leaf("Adapter", adapters);
  report.close();
  report.leaf("Ports");
  report.open("Storage");
  Items disks;
  for (const auto& name : names(sys / "block")) disks.push_back({name, line(sys / "block" / name / "size") + " sectors"});
  report.leaf("Disks", disks);
  report.close();
  report.leaf("Printing");
  report.leaf("Problem Devices");
  Items usb;
  for (const auto& name : names(sys / "bus" / "usb" / "devices")) {
    const std::string product = line(sys / "bus" / "usb" / "devices" / name / "product");
    if (!product.empty()) usb.push_back({name, product});
  }
  report.leaf("USB", usb);
  report.close();
}

void software(Report& report) {
  report.open("Software Environment");
  Items drivers;
  std::ifstream modules("/proc/modules");
  for (std::string name, rest; modules >> name && std::getline(modules, rest);) drivers.push_back({name, "Running"});
  report.leaf("System Drivers", drivers);
  Items variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    variables.push_back({text.substr(0, text.find('=')), ""});
  }
  report.leaf("Environment Variables", variables);
  report.leaf("Print Jobs");
  report.leaf("Network Connections");
  Items tasks;
  for (const auto& pid : names("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos || tasks.size() >= 500) continue;
    tasks.push_back({line(fs::path("/proc") / pid / "comm"), pid});
  }
  report.leaf("Running Tasks", tasks);
  for (const char* name : {"Loaded Modules", "Services", "Program Groups", "Startup Programs", "OLE Registration",
                           "Windows Error Reporting"}) {
    report.leaf(name);
  }
  report.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "/nfo" && std::string(argv[1]) != "/NFO")) {
    std::fprintf(stderr, "msinfo32: only \"/nfo <file>\" is supported\n");
    return 1;
  }
  fs::path target;
  if (jov::DosPathToHost(jov::Utf8ToUtf16(argv[2]), &target) != jov::DosPathResult::Ok) {
    std::fprintf(stderr, "msinfo32: not a local file path: %s\n", argv[2]);
    return 2;
  }
  Report report;
  report.add("<?xml version=\"1.0\"?>");
  report.add("<MsInfo>");
  report.add("<Metadata>");
  report.add("<Version>8.0</Version>");
  report.add("</Metadata>");
  report.open("System Summary");
  report.data(summary());
  report.open("Hardware Resources");
  for (const char* name : {"Conflicts/Sharing", "DMA", "Forced Hardware", "I/O", "IRQs", "Memory"}) report.leaf(name);
  report.close();
  components(report);
  software(report);
  report.close();
  report.add("</MsInfo>");
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write("\xFF\xFE", 2);
  for (char16_t unit : report.text()) {
    const char bytes[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    out.write(bytes, 2);
  }
  return out.good() ? 0 : 5;
}
