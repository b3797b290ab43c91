#pragma once

// A real HTTP/1.1 server on 127.0.0.1 that plays the asset service and its file host. One connection at
// a time, closed after each answer. Every request is recorded with its raw header lines in order.
//
//   POST <purchase path>   answers with purchaseStatus and purchaseBody
//   GET /file/known        fileBody with its Content-Length
//   GET /file/unknown      fileBody without a length, ended by closing the connection
//   GET /file/short        announces fileBody's length plus 1000 and closes after fileBody
//   anything else          404

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex::test {

class AssetServiceServer {
public:
    struct Request {
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;  // as sent: name, then the value after ": "
        std::string body;

        // Position of the first header of that name (any case) in headers, or -1.
        int headerIndex(const std::string& name) const;
        std::string header(const std::string& name) const;
    };

    AssetServiceServer();
    ~AssetServiceServer();

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    std::vector<Request> requests() const;

    // What the purchase call answers, and the file the download addresses serve.
    void answerPurchase(int status, std::string body);
    void serveFile(std::string body);

private:
    int purchaseStatus = 200;
    std::string purchaseBody;
    std::string fileBody;

    void serve();
    void answer(int connection);

    int listener = -1;
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    std::vector<Request> received;
    std::thread thread;
};

}  // namespace korvex::test
