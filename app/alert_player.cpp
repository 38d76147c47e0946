/*
 * Plays each alert on one worker thread that the first play() starts. play() stores the path and
 * sets busy_ under lock_. run() takes the path, plays it with the lock released, then clears
 * busy_. The destructor sets stopping_ and joins the thread, so a sound that is playing finishes
 * first.
 */
#include "app/alert_player.h"

#include <system_error>

namespace zk {

AlertPlayer::~AlertPlayer() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wanted_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void AlertPlayer::play(std::string_view path) {
    {
        std::lock_guard guard(lock_);
        // While busy_ is set, at most one sound is pending or playing and any further request is
        // dropped. After stopping_ is set, nothing new is taken.
        if (busy_ || stopping_) return;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {  // no thread: no sound, as with no player
                return;
            }
        }
        busy_ = true;
        path_ = path;
    }
    wanted_.notify_one();
}

void AlertPlayer::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wanted_.wait(guard, [this] { return stopping_ || !path_.empty(); });
        if (stopping_) return;
        const std::string path = std::move(path_);
        path_.clear();
        guard.unlock();
        sound_.play(path);
        guard.lock();
        busy_ = false;
    }
}

}  // namespace zk
