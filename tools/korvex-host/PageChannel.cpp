/*
 * Gives the harness its own line to the plug-in's page through the relay. The constructor listens
 * on a Unix socket in a new private folder and points browser launches at the relay. An acceptor
 * thread hands each relay connection to the message thread, where it becomes the current
 * connection. Relay events become page-call callbacks and a count of ready signals. call sends one
 * command and pumps the message loop until its reply or the deadline, and attaching gives evaluate
 * and captureScreenshot the session they need.
 */
#include "PageChannel.h"

#include "DevToolsRelay.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace korvex::host {

namespace fs = std::filesystem;

// What a queued hand-over of a new connection may still reach: the channel, while it exists.
struct PageChannel::Shared {
    // Cleared by the destructor, so a hand-over still queued on the message thread closes its
    // socket instead of reaching a destroyed channel.
    PageChannel* owner = nullptr;  // message thread; null once the channel is gone
};

namespace {

fs::path makePrivateFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvex-host-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)  // mode 0700
        throw std::runtime_error("cannot create a private folder for the page channel: " + std::string(std::strerror(errno)));
    return pattern;
}

// Relayed messages carry what the page chose to post or log, and a session must survive any of it: every
// field is read through these, which give nothing (or the fallback) for a member that is missing or of
// another type, or a message that is no object.
const Json* memberOf(const Json& message, const char* name)
{
    if (! message.is_object())
        return nullptr;
    const auto member = message.find(name);
    return member != message.end() ? &*member : nullptr;
}

std::string textField(const Json* message, const char* name, std::string fallback = {})
{
    const Json* member = message != nullptr ? memberOf(*message, name) : nullptr;
    return member != nullptr && member->is_string() ? member->get<std::string>() : fallback;
}

std::string consoleText(const Json* arguments)
{
    std::string text;
    if (arguments == nullptr || ! arguments->is_array())
        return text;
    // Joins the arguments with spaces. A string value is used as it is and any other value as
    // JSON; an argument without a value falls back to its description, else its type.
    // console.log("n", 3) gives "n 3".
    for (const auto& argument : *arguments) {
        if (! text.empty())
            text += ' ';
        if (const Json* value = memberOf(argument, "value"))
            text += value->is_string() ? value->get<std::string>() : value->dump(-1, ' ', false, Json::error_handler_t::replace);
        else
            text += textField(&argument, "description", textField(&argument, "type"));
    }
    return text;
}

// Undoes only the escapes \\, \` and \$; any other backslash stays, so \n remains two characters.
std::string unescapeTemplateLiteral(std::string_view body)
{
    std::string text;
    text.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\\' && i + 1 < body.size() && (body[i + 1] == '\\' || body[i + 1] == '`' || body[i + 1] == '$'))
            ++i;
        text += body[i];
    }
    return text;
}

}  // namespace

// Recognises the script shape the plug-in runs for a page call: a typeof guard on globalThis.NAME,
// then the call to it, then "return true;". The name comes from the guard, and the arguments from
// between the call's parenthesis and the last ending. Backtick-quoted arguments are unescaped
// before parsing; text that is not JSON is kept as a string. No arguments leave PageCall's
// default, and any other shape yields nothing.
std::optional<PageChannel::PageCall> parsePageCall(const std::string& script)
{
    static constexpr std::string_view guard = "if (typeof globalThis.";
    static constexpr std::string_view guardEnd = " !== 'function')";
    static constexpr std::string_view callEnd = ");\n  return true;";
    const auto start = script.find(guard);
    if (start == std::string::npos)
        return std::nullopt;
    const auto nameStart = start + guard.size();
    const auto nameEnd = script.find(guardEnd, nameStart);
    if (nameEnd == std::string::npos)
        return std::nullopt;
    PageChannel::PageCall call;
    call.function = script.substr(nameStart, nameEnd - nameStart);
    const std::string callStart = "globalThis." + call.function + "(";
    const auto argumentsStart = script.find(callStart, nameEnd);
    // rfind takes the last ending, so an argument text that itself contains the ending stays
    // whole.
    const auto argumentsEnd = script.rfind(callEnd);
    if (argumentsStart == std::string::npos || argumentsEnd == std::string::npos || argumentsEnd < argumentsStart + callStart.size())
        return std::nullopt;
    std::string_view arguments(script.data() + argumentsStart + callStart.size(), argumentsEnd - argumentsStart - callStart.size());
    if (arguments.empty())
        return call;
    if (arguments.size() >= 2 && arguments.front() == '`' && arguments.back() == '`') {
        const std::string text = unescapeTemplateLiteral(arguments.substr(1, arguments.size() - 2));
        Json parsed = Json::parse(text, nullptr, false);
        call.arguments = parsed.is_discarded() ? Json(text) : std::move(parsed);
    } else {
        Json parsed = Json::parse(arguments, nullptr, false);
        call.arguments = parsed.is_discarded() ? Json(std::string(arguments)) : std::move(parsed);
    }
    return call;
}

PageChannel::PageChannel(const std::string& relayExecutable, std::string frontEndOrigin, Callbacks callbacks)
    : frontEndOrigin(std::move(frontEndOrigin)), callbacks(std::move(callbacks)), folder(makePrivateFolder()),
      socketPath(folder / "relay.sock"), shared(std::make_shared<Shared>())
{
    shared->owner = this;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // sun_path has a fixed size and needs a terminating zero, so an over-long TMPDIR fails here.
    // The folder is removed by hand because no destructor runs after a constructor throws.
    if (path.size() >= sizeof(address.sun_path)) {
        fs::remove_all(folder);
        throw std::runtime_error("the page channel's socket path is too long: " + path);
    }
    std::strcpy(address.sun_path, path.c_str());
    // CLOEXEC keeps both descriptors out of the browser and relay processes the plug-in starts.
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (listenFd < 0 || stopFd < 0 || ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 4) != 0) {
        const std::string reason = std::strerror(errno);
        if (listenFd >= 0)
            ::close(listenFd);
        if (stopFd >= 0)
            ::close(stopFd);
        fs::remove_all(folder);
        throw std::runtime_error("cannot listen for the page channel: " + reason);
    }

    // Captures the two descriptors by value and the shared state weakly. It returns on the
    // destructor's eventfd write or on a poll error other than EINTR.
    acceptor = std::thread([listen = listenFd, stop = stopFd, weak = std::weak_ptr<Shared>(shared)] {
        for (;;) {
            pollfd fds[2] {{listen, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            // When both descriptors are ready, stop wins, so nothing is accepted once the
            // destructor has signalled.
            if (fds[1].revents != 0)
                return;
            const int socket = ::accept4(listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                continue;
            juce::MessageManager::callAsync([weak, socket] {
                const auto alive = weak.lock();
                if (alive == nullptr || alive->owner == nullptr) {
                    ::close(socket);
                    return;
                }
                alive->owner->adopt(socket);
            });
            webview::wakeMessageLoopWait();
        }
    });
    // Done last, once listening works, so a browser launched from now on finds the socket ready.
    routeBrowserLaunchesThroughRelay(relayExecutable, path);
}

PageChannel::~PageChannel()
{
    // Undone first, so no later launch looks for this channel's socket.
    routeBrowserLaunchesThroughRelay({}, {});
    shared->owner = nullptr;
    const std::uint64_t one = 1;
    // Makes the acceptor's poll return; only after join are its descriptors closed.
    [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof(one));
    acceptor.join();
    ::close(listenFd);
    ::close(stopFd);
    connection.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void PageChannel::adopt(int socket)
{
    // A new relay means a new browser: the previous one has closed or is closing.
    const int second = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (second < 0) {
        ::close(socket);
        return;
    }
    connection = webview::DevToolsConnection::open(socket, second);
    // The old session belongs to the old browser, so attachToPage must run again before evaluate
    // works.
    sessionId.clear();
    connection->setEventHandler({}, [this](const std::string& method, const Json& params) { handleRelayEvent(method, params); });
}

void PageChannel::handleRelayEvent(const std::string& method, const Json& params)
{
    if (method == "Relay.pageScript") {
        if (const auto call = parsePageCall(textField(&params, "expression")); call && callbacks.onPageCall)
            callbacks.onPageCall(*call);
    } else if (method == "Relay.bindingCalled") {
        // The page's own message: a call whose "fn" is not a string is dropped, as the plug-in drops it.
        const Json message = Json::parse(textField(&params, "payload"), nullptr, false);
        // A payload that is not JSON, or has no string "fn", counts nothing. Each __notifyReady__
        // raises the count that openEditorWithPage waits on.
        if (textField(&message, "fn") == "__notifyReady__")
            ++readyCount;
    }
}

std::optional<Json> PageChannel::call(const std::string& method, Json params, const std::string& session, Deadline deadline, std::string& error)
{
    if (connection == nullptr || ! connection->isOpen()) {
        error = "no browser connection";
        return std::nullopt;
    }
    struct Answer {
        bool arrived = false;
        Json result;
        std::string error;
    };
    // Shared with the reply, which may arrive after a timeout.
    const auto answer = std::make_shared<Answer>();
    connection->send(method, std::move(params), session, [answer](const Json& result, const std::string& failure) {
        answer->arrived = true;
        answer->result = result;
        answer->error = failure;
    });
    // The loop keeps running while waiting, so relay events and page calls are handled during
    // every call.
    if (! webview::runMessageLoopUntil([&answer] { return answer->arrived; }, deadline)) {
        error = method + ": no answer in time";
        return std::nullopt;
    }
    if (! answer->error.empty()) {
        error = method + ": " + answer->error;
        return std::nullopt;
    }
    return answer->result;
}

bool PageChannel::attachToPage(Deadline deadline, std::string& error)
{
    const auto targets = call("Target.getTargets", Json::object(), {}, deadline, error);
    if (! targets)
        return false;
    std::string targetId;
    for (const auto& target : targets->value("targetInfos", Json::array()))
        if (target.value("type", "") == "page" && target.value("url", "").rfind(frontEndOrigin, 0) == 0)
            targetId = target.value("targetId", "");
    if (targetId.empty()) {
        error = "no page of " + frontEndOrigin + " is open";
        return false;
    }
    // flatten makes the session's commands and events travel over this same connection, tagged
    // with its session id.
    const auto attached = call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {}, deadline, error);
    if (! attached)
        return false;
    sessionId = attached->value("sessionId", "");
    if (sessionId.empty()) {
        error = "the browser gave no session";
        return false;
    }
    connection->setEventHandler(sessionId, [this](const std::string& method, const Json& params) {
        if (! callbacks.onConsole)
            return;
        if (method == "Runtime.consoleAPICalled") {
            callbacks.onConsole(textField(&params, "type", "log"), consoleText(memberOf(params, "args")));
        } else if (method == "Runtime.exceptionThrown") {
            const Json* details = memberOf(params, "exceptionDetails");
            const Json* exception = details != nullptr ? memberOf(*details, "exception") : nullptr;
            callbacks.onConsole("exception", textField(exception, "description", textField(details, "text")));
        }
    });
    // Runtime.enable makes the browser send the console and exception events handled above; if it
    // fails, the attach fails.
    return call("Runtime.enable", Json::object(), sessionId, deadline, error).has_value();
}

std::optional<Json> PageChannel::evaluate(const std::string& expression, bool awaitPromise, Deadline deadline, std::string& error)
{
    if (sessionId.empty()) {
        error = "not attached to the page";
        return std::nullopt;
    }
    // returnByValue returns the result as JSON rather than an object reference; awaitPromise waits
    // for a promise the expression returns.
    const auto result = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", awaitPromise}, {"returnByValue", true}},
                             sessionId, deadline, error);
    if (! result)
        return std::nullopt;
    if (const auto thrown = result->find("exceptionDetails"); thrown != result->end()) {
        error = thrown->value("/exception/description"_json_pointer, thrown->value("text", std::string("exception")));
        return std::nullopt;
    }
    // A result without a value yields JSON null.
    return result->value("/result/value"_json_pointer, Json());
}

bool PageChannel::captureScreenshot(const fs::path& file, Deadline deadline, std::string& error)
{
    if (sessionId.empty()) {
        error = "not attached to the page";
        return false;
    }
    const auto result = call("Page.captureScreenshot", {{"format", "png"}}, sessionId, deadline, error);
    if (! result)
        return false;
    juce::MemoryOutputStream png;
    // Decoded in memory before the file is opened, so a bad reply leaves no file behind.
    if (! juce::Base64::convertFromBase64(png, result->value("data", std::string()))) {
        error = "the screenshot is not base64";
        return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(png.getData()), static_cast<std::streamsize>(png.getDataSize()));
    if (! out) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace korvex::host
