// The machine's processes as the kernel knows them: their ids, the program each runs (never a name a
// process gives itself), their owner; and how the system compares program names (without regard to
// case, ".exe" optional).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::win32 {

// The ids of the running processes, in increasing order.
std::vector<pid_t> ProcessIds();
// The machine a process runs on: the JOV_ROOT of the environment it started with (a relative one
// taken from its working folder), else the root of a process of this build without one. None when
// its environment cannot be read (it is gone, or another user's).
std::optional<std::filesystem::path> ProcessMachineRoot(pid_t pid);
// Whether a process runs on this process's machine (its root, MachineRootPath); this process does.
bool OnThisMachine(pid_t pid);
// The program a process runs; empty when it is gone or not visible.
std::filesystem::path ProcessExecutable(pid_t pid);
// The owner of a process; false when it is gone.
bool ProcessOwner(pid_t pid, uid_t* uid, gid_t* gid = nullptr);
// Lower case (ASCII).
std::string LowerText(std::string text);
// Whether a program file is `name` ("JOVFiler" matches "jovfiler" and "JOVFiler.exe").
bool SameProgram(const std::filesystem::path& program, std::string_view name);
// Whether a program is `name` in `folder` (folders compared without regard to case).
bool ProgramOfFolder(const std::filesystem::path& program, const std::filesystem::path& folder, std::string_view name);

}  // namespace jov::win32
