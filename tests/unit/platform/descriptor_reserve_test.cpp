// The spare descriptors: what a listener gives up and another thread takes never costs the exit
// path its own. Each case runs in a child process, since the spares belong to the process and
// the case fills its descriptor table.

#include "platform/descriptor_reserve.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace zk {
namespace {

int open_null() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Lowers the limit to a few above what is open, holds the spares and takes every descriptor
// left; gives one of those. Exits with 2 when that setup fails.
int hold_spares_and_fill() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int probe = open_null();
    limit.rlim_cur = static_cast<rlim_t>(probe) + 16;
    ::close(probe);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || !hold_descriptor_reserve()) std::_Exit(2);
    int filler = -1;
    for (int fd = open_null(); fd >= 0; fd = open_null())
        filler = fd;
    if (filler < 0) std::_Exit(2);
    return filler;
}

// A thread takes the descriptor a listener frees and keeps it.
void lose_the_listeners_spare() {
    with_descriptor_reserve_released([] { (void)open_null(); });
}

TEST(DescriptorReserveDeathTest, ExitSpareSurvivesAListenerLosingItsOwn) {
    EXPECT_EXIT(
        {
            hold_spares_and_fill();
            lose_the_listeners_spare();
            release_descriptor_reserve();
            std::_Exit(open_null() >= 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DescriptorReserveDeathTest, ListenersSpareComesBackOnceADescriptorIsFree) {
    EXPECT_EXIT(
        {
            const int filler = hold_spares_and_fill();
            lose_the_listeners_spare();
            if (hold_descriptor_reserve()) std::_Exit(1);  // nothing was free to take it back
            ::close(filler);
            std::_Exit(hold_descriptor_reserve() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zk
