// Work items run on the queueing thread, for fuzz harnesses.
#pragma once

namespace jov {
// From now on every queued work item runs at once on the thread that queues it, before the queueing call
// returns (no worker thread): for a fuzz harness whose inputs each run a few items and wait for them, where
// the hand-off to a worker costs more than the items. Not for code whose items wait for later items.
void RunWorkItemsInline(bool inline_);
}  // namespace jov
