/*
 * Turns the command-line words into HostOptions. Each flag either sets a switch or consumes the
 * following word as its value, and numbers must parse completely. After the loop the default
 * bundle is filled in and every value is range-checked. Any problem is thrown as UsageError, with
 * a message meant for the user.
 */
#include "HostOptions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvex::host {

namespace {

template <typename Number>
Number parseNumber(const std::string& option, const std::string& text)
{
    Number value {};
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // from_chars must consume the whole text: "48k" stops at 'k', which leaves ptr short of end,
    // so it is rejected. An empty value or one out of Number's range is rejected the same way.
    if (error != std::errc {} || ptr != end)
        throw UsageError(option + " expects a number, not '" + text + "'");
    return value;
}

// Rejects NaN and infinities as well as zero and negatives, since from_chars for double also
// accepts "nan" and "inf".
bool positiveFinite(double value)
{
    return value > 0.0 && std::isfinite(value);
}

}  // namespace

HostOptions parseHostOptions(const std::vector<std::string>& arguments)
{
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Advances i past the value it returns, so the loop's own ++i lands on the next flag. A
        // value-taking flag given as the last word throws instead of reading past the end.
        auto next = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        if (arg == "--bundle")
            options.bundlePath = next();
        else if (arg == "--sample-rate")
            options.sampleRate = parseNumber<double>(arg, next());
        else if (arg == "--block-size")
            options.blockSize = parseNumber<int>(arg, next());
        else if (arg == "--seconds")
            options.seconds = parseNumber<double>(arg, next());
        else if (arg == "--bpm")
            options.bpm = parseNumber<double>(arg, next());
        else if (arg == "--playing")
            options.playing = true;
        else if (arg == "--realtime")
            options.realtime = true;
        else if (arg == "--dist")
            options.distPath = next();
        else if (arg == "--page-script")
            options.pageScriptPath = next();
        else if (arg == "--out")
            options.outPath = next();
        else if (arg == "--screenshot")
            options.screenshotPath = next();
        else if (arg == "--events")
            options.eventsPath = next();
        else if (arg == "--page-timeout")
            options.pageTimeoutSeconds = parseNumber<double>(arg, next());
        else
            throw UsageError("unknown argument " + arg);
    }

    // Without --bundle the bundle is looked for in the user's home folder, so HOME must then be
    // set and non-empty.
    if (options.bundlePath.empty()) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            throw UsageError("--bundle is required when HOME is not set");
        options.bundlePath = std::string(home) + "/.vst3/Korvex.vst3";
    }
    if (! positiveFinite(options.sampleRate))
        throw UsageError("--sample-rate must be positive");
    if (options.blockSize <= 0 || options.blockSize > 65536)
        throw UsageError("--block-size must be between 1 and 65536");
    // Zero is accepted here, unlike every other number checked: a run may render nothing.
    if (options.seconds < 0.0 || ! std::isfinite(options.seconds))
        throw UsageError("--seconds must not be negative");
    if (! positiveFinite(options.bpm))
        throw UsageError("--bpm must be positive");
    if (! positiveFinite(options.pageTimeoutSeconds))
        throw UsageError("--page-timeout must be positive");
    if (! options.outPath.empty() && ! options.outPath.ends_with(".wav"))
        throw UsageError("--out must end in .wav");
    return options;
}

}  // namespace korvex::host
