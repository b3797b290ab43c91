#include "OggVorbisReader.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvex::audio {

namespace {

// Read front to back without seeking: the library then follows chained streams from link to link, where
// its seeking mode (libvorbisfile 1.3.7) stops after the first link. It also skips the bisection
// searches that seeking mode makes on opening.
struct MemorySource {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;

    static std::size_t read(void* buffer, std::size_t size, std::size_t count, void* source)
    {
        auto& self = *static_cast<MemorySource*>(source);
        const std::size_t n = size == 0 ? 0 : std::min(count, (self.bytes.size() - self.position) / size);
        std::memcpy(buffer, self.bytes.data() + self.position, n * size);
        self.position += n * size;
        return n;
    }
};

// The granule position of the last page that ends a packet: the length in frames of a stream of one
// link (of the last link in a chain). Pages are at most 65307 bytes long.
std::size_t lastGranulePosition(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t pageHeaderBytes = 27;
    constexpr std::size_t maxPageBytes = 65307;
    const std::size_t stop = bytes.size() > 2 * maxPageBytes ? bytes.size() - 2 * maxPageBytes : 0;
    for (std::size_t at = bytes.size() >= pageHeaderBytes ? bytes.size() - pageHeaderBytes + 1 : 0; at-- > stop;) {
        if (std::memcmp(bytes.data() + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;
        // Little-endian and signed (-1 means no position); assembled unsigned so no value can overflow.
        std::uint64_t raw = 0;
        for (int i = 7; i >= 0; --i)
            raw = (raw << 8) | bytes[at + 6 + static_cast<std::size_t>(i)];
        const auto granule = static_cast<std::int64_t>(raw);
        if (granule > 0)
            return static_cast<std::size_t>(granule);
    }
    return 0;
}

std::string describe(int code)
{
    switch (code) {
        case OV_EREAD: return "a read failed";
        case OV_EFAULT: return "the decoder failed";
        case OV_EIMPL: return "a feature is not implemented";
        case OV_EINVAL: return "invalid data";
        case OV_EVERSION: return "unsupported Vorbis version";
        case OV_EBADHEADER: return "bad Vorbis header";
        case OV_EBADLINK: return "a corrupt link in the stream";
        default: return "error " + std::to_string(code);
    }
}

class OggVorbisReader final : public FormatReader {
public:
    explicit OggVorbisReader(std::span<const std::uint8_t> bytes) : source_ {bytes, 0} {}

    // The library's result: 0, or a negative OV_ code. The decoder state points into itself, so it is
    // opened in place and the reader never moves.
    int open()
    {
        const ov_callbacks callbacks {MemorySource::read, nullptr, nullptr, nullptr};
        const int result = ov_open_callbacks(&source_, &file_, nullptr, 0, callbacks);
        if (result < 0)
            return result;  // the library has already released what it opened
        open_ = true;
        const vorbis_info* info = ov_info(&file_, -1);
        sampleRate_ = static_cast<double>(info->rate);
        numChannels_ = static_cast<std::size_t>(info->channels);
        expectedFrames_ = lastGranulePosition(source_.bytes);
        return 0;
    }

    ~OggVorbisReader() override
    {
        if (open_)
            ov_clear(&file_);
    }
    OggVorbisReader(const OggVorbisReader&) = delete;
    OggVorbisReader& operator=(const OggVorbisReader&) = delete;

    const char* formatName() const override { return "Ogg Vorbis"; }
    double sampleRate() const override { return sampleRate_; }
    std::size_t numChannels() const override { return numChannels_; }
    std::size_t expectedFrames() const override { return expectedFrames_; }

    std::size_t read(float* const* channels, std::size_t maxFrames) override
    {
        std::size_t done = 0;
        while (done < maxFrames) {
            float** pcm = nullptr;
            int link = 0;
            const int want = static_cast<int>(std::min<std::size_t>(maxFrames - done, INT_MAX));
            const long n = ov_read_float(&file_, &pcm, want, &link);
            if (n == 0)
                break;
            if (n == OV_HOLE)
                continue;  // a gap in the pages, or the seam between two links: decoding goes on
            if (n < 0)
                throw AudioDecodeError("Ogg Vorbis data cannot be decoded: " + describe(static_cast<int>(n)));
            const vorbis_info* info = ov_info(&file_, link);
            if (static_cast<std::size_t>(info->channels) != numChannels_ || static_cast<double>(info->rate) != sampleRate_)
                throw AudioDecodeError("the Ogg Vorbis stream changes from " + std::to_string(numChannels_) + " channels at "
                                       + std::to_string(static_cast<long>(sampleRate_)) + " Hz to " + std::to_string(info->channels)
                                       + " channels at " + std::to_string(info->rate) + " Hz part-way");
            for (std::size_t c = 0; c < numChannels_; ++c)
                std::copy_n(pcm[c], n, channels[c] + done);
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    MemorySource source_;
    OggVorbis_File file_ {};
    bool open_ = false;
    double sampleRate_ = 0.0;
    std::size_t numChannels_ = 0;
    std::size_t expectedFrames_ = 0;
};

}  // namespace

std::unique_ptr<FormatReader> openOggVorbis(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "OggS", 4) != 0)
        return nullptr;
    auto reader = std::make_unique<OggVorbisReader>(bytes);
    const int result = reader->open();
    if (result == OV_ENOTVORBIS)
        return nullptr;
    if (result < 0)
        throw AudioDecodeError("the Ogg Vorbis stream cannot be opened: " + describe(result));
    return reader;
}

}  // namespace korvex::audio
