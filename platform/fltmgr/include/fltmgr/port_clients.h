// The client side of filter communication ports as the kernel sees it: what the kernel host does for
// a user-mode client (connect, then the channel of base/filter_port.h), and the instance list a
// user-mode search asks for. The caller's identity is the host's (taken from the client's socket), never
// the client's word.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/filter_port.h"
#include "fltmgr/fltkernel.h"

namespace jov::fltmgr {

using jov::FilterInstanceRecord;
using jov::FilterPortChannel;
using jov::FilterPortMessage;

// Connects the caller to the server port of that name (case-insensitive): STATUS_OBJECT_NAME_NOT_FOUND,
// STATUS_ACCESS_DENIED (the descriptor refuses the caller, before any notification),
// STATUS_CONNECTION_COUNT_LIMIT (full, no notification), STATUS_INVALID_PARAMETER (context too
// large), or the connect notification's failure. `started`, when given, gets the connection before
// the connect notification runs, so that a client that goes meanwhile can be closed at once (its
// disconnect notification then follows the connect notification).
NTSTATUS ConnectToPort(std::u16string_view name, const jov::kernel::ProcessIdentity& caller, const void* context,
                       uint32_t contextSize, std::shared_ptr<FilterPortChannel>* connection,
                       const std::function<void(const std::shared_ptr<FilterPortChannel>&)>& started = nullptr);

// Serves a connection's calls on the calling thread while `going()` holds, looking at it again at
// least every `lookAgain` (CallChannelServer::WorkWhile).
using CallServer = std::function<void(const std::function<bool()>& going, std::chrono::nanoseconds lookAgain)>;

// The connection's calls come through `serve`: a sender waiting for its reply serves them meanwhile, so
// that the reply reaches it without a hand-over. A reply another thread took makes its sender look
// again at once through `rouse` (CallChannelServer::Rouse). Null: they come no more that way (it
// returns once no sender serves them).
void ServeCallsWhileWaiting(const std::shared_ptr<FilterPortChannel>& connection, CallServer serve,
                            std::function<void()> rouse = nullptr);

// Serves one client socket (base/filter_port_wire.h) until the client goes, then closes it: the
// client is the process at the other end (SO_PEERCRED), its death closes its connection.
void ServeFilterPortClient(int fd);

// The kernel host stops: senders still waiting end with STATUS_THREAD_IS_TERMINATING (the only
// time they do), and every connection ends as if its client had gone.
void StopPorts();

// The instances attached to the volume named "E:", "E:\", "\??\E:" or by its device name, highest
// altitude first; STATUS_OBJECT_NAME_NOT_FOUND when no volume is mounted under that name.
NTSTATUS VolumeInstances(std::u16string_view volumeName, std::vector<FilterInstanceRecord>* instances);

}  // namespace jov::fltmgr
