#pragma once

// The harness's end of the relay (DevToolsRelay.h): a Unix socket in a private folder that each relay
// connects to, and the debugging protocol over the latest connection. Through it the harness sees the
// page calls the plug-in makes and the calls the page makes to the plug-in, attaches a session of its
// own to the front end's page, runs scripts there and takes screenshots. None of it goes through the
// plug-in.
//
// Threads: message thread (the harness's), except the accepting thread inside.

#include <webview/DevToolsConnection.h>
#include <webview/MessageLoopWait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace korvex::host {

using webview::Deadline;
using webview::Json;

class PageChannel {
public:
    // A page call: a script the plug-in ran in the page through the page-call template.
    struct PageCall {
        std::string function;  // the page function's name
        Json arguments;        // a template literal's text as JSON when it parses, else as a string; null when empty
    };

    struct Callbacks {
        std::function<void(const PageCall&)> onPageCall;                  // message thread
        std::function<void(const std::string& level, const std::string& text)> onConsole;  // the page's console, message thread
    };

    // Message thread. Listens in a new private folder under the system's temporary folder, and routes
    // the plug-in's browser launches through relays that connect here. Throws std::runtime_error.
    PageChannel(const std::string& relayExecutable, std::string frontEndOrigin, Callbacks callbacks);
    // Message thread. Stops routing launches, closes the socket and removes the folder.
    ~PageChannel();

    // Message thread. How many times the page has called "__notifyReady__" since this channel opened.
    int readySignals() const { return readyCount; }

    // Message thread. Attaches a session of the harness's own to the front end's page.
    bool attachToPage(Deadline deadline, std::string& error);

    // Message thread. Runs a script in the page (attachToPage first). With awaitPromise the value is the
    // promise's. Returns the value as JSON, or nothing with error set to the exception's text.
    std::optional<Json> evaluate(const std::string& expression, bool awaitPromise, Deadline deadline, std::string& error);

    // Message thread. Writes a PNG of what the page shows.
    bool captureScreenshot(const std::filesystem::path& file, Deadline deadline, std::string& error);

    // Message thread. Whether a relay has connected (a browser was started through one).
    bool hasConnection() const { return connection != nullptr; }

    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

private:
    struct Shared;

    void adopt(int socket);
    void handleRelayEvent(const std::string& method, const Json& params);
    std::optional<Json> call(const std::string& method, Json params, const std::string& sessionId, Deadline deadline, std::string& error);

    std::string frontEndOrigin;
    Callbacks callbacks;
    std::filesystem::path folder;
    std::filesystem::path socketPath;
    int listenFd = -1;
    int stopFd = -1;
    std::shared_ptr<Shared> shared;
    std::thread acceptor;

    // Message thread.
    std::shared_ptr<webview::DevToolsConnection> connection;
    std::string sessionId;
    int readyCount = 0;
};

// The page call in a script built with the page-call template, or nothing for any other script.
std::optional<PageChannel::PageCall> parsePageCall(const std::string& script);

}  // namespace korvex::host
