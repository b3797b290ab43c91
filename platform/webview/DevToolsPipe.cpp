/*
 * Moves NUL-terminated protocol messages over two pipe descriptors with one reader and one writer
 * thread. send appends the terminator and queues the text under queueMutex; writeLoop pops each
 * message and writes it in full, and closes the outbound descriptor once closeWhenFlushed was
 * asked and the queue ran dry. readLoop splits incoming bytes at each NUL, hands every message to
 * onMessage, and calls onClosed on end of file, a read error or an oversized message. Both
 * descriptors are non-blocking so that poll can also watch stopFd, the eventfd the destructor
 * writes to wake both threads before joining them.
 */
#include "DevToolsPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvex::webview {

namespace {

constexpr std::size_t readChunkBytes = 64 * 1024;

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits until fd is ready for events or stopFd fires; false on stop, hang-up without data, or error.
bool waitReady(int fd, short events, int stopFd)
{
    pollfd entries[2] {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int result = ::poll(entries, 2, -1);
        if (result < 0 && errno == EINTR)
            continue;
        // A stop signalled on stopFd wins over readiness of fd.
        if (result < 0 || (entries[1].revents & POLLIN) != 0)
            return false;
        if ((entries[0].revents & events) != 0)
            return true;
        // Hang-up or error without the requested event reports false instead of spinning.
        if ((entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false;
    }
}

}  // namespace

DevToolsPipe::DevToolsPipe(int toBrowser, int fromBrowser, MessageHandler messageHandler, ClosedHandler closedHandler)
    : toBrowserFd(toBrowser),
      fromBrowserFd(fromBrowser),
      stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      onMessage(std::move(messageHandler)),
      onClosed(std::move(closedHandler))
{
    setNonBlocking(toBrowserFd);
    setNonBlocking(fromBrowserFd);
    reader = std::thread([this] { readLoop(); });
    writer = std::thread([this] { writeLoop(); });
}

DevToolsPipe::~DevToolsPipe()
{
    {
        const std::lock_guard lock(queueMutex);
        stopping = true;
    }
    // The condition variable wakes a writer waiting for work; the eventfd wakes any thread blocked
    // in poll. Either thread may be in either wait.
    queueChanged.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof(one));
    reader.join();
    writer.join();
    // The writer sets it to -1 after closing it on a flushed close request.
    if (toBrowserFd >= 0)
        ::close(toBrowserFd);
    ::close(fromBrowserFd);
    ::close(stopFd);
}

bool DevToolsPipe::send(std::string message)
{
    // The NUL byte is the framing; readLoop splits on the same byte.
    message.push_back('\0');
    {
        const std::lock_guard lock(queueMutex);
        // Refusing after a close request keeps the writer's empty-queue test meaning flushed.
        if (closeRequested || writerFinished || stopping)
            return false;
        outgoing.push_back(std::move(message));
    }
    queueChanged.notify_one();
    return true;
}

void DevToolsPipe::closeWhenFlushed()
{
    {
        const std::lock_guard lock(queueMutex);
        closeRequested = true;
    }
    queueChanged.notify_one();
}

void DevToolsPipe::writeLoop()
{
    // A browser that has gone away turns writes into EPIPE; the signal must not reach the host.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    for (;;) {
        std::string message;
        {
            std::unique_lock lock(queueMutex);
            queueChanged.wait(lock, [this] { return stopping || closeRequested || ! outgoing.empty(); });
            if (stopping)
                break;
            // Empty here means closeRequested; since send refuses from then on, the queue can
            // never refill.
            if (outgoing.empty()) {  // close requested and everything written
                ::close(toBrowserFd);
                toBrowserFd = -1;
                break;
            }
            message = std::move(outgoing.front());
            outgoing.pop_front();
        }
        if (! writeAll(message))
            break;
    }
    // Later sends now fail, and messages never written are dropped.
    const std::lock_guard lock(queueMutex);
    writerFinished = true;
    outgoing.clear();
}

bool DevToolsPipe::writeAll(const std::string& message)
{
    std::size_t offset = 0;
    while (offset < message.size()) {
        const auto written = ::write(toBrowserFd, message.data() + offset, message.size() - offset);
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A full pipe waits for room; a stop, hang-up or error returns false, which ends
        // writeLoop.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(toBrowserFd, POLLOUT, stopFd))
            continue;
        return false;
    }
    return true;
}

void DevToolsPipe::readLoop()
{
    std::string pending;
    std::string chunk(readChunkBytes, '\0');
    for (;;) {
        const auto count = ::read(fromBrowserFd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitReady(fromBrowserFd, POLLIN, stopFd))
                continue;
            // Hang-up reported by poll still lets read drain what is buffered; stop only on our own stop.
            pollfd stop {stopFd, POLLIN, 0};
            // A zero-timeout poll tells our own stop apart from a hang-up.
            if (::poll(&stop, 1, 0) > 0)
                return;  // shutting down: nobody waits for the closed notice
            continue;
        }
        if (count <= 0)
            break;  // end of file: the browser exited or closed its end

        std::size_t start = 0;
        const std::string_view data(chunk.data(), static_cast<std::size_t>(count));
        // For a chunk "a\0bc", "a" is delivered and "bc" stays in pending until its terminator
        // arrives.
        for (std::size_t end; (end = data.find('\0', start)) != std::string_view::npos; start = end + 1) {
            pending.append(data.substr(start, end - start));
            onMessage(std::move(pending));
            // A moved-from string is left in an unspecified state, so it is cleared before reuse.
            pending.clear();
        }
        pending.append(data.substr(start));
        // A partial message beyond maximumMessageBytes ends reading as if the browser closed.
        if (pending.size() > maximumMessageBytes)
            break;
    }
    onClosed();
}

}  // namespace korvex::webview
