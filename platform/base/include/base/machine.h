// The machine root: the folder that holds everything of a running machine that outlives a process
// (registry store, runtime folder for named objects and sockets, emulated drive units, logs).
#pragma once

#include <filesystem>
#include <string>

namespace jov {

// JOV_ROOT when set, else the checkout's var/ folder. Created on first use (mode 2770: what is made
// below it takes its group).
std::filesystem::path MachineRoot();
// The machine root's path as MachineRoot gives it, without making it (no file-system call).
std::filesystem::path MachineRootPath();
// The root of a process of this build that has no JOV_ROOT: the checkout's var/ folder.
std::filesystem::path DefaultMachineRoot();
// Why the machine root cannot be used by this process, in words for a command's error line; empty
// when it can. A command that works on an existing machine refuses one that does not exist, is not a
// folder or is closed to this user, instead of making or reading an empty one. *missing: true when
// the folder does not exist.
std::string MachineRootProblem(bool* missing = nullptr);
// Overrides the root for this process (tests that boot a machine in a temporary folder); also
// sets JOV_ROOT so that child processes started afterwards use the same machine.
void SetMachineRoot(const std::filesystem::path& root);
// <root>/run: named objects, pipes and sockets. Private to the machine's users: the root's group and
// mode 2770, so that every socket and object file made in it takes that group.
std::filesystem::path RuntimeDir();
// Lets the machine's group into a folder of the machine this process owns: the root's group and
// set-group-ID with the group's bits (what is made in it then takes the group). Does nothing to a
// folder of another user; failures are left for the group's own access to show.
void AdmitMachineGroup(const std::filesystem::path& folder);
// The variable through which the kernel host tells the programs it starts (and theirs) its process id.
inline constexpr const char* kHostPidVariable = "JOV_HOST_PID";
// For a daemon of the machine (the service, a writer handler): when a kernel host started it (the
// variable above is set), the daemon ends with that host: SIGTERM to itself once the host is gone, at
// once when it is gone already. Does nothing in a program no host started.
void EndWithKernelHost();
// <root>/units: one folder per drive unit of the machine, with its unit.conf.
std::filesystem::path UnitsDir();

}  // namespace jov
