#pragma once
// Looking host names up, and the address to connect to for a host text that may be a name. Any
// thread (the resolver is thread-safe).

#include <functional>
#include <string>

#include "core/host_name.h"

namespace zk {

// Looks a host name up: 0 and the dotted address, or -1. resolve_host unless a test injects one.
using Resolver = std::function<int(const char* name, std::string& address)>;

// The resolver's dotted address when `host` has a letter at `where`; otherwise, or when the
// look-up fails, `host` unchanged (a dotted address, or a name that then fails to connect).
std::string address_or_text(const Resolver& resolve, const std::string& host, LetterAt where);

}  // namespace zk
