#include "CaptureResult.h"

#include <audio/Mp3Reader.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

namespace korvex {

CaptureResult describeCapture(const std::filesystem::path& path)
{
    CaptureResult result {path.filename().string(), std::nullopt};
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        const auto reader = audio::openMp3(bytes);
        if (reader == nullptr || !(reader->sampleRate() > 0.0))
            return result;
        // Counted by decoding: the header's frame count is only a hint for files without a gapless tag.
        constexpr std::size_t blockFrames = 4096;
        std::vector<std::vector<float>> channels(reader->numChannels(), std::vector<float>(blockFrames));
        std::vector<float*> pointers;
        for (auto& channel : channels)
            pointers.push_back(channel.data());
        std::size_t frames = 0;
        for (std::size_t read; (read = reader->read(pointers.data(), blockFrames)) > 0;)
            frames += read;
        result.durationMs = static_cast<double>(frames) / reader->sampleRate() * 1000.0;
    } catch (const std::exception&) {  // AudioDecodeError, or memory for a corrupt header
        result.durationMs.reset();
    }
    return result;
}

}  // namespace korvex
