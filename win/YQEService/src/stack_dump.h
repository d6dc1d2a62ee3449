// A crash dump of a running process that holds what a reader needs to follow its threads, not its
// whole memory: each thread's registers and its stack from the stack pointer to the stack's end, a
// window of the memory each stack word and register points into, the list of the process's modules
// and what the debugger needs to find them (the auxiliary vector, the program's dynamic section, the
// dynamic linker's list of loaded objects), written as an ELF core. The code and the read-only data
// stay in the programs' files: gdb reads the dump with them (`gdb <program> <dump>`).
//
// The process is stopped with ptrace while its memory is read, and goes on as soon as that is done;
// the file is written after. A dump stays within kMaxBytes however large the process is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace YQEServiceGlobal {

struct StackDumpLimits {
  uint64_t stackBytes = 8ull << 20;    // of each thread's stack, from its stack pointer up
  uint64_t windowBefore = 256;         // bytes of a pointed-into mapping before the pointed-at byte
  uint64_t windowAfter = 768;          // and from the pointed-at byte on
  uint64_t maxBytes = 64ull << 20;     // of memory in one dump, all ranges together
};

struct StackDumpOutcome {
  bool ok = false;
  std::string error;     // what failed, when not ok
  size_t threads = 0;    // threads whose registers the dump holds
  uint64_t bytes = 0;    // memory bytes the dump holds
};

// Writes the dump of `pid` into `out` (from its current offset).
StackDumpOutcome WriteStackDump(pid_t pid, int out, const StackDumpLimits& limits = {});

}  // namespace YQEServiceGlobal
