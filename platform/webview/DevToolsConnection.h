#pragma once

// The browser's debugging protocol on the message thread: numbered commands with replies, and events
// routed by session (one session per page; the empty session is the browser itself).
//
// Threads: every method runs on the message thread, and every reply and event handler is called there.
// Messages are parsed on the pipe's reader thread and handed over through JUCE's async call queue.
// Whoever stores a reply or a handler that can outlive its owner captures a weak reference to the owner.

#include "DevToolsPipe.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::webview {

using Json = nlohmann::json;

class DevToolsConnection : public std::enable_shared_from_this<DevToolsConnection> {
public:
    // A command's answer: its result, or an error text (the browser's, or that the connection closed).
    using Reply = std::function<void(const Json& result, const std::string& error)>;
    // An event of one session: method name and parameters.
    using EventHandler = std::function<void(const std::string& method, const Json& params)>;

    // Message thread. Takes ownership of both pipe descriptors and starts reading.
    static std::shared_ptr<DevToolsConnection> open(int toBrowserFd, int fromBrowserFd);
    ~DevToolsConnection();

    // Message thread. Sends a command to a session ("" for the browser). The reply, if any, is called
    // exactly once: with the result, with the browser's error, or with an error once the connection closes.
    void send(std::string_view method, Json params, std::string_view sessionId = {}, Reply reply = {});

    // Message thread. The handler of a session's events (replacing an earlier one); "" is the browser's.
    void setEventHandler(const std::string& sessionId, EventHandler handler);
    void removeEventHandler(const std::string& sessionId);

    // Message thread. Handles everything that has arrived; called by the async queue, and by waits.
    void dispatchArrived();

    // Message thread. False once the browser closed the pipe (it exited or crashed).
    bool isOpen() const { return open_; }

    // Message thread. Lets the browser read end-of-file after the queued commands.
    void closeWhenFlushed() { pipe->closeWhenFlushed(); }

    static constexpr const char* closedError = "The browser connection closed";

private:
    // What the reader thread hands over. The reader holds only this, never the connection itself, so
    // the connection's last reference can never be dropped on the reader thread (which it must join).
    struct Inbox {
        void arrived(std::string text);  // reader thread
        void closed();                   // reader thread
        void scheduleDispatch();         // reader thread

        std::weak_ptr<DevToolsConnection> owner;  // set once, before the reader starts
        std::mutex mutex;
        std::vector<Json> messages;  // guarded by mutex
        bool isClosed = false;       // guarded by mutex
        bool dispatchQueued = false; // guarded by mutex
    };

    DevToolsConnection() = default;
    void handle(Json message);
    void failPendingReplies();

    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    std::unique_ptr<DevToolsPipe> pipe;

    // Message thread.
    bool open_ = true;
    std::int64_t lastId = 0;
    std::map<std::int64_t, Reply> pendingReplies;
    std::map<std::string, EventHandler, std::less<>> eventHandlers;
};

}  // namespace korvex::webview
