#pragma once

#include <sys/types.h>

#include <optional>

namespace zk::bench {

// Resource use of a process and all its descendants (forking forwarders spread over many).
struct ProcSample {
    long long rss_kb = 0;       // sum of VmRSS: counts shared pages once per process
    long long pss_kb = 0;       // sum of Pss: shared pages split among the processes using them
    long long threads = 0;      // sum of Threads
    long long descriptors = 0;  // entries of /proc/PID/fd
    double cpu_seconds = 0;     // CPU time used so far, threads that ended included
    long long processes = 0;
};

std::optional<ProcSample> sample_process_tree(pid_t root);

}  // namespace zk::bench
