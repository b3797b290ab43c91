#pragma once

// A real HTTP/1.1 server on 127.0.0.1 for the page's outbound requests: it records every request it
// receives and answers by path. One connection at a time, closed after each answer.
//
//   /status/<code>   answers with that status and the body "answer <code>" (no body for 204 and 304)
//   /redirect?<url>  302 to <url> (the rest of the target, as sent)
//   /slow            as anything else, 1.5 s after the request was recorded
//   anything else    200 and the body "answer to <path>"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex::test {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query, as sent
        std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
        std::string body;

        // The values of every header of that (lower-case) name.
        std::vector<std::string> valuesOf(const std::string& name) const;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    std::vector<Request> requests() const;

    // A port on which nothing listens (bound once, then closed).
    static std::uint16_t unusedPort();

private:
    void serve();
    void answer(int connection);

    int listener = -1;
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    std::vector<Request> received;
    std::thread thread;
};

}  // namespace korvex::test
