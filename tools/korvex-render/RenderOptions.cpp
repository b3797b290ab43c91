/*
 * Turns korvex-render's argument list into RenderOptions in one pass, then validates and
 * normalises the result. Options that take a value pull it through a bounds-checked lambda.
 * Numbers go through a strict from_chars parse. Any argument not starting with "--" is kept in
 * order as a start-up batch path. Every rejection is a UsageError, which the caller prints
 * together with the usage text.
 */
#include "RenderOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvex::tools {

namespace {

// Accepts only text that from_chars consumes entirely: in "512x" parsing stops at 'x', so ptr !=
// end rejects it. An empty string or an out-of-range value sets error, and a leading '+' or space
// is refused too.
template <typename Number>
Number parseNumber(const std::string& option, const std::string& text)
{
    Number value {};
    const auto* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc {} || ptr != end)
        throw UsageError(option + " expects a number, not '" + text + "'");
    return value;
}

}  // namespace

RenderOptions parseRenderOptions(const std::vector<std::string>& arguments)
{
    RenderOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Advances i past the value it returns, so the loop's ++i lands on the next option. At the
        // last argument it throws instead of reading past the end.
        auto next = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw UsageError(arg + " needs a value");
            return arguments[++i];
        };
        if (arg == "--sample-rate")
            options.sampleRate = parseNumber<double>(arg, next());
        else if (arg == "--block-size")
            options.blockSize = parseNumber<int>(arg, next());
        else if (arg == "--channels")
            options.channels = parseNumber<int>(arg, next());
        else if (arg == "--frames")
            options.frames = parseNumber<std::int64_t>(arg, next());
        else if (arg == "--resource") {
            const std::string& spec = next();
            const auto equals = spec.find('=');
            // Both sides must be non-empty, so "=a.wav", "k=" and "k" are refused. Only the first
            // '=' splits: "k=a=b.wav" gives key k and file "a=b.wav".
            if (equals == std::string::npos || equals == 0 || equals + 1 == spec.size())
                throw UsageError("--resource expects KEY=FILE, not '" + spec + "'");
            options.resources.emplace_back(spec.substr(0, equals), spec.substr(equals + 1));
        } else if (arg == "--at") {
            const auto frame = parseNumber<std::int64_t>(arg, next());
            // --at consumes two values. The frame is parsed in its own statement before next()
            // advances i again for the path.
            options.timedBatches.push_back({frame, next()});
        } else if (arg == "--events")
            options.eventsPath = next();
        else if (arg == "--playing")
            options.playing = true;
        else if (arg == "--bpm")
            options.bpm = parseNumber<double>(arg, next());
        else if (arg == "--keep-going")
            options.keepGoing = true;
        else if (arg == "--out")
            options.outPath = next();
        else if (arg.starts_with("--"))
            throw UsageError("unknown option " + arg);
        else
            options.batches.push_back(arg);
    }

    if (options.outPath.empty())
        throw UsageError("--out is required");
    if (! options.outPath.ends_with(".wav") && ! options.outPath.ends_with(".f32"))
        throw UsageError("--out must end in .wav or .f32");
    // Written as !(x > 0) so that a NaN, which from_chars can produce and which fails every
    // comparison, is rejected; isfinite then refuses infinity.
    if (! (options.sampleRate > 0.0) || ! std::isfinite(options.sampleRate))
        throw UsageError("--sample-rate must be positive");
    if (options.blockSize <= 0)
        throw UsageError("--block-size must be positive");
    if (options.channels != 1 && options.channels != 2)
        throw UsageError("--channels must be 1 or 2");
    if (! (options.bpm > 0.0) || ! std::isfinite(options.bpm))
        throw UsageError("--bpm must be positive");
    // The default of -1 means one second of audio: 44100 frames at 44100 Hz, and llround turns a
    // fractional rate such as 22050.5 into 22051.
    if (options.frames < 0)
        options.frames = static_cast<std::int64_t>(std::llround(options.sampleRate));
    for (const auto& timed : options.timedBatches)
        if (timed.frame < 0)
            throw UsageError("--at needs a frame of 0 or more");
    // stable_sort keeps batches that share a frame in command-line order, which is the order run
    // applies them.
    std::stable_sort(options.timedBatches.begin(), options.timedBatches.end(),
                     [](const TimedBatch& a, const TimedBatch& b) { return a.frame < b.frame; });
    return options;
}

}  // namespace korvex::tools
