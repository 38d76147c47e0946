/*
 * Turns a host text into the address to connect to, resolving it only when it names a host.
 */
#include "net/host_lookup.h"

#include "net/brellix_socket.h"

namespace zk {

std::string address_or_text(const Resolver& resolve, const std::string& host, LetterAt where) {
    std::string address;
    if (names_a_host(host, where) && resolve(host.c_str(), address) == kSocketDone) return address;
    return host;
}

}  // namespace zk
