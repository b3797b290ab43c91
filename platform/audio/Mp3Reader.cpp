#include "Mp3Reader.h"

#include "Mp3FrameHeader.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace korvex::audio {

namespace {

// The decoder pulls the stream through these, so it never holds a copy of the whole file.
struct MemorySource {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;

    static mpg123_ssize_t read(void* handle, void* buffer, std::size_t count)
    {
        auto& self = *static_cast<MemorySource*>(handle);
        const std::size_t n = std::min(count, self.bytes.size() - self.position);
        std::memcpy(buffer, self.bytes.data() + self.position, n);
        self.position += n;
        return static_cast<mpg123_ssize_t>(n);
    }

    static off_t seek(void* handle, off_t offset, int whence)
    {
        auto& self = *static_cast<MemorySource*>(handle);
        const off_t origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(self.position) : static_cast<off_t>(self.bytes.size());
        const off_t target = origin + offset;
        if (target < 0 || target > static_cast<off_t>(self.bytes.size()))
            return -1;
        self.position = static_cast<std::size_t>(target);
        return target;
    }
};

struct HandleDeleter {
    void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

class Mp3Reader final : public FormatReader {
public:
    Mp3Reader(std::span<const std::uint8_t> stream, const Mp3FrameHeader& first) : source_ {stream, 0}
    {
        // A no-op in current versions; older ones want it once before the first handle.
        [[maybe_unused]] static const int initialised = mpg123_init();

        int error = MPG123_OK;
        handle_.reset(mpg123_new(nullptr, &error));
        if (! handle_)
            throw AudioDecodeError(std::string("the MP3 decoder cannot start: ") + mpg123_plain_strerror(error));
        // Float output at the file's own rate and channel count, no resampling inside the decoder,
        // and no format changes part-way (a stream that changes is an error, not a new format).
        mpg123_param(handle_.get(), MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0.0);
        mpg123_param(handle_.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
        mpg123_format_none(handle_.get());
        mpg123_format(handle_.get(), first.sampleRate, first.numChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
        check(mpg123_replace_reader_handle(handle_.get(), MemorySource::read, MemorySource::seek, nullptr), "open");
        check(mpg123_open_handle(handle_.get(), &source_), "open");
        // One pass over the frame headers (no decoding) gives the exact length to reserve for.
        check(mpg123_scan(handle_.get()), "scan");

        long rate = 0;
        int channels = 0, encoding = 0;
        check(mpg123_getformat(handle_.get(), &rate, &channels, &encoding), "read the format of");
        if (encoding != MPG123_ENC_FLOAT_32)
            throw AudioDecodeError("the MP3 decoder gives no 32-bit float output");
        sampleRate_ = static_cast<double>(rate);
        numChannels_ = static_cast<std::size_t>(channels);
        const off_t length = mpg123_length(handle_.get());
        expectedFrames_ = length > 0 ? static_cast<std::size_t>(length) : 0;
    }

    const char* formatName() const override { return "MP3"; }
    double sampleRate() const override { return sampleRate_; }
    std::size_t numChannels() const override { return numChannels_; }
    std::size_t expectedFrames() const override { return expectedFrames_; }

    std::size_t read(float* const* channels, std::size_t maxFrames) override
    {
        std::size_t done = 0;
        while (done < maxFrames) {
            if (pendingFrames_ == 0 && ! decodeFrame())
                break;
            const std::size_t n = std::min(pendingFrames_, maxFrames - done);
            if (numChannels_ == 1) {
                std::copy_n(pending_, n, channels[0] + done);
            } else {
                float* left = channels[0] + done;
                float* right = channels[1] + done;
                for (std::size_t i = 0; i < n; ++i) {
                    left[i] = pending_[2 * i];
                    right[i] = pending_[2 * i + 1];
                }
            }
            pending_ += n * numChannels_;
            pendingFrames_ -= n;
            done += n;
        }
        return done;
    }

private:
    void check(int result, const char* what)
    {
        if (result != MPG123_OK)
            throw AudioDecodeError(std::string("the MP3 decoder cannot ") + what + " the file: " + mpg123_strerror(handle_.get()));
    }

    // Decodes the next frame in place; false at the end of the stream.
    bool decodeFrame()
    {
        for (;;) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int result = mpg123_decode_frame(handle_.get(), &frameNumber, &audio, &bytes);
            if (result == MPG123_DONE)
                return false;
            if (result == MPG123_NEW_FORMAT)
                continue;  // announced once at the start; the format itself is fixed above
            if (result != MPG123_OK)
                throw AudioDecodeError(std::string("MP3 data cannot be decoded: ") + mpg123_strerror(handle_.get()));
            if (bytes == 0)
                continue;  // a frame inside the encoder's delay
            pending_ = reinterpret_cast<const float*>(audio);
            pendingFrames_ = bytes / (sizeof(float) * numChannels_);
            return true;
        }
    }

    MemorySource source_;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle_;
    double sampleRate_ = 0.0;
    std::size_t numChannels_ = 0;
    std::size_t expectedFrames_ = 0;
    const float* pending_ = nullptr;  // the decoder's interleaved output, not yet read
    std::size_t pendingFrames_ = 0;
};

}  // namespace

std::unique_ptr<FormatReader> openMp3(std::span<const std::uint8_t> bytes)
{
    const auto start = findMp3Stream(bytes);
    if (! start)
        return nullptr;
    return std::make_unique<Mp3Reader>(bytes.subspan(*start), *parseMp3FrameHeader(bytes.subspan(*start)));
}

}  // namespace korvex::audio
