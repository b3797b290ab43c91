/*
 * Runs a minimal HTTP/1.1 server on a kernel-chosen loopback port for tests. The constructor binds
 * and listens, then starts a thread that accepts connections one after another, parses each in
 * answer, records the Request under the mutex and replies by the target's prefix. The destructor
 * shuts the listener down so the blocked accept fails and the thread ends before the socket is
 * closed. requests() copies the record under the same mutex, so the test thread can read while the
 * server thread appends.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

namespace korvex::test {

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Leading spaces and tabs go, and trailing ones plus "\r", because getline splits at "\n" and
// leaves the carriage return: " text/plain\r" becomes "text/plain".
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Loops because send may write only part of the data; gives up silently on error, and MSG_NOSIGNAL
// keeps a peer that already closed from raising SIGPIPE.
void sendAll(int connection, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Port 0 in the address lets the kernel pick a free port, which getsockname reads back; on any
// failure it returns -1 and leaves port untouched.
int bindLoopback(std::uint16_t& port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (socket >= 0)
            ::close(socket);
        return -1;
    }
    port = ntohs(address.sin_port);
    return socket;
}

}  // namespace

std::vector<std::string> LoopbackHttpServer::Request::valuesOf(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [headerName, value] : headers)
        if (headerName == name)
            values.push_back(value);
    return values;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    listener = bindLoopback(port);
    // If listen fails no thread starts, so origin() still names the port but nothing answers
    // there.
    if (listener >= 0 && ::listen(listener, 8) == 0)
        thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Shutting down wakes the accept4 in serve so it returns below zero; the descriptor is closed
    // only after the join, so the thread never uses a closed or reused number.
    if (listener >= 0)
        ::shutdown(listener, SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        ::close(listener);
}

std::string LoopbackHttpServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const
{
    const std::lock_guard lock(mutex);
    return received;
}

// Nothing listens once the socket is closed; returns 0 if binding failed.
std::uint16_t LoopbackHttpServer::unusedPort()
{
    std::uint16_t port = 0;
    const int socket = bindLoopback(port);
    if (socket >= 0)
        ::close(socket);
    return port;
}

void LoopbackHttpServer::serve()
{
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;  // shut down
        answer(connection);
        ::close(connection);
    }
}

void LoopbackHttpServer::answer(int connection)
{
    std::string data;
    char buffer[4096];
    // Waits up to 10 seconds for data; a timeout, an error or the peer closing all return false
    // and end the reading.
    const auto receive = [&] {
        pollfd ready {connection, POLLIN, 0};
        if (::poll(&ready, 1, 10000) <= 0)
            return false;
        const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    // Without a complete head the connection gets no reply and no Request is recorded.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (! receive())
            return;

    Request request;
    std::istringstream head(data.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream requestLine(line);
    requestLine >> request.method >> request.target;
    std::size_t contentLength = 0;
    bool expectsContinue = false;
    while (std::getline(head, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lowerCase(line.substr(0, colon));
        const std::string value = trimmed(line.substr(colon + 1));
        request.headers.emplace_back(name, value);
        if (name == "content-length")
            contentLength = std::stoul(value);
        if (name == "expect" && lowerCase(value) == "100-continue")
            expectsContinue = true;
    }
    // A client sending Expect: 100-continue may hold its body back until this interim reply.
    if (expectsContinue)
        sendAll(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    // Drops the head and its four-byte blank line, keeping any body bytes that came in the same
    // reads.
    data.erase(0, headEnd + 4);
    // A POST that followed a redirect arrives as a GET that may still announce the POST's length.
    if (request.method == "GET")
        contentLength = 0;
    while (data.size() < contentLength)
        if (! receive())
            break;
    request.body = data.substr(0, contentLength);

    int status = 200;
    std::string body = "answer to " + request.target;
    std::string location;
    if (request.target.rfind("/status/", 0) == 0) {
        status = std::stoi(request.target.substr(8));
        body = status == 204 || status == 304 ? std::string() : "answer " + std::to_string(status);
    } else if (request.target.rfind("/redirect?", 0) == 0) {
        status = 302;
        location = "Location: " + request.target.substr(10) + "\r\n";
    }
    // The request is recorded before the slow sleep, so a test sees it while the reply is still
    // held back.
    const bool slow = request.target == "/slow";
    {
        const std::lock_guard lock(mutex);
        received.push_back(std::move(request));
    }
    if (slow)
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // 204 and 304 get neither a Content-Length nor a body.
    sendAll(connection, "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: text/plain\r\nConnection: close\r\n" + location
                            + (status == 204 || status == 304 ? std::string() : "Content-Length: " + std::to_string(body.size()) + "\r\n")
                            + "\r\n" + body);
}

}  // namespace korvex::test
