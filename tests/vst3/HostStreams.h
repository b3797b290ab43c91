#pragma once

// The host's side of a media load: an output IBStream that keeps what it is given (and can refuse a
// write with a result of its own), and a progress object that records every fraction.

#include <studioone/HostInterfaces.h>

#include <cstring>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::test {

class MemoryOutputStream final : public Steinberg::IBStream {
public:
    std::string bytes;
    int writes = 0;
    // The write of this number (1-based) answers refusal instead of storing; 0 never refuses.
    int refuseWrite = 0;
    Steinberg::tresult refusal = Steinberg::kResultFalse;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read(void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (++writes == refuseWrite)
            return refusal;
        bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(numBytes));
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* position) override
    {
        *position = static_cast<Steinberg::int64>(bytes.size());
        return Steinberg::kResultOk;
    }
};

class ProgressRecorder final : public host::IMediaProtocolProgress {
public:
    std::vector<float> fractions;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API setProgress(float fraction) override
    {
        fractions.push_back(fraction);
        return Steinberg::kResultOk;
    }
};

}  // namespace korvex::test

#pragma GCC diagnostic pop
