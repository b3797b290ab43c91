/*
 * Decodes a whole file into planar float channels. decodeAudio gets a reader through
 * openAudioReader, checks the options and the reader's rate and channel count, then copies frames
 * block by block, either straight from the reader or through a Resampler when the target rate
 * differs. Both read paths use BlockBuffer to stage frames, startResult to set up and reserve the
 * result, and stopIfAsked between blocks, and both stop at maxFrames. A result without frames is
 * always an error, so a caller never receives a sound that holds nothing.
 */
#include "AudioDecoder.h"

#include "LargeBuffer.h"
#include "Mp3Reader.h"
#include "OggVorbisReader.h"
#include "Resampler.h"
#include "WavFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>


namespace korvex::audio {

namespace {

// Frames per channel moved from a reader or the resampler to the result at a time: small enough to
// stay in the cache.
constexpr std::size_t blockFrames = 4096;

// Never reserve more than this up front on a reader's word (about 93 minutes at 48 kHz); longer
// files still decode, growing as they go.
constexpr std::size_t maxReservedFrames = std::size_t {1} << 28;

std::string rateText(double rate)
{
    std::string text = std::to_string(rate);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text + " Hz";
}

// Planar blocks of blockFrames frames, appended to the result.
struct BlockBuffer {
    // One allocation holds every channel's block back to back, and pointers[c] points at channel
    // c's stretch; samples must never be resized afterwards, or the pointers dangle.
    explicit BlockBuffer(std::size_t numChannels) : samples(numChannels * blockFrames), pointers(numChannels)
    {
        for (std::size_t c = 0; c < numChannels; ++c)
            pointers[c] = samples.data() + c * blockFrames;
    }

    void appendTo(DecodedAudio& audio, std::size_t frames) const
    {
        for (std::size_t c = 0; c < pointers.size(); ++c)
            audio.channels[c].insert(audio.channels[c].end(), pointers[c], pointers[c] + frames);
    }

    std::vector<float> samples;
    std::vector<float*> pointers;
};

// The reservation is only a hint and is capped by maxReservedFrames, so a reader that reports a
// huge length cannot force a huge allocation before any frame arrives.
void startResult(DecodedAudio& audio, const FormatReader& reader, double sampleRate, std::size_t expectedFrames)
{
    audio.sampleRate = sampleRate;
    audio.formatName = reader.formatName();
    audio.channels.resize(reader.numChannels());
    for (auto& channel : audio.channels)
        reserveLarge(channel, std::min(expectedFrames, maxReservedFrames));
}

// Between blocks: a long file must not keep a caller that has given up on it waiting.
void stopIfAsked(const DecodeOptions& options)
{
    // An empty shouldStop is never called.
    if (options.shouldStop && options.shouldStop())
        throw DecodeStoppedError("the decode was stopped before its end");
}

void readAsIs(FormatReader& reader, const DecodeOptions& options, DecodedAudio& audio)
{
    const std::size_t maxFrames = options.maxFrames;
    startResult(audio, reader, reader.sampleRate(), std::min(reader.expectedFrames(), maxFrames));
    BlockBuffer block(reader.numChannels());
    for (std::size_t total = 0; total < maxFrames;) {
        stopIfAsked(options);
        // The last request shrinks to what maxFrames leaves: with maxFrames 10000 the reads ask
        // for 4096, 4096, then 1808.
        const std::size_t n = reader.read(block.pointers.data(), std::min(blockFrames, maxFrames - total));
        if (n == 0)
            break;
        block.appendTo(audio, n);
        total += n;
    }
}

// The reader decodes straight into the resampler's input window; only converted frames are copied.
// Returns the number of frames read at the file's rate.
std::uint64_t readResampled(FormatReader& reader, const DecodeOptions& options, DecodedAudio& audio)
{
    const double targetRate = options.targetSampleRate;
    const std::size_t maxFrames = options.maxFrames;
    Resampler resampler(reader.sampleRate(), targetRate, reader.numChannels());
    startResult(audio, reader, targetRate, std::min(resampledLength(reader.expectedFrames(), resampler.ratio()), maxFrames));
    BlockBuffer block(reader.numChannels());
    std::vector<float*> slots(reader.numChannels());
    bool inputDone = false;
    for (std::size_t total = 0; total < maxFrames;) {
        stopIfAsked(options);
        const std::size_t want = std::min(blockFrames, maxFrames - total);
        // Converted output is drained first; the resampler is fed more input only when it gives
        // fewer frames than were wanted.
        const std::size_t pulled = resampler.pull(block.pointers.data(), want);
        block.appendTo(audio, pulled);
        total += pulled;
        if (pulled == want)
            continue;
        // After finish() one more pull has flushed the resampler's tail, so a short pull at this
        // point means everything is out.
        if (inputDone)
            break;
        const std::size_t space = resampler.writableFrames();
        for (std::size_t c = 0; c < slots.size(); ++c)
            slots[c] = resampler.inputSlot(c);
        // A read of 0 marks the end of the file: finish() lets the resampler emit the frames it
        // still holds, rather than committing nothing.
        const std::size_t n = reader.read(slots.data(), space);
        if (n == 0) {
            resampler.finish();
            inputDone = true;
        } else {
            resampler.commit(n);
        }
    }
    // Frames read at the file's rate, so the caller can tell an empty file from one too short to
    // convert.
    return resampler.inputFramesCommitted();
}

void checkOptions(const DecodeOptions& options)
{
    if (! std::isfinite(options.targetSampleRate))
        throw std::invalid_argument("the target sample rate must be finite");
    // A limit of 0 would let the loops read nothing and always end in NoAudioFramesError, which
    // would hide the caller's mistake.
    if (options.maxFrames == 0 || options.maxChannels == 0)
        throw std::invalid_argument("the frame and channel limits must be at least 1");
}

}  // namespace

// For a file at 44100 Hz, a target of 44100.5 keeps the file's rate, 48000 converts, and 0 means
// no conversion.
bool needsResampling(double fileRate, double targetRate) { return targetRate > 0.0 && std::abs(targetRate - fileRate) > 1.0; }

std::unique_ptr<FormatReader> openAudioReader(std::span<const std::uint8_t> bytes)
{
    using Opener = std::unique_ptr<FormatReader> (*)(std::span<const std::uint8_t>);
    // The order matters: the first opener that returns a reader wins, and one that throws ends the
    // search rather than passing the bytes on to the next.
    for (const Opener open : {openMp3, openWav, openOggVorbis})
        if (auto reader = open(bytes))
            return reader;
    return nullptr;
}

DecodedAudio decodeAudio(std::span<const std::uint8_t> bytes, const DecodeOptions& options)
{
    checkOptions(options);

    const auto reader = openAudioReader(bytes);
    if (! reader)
        throw UnrecognisedAudioError("the data is not an MP3, WAV or Ogg Vorbis file");
    return decodeAudio(*reader, options);
}

DecodedAudio decodeAudio(FormatReader& reader, const DecodeOptions& options)
{
    // Checked again here because this overload can be called directly with a reader.
    checkOptions(options);

    const std::string format = reader.formatName();
    const double fileRate = reader.sampleRate();
    // Written as a negation so that NaN, for which every comparison is false, fails as well.
    if (! (std::isfinite(fileRate) && fileRate > 0.0))
        throw AudioDecodeError("the " + format + " file has a sample rate of " + rateText(fileRate));
    if (reader.numChannels() == 0)
        throw AudioDecodeError("the " + format + " file has no channels");
    if (reader.numChannels() > options.maxChannels)
        throw AudioDecodeError("the " + format + " file has " + std::to_string(reader.numChannels()) + " channels; at most "
                               + std::to_string(options.maxChannels) + " are supported");

    DecodedAudio audio;
    if (needsResampling(fileRate, options.targetSampleRate)) {
        // For example, a 500 Hz file with a 48000 Hz target gives a ratio of 96 and is refused
        // before any frame is read.
        const double ratio = options.targetSampleRate / fileRate;
        if (ratio < minResampleRatio || ratio > maxResampleRatio)
            throw AudioDecodeError("the " + format + " file's rate of " + rateText(fileRate) + " cannot be converted to "
                                   + rateText(options.targetSampleRate) + ": the ratio lies outside 1/64 to 64");
        const std::uint64_t framesRead = readResampled(reader, options, audio);
        // Separates a file that had frames, but too few to make one at the new rate, from a file
        // that had none.
        if (framesRead > 0 && audio.numFrames() == 0)
            throw NoAudioFramesError("the " + format + " file is too short to convert: " + std::to_string(framesRead) + " frames at "
                                     + rateText(fileRate) + " make none at " + rateText(options.targetSampleRate));
    } else {
        readAsIs(reader, options, audio);
    }
    // An empty buffer would load as a sound that never plays; the page is better told.
    if (audio.numFrames() == 0)
        throw NoAudioFramesError("the " + format + " file holds no audio frames");
    return audio;
}

}  // namespace korvex::audio
