// The machine root: the folder that holds everything of a running machine that outlives a process
// (registry store, runtime folder for named objects and sockets, emulated drive units, logs).
#pragma once

#include <filesystem>

namespace jov {

// JOV_ROOT when set, else the checkout's var/ folder. Created on first use.
std::filesystem::path MachineRoot();
// Overrides the root for this process (tests that boot a machine in a temporary folder); also
// sets JOV_ROOT so that child processes started afterwards use the same machine.
void SetMachineRoot(const std::filesystem::path& root);
// <root>/run: named objects, pipes and sockets. Private to the machine's users (mode 0770).
std::filesystem::path RuntimeDir();
// <root>/units: one folder per drive unit of the machine, with its unit.conf.
std::filesystem::path UnitsDir();

}  // namespace jov
