/*
 * Relays NUL-ended messages of the browser's debugging protocol between a plug-in on descriptors 3
 * and 4 and a browser it spawns on pipes, and copies part of the traffic to an optional test
 * harness on a Unix socket. runDevToolsRelay wraps each side in an Endpoint and polls them all in
 * one loop; each complete message read is handed to the matching Relay method, which queues it on
 * other endpoints to be written once they are writable. Harness command ids are shifted up by
 * harnessCommandIdBase towards the browser and back down on replies, and sessions the harness
 * attaches are remembered, so answers reach the side that asked. The relay's exit status is the
 * browser's.
 */
#include "DevToolsRelay.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Passed to the spawn, so the browser inherits the relay's environment.
extern char** environ;

namespace korvex::host {

namespace {

using Json = nlohmann::json;

// The relay reads the plug-in's commands from 3 and writes replies to 4, the same numbering the
// browser is given below.
constexpr int pluginReadsFd = 4;   // the plug-in reads the browser's replies here
constexpr int pluginWritesFd = 3;  // and writes its commands here
constexpr int browserReadsFd = 3;
constexpr int browserWritesFd = 4;

// One side of the relay: a descriptor to read NUL-ended messages from, one to write them to, and what
// is still to be written. Descriptors are non-blocking; -1 once closed.
struct Endpoint {
    // in and out may be one descriptor, as with the harness socket; closeIn and closeOut then
    // leave it open for the other direction.
    int in = -1;
    int out = -1;
    std::string received;   // bytes of an unfinished message
    std::string pending;    // bytes still to write
    bool closeOutWhenFlushed = false;

    // Messages for a side whose output is closed are dropped.
    void queue(const std::string& message)
    {
        if (out < 0)
            return;
        pending += message;
        pending += '\0';
    }

    // Reads what is there; calls onMessage for each complete message. False at end-of-file or an error.
    template <typename Handler>
    bool readAvailable(Handler&& onMessage)
    {
        // The descriptor is drained until a read would block or ends, and only then split at NUL
        // bytes: for received "a\0b", onMessage gets "a" and "b" waits for more. Complete messages
        // are still delivered when end-of-file or an error is reported.
        char chunk[65536];
        for (;;) {
            const auto n = ::read(in, chunk, sizeof(chunk));
            if (n > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            const bool open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            std::size_t start = 0;
            for (std::size_t end; (end = received.find('\0', start)) != std::string::npos; start = end + 1)
                onMessage(received.substr(start, end - start));
            received.erase(0, start);
            return open;
        }
    }

    // Writes what it can. False when the reader has gone.
    bool writeAvailable()
    {
        // Partial writes advance through pending; would-block keeps the rest for the next poll,
        // and any other failure, such as EPIPE with SIGPIPE ignored, discards it all.
        std::size_t written = 0;
        while (written < pending.size()) {
            const auto n = ::write(out, pending.data() + written, pending.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            pending.clear();
            return false;
        }
        pending.erase(0, written);
        return true;
    }

    void closeIn()
    {
        if (in >= 0 && in != out)
            ::close(in);
        in = -1;
    }

    void closeOut()
    {
        if (out >= 0 && out != in)
            ::close(out);
        out = -1;
        // With pending empty, the loop no longer asks poll to watch this side for writing.
        pending.clear();
    }
};

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Returns -1 when the path does not fit with its terminating NUL or the socket cannot connect; the
// relay then runs without a harness. SOCK_CLOEXEC keeps the socket out of the browser.
int connectToHarness(const char* socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(socketPath) >= sizeof(address.sun_path))
        return -1;
    std::strcpy(address.sun_path, socketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[], char* const[]);

// The C library's posix_spawn: this executable's own definition routes browser launches to a relay.
SpawnFunction libraryPosixSpawn()
{
    // Null when no later object defines it, which startBrowser reports as ENOSYS.
    return reinterpret_cast<SpawnFunction>(::dlsym(RTLD_NEXT, "posix_spawn"));
}

// Starts the browser on descriptors 3 and 4 in the relay's process group, so that whoever stops the
// relay's group stops the browser too.
pid_t startBrowser(char** argv, int browserReads, int browserWrites)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, browserReads, browserReadsFd);
    posix_spawn_file_actions_adddup2(&actions, browserWrites, browserWritesFd);
    // The child keeps descriptors 0 to 4 only, its two pipe ends having replaced the plug-in's 3
    // and 4.
    posix_spawn_file_actions_addclosefrom_np(&actions, browserWritesFd + 1);
    sigset_t emptyMask, allSignals;
    sigemptyset(&emptyMask);
    sigfillset(&allSignals);
    // The browser starts with no signals blocked and every signal at its default, so the SIGPIPE
    // the relay ignores does not carry over.
    posix_spawnattr_setsigmask(&attributes, &emptyMask);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const auto spawn = libraryPosixSpawn();
    const int result = spawn == nullptr ? ENOSYS : spawn(&pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns an error number rather than setting errno; any failure becomes -1.
    return result == 0 ? pid : -1;
}

class Relay {
public:
    Relay(Endpoint& plugin, Endpoint& browser, Endpoint& harness) : plugin(plugin), browser(browser), harness(harness) {}

    // Each plug-in message goes to the browser unchanged; the substring test spares parsing every
    // message, and Runtime.evaluate commands are also reported to the harness as Relay.pageScript
    // with their session and expression.
    void fromPlugin(const std::string& message)
    {
        browser.queue(message);
        if (harness.out < 0 || message.find("Runtime.evaluate") == std::string::npos)
            return;
        const Json command = Json::parse(message, nullptr, false);
        if (command.is_object() && command.value("method", "") == "Runtime.evaluate")
            harness.queue(Json {{"method", "Relay.pageScript"},
                                {"params", {{"sessionId", command.value("sessionId", "")},
                                            {"expression", command.value("/params/expression"_json_pointer, std::string())}}}}
                              .dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    void fromBrowser(const std::string& message)
    {
        // Text that is not a JSON object is passed to the plug-in as it is.
        Json parsed = Json::parse(message, nullptr, false);
        if (! parsed.is_object()) {
            plugin.queue(message);
            return;
        }
        if (const auto id = parsed.find("id"); id != parsed.end() && id->is_number_integer()) {
            const auto value = id->get<long long>();
            // Ids below the base are the plug-in's; with base B, harness id 7 goes out as B+7 and
            // its reply comes back as 7.
            if (value < harnessCommandIdBase) {
                plugin.queue(message);
                return;
            }
            *id = value - harnessCommandIdBase;
            // A sessionId in a reply to the harness marks that session as the harness's, so its
            // later events go to the harness only.
            if (const std::string session = parsed.value("/result/sessionId"_json_pointer, std::string()); ! session.empty())
                harnessSessions.insert(session);
            harness.queue(parsed.dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        if (const auto session = parsed.find("sessionId"); session != parsed.end() && session->is_string()
            && harnessSessions.contains(session->get<std::string>())) {
            harness.queue(message);
            return;
        }
        plugin.queue(message);
        // Other events reach the plug-in, and Runtime.bindingCalled is also copied to the harness
        // with the session moved into its params.
        if (harness.out >= 0 && parsed.value("method", "") == "Runtime.bindingCalled") {
            Json params = parsed.value("params", Json::object());
            params["sessionId"] = parsed.value("sessionId", "");
            harness.queue(Json {{"method", "Relay.bindingCalled"}, {"params", std::move(params)}}.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
    }

    void fromHarness(const std::string& message)
    {
        // Harness messages that do not parse as objects are dropped; ones without an integer id
        // pass on unshifted.
        Json command = Json::parse(message, nullptr, false);
        if (! command.is_object())
            return;
        if (const auto id = command.find("id"); id != command.end() && id->is_number_integer())
            *id = id->get<long long>() + harnessCommandIdBase;
        browser.queue(command.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

private:
    Endpoint& plugin;
    Endpoint& browser;
    Endpoint& harness;
    // Grows only; sessions are never removed.
    std::set<std::string> harnessSessions;
};

// Retries on EINTR, gives 1 when waitpid fails, and reports death by a signal as 128 plus its
// number.
int exitStatusOf(pid_t child)
{
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(child, &status, 0);
    while (result < 0 && errno == EINTR);
    if (result != child)
        return 1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

int runDevToolsRelay(int argc, char** argv)
{
    // argv: SOCKET EXECUTABLE ARGS...
    if (argc < 2)
        return 2;
    ::signal(SIGPIPE, SIG_IGN);

    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0)
        return 1;
    // Once the child has its copies, the relay closes its own ends so that the browser's exit
    // shows as end-of-file.
    const pid_t browserPid = startBrowser(argv + 1, toBrowser[0], fromBrowser[1]);
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    // 127 means the browser could not be started.
    if (browserPid < 0)
        return 127;

    Endpoint plugin, browser, harness;
    plugin.in = pluginWritesFd;
    plugin.out = pluginReadsFd;
    browser.in = fromBrowser[0];
    browser.out = toBrowser[1];
    if (const int fd = connectToHarness(argv[0]); fd >= 0)
        harness.in = harness.out = fd;
    // harness.out is the same descriptor as harness.in, so it is not listed twice.
    for (const int fd : {plugin.in, plugin.out, browser.in, browser.out, harness.in})
        if (fd >= 0)
            setNonBlocking(fd);

    Relay relay(plugin, browser, harness);
    for (;;) {
        // Ends closed by the other side close their counterparts once what was queued is written.
        if (plugin.in < 0 && browser.out >= 0 && browser.pending.empty())
            browser.closeOut();
        if (browser.in < 0 && plugin.out >= 0 && plugin.pending.empty())
            plugin.closeOut();
        // The loop ends once the browser's output has stopped and everything it sent has been
        // written to the plug-in or the plug-in has gone; the harness never keeps it running.
        if (browser.in < 0 && plugin.out < 0)
            break;

        // Six slots allow one read and one write entry for each of the three endpoints.
        pollfd fds[6];
        Endpoint* owners[6];
        bool reading[6];
        nfds_t count = 0;
        for (Endpoint* endpoint : {&plugin, &browser, &harness}) {
            if (endpoint->in >= 0) {
                fds[count] = {endpoint->in, POLLIN, 0};
                owners[count] = endpoint;
                reading[count++] = true;
            }
            if (endpoint->out >= 0 && ! endpoint->pending.empty()) {
                fds[count] = {endpoint->out, POLLOUT, 0};
                owners[count] = endpoint;
                reading[count++] = false;
            }
        }
        // No timeout: the loop waits only on descriptors; a poll failure other than EINTR ends it.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            Endpoint& endpoint = *owners[i];
            if (! reading[i]) {
                if (endpoint.out >= 0 && ! endpoint.writeAvailable()) {
                    // The harness's directions share one socket, so a failed write closes both.
                    if (&endpoint == &harness) {
                        harness.closeOut();
                        harness.closeIn();
                    } else {
                        endpoint.closeOut();
                    }
                }
                continue;
            }
            // An endpoint may have been closed earlier in this same pass, for example the harness
            // after a failed write.
            if (endpoint.in < 0)
                continue;
            const bool open = endpoint.readAvailable([&](const std::string& message) {
                if (&endpoint == &plugin)
                    relay.fromPlugin(message);
                else if (&endpoint == &browser)
                    relay.fromBrowser(message);
                else
                    relay.fromHarness(message);
            });
            if (! open) {
                // The shared socket is closed once, then both directions are marked closed by
                // hand.
                if (&endpoint == &harness) {
                    ::close(harness.in);
                    harness.in = harness.out = -1;
                    harness.pending.clear();
                } else {
                    endpoint.closeIn();
                }
            }
        }
    }
    if (harness.in >= 0)
        ::close(harness.in);
    // Blocks until the browser exits.
    return exitStatusOf(browserPid);
}

}  // namespace korvex::host
