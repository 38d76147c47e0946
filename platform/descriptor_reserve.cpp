#include "platform/descriptor_reserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>

namespace zk {
namespace {

struct Reserve {
    // Shared by accepts, which go on side by side on every loop; held alone to give up or
    // open a spare.
    std::shared_mutex lock;
    int for_listeners = -1;  // guarded by lock
    int for_exit = -1;       // guarded by lock
    bool retired = false;    // guarded by lock; set on the exit path
};

Reserve& reserve() {
    static auto* r = new Reserve;  // never destroyed: threads may outlive main
    return *r;
}

// With the lock held.
void open_spare(const Reserve& r, int& fd) {
    if (fd < 0 && !r.retired) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void close_spare(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

bool hold_descriptor_reserve() {
    Reserve& r = reserve();
    std::lock_guard guard(r.lock);
    open_spare(r, r.for_exit);
    open_spare(r, r.for_listeners);
    return r.for_exit >= 0 && r.for_listeners >= 0;
}

void with_descriptor_reserve_released(const std::function<void()>& use) {
    Reserve& r = reserve();
    std::lock_guard guard(r.lock);
    close_spare(r.for_listeners);
    use();
    open_spare(r, r.for_listeners);
}

std::shared_lock<std::shared_mutex> keep_descriptor_reserve() {
    return std::shared_lock(reserve().lock);
}

void release_descriptor_reserve() {
    Reserve& r = reserve();
    std::lock_guard guard(r.lock);
    close_spare(r.for_listeners);
    close_spare(r.for_exit);
    r.retired = true;
}

}  // namespace zk
