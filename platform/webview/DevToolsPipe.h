#pragma once

// The byte transport of the browser's remote-debugging pipe: JSON messages, each ending in a NUL byte,
// written to one descriptor and read from another. One reader thread and one writer thread, so that a
// large message (a base64 file body) never blocks the message thread while the browser reads it.
//
// Threads: construct and destroy on one thread (the message thread); send from any thread. The
// callbacks run on the reader thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace korvex::webview {

class DevToolsPipe {
public:
    // Reader thread: one complete message, without its NUL.
    using MessageHandler = std::function<void(std::string message)>;
    // Reader thread, exactly once: the browser closed its end or the pipe failed.
    using ClosedHandler = std::function<void()>;

    // Takes ownership of both descriptors.
    DevToolsPipe(int toBrowserFd, int fromBrowserFd, MessageHandler onMessage, ClosedHandler onClosed);
    // Stops both threads (an unfinished write is abandoned) and closes both descriptors.
    ~DevToolsPipe();

    // Any thread. Queues one message (the NUL is added here); false once the writing end is closed.
    bool send(std::string message);

    // Any thread. Closes the writing end once everything queued has been written: the browser reads
    // end-of-file, which it treats as a request to quit.
    void closeWhenFlushed();

    // Largest message the reader accepts; a longer one closes the pipe rather than growing without end.
    static constexpr std::size_t maximumMessageBytes = 256u << 20;

private:
    void readLoop();
    void writeLoop();
    bool writeAll(const std::string& message);

    int toBrowserFd;
    int fromBrowserFd;
    int stopFd;  // eventfd: wakes both threads for shutdown
    MessageHandler onMessage;
    ClosedHandler onClosed;

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::string> outgoing;  // guarded by queueMutex
    bool closeRequested = false;       // guarded by queueMutex
    bool stopping = false;             // guarded by queueMutex
    bool writerFinished = false;       // guarded by queueMutex

    std::thread reader;
    std::thread writer;
};

}  // namespace korvex::webview
