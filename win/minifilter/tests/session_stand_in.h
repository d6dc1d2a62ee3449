// Stand-in for the port sessions: records which instances had their session closed, and how.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "port_session.h"

namespace session_stand_in {
struct Call {
  PFLT_INSTANCE instance;
  bool direct;
};
std::vector<Call> Calls();
void Reset();
// CreateSession answers this status (success by default) and counts its calls.
extern NTSTATUS g_createAnswer;
extern int g_creates;
// GetVolumeSizeInformation answers this status (no writer handler by default) with these sizes.
extern NTSTATUS g_sizeAnswer;
extern ULONGLONG g_capacity, g_free;
}  // namespace session_stand_in
