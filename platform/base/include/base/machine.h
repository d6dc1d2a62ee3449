// The machine root: the folder that holds everything of a running machine that outlives a process
// (registry store, runtime folder for named objects and sockets, emulated drive units, logs).
#pragma once

#include <filesystem>
#include <string>

namespace jov {

// JOV_ROOT when set, else the checkout's var/ folder. Created on first use.
std::filesystem::path MachineRoot();
// Why the machine root cannot be used by this process, in words for a command's error line; empty
// when it can. A command that works on an existing machine refuses one that does not exist, is not a
// folder or is closed to this user, instead of making or reading an empty one. *missing: true when
// the folder does not exist.
std::string MachineRootProblem(bool* missing = nullptr);
// Overrides the root for this process (tests that boot a machine in a temporary folder); also
// sets JOV_ROOT so that child processes started afterwards use the same machine.
void SetMachineRoot(const std::filesystem::path& root);
// <root>/run: named objects, pipes and sockets. Private to the machine's users (mode 0770).
std::filesystem::path RuntimeDir();
// <root>/units: one folder per drive unit of the machine, with its unit.conf.
std::filesystem::path UnitsDir();

}  // namespace jov
