/*
 * Runs the test HTTP server: the constructor binds a loopback listener on a port the system picks
 * and starts one thread that accepts connections one at a time. answer reads until the headers and
 * Content-Length bytes of body have arrived, parses them into a Request, records it and replies
 * from a snapshot of the configured purchase and file answers. The mutex guards the answers and
 * the record, which the test thread sets and reads while the serving thread works.
 */
#include "AssetServiceServer.h"

#include <studioone/MediaProtocolDelegate.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvex::test {

namespace {

std::string lower(std::string text)
{
    // Going through unsigned char keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void sendAll(int connection, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; on any
        // error or zero-byte send the rest is dropped silently.
        const auto n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

int AssetServiceServer::Request::headerIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < headers.size(); ++i)
        if (lower(headers[i].first) == lower(name))
            return static_cast<int>(i);
    return -1;
}

std::string AssetServiceServer::Request::header(const std::string& name) const
{
    const auto index = headerIndex(name);
    // An absent header and an empty value both give an empty string; headerIndex tells them apart.
    return index < 0 ? std::string() : headers[static_cast<std::size_t>(index)].second;
}

AssetServiceServer::AssetServiceServer()
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 8) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port = ntohs(address.sin_port);
    // Started only after port is set and the listener is listening.
    thread = std::thread([this] { serve(); });
}

// Shutting down and closing the listener makes the pending accept4 fail, which ends serve so that
// join can return.
AssetServiceServer::~AssetServiceServer()
{
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    thread.join();
}

std::string AssetServiceServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port);
}

void AssetServiceServer::answerPurchase(int status, std::string body)
{
    const std::lock_guard lock(mutex);
    purchaseStatus = status;
    purchaseBody = std::move(body);
}

void AssetServiceServer::serveFile(std::string body)
{
    const std::lock_guard lock(mutex);
    fileBody = std::move(body);
}

std::vector<AssetServiceServer::Request> AssetServiceServer::requests() const
{
    const std::lock_guard lock(mutex);
    return received;
}

void AssetServiceServer::serve()
{
    for (;;) {
        // Connections are handled one after another, so a client that stalls holds up the next for
        // up to the ten-second poll timeout.
        const auto connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        answer(connection);
        ::close(connection);
    }
}

void AssetServiceServer::answer(int connection)
{
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        pollfd waiting {connection, POLLIN, 0};
        // Ten seconds without data, or the peer closing, drops the connection with no answer and
        // no record.
        if (::poll(&waiting, 1, 10000) <= 0)
            return;
        const auto n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return;
        data.append(buffer, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            // 17 is the length of "\r\ncontent-length:"; stoul skips the space and stops at the
            // CR, so "Content-Length: 12" gives 12.
            const auto lengthAt = lower(data.substr(0, headerEnd)).find("\r\ncontent-length:");
            if (lengthAt != std::string::npos)
                contentLength = std::stoul(data.substr(lengthAt + 17));
        }
        // With the blank line found at 100 and a length of 12, reading stops once 116 bytes are
        // in.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength)
            break;
    }

    Request request;
    const auto head = data.substr(0, headerEnd);
    auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    // The target lies between the first and last spaces: "GET /file/known HTTP/1.1" gives
    // "/file/known".
    request.target = requestLine.substr(request.method.size() + 1, requestLine.rfind(' ') - request.method.size() - 1);
    // head ends before the blank line, so the last header has no CRLF after it and find returning
    // npos ends the loop.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The value exactly as sent after ": ", trailing spaces included.
        const auto valueStart = line.compare(colon, 2, ": ") == 0 ? colon + 2 : colon + 1;
        request.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    request.body = data.substr(headerEnd + 4, contentLength);
    int status = 0;
    std::string purchase;
    std::string file;
    {
        const std::lock_guard lock(mutex);
        // Recorded before the reply is sent, so a client that has its answer already finds its
        // request in requests().
        received.push_back(request);
        status = purchaseStatus;
        purchase = purchaseBody;
        file = fileBody;
    }

    const auto reply = [&](int status, const std::string& body, std::size_t announcedLength, bool withLength) {
        // Every answer closes the connection; without a length the body ends with the close.
        std::string response = "HTTP/1.1 " + std::to_string(status) + " Answer\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
        if (withLength)
            response += "Content-Length: " + std::to_string(announcedLength) + "\r\n";
        sendAll(connection, response + "\r\n" + body);
    };
    // The purchase path answers only POST, while the file routes answer any method.
    if (request.method == "POST" && request.target == purchasePath)
        reply(status, purchase, purchase.size(), true);
    else if (request.target == "/file/known")
        reply(200, file, file.size(), true);
    else if (request.target == "/file/unknown")
        reply(200, file, 0, false);
    else if (request.target == "/file/short")
        reply(200, file, file.size() + 1000, true);
    else
        reply(404, "", 0, true);
}

}  // namespace korvex::test
