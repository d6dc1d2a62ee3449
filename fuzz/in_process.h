// The in-process road of the harnesses that run the driver's routines on a machine: the machine's files
// in memory and the work items on the input's thread, so that an input costs its routines and not the
// disc under /tmp or a hand-off to a worker thread.
//
// The header defines libFuzzer's initialisation, which sets the road up before the harness builds its
// machine: include it in exactly one source of a harness.
#pragma once

#include "kernel/inline_work.h"
#include "memory_machine.h"

namespace jov::fuzz {

inline void InProcessRoad() {
  MachineInMemory();
  jov::RunWorkItemsInline(true);
}

}  // namespace jov::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  jov::fuzz::InProcessRoad();
  return 0;
}
