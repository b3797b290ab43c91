/*
 * Carries the browser's debugging protocol between the pipe's threads and the message thread. open
 * wires the pipe's reader callbacks to an Inbox, which queues parsed objects under its mutex and
 * posts at most one async dispatch at a time. dispatchArrived swaps that queue out and passes each
 * message to handle, which calls either the reply that send stored under the message's id or the
 * event handler of its session. When the reader reports the end, the connection marks itself
 * closed and fails every outstanding reply with closedError.
 */
#include "DevToolsConnection.h"

#include "MessageLoopWait.h"

#include <juce_events/juce_events.h>

namespace korvex::webview {

std::shared_ptr<DevToolsConnection> DevToolsConnection::open(int toBrowserFd, int fromBrowserFd)
{
    std::shared_ptr<DevToolsConnection> connection(new DevToolsConnection());
    // Set before the pipe exists, so its threads never see an empty owner; the callbacks capture
    // only the inbox, never the connection.
    connection->inbox->owner = connection;
    connection->pipe = std::make_unique<DevToolsPipe>(
        toBrowserFd, fromBrowserFd, [inbox = connection->inbox](std::string text) { inbox->arrived(std::move(text)); },
        [inbox = connection->inbox] { inbox->closed(); });
    return connection;
}

DevToolsConnection::~DevToolsConnection()
{
    // Resetting explicitly joins both threads before the maps are destroyed; the callbacks still
    // running there touch only the inbox.
    pipe.reset();  // joins the reader and writer threads
}

void DevToolsConnection::send(std::string_view method, Json params, std::string_view sessionId, Reply reply)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const std::int64_t id = ++lastId;
    // Null params become an empty object. The first command gets id 1, the next 2, so every stored
    // reply has its own key.
    Json message {{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
    if (! sessionId.empty())
        message["sessionId"] = sessionId;
    // When closed or refused by the pipe, the reply is answered at once and never stored, so it
    // still runs exactly once.
    if (! open_ || ! pipe->send(message.dump(-1, ' ', false, Json::error_handler_t::replace))) {
        if (reply)
            reply(Json(), closedError);
        return;
    }
    // A command without a reply stores nothing; handle then drops its response because no id
    // matches.
    if (reply)
        pendingReplies.emplace(id, std::move(reply));
}

void DevToolsConnection::setEventHandler(const std::string& sessionId, EventHandler handler)
{
    eventHandlers[sessionId] = std::move(handler);
}

void DevToolsConnection::removeEventHandler(const std::string& sessionId)
{
    eventHandlers.erase(sessionId);
}

void DevToolsConnection::Inbox::arrived(std::string text)
{
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || ! message.is_object())
        return;  // the browser only sends objects; anything else is noise
    {
        const std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
    }
    scheduleDispatch();
}

void DevToolsConnection::Inbox::closed()
{
    {
        const std::lock_guard lock(mutex);
        isClosed = true;
    }
    scheduleDispatch();
}

void DevToolsConnection::Inbox::scheduleDispatch()
{
    {
        const std::lock_guard lock(mutex);
        // Coalesces a burst: 100 messages arriving before the dispatch runs post a single async
        // call. dispatchArrived clears the flag under the same mutex, so later arrivals post a new
        // one.
        if (dispatchQueued)
            return;
        dispatchQueued = true;
    }
    juce::MessageManager::callAsync([weakOwner = owner] {
        if (const auto connection = weakOwner.lock())
            connection->dispatchArrived();
    });
    // dispatchArrived is also called from waits, so a wait in progress is woken to notice the new
    // work.
    wakeMessageLoopWait();
}

void DevToolsConnection::dispatchArrived()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Keep ourselves alive: a handler may drop the last other reference (an editor closing).
    const auto keepAlive = shared_from_this();
    std::vector<Json> arrived;
    bool closed;
    {
        const std::lock_guard lock(inbox->mutex);
        arrived.swap(inbox->messages);
        closed = inbox->isClosed;
        inbox->dispatchQueued = false;
    }
    for (auto& message : arrived)
        handle(std::move(message));
    // Checked after the queued messages, so answers that arrived before the end of file still
    // reach their replies; open_ makes this happen once.
    if (closed && open_) {
        open_ = false;
        failPendingReplies();
    }
}

void DevToolsConnection::handle(Json message)
{
    const auto id = message.find("id");
    // A message with an integer id is a reply; one with a string method is an event; anything else
    // is ignored.
    if (id != message.end() && id->is_number_integer()) {
        const auto pending = pendingReplies.find(id->get<std::int64_t>());
        if (pending == pendingReplies.end())
            return;
        const Reply reply = std::move(pending->second);
        pendingReplies.erase(pending);
        if (const auto error = message.find("error"); error != message.end())
            reply(Json(), error->value("message", std::string("The browser refused the command")));
        else
            reply(message.value("result", Json::object()), {});
        return;
    }
    const auto method = message.find("method");
    if (method == message.end() || ! method->is_string())
        return;
    const std::string sessionId = message.value("sessionId", std::string());
    const auto handler = eventHandlers.find(sessionId);
    if (handler == eventHandlers.end())
        return;
    // A copy: the handler may replace or remove itself.
    const EventHandler call = handler->second;
    call(method->get<std::string>(), message.value("params", Json::object()));
}

void DevToolsConnection::failPendingReplies()
{
    // Moved out first, so a reply that sends or otherwise touches pendingReplies cannot disturb
    // this loop.
    auto failed = std::move(pendingReplies);
    pendingReplies.clear();
    for (auto& [id, reply] : failed)
        reply(Json(), closedError);
}

}  // namespace korvex::webview
