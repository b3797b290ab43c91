#include "AudioResourceLoader.h"

#include "AudioSourceUrl.h"

#include <audio/AudioDecoder.h>
#include <audio/LargeBuffer.h>
#include <plugin/IntegrationAudioProcessor.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace korvex {

namespace {

constexpr int maxRedirects = 5;
constexpr std::size_t remoteChunkBytes = 1 << 16;
constexpr double audibleMagnitude = 0.001;

juce::String fromUtf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

struct FileDescriptor {
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

// One load, run once by the editor's pool. When the editor closes, the pool drops the jobs that have
// not started and signals the running ones: a remote read is cut short and a decode stops at its next
// block of frames, since nobody is left to answer; closing never waits for a long file.
//
// The buffer must play at the rate the engine runs at. The rate is read when the job is queued, and
// again once the decode is done: a host that prepared the processor at another rate meanwhile gets
// the file decoded again, at the new rate, before it is added.
class AudioLoadJob final : public juce::ThreadPoolJob, private juce::Thread::Listener {
public:
    AudioLoadJob(std::string url, std::string key, double targetSampleRate, BindingCompletion completion,
                 IntegrationAudioProcessor& processor, juce::Component::SafePointer<juce::Component> owner, const AudioLoadSettings& settings)
        : juce::ThreadPoolJob("Load audio resource"),
          url(std::move(url)),
          key(std::move(key)),
          targetSampleRate(targetSampleRate),
          completion(std::move(completion)),
          processor(processor),
          owner(std::move(owner)),
          reader(settings)
    {
        addListener(this);
    }

    JobStatus runJob() override
    {
        try {
            SourceBytes source = reader.read(url);
            if (! source.error.empty())
                return post(false, source.error);
            if (shouldExit())
                return jobHasFinished;
            const auto stop = [this] { return shouldExit(); };
            double rate = targetSampleRate;
            StereoAudio audio = decodeStereo(source.bytes, rate, stop);
            for (double now = processor.getHostSampleRate(); now != rate; now = processor.getHostSampleRate()) {
                rate = now;
                audio = decodeStereo(source.bytes, rate, stop);
            }
            source.bytes = {};
            // The resource takes the decoded channels over: a file's worth of memory is neither
            // allocated nor copied again. When the key was taken meanwhile, they are released here.
            processor.addSharedResource(key, std::move(audio.left), std::move(audio.right));
            return post(true, {});
        } catch (const audio::DecodeStoppedError&) {
            return jobHasFinished;  // the editor is closing: nobody is left to answer
        } catch (const std::exception& e) {
            return post(false, e.what());
        }
    }

private:
    // Pool destruction, on the message thread.
    void exitSignalSent() override { reader.cancel(); }

    // The answer goes through the message queue; the processor outlives the editor that owner names.
    JobStatus post(bool loaded, std::string error)
    {
        juce::MessageManager::callAsync([owner = owner, completion = std::move(completion), &processor = processor, key = std::move(key),
                                         loaded, error = std::move(error)] {
            if (owner == nullptr)
                return;
            if (loaded)
                completion(processor.hasSharedResource(key), {});
            else
                completion(false, error);
        });
        return jobHasFinished;
    }

    const std::string url;
    std::string key;
    const double targetSampleRate;
    BindingCompletion completion;
    IntegrationAudioProcessor& processor;
    const juce::Component::SafePointer<juce::Component> owner;
    AudioSourceReader reader;
};

}  // namespace

void startAudioResourceLoad(const BindingValue& arguments, BindingCompletion completion, IntegrationAudioProcessor& processor,
                            juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> owner, const AudioLoadSettings& settings)
{
    if (! arguments.is_array() || arguments.size() != 2)
        return completion(false, invalidArgumentsError);
    if (! arguments[0].is_string() || ! arguments[1].is_string())
        return completion(false, argumentsNotStringsError);
    std::string url = arguments[0].get<std::string>();
    std::string key = arguments[1].get<std::string>();
    // Whatever URL the buffer came from, the key names it.
    if (processor.hasSharedResource(key))
        return completion(true, {});
    const double targetSampleRate = processor.getHostSampleRate();
    pool.addJob(new AudioLoadJob(std::move(url), std::move(key), targetSampleRate, std::move(completion), processor, std::move(owner), settings),
                true);
}

// -------------------------------------------------------------------------------------------------

SourceBytes AudioSourceReader::read(const std::string& urlText)
{
    const AudioSourceLocation source = locateAudioSource(urlText);
    switch (source.kind) {
        case AudioSourceLocation::Kind::localFile: return readLocal(source.path);
        case AudioSourceLocation::Kind::web: return readRemote(urlText);
        case AudioSourceLocation::Kind::unsupported: break;
    }
    return {{}, fetchAssetError};
}

void AudioSourceReader::cancel()
{
    const std::lock_guard lock(streamMutex);
    cancelled = true;
    if (activeStream != nullptr)
        activeStream->cancel();
}

// One buffer of the file's size, filled by the kernel once.
SourceBytes AudioSourceReader::readLocal(const std::string& path) const
{
    if (path.empty())
        return {{}, localAssetError};  // the URL names no file on this machine
    // Non-blocking, so that a named pipe cannot hold the worker; it is refused below like a directory.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int fd = file.fd;
    if (fd < 0)
        return {{}, localAssetError};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ! S_ISREG(info.st_mode))
        return {{}, localAssetError};

    SourceBytes source;
    const auto size = static_cast<std::size_t>(info.st_size);
    audio::reserveLarge(source.bytes, size);
    source.bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, source.bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {{}, localAssetError};  // an error, or the file shrank while we read it
        done += static_cast<std::size_t>(n);
    }
    return source;
}

SourceBytes AudioSourceReader::readRemote(const std::string& urlText)
{
    // The page's address goes out byte for byte, query and all.
    juce::WebInputStream stream(juce::URL::createWithoutParsing(fromUtf8(urlText)), false);
    stream.withConnectionTimeout(settings.networkTimeoutMs);
    stream.withNumRedirectsToFollow(maxRedirects);
    // cancel() may reach the stream from another thread for as long as it is registered here.
    struct Registration {
        Registration(AudioSourceReader& reader, juce::WebInputStream& stream) : reader(reader)
        {
            const std::lock_guard lock(reader.streamMutex);
            registered = ! reader.cancelled;
            if (registered)
                reader.activeStream = &stream;
        }
        ~Registration()
        {
            const std::lock_guard lock(reader.streamMutex);
            reader.activeStream = nullptr;
        }
        AudioSourceReader& reader;
        bool registered = false;
    };
    const Registration registration(*this, stream);
    if (! registration.registered)
        return {{}, fetchAssetError};

    SourceBytes source;
    const bool connected = stream.connect(nullptr);
    const int status = stream.getStatusCode();
    if (! connected || stream.isError() || status < 200 || status > 299)
        return {{}, fetchAssetError};
    if (const auto length = stream.getTotalLength(); length > 0)
        audio::reserveLarge(source.bytes, static_cast<std::size_t>(length));
    while (! stream.isExhausted()) {
        const std::size_t at = source.bytes.size();
        source.bytes.resize(at + remoteChunkBytes);
        const int n = stream.read(source.bytes.data() + at, static_cast<int>(remoteChunkBytes));
        source.bytes.resize(at + static_cast<std::size_t>(std::max(n, 0)));
        if (n <= 0)
            break;
    }
    if (stream.isError())
        return {{}, fetchAssetError};
    return source;
}

// -------------------------------------------------------------------------------------------------

StereoAudio decodeStereo(std::span<const std::uint8_t> bytes, double targetSampleRate, std::function<bool()> shouldStop)
{
    std::unique_ptr<audio::FormatReader> reader;
    try {
        reader = audio::openAudioReader(bytes);
    } catch (const audio::AudioDecodeError&) {
        // A format that takes the bytes and cannot open them ends the search like one that declines them.
    }
    if (reader == nullptr)
        throw std::runtime_error(decodeError);

    audio::DecodedAudio decoded;
    try {
        decoded = audio::decodeAudio(*reader, {.targetSampleRate = targetSampleRate, .maxChannels = 2, .shouldStop = std::move(shouldStop)});
    } catch (const audio::NoAudioFramesError&) {
        throw std::runtime_error(decodeError);
    } catch (const audio::AudioDecodeError& e) {
        throw std::runtime_error(std::string(decodeError) + ": " + e.what());
    }

    StereoAudio stereo;
    stereo.left = std::move(decoded.channels.front());
    if (decoded.channels.size() > 1)
        stereo.right = std::move(decoded.channels[1]);
    if (decoded.formatName == "MP3") {
        const std::size_t silent = leadingSilentFrames(stereo.left, decoded.channels.size() > 1 ? stereo.right : stereo.left);
        // A file of nothing but near-silence would leave an empty buffer: told like an empty file.
        if (silent == stereo.left.size())
            throw std::runtime_error(decodeError);
        // In place: the buffers' memory is already there, a move within it needs no fresh pages.
        stereo.left.erase(stereo.left.begin(), stereo.left.begin() + static_cast<std::ptrdiff_t>(silent));
        if (! stereo.right.empty())
            stereo.right.erase(stereo.right.begin(), stereo.right.begin() + static_cast<std::ptrdiff_t>(silent));
    }
    if (decoded.channels.size() == 1)
        stereo.right = stereo.left;  // a mono file plays the same on both sides
    return stereo;
}

std::size_t leadingSilentFrames(std::span<const float> left, std::span<const float> right)
{
    const std::size_t frames = std::min(left.size(), right.size());
    std::size_t i = 0;
    while (i < frames && std::max(std::abs(static_cast<double>(left[i])), std::abs(static_cast<double>(right[i]))) <= audibleMagnitude)
        ++i;
    return i;
}

}  // namespace korvex
