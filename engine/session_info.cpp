/*
 * Closes session descriptors when a loop takes them, else at release.
 */
#include "engine/session_info.h"

#include <unistd.h>

namespace zk {

void SessionInfo::close_taken(std::atomic<int>& field, int& fd) {
    // A field already zero means another thread took it.
    if (field.exchange(0) <= 0 || fd <= 0) return;
    ::close(fd);
    fd = 0;
}

SessionInfo::~SessionInfo() {
    if (client_fd > 0) ::close(client_fd);
    if (destination_fd > 0) ::close(destination_fd);
}

}  // namespace zk
