// A test program under the Divar's name (JOVFiler), built from the engine library, that the tests run
// beside the service. Commands come one per line on standard input, answers go one per line to
// standard output:
//   pipe                          offers the pipe to the service; "connected=0|1"
//   link<TAB>link<TAB>target<TAB>flags   asks for a link; "status=N pipe=0|1" (whether the pipe is
//                                 still connected afterwards)
//   end                           ends the conversation with the service; "ended"
//   lock <letter>                 takes the drive lock of the letter; "locked=0|1"
//   unlock <letter>               releases it; "unlocked=0|1"
// The program ends at the end of its input.
#include <iostream>
#include <sstream>
#include <string>

#include "JOVLock.h"
#include "LibDrive.h"
#include "base/text.h"

int main() {
  LibDrive drive;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    std::getline(words, command, line.rfind("link\t", 0) == 0 ? '\t' : ' ');
    if (command == "pipe") {
      LibDrive::initPipe();
      std::cout << "connected=" << (LibDrive::pipeConnected() ? 1 : 0) << std::endl;
    } else if (command == "link") {
      std::string link, target, flags;
      std::getline(words, link, '\t');
      std::getline(words, target, '\t');
      std::getline(words, flags);
      const auto status = drive.createSymLink(jov::Utf8ToUtf16(link), jov::Utf8ToUtf16(target),
                                              static_cast<uint32_t>(std::stoul(flags)));
      std::cout << "status=" << status << " pipe=" << (LibDrive::pipeConnected() ? 1 : 0) << std::endl;
    } else if (command == "end") {
      LibDrive::terminalPipe();
      std::cout << "ended" << std::endl;
    } else if (command == "lock" || command == "unlock") {
      std::string letter;
      words >> letter;
      auto object = JOVLock::getInstance()->getLockObject(static_cast<WCHAR>(letter.at(0)));
      const bool done = command == "lock" ? object->lock() : object->unlock();
      std::cout << command << "ed=" << (done ? 1 : 0) << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}
