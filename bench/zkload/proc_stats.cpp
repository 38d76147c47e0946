#include "zkload/proc_stats.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zk::bench {

namespace {

// The parent's PID from /proc/PID/stat: the command name is in parentheses and may hold spaces,
// so fields are counted from the last ')' (the state, then the parent).
std::optional<pid_t> read_parent(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) return std::nullopt;
    return parent;
}

// The process's CPU clock, to the nanosecond: utime and stime in /proc/PID/stat come in clock
// ticks (10 ms), too coarse for a program that is meant to use well under 1 % of a core.
double cpu_seconds(pid_t pid) {
    clockid_t clock = 0;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A "Name:   value" line of a /proc/PID file (status, smaps_rollup).
long long proc_value(pid_t pid, const char* file, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            return std::atoll(line.c_str() + name.size() + 1);
        }
    }
    return 0;
}

// Every process's parent, by PID.
std::map<pid_t, pid_t> all_processes() {
    std::map<pid_t, pid_t> out;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        if (const auto parent = read_parent(static_cast<pid_t>(pid))) {
            out[static_cast<pid_t>(pid)] = *parent;
        }
    }
    closedir(dir);
    return out;
}

// Needs the right to read the process's fd directory (the same user, or root).
long long open_descriptors(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 0;
    long long count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace

std::optional<ProcSample> sample_process_tree(pid_t root) {
    const auto procs = all_processes();
    if (procs.count(root) == 0) return std::nullopt;
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, parent] : procs)
        children.emplace(parent, pid);

    ProcSample sample;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        sample.processes += 1;
        sample.cpu_seconds += cpu_seconds(pid);
        sample.rss_kb += proc_value(pid, "status", "VmRSS");
        sample.pss_kb += proc_value(pid, "smaps_rollup", "Pss");
        sample.threads += proc_value(pid, "status", "Threads");
        sample.descriptors += open_descriptors(pid);
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            todo.push_back(it->second);
    }
    return sample;
}

}  // namespace zk::bench
