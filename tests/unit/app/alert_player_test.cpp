// The refusal alert never holds up the thread that asks for it, plays one sound at a time, and
// drops what is asked for while one plays.

#include "app/alert_player.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/wait_for.h"

namespace zk {
namespace {

// A sound that lasts until the test lets it end.
class HeldSound : public AlertSound {
public:
    void play(std::string_view path) override {
        std::unique_lock guard(lock_);
        played_.emplace_back(path);
        ended_.wait(guard, [this] { return released_ > 0; });
        --released_;
    }
    void release() {
        std::lock_guard guard(lock_);
        ++released_;
        ended_.notify_all();
    }
    std::vector<std::string> played() const {
        std::lock_guard guard(lock_);
        return played_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable ended_;
    std::vector<std::string> played_;
    int released_ = 0;
};

TEST(AlertPlayer, PlaysOneSoundAtATimeWithoutHoldingTheCallerAndDropsTheRest) {
    HeldSound sound;
    {
        AlertPlayer player(sound);
        player.play("/a.wav");  // returns while the sound lasts
        ASSERT_TRUE(test::wait_for([&] { return sound.played().size() == 1; }));
        player.play("/b.wav");
        player.play("/c.wav");
        sound.release();
        ASSERT_TRUE(test::wait_for([&] {
            player.play("/d.wav");
            return sound.played().size() == 2;
        }));
        EXPECT_EQ(sound.played(), (std::vector<std::string>{"/a.wav", "/d.wav"}))
            << "what came while a sound played is dropped";
        sound.release();  // the player's end waits for the sound that plays
    }
    EXPECT_EQ(sound.played().size(), 2u);
}

}  // namespace
}  // namespace zk
