// Crash dumps of the running Divar and Utility for their log export, one per matching process of the
// service's folder under the dump names: the threads' registers and stacks, the memory the stacks
// point into and the module list, as an ELF core that gdb reads with the programs' files
// (stack_dump.h).
//
// Each dump is readable by the dumped process's user only (0600, owned by that user), created
// without following links, in the set log folder ("LogFolder" of the Utility's settings) or else in
// <machine root>/log; a folder that is a symbolic link is not used. A process that cannot be
// attached is logged and skipped; the requester's end event is set in every case.
#pragma once

#include <filesystem>
#include <string>

#include "event_by_name.h"

namespace YQEServiceGlobal {

class Minidump {
 public:
  enum WHO { Utility = 0, Divar = 1 };

  Minidump();
  virtual ~Minidump() = default;
  void run(WHO who);
  const std::filesystem::path& folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  CEventByName m_utilityEnd{FALSE, FALSE, u"Global\\YqeGetMinidumpFromUtilityEndEvent", CEventByName::Shared};
  CEventByName m_filerEnd{FALSE, FALSE, u"Global\\YqeGetMinidumpFromFilerEndEvent", CEventByName::Open};
};

}  // namespace YQEServiceGlobal
