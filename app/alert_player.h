#pragma once
// Plays the refusal alert away from the thread that refused the peer (an event loop must never
// wait for a sound): one sound at a time on a thread of its own, started with the first alert.
// An alert asked for while one plays is dropped, so a crowd of refused peers costs one sound,
// not a queue of them.
//
// Threading: play() may be called from any thread. The destructor waits for a sound that is
// playing. One lock guards the request and the stop flag; the sound plays outside it.

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/alert_sound.h"

namespace zk {

class AlertPlayer {
public:
    // `sound` must outlive the player.
    explicit AlertPlayer(AlertSound& sound) : sound_(sound) {}
    ~AlertPlayer();
    AlertPlayer(const AlertPlayer&) = delete;
    AlertPlayer& operator=(const AlertPlayer&) = delete;

    // Returns at once: the sound at `path` plays unless another is playing or waiting.
    void play(std::string_view path);

private:
    void run();

    AlertSound& sound_;
    std::mutex lock_;
    std::condition_variable wanted_;
    std::string path_;       // guarded by lock_: the sound to play next, empty when none
    bool busy_ = false;      // guarded by lock_: a sound plays or waits
    bool stopping_ = false;  // guarded by lock_
    std::thread thread_;     // started by the first play, under lock_
};

}  // namespace zk
