#pragma once
// Spare descriptors (open /dev/null) kept for the moment every other one is in use. There are
// two, for two users that must not take each other's: listeners give theirs up to accept a
// pending client and close it at once, so the client is told instead of being left hanging; the
// exit path gives up the other so saving the configuration still finds a descriptor. Another
// thread may take a listener's freed descriptor before it is opened again, so that spare can be
// lost for a while; the exit one is closed only for the exit.
//
// Threading: every function may be called from any thread; one lock guards both spares. Accepts
// share it with each other, so loops accepting at once do not wait on one another. It is taken
// last: `use`, and what runs while an accept holds it, must take no other lock.

#include <functional>
#include <shared_mutex>

namespace zk {

// Opens the spares that are not held, unless given up for the exit. True when both are held.
bool hold_descriptor_reserve();

// Closes the listeners' spare, runs `use` (which may take the freed descriptor and must give it
// back), then opens it again. Runs `use` even when that spare was not held.
void with_descriptor_reserve_released(const std::function<void()>& use);

// While the returned lock lives no spare is given up, so an accept made under it never takes
// the number a listener's spare leaves free for a moment to turn a client away.
[[nodiscard]] std::shared_lock<std::shared_mutex> keep_descriptor_reserve();

// Closes both spares for good, just before the exit path saves the configuration.
void release_descriptor_reserve();

}  // namespace zk
