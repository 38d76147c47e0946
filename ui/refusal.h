#pragma once
// How a window refuses an action: the reason in an "ERROR!" box.

#include <optional>
#include <string>

#include "core/message_sink.h"
#include "core/validation.h"

namespace zk {

// Shows `message`, when there is one, in an "ERROR!" box; true when it did, so the caller stops.
inline bool show_refusal(MessageSink& sink, const std::optional<std::string>& message) {
    if (message) sink.show_message(*message, kErrorTitle, MessageIcon::error);
    return message.has_value();
}

}  // namespace zk
