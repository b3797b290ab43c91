#include "CaptureResult.h"

#include <audio/Mp3FrameHeader.h>
#include <audio/Mp3Reader.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace korvex {

CaptureResult describeCapture(const std::filesystem::path& path)
{
    CaptureResult result {path.filename().string(), std::nullopt};
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The decoder exists once the bytes start with an MP3 stream whose header gives a sample rate: from
    // then on the duration is always given, and when the data breaks off or cannot be decoded part-way
    // (a capture cut short) it is what decoded until then, possibly nothing.
    const auto start = audio::findMp3Stream(bytes);
    const auto header = start ? audio::parseMp3FrameHeader(std::span(bytes).subspan(*start)) : std::nullopt;
    if (! header || header->sampleRate <= 0)
        return result;
    double sampleRate = header->sampleRate;
    std::size_t frames = 0;
    try {
        if (const auto reader = audio::openMp3(bytes); reader != nullptr && reader->sampleRate() > 0.0) {
            sampleRate = reader->sampleRate();
            // Counted by decoding: the header's frame count is only a hint for files without a gapless tag.
            constexpr std::size_t blockFrames = 4096;
            std::vector<std::vector<float>> channels(reader->numChannels(), std::vector<float>(blockFrames));
            std::vector<float*> pointers;
            for (auto& channel : channels)
                pointers.push_back(channel.data());
            for (std::size_t read; (read = reader->read(pointers.data(), blockFrames)) > 0;)
                frames += read;
        }
    } catch (const std::exception&) {  // AudioDecodeError, or memory for a corrupt header
    }
    result.durationMs = static_cast<double>(frames) / sampleRate * 1000.0;
    return result;
}

}  // namespace korvex
