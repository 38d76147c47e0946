#pragma once
// How many descriptors a process holds, for tests that bound what a peer can make us hold.

#include <dirent.h>

#include <string>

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

}  // namespace zk::test
