#include "Browser.h"

#include "BrowserCloser.h"
#include "ChildProcess.h"
#include "ProfileFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace korvex::webview {

namespace {

// Message thread: the browser of each profile folder, while anything holds it.
std::map<std::filesystem::path, std::weak_ptr<Browser>>& runningBrowsers()
{
    static std::map<std::filesystem::path, std::weak_ptr<Browser>> browsers;
    return browsers;
}

constexpr int browserReadsFd = 3;   // the browser reads commands here
constexpr int browserWritesFd = 4;  // and writes replies and events here

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    ~Pipe()
    {
        if (readEnd >= 0)
            ::close(readEnd);
        if (writeEnd >= 0)
            ::close(writeEnd);
    }
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readEnd = fds[0];
        writeEnd = fds[1];
        return true;
    }
    int release(int& end)
    {
        const int fd = end;
        end = -1;
        return fd;
    }
};

}  // namespace

std::shared_ptr<Browser> Browser::acquire(const LaunchSettings& settings, Deadline deadline, std::string& error)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& browsers = runningBrowsers();
    if (const auto found = browsers.find(settings.profileFolder); found != browsers.end()) {
        if (auto running = found->second.lock()) {
            // Another page may be starting it from an outer wait; wait for that start to end.
            runMessageLoopUntil([&running] { return running->state != State::starting; }, deadline);
            if (running->state == State::ready && running->isConnected())
                return running;
            if (running->state == State::starting) {
                error = "the browser did not answer in time";
                return nullptr;
            }
            // It failed or crashed; those who still hold it keep a dead browser, new pages get a new one.
        }
        browsers.erase(found);
    }

    const bool withWindow = wantsWindow(settings);
    auto browser = launch(settings, withWindow, deadline, error);
    // A window was wanted but there is no usable X server: rather a headless page than none.
    if (browser == nullptr && withWindow && settings.display == LaunchSettings::Display::automatic
        && std::chrono::steady_clock::now() < deadline) {
        std::string headlessError;
        browser = launch(settings, false, deadline, headlessError);
        if (browser != nullptr)
            error.clear();
    }
    return browser;
}

std::shared_ptr<Browser> Browser::launch(const LaunchSettings& settings, bool withWindow, Deadline deadline, std::string& error)
{
    // A browser of this folder that this process is still closing holds the folder until it has exited.
    waitForClosingBrowsers(settings.profileFolder);

    std::shared_ptr<Browser> browser(new Browser());
    browser->profileKey = settings.profileFolder;
    browser->window = withWindow;
    browser->profile = ProfileFolder::claim(settings.profileFolder, error);
    if (browser->profile == nullptr)
        return nullptr;

    const std::string executable = findChromiumExecutable(settings);
    if (executable.empty()) {
        error = "no Chromium executable found";
        return nullptr;
    }

    Pipe commands, replies;
    if (! commands.open() || ! replies.open()) {
        error = std::string("cannot create the browser's pipes: ") + std::strerror(errno);
        return nullptr;
    }
    const std::array<ChildProcess::FdMapping, 2> fds {{{commands.readEnd, browserReadsFd}, {replies.writeEnd, browserWritesFd}}};
    browser->process = ChildProcess::spawn(executable, buildChromiumArguments(executable, settings, browser->profile->getPath(), ! withWindow), fds, error);
    if (browser->process == nullptr)
        return nullptr;
    browser->connection = DevToolsConnection::open(commands.release(commands.writeEnd), replies.release(replies.readEnd));
    // The browser's own ends live in the child now. Ours must close before waiting: only then does its
    // exit read as end-of-file.
    ::close(commands.release(commands.readEnd));
    ::close(replies.release(replies.writeEnd));

    runningBrowsers()[settings.profileFolder] = browser;

    const std::weak_ptr<Browser> weak = browser;
    browser->connection->setEventHandler({}, [weak](const std::string& method, const Json& params) {
        if (const auto self = weak.lock())
            self->handleBrowserEvent(method, params);
    });
    browser->connection->send("Target.setDiscoverTargets", {{"discover", true}});
    browser->connection->send("Target.getTargets", {}, {}, [weak](const Json& result, const std::string& failure) {
        const auto self = weak.lock();
        if (self == nullptr || self->state != State::starting)
            return;
        if (! failure.empty()) {
            self->state = State::failed;
            self->startError = failure;
            return;
        }
        for (const auto& target : result.value("targetInfos", Json::array()))
            if (target.value("type", "") == "page" && self->startTarget.empty())
                self->startTarget = target.value("targetId", "");
        self->state = State::ready;
    });

    const auto started = [&browser] { return browser->state != State::starting; };
    if (! runMessageLoopUntil(started, deadline)) {
        browser->state = State::failed;
        error = "the browser did not answer in time";
    } else if (browser->state == State::failed) {
        error = "the browser exited at start: " + browser->startError;
    }
    if (browser->state == State::failed) {
        runningBrowsers().erase(settings.profileFolder);
        return nullptr;  // the destructor stops the process in the background
    }
    return browser;
}

Browser::~Browser()
{
    if (connection != nullptr) {
        connection->removeEventHandler({});
        if (connection->isOpen() && state == State::ready) {
            connection->send("Browser.close", {});
            connection->closeWhenFlushed();
        }
    }
    if (process == nullptr && profile == nullptr)
        return;
    ClosingBrowser closing;
    closing.process = std::move(process);
    closing.connection = std::move(connection);
    closing.profile = std::move(profile);
    closing.profileKey = profileKey;
    // A browser that never answered may be hung: there is nothing to wait for.
    if (state != State::ready && closing.process != nullptr)
        closing.process->killAndReap();
    closeInBackground(std::move(closing));
}

const std::filesystem::path& Browser::getProfilePath() const
{
    return profile->getPath();
}

int Browser::getProcessId() const
{
    return process != nullptr ? static_cast<int>(process->getPid()) : -1;
}

std::string Browser::takeStartTarget()
{
    return std::exchange(startTarget, {});
}

void Browser::setDeveloperToolsBlocked(bool blocked)
{
    developerToolsBlocks += blocked ? 1 : -1;
}

void Browser::handleBrowserEvent(const std::string& method, const Json& params)
{
    if (method == "Inspector.detached" || method == "Target.targetCrashed")
        return;
    if (method != "Target.targetCreated" && method != "Target.targetInfoChanged")
        return;
    const auto info = params.value("targetInfo", Json::object());
    const std::string url = info.value("url", "");
    if (developerToolsBlocks > 0 && url.rfind("devtools://", 0) == 0)
        connection->send("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
}

void Browser::waitUntilAllClosed()
{
    waitForAllClosingBrowsers();
}

}  // namespace korvex::webview
