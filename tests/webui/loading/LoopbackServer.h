#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the remote loads: one thread per connection, one request per
// connection, answers chosen by the test per request target. It can delay an answer, cut a body short,
// or never answer at all (holding the connection until the client gives up or the server stops), and
// it records what it was asked and how often a client hung up on a connection it was holding.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvex::test {

class LoopbackServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string location;                 // a Location header when not empty
        bool answer = true;                   // false: read the request, then never answer
        int delayMs = 0;                      // wait this long before answering
        std::size_t bodyBytesSent = SIZE_MAX;  // send at most this much of the body (its full length announced)
    };
    using Route = std::function<Response(const std::string& target)>;

    explicit LoopbackServer(Route route) : route(std::move(route))
    {
        if (::pipe(stopPipe) != 0)
            throw std::runtime_error("pipe");
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 16) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port = ntohs(address.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer()
    {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(stopPipe[1], &stop, 1);
        acceptor.join();
        for (auto& connection : connections)
            connection.join();
        ::close(listener);
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
    }

    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }

    // Request targets (path and query) in the order they arrived.
    std::vector<std::string> requests() const
    {
        const std::lock_guard lock(mutex);
        return seen;
    }
    // Connections that a client closed while the server was holding them without an answer.
    int hangUps() const { return clientHangUps.load(); }

private:
    // Waits until fd is readable or the server stops; false when it stops or the wait times out.
    bool waitReadable(int fd, int timeoutMs = -1) const
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        return ready > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
    bool stopping() const
    {
        pollfd stop {stopPipe[0], POLLIN, 0};
        return ::poll(&stop, 1, 0) > 0;
    }

    void acceptLoop()
    {
        while (waitReadable(listener)) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                connections.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && waitReadable(client)) {
            const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto firstSpace = request.find(' ');
        const auto secondSpace = request.find(' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos) {
            ::close(client);
            return;
        }
        const std::string target = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        {
            const std::lock_guard lock(mutex);
            seen.push_back(target);
        }
        const Response response = route(target);
        if (! response.answer) {
            // Hold the connection: the client either hangs up (end of stream) or the server stops.
            if (waitReadable(client) && ::recv(client, buffer, sizeof(buffer), 0) <= 0)
                ++clientHangUps;
            ::close(client);
            return;
        }
        if (response.delayMs > 0 && (waitReadable(client, response.delayMs) || stopping())) {
            ::close(client);
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\nContent-Length: " + std::to_string(response.body.size())
                           + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
        if (! response.location.empty())
            head += "Location: " + response.location + "\r\n";
        head += "\r\n";
        head.append(response.body, 0, std::min(response.bodyBytesSent, response.body.size()));
        for (std::size_t sent = 0; sent < head.size();) {
            const ssize_t n = ::send(client, head.data() + sent, head.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        ::close(client);
    }

    Route route;
    int stopPipe[2] {-1, -1};
    int listener = -1;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> connections;  // acceptor thread only, until it has joined
    mutable std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<int> clientHangUps {0};
};

}  // namespace korvex::test
