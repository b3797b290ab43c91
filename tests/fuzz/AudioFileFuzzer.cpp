// Mutated audio files through one format's reader and the whole decode (reading, channel limit,
// resampling to the engine's rate, frame limit), as the loading jobs run it. A file the format
// declines or cannot decode is fine; a crash, a sanitizer finding, any other exception or a result
// whose size disagrees with itself is not.

#include <audio/AudioDecoder.h>
#include <audio/Mp3Reader.h>
#include <audio/OggVorbisReader.h>
#include <audio/WavFormat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

std::unique_ptr<korvex::audio::FormatReader> open(std::span<const std::uint8_t> bytes)
{
#if defined(KORVEX_FUZZ_WAV)
    return korvex::audio::openWav(bytes);
#elif defined(KORVEX_FUZZ_MP3)
    return korvex::audio::openMp3(bytes);
#elif defined(KORVEX_FUZZ_OGG)
    return korvex::audio::openOggVorbis(bytes);
#else
#error "choose a format"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex::audio;
    const std::span<const std::uint8_t> bytes(data, size);
    // The first byte picks the engine's rate, so resampling both ways and not at all is covered.
    constexpr double rates[] = {44100.0, 48000.0, 22050.0, 96000.0};
    const double targetRate = size > 0 ? rates[data[0] % 4] : 48000.0;
    try {
        const auto reader = open(bytes);
        if (reader == nullptr)
            return 0;
        // Loading caps the frames it keeps; a file may claim any length in its header.
        const DecodedAudio decoded = decodeAudio(*reader, DecodeOptions {.targetSampleRate = targetRate, .maxFrames = 1u << 18, .maxChannels = 2});
        if (decoded.channels.empty() || decoded.channels.size() > 2)
            std::abort();
        for (const auto& channel : decoded.channels)
            if (channel.size() != decoded.channels[0].size() || channel.size() > (1u << 18))
                std::abort();
    } catch (const AudioDecodeError&) {
    }
    return 0;
}
