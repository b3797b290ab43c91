#pragma once

// What the module's factory announces: the factory information and its four classes, in index order.
// Class IDs are built from their four words with the VST3 SDK's INLINE_UID, the layout the SDK gives
// them on this platform; the audio component's and the edit controller's are the same four words that
// JUCE's wrapper declares its classes with, so both name a class by the same bytes.

#include <studioone/HostInterfaces.h>

#include <pluginterfaces/base/ipluginbase.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace korvex::vst3 {

// Four-character codes, read big-endian.
inline constexpr std::uint32_t manufacturerCode = 0x4B727678;  // "Krvx"
inline constexpr std::uint32_t pluginCode = 0x5879377A;        // "Xy7z"

inline constexpr std::string_view vendor = "Korvex";
inline constexpr std::string_view vendorUrl = "https://www.korvex.com";
inline constexpr std::string_view vendorEmail = "";
inline constexpr Steinberg::int32 factoryFlags = Steinberg::PFactoryInfo::kUnicode;

inline constexpr std::string_view className = "Korvex";
inline constexpr std::string_view classVersion = "1.1.1";
inline constexpr std::string_view classSdkVersion = "VST 3.7.8";
inline constexpr Steinberg::int32 manyInstances = Steinberg::PClassInfo::kManyInstances;
inline constexpr Steinberg::uint32 simpleModeSupported = 1 << 1;

enum ClassIndex : int { audioComponent = 0, editController = 1, pluginCompatibility = 2, mediaProtocolHandler = 3, classCount = 4 };

struct ClassRecord {
    Steinberg::TUID classId;
    std::string_view category;
    Steinberg::uint32 classFlags;
    std::string_view subCategories;
};

inline constexpr std::array<ClassRecord, classCount> classTable {{
    {INLINE_UID(0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode), "Media Content Provider", simpleModeSupported, "Instrument"},
    {INLINE_UID(0xABCDEF01, 0x1234ABCD, manufacturerCode, pluginCode), "Component Controller Class", simpleModeSupported, "Instrument"},
    {INLINE_UID(0xABCDEF01, 0xC0DEF00D, manufacturerCode, pluginCode), "Plugin Compatibility Class", 0, ""},
    {INLINE_UID(0x4F2526C3, 0x955D44BA, 0x8D7695FC, 0x439908EC), "Media Protocol Handler", 0, ""},
}};

// The audio component's category in the plain class record (PClassInfo) only. Hosts built on JUCE's
// VST3 hosting, and others that list components from that record, accept nothing but the standard
// category there; the extended and Unicode records, which a host reads when the factory offers them,
// carry "Media Content Provider".
inline constexpr std::string_view plainAudioComponentCategory = "Audio Module Class";

}  // namespace korvex::vst3
