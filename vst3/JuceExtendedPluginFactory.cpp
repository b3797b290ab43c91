/*
 * Implements the module's VST3 factory over the fixed class table. Class info is filled from the
 * table's records. createInstance dispatches by class ID: it forwards the audio component and edit
 * controller to the held wrapper factory and makes the compatibility and media-protocol objects
 * itself. Text fields go through copyText overloads that clear the destination and truncate to fit
 * with a terminating zero. Objects made here reach the host through handOver. setHostContext
 * records the host application and passes the context on to the wrapper factory.
 */
#include "JuceExtendedPluginFactory.h"

#include "JuceMediaProtocolHandler.h"
#include "PluginClassTable.h"

#include <studioone/HostText.h>
#include <studioone/MediaProtocolDelegate.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace juce {

namespace {

using namespace korvex::vst3;

// Zeroes the whole array, then copies at most size - 1 bytes, so the field always ends in a zero:
// a 9-character text in a char[8] keeps its first 7.
template <std::size_t size>
void copyText(char (&destination)[size], std::string_view text)
{
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(text.size(), size - 1));
}

// Same rule as the 8-bit form, but the limit counts UTF-16 units after conversion, not bytes of
// the input.
template <std::size_t size>
void copyText(Steinberg::char16 (&destination)[size], std::string_view text)
{
    const auto wide = korvex::toUtf16(text);
    std::fill(std::begin(destination), std::end(destination), Steinberg::char16 {0});
    std::copy_n(wide.begin(), std::min(wide.size(), size - 1), destination);
}

// Rejects negative and too-large indices. Callers clear info before this test, so a rejected call
// still leaves a zeroed struct.
bool isClassIndex(Steinberg::int32 index)
{
    return index >= 0 && index < classCount;
}

// Reads all sizeof(TUID) bytes, so interfaceId must point at a full ID and not a shorter string.
bool isZeroId(Steinberg::FIDString id)
{
    return std::all_of(id, id + sizeof(Steinberg::TUID), [](char byte) { return byte == 0; });
}

bool sameId(Steinberg::FIDString a, const Steinberg::TUID b)
{
    return std::memcmp(a, b, sizeof(Steinberg::TUID)) == 0;
}

// The new object's interface for the host; the creation reference goes, the one queryInterface added
// (if any) stays with the host.
template <typename Object>
Steinberg::tresult handOver(Object* instance, Steinberg::FIDString interfaceId, void** object)
{
    Steinberg::TUID requested;
    std::memcpy(requested, interfaceId, sizeof(requested));
    // Any failed query becomes kNoInterface. The release comes after the query, so the object
    // stays alive until the host's own reference exists.
    const auto result = instance->queryInterface(requested, object) == Steinberg::kResultOk ? Steinberg::kResultOk : Steinberg::kNoInterface;
    instance->release();
    return result;
}

}  // namespace

JuceExtendedPluginFactory::JuceExtendedPluginFactory(Configuration configuration)
    : configuration(std::move(configuration))
{
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::queryInterface(const Steinberg::TUID iid, void** object)
{
    if (object == nullptr)
        return Steinberg::kInvalidArgument;
    using namespace Steinberg;
    // All four IIDs get the same IPluginFactory3 pointer. This is valid for the older interfaces
    // because in the SDK IPluginFactory3 derives from them through single inheritance.
    if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid)
        || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
        addRef();
        *object = static_cast<IPluginFactory3*>(this);
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

Steinberg::uint32 PLUGIN_API JuceExtendedPluginFactory::addRef()
{
    // Relaxed ordering is enough for an increment. release uses acq_rel so that every write before
    // the last release is visible to the delete.
    return references.fetch_add(1, std::memory_order_relaxed) + 1;
}

Steinberg::uint32 PLUGIN_API JuceExtendedPluginFactory::release()
{
    const auto remaining = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::getFactoryInfo(Steinberg::PFactoryInfo* info)
{
    if (info == nullptr)
        return Steinberg::kInvalidArgument;
    copyText(info->vendor, vendor);
    copyText(info->url, vendorUrl);
    copyText(info->email, vendorEmail);
    info->flags = factoryFlags;
    return Steinberg::kResultOk;
}

Steinberg::int32 PLUGIN_API JuceExtendedPluginFactory::countClasses()
{
    return classCount;
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::getClassInfo(Steinberg::int32 index, Steinberg::PClassInfo* info)
{
    if (info == nullptr)
        return Steinberg::kInvalidArgument;
    *info = Steinberg::PClassInfo();
    // *info is reset before the index check, so an out-of-range index still hands back empty
    // fields.
    if (!isClassIndex(index))
        return Steinberg::kInvalidArgument;
    const auto& record = classTable[static_cast<std::size_t>(index)];
    std::memcpy(info->cid, record.classId, sizeof(Steinberg::TUID));
    info->cardinality = manyInstances;
    // Only this basic entry swaps in plainAudioComponentCategory for the audio component;
    // fillExtendedClassInfo uses each record's own category.
    copyText(info->category, index == audioComponent ? plainAudioComponentCategory : record.category);
    copyText(info->name, className);
    return Steinberg::kResultOk;
}

// The 8-bit and the UTF-16 extended forms carry the same fields; only copyText differs.
template <typename ClassInfo>
Steinberg::tresult JuceExtendedPluginFactory::fillExtendedClassInfo(Steinberg::int32 index, ClassInfo* info) const
{
    if (info == nullptr)
        return Steinberg::kInvalidArgument;
    *info = ClassInfo();
    if (!isClassIndex(index))
        return Steinberg::kInvalidArgument;
    const auto& record = classTable[static_cast<std::size_t>(index)];
    std::memcpy(info->cid, record.classId, sizeof(Steinberg::TUID));
    info->cardinality = manyInstances;
    copyText(info->category, record.category);
    copyText(info->name, className);
    info->classFlags = record.classFlags;
    copyText(info->subCategories, record.subCategories);
    copyText(info->vendor, vendor);
    copyText(info->version, classVersion);
    copyText(info->sdkVersion, classSdkVersion);
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::getClassInfo2(Steinberg::int32 index, Steinberg::PClassInfo2* info)
{
    return fillExtendedClassInfo(index, info);
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::getClassInfoUnicode(Steinberg::int32 index, Steinberg::PClassInfoW* info)
{
    return fillExtendedClassInfo(index, info);
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::createInstance(Steinberg::FIDString classId, Steinberg::FIDString interfaceId, void** object)
{
    if (object == nullptr)
        return Steinberg::kInvalidArgument;
    *object = nullptr;
    // *object is nulled before the argument checks, so every failure path leaves the host a null
    // pointer.
    if (classId == nullptr || interfaceId == nullptr || isZeroId(interfaceId))
        return Steinberg::kInvalidArgument;

    // The wrapper's classes carry the same IDs as our records of them, so the ID goes on unchanged.
    for (const auto index : {audioComponent, editController})
        if (sameId(classId, classTable[static_cast<std::size_t>(index)].classId))
            return createWrapperInstance(classId, interfaceId, object);
    // A class ID matching none of the four table entries checked here falls through to
    // kNoInterface.
    if (sameId(classId, classTable[pluginCompatibility].classId))
        return handOver(new JucePluginCompatibility(configuration.createProcessor), interfaceId, object);
    if (sameId(classId, classTable[mediaProtocolHandler].classId))
        return handOver(new JuceMediaProtocolHandler(std::make_shared<korvex::MediaProtocolDelegate>()), interfaceId, object);
    return Steinberg::kNoInterface;
}

Steinberg::tresult JuceExtendedPluginFactory::createWrapperInstance(Steinberg::FIDString classId, Steinberg::FIDString interfaceId, void** object)
{
    // Without a wrapper factory the component and controller cannot be made, so they answer
    // kNoInterface like an unknown class.
    if (!configuration.wrapperFactory)
        return Steinberg::kNoInterface;
    // The wrapper makes the object with the host application it was given, queries it and drops its
    // creation reference itself.
    return configuration.wrapperFactory->createInstance(classId, interfaceId, object);
}

Steinberg::tresult PLUGIN_API JuceExtendedPluginFactory::setHostContext(Steinberg::FUnknown* context)
{
    hostApplication = korvex::host::queryHostInterface<Steinberg::Vst::IHostApplication>(context, Steinberg::Vst::IHostApplication::iid);
    // The wrapper factory is told only if it offers IPluginFactory3, and this happens before the
    // null check, so it also receives a null context.
    if (configuration.wrapperFactory) {
        if (const auto wrapperFactory3 = korvex::host::queryHostInterface<Steinberg::IPluginFactory3>(
                configuration.wrapperFactory.get(), Steinberg::IPluginFactory3::iid))
            wrapperFactory3->setHostContext(context);
    }
    // A null context succeeds. A non-null one without IHostApplication returns kNotImplemented,
    // although it was already passed to the wrapper.
    if (context == nullptr)
        return Steinberg::kResultOk;
    return hostApplication ? Steinberg::kResultOk : Steinberg::kNotImplemented;
}

}  // namespace juce
