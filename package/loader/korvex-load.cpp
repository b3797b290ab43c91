// korvex-load: loads a VST3 module the way a host does, with nothing but the VST3 interfaces (no JUCE, no
// part of the plug-in): opens it, runs its entry point, creates the instrument through the factory,
// activates it with a stereo output at 48 kHz, processes one second of 512-frame blocks, checks that every
// sample is finite, saves the component's state and loads it back, then tears everything down. Linked
// with libstdc++ and libgcc inside, so that it runs in a root that has only the C library.
//
//   korvex-load MODULE.so      exit status 0 when every step worked; one line per step on stdout

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Compares all bytes of two interface or class IDs; the loader answers only the IDs it checks
// here.
bool sameId(const TUID a, const TUID b)
{
    return std::memcmp(a, b, sizeof(TUID)) == 0;
}

// Prints the step and an optional numeric detail, such as a tresult, and returns 1 so that main
// can return it as the exit status.
int fail(const char* step, long detail = 0)
{
    std::printf("korvex-load: FAILED: %s (%ld)\n", step, detail);
    return 1;
}

// Reference counts for the objects the loader hands to the module; they live on the stack of main.
template <typename Interface>
class LocalObject : public Interface {
public:
    // Answers only FUnknown and the subclass's own interface, adding a reference for the caller as
    // COM-style objects do; any other ID gets a null pointer and kNoInterface.
    tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        if (sameId(iid, FUnknown_iid) || sameId(iid, interfaceId())) {
            addRef();
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    // Only counts down and never deletes, so the module's releases cannot free an object on main's
    // stack.
    uint32 PLUGIN_API release() override { return --references; }

protected:
    virtual const TUID& interfaceId() const = 0;

private:
    // Starts at 1 for the reference main holds.
    std::atomic<uint32> references {1};
};

class HostApplication : public LocalObject<IHostApplication> {
public:
    // Copies "korvex-load" with its terminating zero, 12 characters, widening each byte to a
    // UTF-16 unit, which fits well inside a String128.
    tresult PLUGIN_API getName(String128 name) override
    {
        const char text[] = "korvex-load";
        for (std::size_t i = 0; i < sizeof text; ++i)
            name[i] = static_cast<char16>(text[i]);
        return kResultOk;
    }
    // The loader makes no host objects for the module, so every request is refused.
    tresult PLUGIN_API createInstance(TUID, TUID, void** object) override
    {
        *object = nullptr;
        return kResultFalse;
    }

protected:
    const TUID& interfaceId() const override { return IHostApplication_iid; }
};

class MemoryStream : public LocalObject<IBStream> {
public:
    tresult PLUGIN_API read(void* buffer, int32 count, int32* done) override
    {
        // Clamps the count to the bytes left after position, and to zero: with 10 bytes stored,
        // position 8 and count 5, n is 2; a position past the end or a negative count gives 0, and
        // the call still succeeds.
        const auto n = static_cast<std::size_t>(std::max<int64>(0, std::min<int64>(count, static_cast<int64>(bytes.size()) - position)));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + position, n);
        position += static_cast<int64>(n);
        if (done != nullptr)
            *done = static_cast<int32>(n);
        return kResultOk;
    }
    // Writes at the current position and grows the buffer when needed. After a seek past the end,
    // the gap is zero-filled by the resize: position 4 in 2 bytes with count 3 leaves 7 bytes,
    // with bytes 2 and 3 zero.
    tresult PLUGIN_API write(void* buffer, int32 count, int32* done) override
    {
        if (count < 0)
            return kInvalidArgument;
        if (bytes.size() < static_cast<std::size_t>(position + count))
            bytes.resize(static_cast<std::size_t>(position + count));
        std::memcpy(bytes.data() + position, buffer, static_cast<std::size_t>(count));
        position += count;
        if (done != nullptr)
            *done = count;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 to, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end. A target before byte 0 returns
        // kResultFalse and leaves the position unchanged.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64>(bytes.size());
        if (base + to < 0)
            return kResultFalse;
        position = base + to;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        *result = position;
        return kResultOk;
    }
    // The bytes stored, whatever the current position; main reports it after the state round trip.
    std::size_t size() const { return bytes.size(); }

protected:
    const TUID& interfaceId() const override { return IBStream_iid; }

private:
    std::vector<char> bytes;
    int64 position = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE.so\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves every symbol at once, so a missing library function fails here rather than
    // partway through processing.
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::printf("korvex-load: FAILED: dlopen: %s\n", ::dlerror());
        return 1;
    }
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    // All three exports are required. ModuleEntry takes the dlopen handle, as hosts pass it on
    // Linux.
    const auto moduleEntry = reinterpret_cast<Entry>(::dlsym(module, "ModuleEntry"));
    const auto moduleExit = reinterpret_cast<Exit>(::dlsym(module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory>(::dlsym(module, "GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getFactory == nullptr)
        return fail("the module lacks a VST3 entry point");
    if (! moduleEntry(module))
        return fail("ModuleEntry");
    std::printf("korvex-load: module opened\n");

    IPluginFactory* factory = getFactory();
    if (factory == nullptr)
        return fail("GetPluginFactory");
    HostApplication host;
    IPluginFactory3* factory3 = nullptr;
    // Only a factory with IPluginFactory3 gets the host context. The reference that queryInterface
    // added is dropped at once, and the factory keeps its own.
    if (factory->queryInterface(IPluginFactory3_iid, reinterpret_cast<void**>(&factory3)) == kResultOk) {
        factory3->setHostContext(&host);
        factory3->release();
    }

    // The instrument: the first class that makes audio ("Media Content Provider" is what this one registers as).
    PClassInfo info {};
    // The loop stops at the first match, so info still holds that class's ID and name for
    // createInstance and the message below.
    int found = -1;
    for (int32 i = 0; i < factory->countClasses() && found < 0; ++i)
        if (factory->getClassInfo(i, &info) == kResultOk
            && (std::strcmp(info.category, kVstAudioEffectClass) == 0 || std::strcmp(info.category, "Media Content Provider") == 0))
            found = i;
    if (found < 0)
        return fail("no audio class in the factory");

    IComponent* component = nullptr;
    tresult result = factory->createInstance(info.cid, IComponent_iid, reinterpret_cast<void**>(&component));
    if (result != kResultOk || component == nullptr)
        return fail("createInstance", result);
    // The component receives the host object; the module may query it for IHostApplication.
    if ((result = component->initialize(&host)) != kResultOk)
        return fail("initialize", result);
    IAudioProcessor* processor = nullptr;
    if (component->queryInterface(IAudioProcessor_iid, reinterpret_cast<void**>(&processor)) != kResultOk || processor == nullptr)
        return fail("no IAudioProcessor");
    std::printf("korvex-load: created \"%s\"\n", info.name);

    constexpr double sampleRate = 48000.0;
    constexpr int32 blockFrames = 512;
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    // No input buses and one stereo output. The result is not checked, so a module that keeps its
    // own layout still goes on to setupProcessing.
    processor->setBusArrangements(nullptr, 0, &stereo, 1);
    component->activateBus(kAudio, kOutput, 0, true);
    // Real-time, 32-bit float, at most 512 frames per call at 48 kHz; the process data below uses
    // the same mode, sample size and block length.
    ProcessSetup setup {kRealtime, kSample32, blockFrames, sampleRate};
    if ((result = processor->setupProcessing(setup)) != kResultOk)
        return fail("setupProcessing", result);
    if ((result = component->setActive(true)) != kResultOk)
        return fail("setActive", result);
    processor->setProcessing(true);

    std::vector<float> left(blockFrames), right(blockFrames);
    float* channels[] = {left.data(), right.data()};
    AudioBusBuffers output;
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    ProcessContext context {};
    context.sampleRate = sampleRate;
    context.tempo = 120.0;
    // Marks only the tempo as valid, so the module can read 120 BPM but no time signature or bar
    // position.
    context.state = ProcessContext::kTempoValid;
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = blockFrames;
    data.numOutputs = 1;
    data.outputs = &output;
    data.processContext = &context;
    // ceil(48000 / 512) = ceil(93.75) = 94 blocks, 48128 frames, just over one second.
    const int blocks = static_cast<int>(std::ceil(sampleRate / blockFrames));
    for (int b = 0; b < blocks; ++b) {
        // NaN in every sample before each call, so any sample the module leaves unwritten fails
        // the finiteness check below.
        std::fill(left.begin(), left.end(), std::nanf(""));
        std::fill(right.begin(), right.end(), std::nanf(""));
        if ((result = processor->process(data)) != kResultOk)
            return fail("process", result);
        for (int32 i = 0; i < blockFrames; ++i)
            if (! std::isfinite(left[static_cast<std::size_t>(i)]) || ! std::isfinite(right[static_cast<std::size_t>(i)]))
                return fail("a sample that is not finite, in block", b);
        // Advances the timeline by one block per call, so the module sees time move forward.
        context.projectTimeSamples += blockFrames;
    }
    std::printf("korvex-load: processed %d blocks of %d frames, every sample finite\n", blocks, blockFrames);

    MemoryStream state;
    if ((result = component->getState(&state)) != kResultOk)
        return fail("getState", result);
    // Rewinds so that setState reads the bytes getState wrote from the start, not from the end.
    state.seek(0, IBStream::kIBSeekSet, nullptr);
    if ((result = component->setState(&state)) != kResultOk)
        return fail("setState", result);
    std::printf("korvex-load: state saved (%zu bytes) and restored\n", state.size());

    // Teardown mirrors setup: processing stops before deactivation, and terminate runs before the
    // last component reference goes.
    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
    // ModuleExit runs while the module is still mapped, before dlclose.
    if (! moduleExit())
        return fail("ModuleExit");
    ::dlclose(module);
    std::printf("korvex-load: ok\n");
    return 0;
}
