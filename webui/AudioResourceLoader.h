#pragma once

// Loading audio files into the engine for the page: "__loadAudioResource__" (source URL, key). The
// message-thread part checks the arguments and whether the key is already loaded; a job on the
// editor's worker pool then reads the file ("file" URLs from disk, http and https by a plain GET),
// decodes it at the processor's sample rate, shapes it into a stereo pair and registers it in the
// latest runtime under the key. Its answer travels back to the message thread and is dropped when the
// editor it belongs to is gone.
//
// Threads: startAudioResourceLoad on the message thread; the job on a pool thread; completions on the
// message thread only.

#include "BindingValue.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace korvex {

class IntegrationAudioProcessor;

// The page's rejection texts.
inline constexpr const char* argumentsNotStringsError = "Invalid arguments; must be string type!";
inline constexpr const char* localAssetError = "Failed to load local asset";
inline constexpr const char* fetchAssetError = "Failed to fetch asset";
inline constexpr const char* decodeError = "Failed to decode";

struct AudioLoadSettings {
    // A remote read fails when connecting takes longer than this, or when less than 100 bytes a second
    // arrive for this long (a server that accepts and then never answers).
    int networkTimeoutMs = 10000;
};

// Message thread. Answers at once for wrong arguments or a key the latest runtime already holds;
// otherwise queues a load job on pool and answers when it ends, through the message queue and only
// while owner (the editor) exists. The processor must outlive owner.
void startAudioResourceLoad(const BindingValue& arguments, BindingCompletion completion, IntegrationAudioProcessor& processor,
                            juce::ThreadPool& pool, juce::Component::SafePointer<juce::Component> owner,
                            const AudioLoadSettings& settings = {});

// -------------------------------------------------------------------------------------------------
// The steps of a load job, for the job and for tests and benchmarks.

// The bytes behind a URL, or the page's text saying why there are none.
struct SourceBytes {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty on success
};

// Reads whole files from "file" URLs and response bodies of http and https URLs (following up to 5
// redirects). A remote read fails on a status outside 200 to 299, on a body cut short and on the
// timeout; other schemes have nothing to GET and fail the same way.
//
// Threads: read on one thread at a time; cancel from any thread.
class AudioSourceReader {
public:
    explicit AudioSourceReader(AudioLoadSettings settings = {}) : settings(settings) {}

    SourceBytes read(const std::string& url);
    // Ends a remote read in progress, and every later one, with fetchAssetError.
    void cancel();

private:
    SourceBytes readLocal(const std::string& path) const;
    SourceBytes readRemote(const std::string& url);

    AudioLoadSettings settings;
    std::mutex streamMutex;
    juce::WebInputStream* activeStream = nullptr;  // the remote read in progress, under streamMutex
    bool cancelled = false;                        // under streamMutex
};

// A decoded file as the two channels of a resource, of equal length: left is channel 0, right is
// channel 1, or a copy of channel 0 for a mono file; an MP3 has lost its leading near-silence.
struct StereoAudio {
    std::vector<float> left;
    std::vector<float> right;
};

// Any thread. Decodes bytes at targetSampleRate (0 keeps the file's rate). Throws std::runtime_error
// with the page's text: decodeError when no format takes the bytes or nothing audible is left, or
// decodeError with the decoder's reason when a format takes them but cannot decode them. shouldStop,
// when given, is asked between blocks of frames; once it answers true the decode ends with
// audio::DecodeStoppedError.
StereoAudio decodeStereo(std::span<const std::uint8_t> bytes, double targetSampleRate, std::function<bool()> shouldStop = {});

// How many leading frames an MP3 loses: those in which neither channel's magnitude exceeds 0.001.
std::size_t leadingSilentFrames(std::span<const float> left, std::span<const float> right);

}  // namespace korvex
