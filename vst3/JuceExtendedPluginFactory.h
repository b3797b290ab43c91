#pragma once

// The module's factory: JUCE's VST3 wrapper classes (the audio component and the edit controller) plus
// the plug-in compatibility class and the media-protocol handler, under the class table in
// PluginClassTable.h. The component and controller are made by the wrapper's own factory, which this one
// holds and forwards to. Reference counted in the COM way: created with one reference owned by the
// caller of GetPluginFactory, deleted at 0.
//
// Any thread the host calls from.

#include "JucePluginCompatibility.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <atomic>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace juce {

class JuceExtendedPluginFactory final : public Steinberg::IPluginFactory3 {
public:
    struct Configuration {
        // The wrapper's own factory (one reference, which this factory releases when it goes).
        Steinberg::IPtr<Steinberg::IPluginFactory> wrapperFactory;
        // Makes the temporary processor of the compatibility description.
        JucePluginCompatibility::ProcessorFactory createProcessor;
    };

    explicit JuceExtendedPluginFactory(Configuration configuration);

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API getFactoryInfo(Steinberg::PFactoryInfo* info) override;
    Steinberg::int32 PLUGIN_API countClasses() override;
    Steinberg::tresult PLUGIN_API getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info) override;
    // 0 with the new object's interface in *object; kInvalidArgument for a null class ID, a null or
    // all-zero interface ID; kNoInterface for an unknown class or an interface the object lacks.
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::FIDString classId, Steinberg::FIDString interfaceId, void** object) override;
    Steinberg::tresult PLUGIN_API getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info) override;
    Steinberg::tresult PLUGIN_API getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info) override;
    // Keeps the context's IHostApplication for the classes made from now on, and hands the context to
    // the wrapper's factory for its component and controller.
    Steinberg::tresult PLUGIN_API setHostContext(Steinberg::FUnknown* context) override;

private:
    ~JuceExtendedPluginFactory() = default;

    template <typename ClassInfo>
    Steinberg::tresult fillExtendedClassInfo(Steinberg::int32 index, ClassInfo* info) const;
    Steinberg::tresult createWrapperInstance(Steinberg::FIDString classId, Steinberg::FIDString interfaceId, void** object);

    const Configuration configuration;
    Steinberg::IPtr<Steinberg::Vst::IHostApplication> hostApplication;
    std::atomic<Steinberg::uint32> references {1};
};

}  // namespace juce

#pragma GCC diagnostic pop
