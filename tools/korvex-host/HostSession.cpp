/*
 * Runs one harness session. A Session prepares the bundle, staging a copy when another front end
 * is asked for. It creates the page channel before loading the plug-in, opens the editor and waits
 * for the page. It then alternates between evaluating the page script and rendering audio up to
 * each time the script waits for, and logs page calls with the host time at which they arrive.
 * Failing to load, prepare or open the page ends the run at once. Later failures are reported and
 * set the exit status, while the run still closes the editor, writes what it can and prints its
 * summary.
 */
#include "HostSession.h"

#include "EditorPage.h"
#include "PageChannel.h"
#include "PluginHost.h"

#include <audio/WavFormat.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace korvex::host {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The front end's origin, where the plug-in serves its page from.
constexpr const char* frontEndOrigin = "https://app.korvex.invalid/";

void report(const std::string& text)
{
    std::cerr << "korvex-host: " << text << std::endl;
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (! in)
        throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder only this user can enter, removed with everything in it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp replaces the trailing X's in place and creates the folder with mode 0700, so
        // pattern then holds the folder's real path.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/korvex-host-bundle-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a private folder: " + std::string(std::strerror(errno)));
        path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        // Errors are ignored so that destruction never throws; the staged bundle copy is removed
        // with the folder.
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// A copy of the bundle with another front end in Contents/dist, where the plug-in looks for it. The
// plug-in itself has no setting for this: the copy is a bundle of the harness's own.
fs::path stageBundle(const fs::path& bundle, const fs::path& dist, const fs::path& folder)
{
    if (! fs::is_directory(dist))
        throw std::runtime_error("--dist is not a folder: " + dist.string());
    const fs::path copy = folder / bundle.filename();
    // copy_symlinks keeps links inside the bundle as links instead of copying what they point to.
    fs::copy(bundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // The bundle's own front end is removed first, so no stale file of it survives beside the new
    // one.
    fs::remove_all(copy / "Contents" / "dist");
    fs::copy(dist, copy / "Contents" / "dist", fs::copy_options::recursive);
    return copy;
}

// The harness's side of the page script: `host` and the two entry points the harness calls. The
// control object is not enumerable and the page's own code never calls it.
std::string buildPrelude(const Json& config)
{
    // Lets the harness step the page script from outside. report hands a value to whoever awaits
    // next(), or queues it when nobody waits yet. start runs the script and returns its first
    // report. until parks the script's resolver in resume and reports the time asked for. step
    // sets time, resumes the parked script and returns its next report: another until, done with
    // the value, or an error with its stack.
    return "(() => {\n"
           "  const config = " + config.dump() + ";\n"
           "  let time = 0, wake = null, queued = null, resume = null;\n"
           "  const report = (value) => { if (wake) { const w = wake; wake = null; w(value); } else queued = value; };\n"
           "  const next = () => new Promise((resolve) => {\n"
           "    if (queued !== null) { const value = queued; queued = null; resolve(value); } else wake = resolve;\n"
           "  });\n"
           "  const host = Object.freeze(Object.assign(Object.create({\n"
           "    get time() { return time; },\n"
           "    assetUrl(path) { return config.distUrl + String(path).replace(/^\\/+/, ''); },\n"
           "    until(seconds) { return new Promise((resolve) => { resume = resolve; report({ until: Number(seconds) }); }); },\n"
           "  }), config));\n"
           "  Object.defineProperty(globalThis, 'korvexHost', { value: host, configurable: true });\n"
           "  Object.defineProperty(globalThis, 'korvexHostControl', { configurable: true, value: {\n"
           "    start(run) {\n"
           "      Promise.resolve().then(() => run(host)).then(\n"
           "        (value) => report({ done: true, value: value === undefined ? null : value }),\n"
           "        (error) => report({ error: String((error && error.stack) || error) }));\n"
           "      return next();\n"
           "    },\n"
           "    step(now) { time = now; const r = resume; resume = null; if (r) r(); return next(); },\n"
           "  } });\n"
           "})();\n";
}

// The page calls received, written as JSON lines and counted for the summary.
class PageCallLog {
public:
    explicit PageCallLog(const std::string& path)
    {
        // With an empty path calls are still counted but no file is written; an existing file is
        // truncated.
        if (path.empty())
            return;
        out.open(path, std::ios::trunc);
        if (! out)
            throw std::runtime_error("cannot write " + path);
    }

    void record(double hostSeconds, const PageChannel::PageCall& call)
    {
        ++total;
        ++byFunction[call.function];
        // Besides counting by function, the queued-events call is counted per event type ("?" when
        // a type is missing). The latest hostBpm and hostPlaying it carried are kept for the
        // summary's page tempo line.
        if (call.function == "__receiveQueuedEvents__" && call.arguments.is_object()) {
            for (const auto& event : call.arguments.value("events", Json::array()))
                ++graphEvents[event.value("type", std::string("?"))];
            if (const auto bpm = call.arguments.find("hostBpm"); bpm != call.arguments.end() && bpm->is_number())
                lastBpm = bpm->get<double>();
            if (const auto playing = call.arguments.find("hostPlaying"); playing != call.arguments.end() && playing->is_boolean())
                lastPlaying = playing->get<bool>();
        }
        // One JSON object per line, keys in insertion order. Invalid UTF-8 in the arguments is
        // replaced instead of throwing.
        if (out.is_open())
            out << nlohmann::ordered_json {{"time", hostSeconds}, {"function", call.function}, {"arguments", call.arguments}}.dump(
                       -1, ' ', false, Json::error_handler_t::replace)
                << "\n";
    }

    void flush()
    {
        if (out.is_open())
            out.flush();
    }

    // Calls f, f, g with no events give "page calls received: 3 (f 2, g 1); graph events: 0". The
    // maps keep names sorted, and parentheses appear only when a map has entries.
    std::string summary() const
    {
        std::ostringstream text;
        text << "page calls received: " << total;
        const char* separator = " (";
        for (const auto& [name, count] : byFunction) {
            text << separator << name << " " << count;
            separator = ", ";
        }
        text << (byFunction.empty() ? "" : ")") << "; graph events: ";
        int events = 0;
        for (const auto& [type, count] : graphEvents)
            events += count;
        text << events;
        separator = " (";
        for (const auto& [type, count] : graphEvents) {
            text << separator << type << " " << count;
            separator = ", ";
        }
        text << (graphEvents.empty() ? "" : ")");
        return text.str();
    }

    std::optional<double> lastBpm;
    std::optional<bool> lastPlaying;

private:
    std::ofstream out;
    int total = 0;
    std::map<std::string, int> byFunction;
    std::map<std::string, int> graphEvents;
};

std::string formatSeconds(double seconds)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    // Fixed notation with two decimals: 120 prints as "120.00".
    text.precision(2);
    text << seconds;
    return text.str();
}

std::string ownExecutable()
{
    std::error_code error;
    // The relay is started from this same executable, so its resolved path is needed; the path is
    // read from /proc, which makes this Linux-only.
    const auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find korvex-host's own executable: " + error.message());
    return path.string();
}

bool hasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

class Session {
public:
    explicit Session(const HostOptions& options) : options(options), log(options.eventsPath) {}

    int run()
    {
        const fs::path bundle = prepareBundle();
        // The channel must exist before the editor opens: its constructor starts listening and
        // routes browser launches through the relay. Its callbacks run on the message thread
        // whenever the loop is pumped.
        PageChannel channel(ownExecutable(), frontEndOrigin,
                            {.onPageCall = [this](const PageChannel::PageCall& call) { log.record(hostSeconds(), call); },
                             .onConsole = [](const std::string& level, const std::string& text) {
                                 // Only these console levels reach stderr; plain logs are dropped.
                                 if (level == "error" || level == "warning" || level == "exception" || level == "assert")
                                     report("page " + level + ": " + text);
                             }});

        std::string error;
        PluginHost::Settings settings {options.sampleRate, options.blockSize, options.bpm, options.playing};
        host = PluginHost::load(juce::File(bundle.string()), settings, error);
        if (host == nullptr)
            return fail(error);
        report("loaded " + host->getDescription().name.toStdString() + " " + host->getDescription().version.toStdString() + " ("
               + host->getDescription().category.toStdString() + ") from " + bundle.string());
        if (! host->prepare(options.sampleRate, options.blockSize, error))
            return fail(error);
        host->setRecording(true);

        const bool window = hasDisplay();
        report(std::string("opening the editor ") + (window ? "in a window" : "headless (no display)"));
        if (! openEditorWithPage(*host, channel, window, true, pageTimeout(), error))
            return fail(error);

        // A failed script skips the remaining render but not the screenshot, the output or the
        // summary.
        const bool scriptWorked = runPageScript(channel);
        // 8 s at 48000 Hz gives 384000 frames. Because render rounds up to whole blocks, the
        // script's waits can already have reached or passed it.
        const std::int64_t totalFrames = std::llround(options.seconds * options.sampleRate);
        if (scriptWorked && host->getPosition() < totalFrames)
            render(totalFrames);

        if (! options.screenshotPath.empty()) {
            if (channel.captureScreenshot(options.screenshotPath, pageDeadline(), error))
                report("screenshot: " + options.screenshotPath);
            else
                fail("screenshot: " + error);
        }

        host->closeEditor();
        // Page calls still queued for delivery, and the plug-in's browser closing.
        webview::runMessageLoopUntil([] { return false; }, std::chrono::steady_clock::now() + 300ms);
        log.flush();
        host->release();

        const auto nonFinite = host->getNonFiniteSamples();
        // Any non-finite sample fails the run, though the output is still written.
        if (nonFinite > 0)
            fail(std::to_string(nonFinite) + " samples of the output are NaN or infinite");
        if (! options.outPath.empty())
            writeOutput(totalFrames);
        printSummary(totalFrames);
        host.reset();
        return failed ? 1 : 0;
    }

private:
    fs::path prepareBundle()
    {
        // Made absolute and normalised so the staged copy and the dist URL do not depend on the
        // working folder. A path given as "Korvex.vst3/" keeps an empty filename after
        // normalising, hence the parent_path step.
        fs::path bundle = fs::absolute(options.bundlePath).lexically_normal();
        if (! bundle.has_filename())
            bundle = bundle.parent_path();  // "Korvex.vst3/" names the folder too
        if (! options.distPath.empty()) {
            // The staging folder lives as long as the Session, so the copied bundle stays in place
            // while the plug-in is loaded from it.
            stagingFolder = std::make_unique<PrivateFolder>();
            bundle = stageBundle(bundle, fs::absolute(options.distPath), stagingFolder->path);
        }
        // Points into whichever bundle is used, staged or original; runPageScript turns it into
        // the page's distUrl.
        distFolder = bundle / "Contents" / "dist";
        return bundle;
    }

    // Rounded up to whole seconds: 2.5 becomes 3 s.
    std::chrono::seconds pageTimeout() const { return std::chrono::seconds(static_cast<long>(std::ceil(options.pageTimeoutSeconds))); }

    // Keeps fractions, unlike pageTimeout. Each page step gets a fresh deadline counted from now.
    Deadline pageDeadline() const
    {
        return std::chrono::steady_clock::now()
               + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(options.pageTimeoutSeconds));
    }

    // Frames rendered over the sample rate: 96000 frames at 48000 Hz is 2.0 s. Before the plug-in
    // is loaded it is 0.
    double hostSeconds() const { return host == nullptr ? 0.0 : static_cast<double>(host->getPosition()) / options.sampleRate; }

    // Returns 1 so that early exits in run can return fail(...) directly as the exit status.
    int fail(const std::string& reason)
    {
        report(reason);
        failed = true;
        return 1;
    }

    bool scriptFailed(const std::string& reason)
    {
        fail(reason);
        return false;
    }

    // Renders whole blocks up to the first block boundary at or after frame.
    bool render(std::int64_t frame)
    {
        const auto missing = frame - host->getPosition();
        if (missing <= 0)
            return true;
        // Rounds up to whole blocks: with blocks of 512, a request 1000 frames ahead renders 1024.
        const auto frames = (missing + options.blockSize - 1) / options.blockSize * options.blockSize;
        // Generous: a busy machine renders slowly, and real time takes as long as the audio.
        const auto deadline = pageDeadline() + std::chrono::seconds(static_cast<long>(static_cast<double>(frames) / options.sampleRate) + 1);
        const bool done = options.realtime ? host->processInRealTime(frames, deadline) : host->process(frames, {options.blockSize}, deadline);
        if (! done)
            fail("rendering did not finish in time");
        // Faster than real time, the plug-in's timers (its event pump among them) have had no turn
        // while those blocks rendered, where a real host's hundreds of milliseconds would have given
        // them many: a few turns now, so what the blocks reported reaches the page before it goes on.
        webview::runMessageLoopUntil([] { return false; }, std::chrono::steady_clock::now() + 50ms);
        return done;
    }

    bool runPageScript(PageChannel& channel)
    {
        std::string body = demoSequenceScript;
        if (! options.pageScriptPath.empty())
            body = readText(options.pageScriptPath);
        // These become own properties of host. distUrl is the file URL of the front-end folder
        // with a trailing slash, so assetUrl can simply append a path.
        const Json config {{"sampleRate", options.sampleRate},
                           {"blockSize", options.blockSize},
                           {"bpm", options.bpm},
                           {"playing", options.playing},
                           {"seconds", options.seconds},
                           {"distUrl", juce::URL(juce::File(distFolder.string())).toString(false).toStdString() + "/"}};
        std::string error;
        if (! channel.evaluate(buildPrelude(config), false, pageDeadline(), error))
            return scriptFailed("cannot set up the page script: " + error);

        const std::int64_t totalFrames = std::llround(options.seconds * options.sampleRate);
        // The body becomes an async function of host. start returns a promise, and the evaluation
        // awaits it until the script's first report.
        auto step = channel.evaluate("korvexHostControl.start(async (host) => {\n" + body + "\n})", true, pageDeadline(), error);
        // Each turn reads one report. An error or a failed evaluation ends it as failed, and done
        // ends it as worked. An until first renders up to that time, then step resumes the script
        // with the host time reached. For example, until(2) with blocks of 512 at 48000 Hz renders
        // 96256 frames, then steps with about 2.0053 s.
        for (;;) {
            if (! step)
                return scriptFailed("page script: " + error);
            if (const auto thrown = step->find("error"); thrown != step->end())
                return scriptFailed("page script failed: " + thrown->get<std::string>());
            if (step->value("done", false)) {
                const Json value = step->value("value", Json());
                if (! value.is_null())
                    report("page script finished: " + value.dump());
                return true;
            }
            // A missing, zero, negative or non-finite time renders nothing; the script is simply
            // stepped again.
            const double until = step->value("until", 0.0);
            if (std::isfinite(until) && until > 0.0) {
                // Capped at totalFrames, so a wait past the run's length renders no further than
                // the block holding its last frame.
                const auto frame = std::min<std::int64_t>(std::llround(until * options.sampleRate), totalFrames);
                if (! render(frame))
                    return false;
            }
            step = channel.evaluate("korvexHostControl.step(" + Json(hostSeconds()).dump() + ")", true, pageDeadline(), error);
        }
    }

    void writeOutput(std::int64_t totalFrames)
    {
        auto channels = host->getRendered();
        // Cuts or pads each channel to exactly totalFrames. At 44100 Hz for 8 s, 352800 frames are
        // kept of the 353280 that blocks of 512 rendered.
        for (auto& channel : channels)
            channel.resize(static_cast<std::size_t>(totalFrames), 0.0f);
        const auto bytes = audio::encodeFloatWav(channels, options.sampleRate);
        std::ofstream out(options.outPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (! out)
            fail("cannot write " + options.outPath);
    }

    void printSummary(std::int64_t totalFrames)
    {
        const float peak = host->getPeak();
        std::ostringstream level;
        level.setf(std::ios::fixed);
        level.precision(1);
        // A peak of 0.5 prints as "-6.0 dBFS (0.500)". A zero peak prints "silent" instead of
        // taking log10 of zero.
        if (peak > 0.0f)
            level << 20.0 * std::log10(peak) << " dBFS (" << std::setprecision(3) << peak << ")";
        else
            level << "silent";
        std::cout << "korvex-host summary\n"
                  << "  rendered:    " << formatSeconds(static_cast<double>(totalFrames) / options.sampleRate) << " s at "
                  << options.sampleRate << " Hz in blocks of " << options.blockSize << "\n"
                  << "  host tempo:  " << formatSeconds(options.bpm) << " BPM, " << (options.playing ? "playing" : "stopped") << "\n"
                  << "  page tempo:  "
                  << (log.lastBpm ? formatSeconds(*log.lastBpm) + " BPM, " + (log.lastPlaying.value_or(false) ? "playing" : "stopped")
                                  : std::string("none reported"))
                  << "\n"
                  << "  " << log.summary() << "\n"
                  << "  peak level:  " << level.str() << "\n";
        if (! options.outPath.empty())
            std::cout << "  output:      " << options.outPath << "\n";
        if (! options.screenshotPath.empty())
            std::cout << "  screenshot:  " << options.screenshotPath << "\n";
        if (! options.eventsPath.empty())
            std::cout << "  page calls:  " << options.eventsPath << "\n";
        std::cout << (failed ? "  result:      FAILED\n" : "  result:      ok\n");
    }

    // A reference: the HostOptions given to runHostSession must outlive the Session, as they do
    // there.
    const HostOptions& options;
    PageCallLog log;
    std::unique_ptr<PrivateFolder> stagingFolder;
    fs::path distFolder;
    // Declared after stagingFolder, so even after an exception the plug-in is destroyed before its
    // staged bundle is removed.
    std::unique_ptr<PluginHost> host;
    bool failed = false;
};

}  // namespace

int runHostSession(const HostOptions& options)
{
    // Initialises JUCE for the whole session, outliving the Session and everything it owns.
    const juce::ScopedJuceInitialiser_GUI juce;
    try {
        Session session(options);
        return session.run();
    } catch (const std::exception& e) {
        report(e.what());
        return 1;
    }
}

}  // namespace korvex::host
