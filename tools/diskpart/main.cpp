// diskpart: runs the commands of a script ("diskpart /s <file>") or of its standard input. It knows
// "list volume" (the machine's drive letters: local drives and the kernel host's cartridge letters,
// in diskpart's columns) and "exit"; other commands are answered with a one-line error. Every line
// ends in CR LF, as the system's tool writes them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "win32/file.h"
#include "win32/windows.h"

namespace {

void Line(const std::string& text) { std::cout << text << "\r\n"; }

std::string Size(ULONGLONG bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 10000 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + units[unit];
}

void ListVolumes() {
  Line("");
  Line("  Volume ###  Ltr  Label        Fs     Type        Size     Status     Info");
  Line("  ----------  ---  -----------  -----  ----------  -------  ---------  --------");
  const DWORD drives = GetLogicalDrives();
  int number = 0;
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const char letter = static_cast<char>('A' + i);
    const std::u16string root = std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":\\";
    WCHAR label[MAX_PATH + 1] = {}, fs[MAX_PATH + 1] = {};
    std::string labelText, fsText, status = "Healthy", size;
    if (GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, fs, MAX_PATH)) {
      labelText = jov::Utf16ToUtf8(label);
      fsText = jov::Utf16ToUtf8(fs);
      ULARGE_INTEGER total{};
      if (GetDiskFreeSpaceExW(root.c_str(), nullptr, &total, nullptr)) size = Size(total.QuadPart);
    } else {
      status = "No Media";
    }
    const char* type = GetDriveTypeW(root.c_str()) == DRIVE_FIXED ? "Partition" : "Removable";
    char row[160];
    std::snprintf(row, sizeof row, "  Volume %-3d   %c   %-11.11s  %-5.5s  %-10.10s  %7s  %-9s", number++, letter,
                  labelText.c_str(), fsText.c_str(), type, size.c_str(), status.c_str());
    std::string text = row;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    Line(text);
  }
}

// Runs the commands; false at "exit".
bool Run(std::istream& in) {
  std::string command;
  while (std::getline(in, command)) {
    while (!command.empty() && (command.back() == '\r' || command.back() == ' ')) command.pop_back();
    std::string lower;
    for (char c : command) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty()) continue;
    if (lower == "exit") return false;
    if (lower == "list volume" || lower == "list vol") {
      ListVolumes();
    } else {
      Line("");
      Line("The arguments specified for this command are not valid.");
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Line("");
  Line("DiskPart (jov machine)");
  Line("");
  if (argc == 3 && (std::string(argv[1]) == "/s" || std::string(argv[1]) == "-s")) {
    std::ifstream script(argv[2]);
    if (!script) {
      Line("The script file cannot be opened.");
      return 1;
    }
    Run(script);
  } else if (argc == 1) {
    Run(std::cin);
  } else {
    Line("usage: diskpart [/s <script>]");
    return 1;
  }
  Line("");
  Line("Leaving DiskPart...");
  return 0;
}
