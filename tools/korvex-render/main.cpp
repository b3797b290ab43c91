// korvex-render: drives a real processor headlessly and renders what the page's graphs would sound like.
//
//   korvex-render [--sample-rate 48000] [--block-size 512] [--channels 2] [--frames N]
//                 [--resource KEY=FILE]... [--at FRAME BATCH.json]... [--events OUT.jsonl]
//                 [--playing] [--bpm 120] [--keep-going] --out OUT.wav|OUT.f32 [BATCH.json]...

#include "HostPlayHead.h"
#include "RenderOptions.h"

#include <audio/AudioDecoder.h>
#include <audio/WavFormat.h>
#include <elem/Json.h>
#include <elem/ReturnCode.h>
#include <plugin/ProcessorFactory.h>

#include <juce_events/juce_events.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace {

using korvex::tools::RenderOptions;

// Drives the integration processor headlessly. run sets the output layout, play head and rate,
// loads shared resources and applies the start-up batches. It then processes the requested frames
// block by block into per-channel vectors and writes them as WAV or raw .f32. Timed batches are
// applied only at block boundaries. A failed batch marks the run as failed and, without
// --keep-going, aborts it. readFile and writeFile move whole files as bytes and throw on failure.
std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (! in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is checked once, after the write, so both a failed open and a short write throw the
// same "cannot write" error.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (! out)
        throw std::runtime_error("cannot write " + path);
}

// Applies one batch file; reports a failure on standard error and returns whether it succeeded.
bool applyBatchFile(korvex::IntegrationAudioProcessor& processor, const std::string& path)
{
    // readFile runs outside the try, so an unreadable batch file ends the whole run with exit code
    // 1, even under --keep-going.
    const auto bytes = readFile(path);
    const std::string text(bytes.begin(), bytes.end());
    try {
        const int code = processor.applyInstructions(text);
        if (code == 0)
            return true;
        std::cerr << "korvex-render: batch " << path << " failed: return code " << code << ": "
                  << (code == -1 ? "no runtime" : elem::ReturnCode::describe(code)) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "korvex-render: batch " << path << " failed: " << e.what() << "\n";
    }
    return false;
}

// Decodes the file as the page's loads do: converted to the render rate, a mono file on both sides.
void loadResource(korvex::IntegrationAudioProcessor& processor, const std::string& key, const std::string& path)
{
    // A decode failure is rethrown with the file path prepended, so main reports which resource
    // broke and exits 1.
    const auto bytes = readFile(path);
    korvex::audio::DecodedAudio audio;
    try {
        audio = korvex::audio::decodeAudio(bytes, {.targetSampleRate = processor.getSampleRate()});
    } catch (const korvex::audio::AudioDecodeError& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    // A mono file feeds its one channel to both sides; channels beyond the second are not used.
    const auto& left = audio.channels.front();
    const auto& right = audio.channels.size() > 1 ? audio.channels[1] : left;
    processor.addSharedResource(key, left, right);
}

int run(const RenderOptions& options)
{
    // Declared before the processor, so the processor is destroyed first and JUCE shuts down only
    // after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    auto processor = korvex::createIntegrationProcessor();

    auto layout = processor->getBusesLayout();
    // Only the first output bus is changed, to mono or stereo per --channels; a refused layout
    // stops the run before prepareToPlay.
    layout.outputBuses.getReference(0) = options.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor->setBusesLayout(layout))
        throw std::runtime_error("the processor refused the output layout");

    korvex::tools::HostPlayHead playHead(options.bpm, options.playing, options.sampleRate);
    // setFrame moves this play head to each block's first frame just before processBlock, so the
    // processor always reads the position of the block it renders.
    processor->setPlayHead(&playHead);
    processor->setFollowHostTransport(options.playing);
    processor->prepareToPlay(options.sampleRate, options.blockSize);
    processor->handleUpdateNowIfNeeded();  // the rebuild the host's message loop would run

    for (const auto& [key, path] : options.resources)
        loadResource(*processor, key, path);

    bool failed = false;
    // Any failed batch sets failed, so the exit code becomes 1 even when --keep-going lets
    // rendering finish.
    auto applyAll = [&](const std::string& path) {
        if (! applyBatchFile(*processor, path)) {
            failed = true;
            if (! options.keepGoing)
                throw std::runtime_error("stopping after a failed batch (use --keep-going to continue)");
        }
    };
    for (const auto& path : options.batches)
        applyAll(path);

    std::ofstream events;
    if (! options.eventsPath.empty()) {
        events.open(options.eventsPath, std::ios::trunc);
        if (! events)
            throw std::runtime_error("cannot write " + options.eventsPath);
    }

    const int channels = options.channels;
    // The whole output is held in memory as channels × frames floats, for example 2 × 48000 for
    // one stereo second.
    std::vector<std::vector<float>> rendered(static_cast<std::size_t>(channels), std::vector<float>(options.frames));
    juce::AudioBuffer<float> buffer(channels, options.blockSize);
    juce::MidiBuffer midi;
    std::size_t nextTimed = 0;

    for (std::int64_t frame = 0; frame < options.frames;) {
        // Applies every timed batch whose frame is at or before this block's start. With 512-frame
        // blocks, a batch at frame 600 runs before the block at 1024, never mid-block.
        while (nextTimed < options.timedBatches.size() && options.timedBatches[nextTimed].frame <= frame)
            applyAll(options.timedBatches[nextTimed++].path);

        // The last block is shortened to what remains: 48000 frames in 512-frame blocks gives 93
        // full blocks and a final one of 384.
        const int n = static_cast<int>(std::min<std::int64_t>(options.blockSize, options.frames - frame));
        // With avoidReallocating set, a short final block shrinks the buffer without a new
        // allocation.
        buffer.setSize(channels, n, false, false, true);
        playHead.setFrame(frame);
        processor->processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(c), n, rendered[static_cast<std::size_t>(c)].begin() + frame);
        frame += n;

        // Writes one JSON line per block, null when the processor has nothing outgoing, so line k
        // always belongs to block k.
        if (events.is_open()) {
            const auto payload = processor->collectOutgoingEvents();
            events << elem::js::serialize(payload ? elem::js::Value(*payload) : elem::js::Value(elem::js::Null {})) << "\n";
        }
    }

    // The .f32 output is raw native-endian floats with no header, the channels one after another
    // (all of the left, then all of the right), not interleaved.
    if (options.outPath.ends_with(".f32")) {
        std::vector<std::uint8_t> bytes;
        for (const auto& channel : rendered) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(channel.data());
            bytes.insert(bytes.end(), p, p + channel.size() * sizeof(float));
        }
        writeFile(options.outPath, bytes);
    } else {
        writeFile(options.outPath, korvex::audio::encodeFloatWav(rendered, options.sampleRate));
    }
    return failed ? 1 : 0;
}

}  // namespace

// Usage errors exit with 2 and print the usage text. Every other exception exits with 1, including
// a failed batch without --keep-going.
int main(int argc, char** argv)
{
    try {
        const RenderOptions options = korvex::tools::parseRenderOptions(std::vector<std::string>(argv + 1, argv + argc));
        return run(options);
    } catch (const korvex::tools::UsageError& e) {
        std::cerr << "korvex-render: " << e.what() << "\n" << korvex::tools::renderUsage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "korvex-render: " << e.what() << "\n";
        return 1;
    }
}
