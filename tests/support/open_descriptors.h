#pragma once
// How many descriptors a process holds, for tests that bound what a peer can make us hold.

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace zk::test {

// Entries of /proc/PROCESS/fd (this process unless a pid is given), "." and ".." included, and
// for this process the directory's own descriptor: compare two counts, never a count with a
// fixed number.
inline int open_descriptors(const std::string& process = "self") {
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + process + "/fd").c_str())) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// The fewest descriptors PROCESS holds over a few counts 20 ms apart: a single count can include
// one that a thread holds for a moment, and a baseline one too high hides a descriptor lost later.
inline int settled_descriptors(const std::string& process = "self") {
    constexpr int kCounts = 10;
    int fewest = open_descriptors(process);
    for (int i = 1; i < kCounts; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fewest = std::min(fewest, open_descriptors(process));
    }
    return fewest;
}

}  // namespace zk::test
