/*
 * Runs each browser closing on a thread of its own, tracked in one process-wide list keyed by
 * profile folder, so callers can ask whether a folder is still closing or join its closings. start
 * first joins and drops threads that have already finished. Each thread waits for the process to
 * exit, kills it after browserQuitTimeout, then drops the connection, process and profile in that
 * order and marks its entry finished under the mutex. waitFor moves the matching entries out under
 * the lock and joins them outside it.
 */
#include "BrowserCloser.h"

#include <list>
#include <mutex>
#include <thread>

namespace korvex::webview {

namespace {

class Closings {
public:
    // Joins whatever is still running: static destruction happens when the module is unloaded, and no
    // thread may run our code after that.
    ~Closings() { waitFor(nullptr); }

    void start(ClosingBrowser closing)
    {
        const std::lock_guard lock(mutex);
        joinFinishedLocked();
        auto& entry = running.emplace_back();
        entry.key = closing.profileKey;
        // The thread keeps a reference to its own entry; list nodes never move, and an entry is
        // erased only after its thread has been joined.
        entry.thread = std::thread([this, &entry, closing = std::move(closing)]() mutable {
            finish(std::move(closing));
            const std::lock_guard innerLock(mutex);
            entry.finished = true;
        });
    }

    bool isClosing(const std::filesystem::path& key)
    {
        const std::lock_guard lock(mutex);
        for (const auto& entry : running)
            if (entry.key == key && ! entry.finished)
                return true;
        return false;
    }

    // Joins the closings of one key, or all of them for nullptr.
    void waitFor(const std::filesystem::path* key)
    {
        std::list<Entry> toJoin;
        {
            const std::lock_guard lock(mutex);
            for (auto it = running.begin(); it != running.end();) {
                const auto next = std::next(it);
                // Joining happens after the lock is released, because a finishing thread takes the
                // same mutex to set finished and would block forever against a join held under it.
                if (key == nullptr || it->key == *key)
                    toJoin.splice(toJoin.end(), running, it);
                it = next;
            }
        }
        for (auto& entry : toJoin)
            entry.thread.join();
    }

private:
    struct Entry {
        std::filesystem::path key;
        std::thread thread;
        bool finished = false;  // guarded by mutex
    };

    static void finish(ClosingBrowser closing)
    {
        if (closing.process != nullptr) {
            if (closing.process->waitForExit(browserQuitTimeout))
                closing.process->reapAfterExit();
            else
                closing.process->killAndReap();
        }
        closing.connection.reset();
        closing.process.reset();
        closing.profile.reset();
    }

    void joinFinishedLocked()
    {
        for (auto it = running.begin(); it != running.end();) {
            if (it->finished) {
                it->thread.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex;
    std::list<Entry> running;  // guarded by mutex; list: entries never move while their thread runs
};

Closings& closings()
{
    static Closings instance;
    return instance;
}

}  // namespace

void closeInBackground(ClosingBrowser closing)
{
    closings().start(std::move(closing));
}

void waitForClosingBrowsers(const std::filesystem::path& profileKey)
{
    closings().waitFor(&profileKey);
}

bool isClosingBrowser(const std::filesystem::path& profileKey)
{
    return closings().isClosing(profileKey);
}

void waitForAllClosingBrowsers()
{
    closings().waitFor(nullptr);
}

}  // namespace korvex::webview
