#pragma once
// The desktop's switch over its web server: what the web settings dialog turns on and off. Its
// tests drive it against a real server on loopback.
//
// Threading: UI thread only.

#include <memory>
#include <string>

#include "app/app_model.h"
#include "core/message_sink.h"
#include "web/web_server.h"

namespace zk {

// One WebServer for the whole run, reading the credentials from the model's settings per
// request.
class WebServerSwitch {
public:
    // `model` and `sink` must outlive the switch.
    WebServerSwitch(AppModel& model, MessageSink& sink, WebServerOptions options);

    bool running() const;
    // (Re)starts the server on `port_text`. False when listening failed; the server has told
    // the user already.
    bool start(const std::string& port_text);
    // Ends the listener before returning.
    void stop();
    // Program start: listens on the stored port when the web interface is to start with the
    // program (`enable_web` "1").
    bool start_if_enabled();

private:
    std::unique_ptr<WebServer> server_;
};

}  // namespace zk
