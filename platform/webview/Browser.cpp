#include "Browser.h"

#include "BrowserCloser.h"
#include "DeadlineTimer.h"
#include "ChildProcess.h"
#include "ProfileFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

#include <vector>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <utility>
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

// Message thread: page openings under way, and launches waiting for a closing browser of their folder.
int openingsUnderWay = 0;
int launchesWaiting = 0;

// Message thread: browsers whose start has not ended; nobody else may hold them yet.
std::vector<std::shared_ptr<Browser>>& startingBrowsers()
{
    static std::vector<std::shared_ptr<Browser>> browsers;
    return browsers;
}

// Browsers whose last page has closed, kept running for a while so the next window opens quickly. Let go
// of when their time is up, or when JUCE shuts down (the module may be unloaded after that).
class KeptBrowsers : public juce::DeletedAtShutdown, private juce::Timer {
public:
    ~KeptBrowsers() override { clearSingletonInstance(); }

    void keep(std::shared_ptr<Browser> browser, std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        for (auto& [kept, expiry] : kept)
            if (kept == browser) {
                expiry = until;
                return;
            }
        kept.emplace_back(std::move(browser), until);
        if (! isTimerRunning())
            startTimer(1000);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(KeptBrowsers)

private:
    void timerCallback() override
    {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(kept, [now](const auto& entry) { return entry.second <= now; });
        if (kept.empty())
            stopTimer();
    }

    std::vector<std::pair<std::shared_ptr<Browser>, std::chrono::steady_clock::time_point>> kept;
};

JUCE_IMPLEMENT_SINGLETON(KeptBrowsers)

}  // namespace

void Browser::parkTarget(const std::string& targetId)
{
    startTarget = targetId;
    if (keepRunning.count() > 0)
        KeptBrowsers::getInstance()->keep(shared_from_this(), keepRunning);
}

bool Browser::joinRunning(const std::filesystem::path& profileFolder, Acquired& done)
{
    auto& browsers = runningBrowsers();
    const auto found = browsers.find(profileFolder);
    if (found == browsers.end())
        return false;
    if (auto running = found->second.lock()) {
        if (running->state == State::starting) {
            running->waiting.push_back(std::move(done));
            return true;
        }
        if (running->state == State::ready && running->isConnected()) {
            juce::MessageManager::callAsync([running, done = std::move(done)] { done(running, {}); });
            return true;
        }
        // It failed or crashed; those who still hold it keep a dead browser, new pages get a new one.
    }
    browsers.erase(found);
    return false;
}

void Browser::acquireAsync(const LaunchSettings& settings, Deadline deadline, Acquired done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (joinRunning(settings.profileFolder, done))
        return;

    const bool withWindow = wantsWindow(settings);
    launchAsync(settings, withWindow, deadline, [settings, withWindow, deadline, done = std::move(done)](std::shared_ptr<Browser> browser, const std::string& error) mutable {
        // A window was wanted but there is no usable X server: rather a headless page than none.
        if (browser == nullptr && withWindow && settings.display == LaunchSettings::Display::automatic
            && std::chrono::steady_clock::now() < deadline)
            return launchAsync(settings, false, deadline, std::move(done));
        done(std::move(browser), error);
    });
}

std::shared_ptr<Browser> Browser::acquire(const LaunchSettings& settings, Deadline deadline, std::string& error)
{
    struct Answer {
        bool given = false;
        std::shared_ptr<Browser> browser;
        std::string error;
    };
    const auto answer = std::make_shared<Answer>();
    acquireAsync(settings, deadline, [answer](std::shared_ptr<Browser> browser, const std::string& failure) {
        *answer = {true, std::move(browser), failure};
    });
    // The start gives up at the deadline and answers then; the margin lets that answer arrive.
    runMessageLoopUntil([answer] { return answer->given; }, deadline + std::chrono::milliseconds(500));
    error = answer->given ? answer->error : "the browser did not answer in time";
    return answer->browser;
}

void Browser::launchAsync(const LaunchSettings& settings, bool withWindow, Deadline deadline, Acquired done)
{
    const auto fail = [&done](const std::string& error) {
        juce::MessageManager::callAsync([done = std::move(done), error] { done(nullptr, error); });
    };
    // A browser of this folder that this process is still closing holds the folder until it has exited:
    // look again shortly, without holding up the message thread meanwhile.
    if (isClosingBrowser(settings.profileFolder)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("the browser of this profile is still closing");
        ++launchesWaiting;
        juce::Timer::callAfterDelay(20, [settings, withWindow, deadline, done = std::move(done)]() mutable {
            --launchesWaiting;
            // Another page may have started the folder's next browser meanwhile.
            if (! joinRunning(settings.profileFolder, done))
                launchAsync(settings, withWindow, deadline, std::move(done));
        });
        return;
    }

    std::string error;
    auto browser = spawn(settings, withWindow, error);
    if (browser == nullptr)
        return fail(error);
    browser->waiting.push_back(std::move(done));

    // While it starts, the browser lives in the list of starting browsers; the connection's reply and the
    // deadline hold it weakly. Whichever ends the start first wins.
    startingBrowsers().push_back(browser);
    const std::weak_ptr<Browser> weak = browser;
    browser->connection->send("Target.getTargets", {}, {}, [weak](const Json& result, const std::string& failure) {
        const auto browser = weak.lock();
        if (browser == nullptr || browser->state != State::starting)
            return;
        if (! failure.empty())
            return browser->finishStart(State::failed, "the browser exited at start: " + failure);
        for (const auto& target : result.value("targetInfos", Json::array()))
            if (target.value("type", "") == "page" && browser->startTarget.empty())
                browser->startTarget = target.value("targetId", "");
        browser->finishStart(State::ready, {});
    });
    browser->startDeadline = std::make_unique<DeadlineTimer>(deadline, [weak] {
        if (const auto browser = weak.lock(); browser != nullptr && browser->state == State::starting)
            browser->finishStart(State::failed, "the browser did not answer in time");
    });
}

std::shared_ptr<Browser> Browser::spawn(const LaunchSettings& settings, bool withWindow, std::string& error)
{
    std::shared_ptr<Browser> browser(new Browser());
    browser->profileKey = settings.profileFolder;
    browser->keepRunning = settings.keepRunningAfterLastPage;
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
    return browser;
}

void Browser::finishStart(State result, const std::string& error)
{
    startDeadline.reset();
    state = result;
    startError = error;
    if (result == State::failed) {
        auto& browsers = runningBrowsers();
        if (const auto found = browsers.find(profileKey); found != browsers.end() && found->second.lock().get() == this)
            browsers.erase(found);
    }
    const auto self = shared_from_this();
    std::erase(startingBrowsers(), self);
    for (auto& done : std::exchange(waiting, {}))
        done(result == State::ready ? self : nullptr, error);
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


void Browser::countOpening(int change)
{
    openingsUnderWay += change;
}

void Browser::waitUntilAllClosed()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        runMessageLoopUntil([] { return startingBrowsers().empty() && openingsUnderWay == 0 && launchesWaiting == 0; },
                            std::chrono::steady_clock::now() + std::chrono::seconds(10));
    waitForAllClosingBrowsers();
}

}  // namespace korvex::webview
