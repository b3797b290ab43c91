#pragma once

// The host's extension interfaces, declared here from their published contract. Each host interface
// derives from FUnknown (except the musical document observer, a plain interface), keeps the methods in
// the slot order below after the three FUnknown methods, and returns tresult with 0 (kResultOk) for
// success. Every IID is declared with the VST3 SDK's own macros from its four 32-bit words, so it takes
// the SDK's byte layout on each platform (COM's on Windows, each word big-endian on Linux), the layout
// every host and tool built on the SDK compares; the FUID objects are defined in HostInterfaces.cpp.
// IComponentHandler2 comes from the SDK itself.
//
// Text: paths, URLs, schemes and keys are UTF-16 (Vst::TChar, zero-terminated); package IDs and versions
// are 8-bit (zero-terminated, read as UTF-8).
//
// Where only an operation's name and purpose are fixed, the signature below is our choice:
//   - methods that report nothing useful return tresult;
//   - arguments the plug-in ignores are typed FUnknown* or int32 so a host passing anything fits the slot;
//   - slots the plug-in never calls or leaves empty are declared with a neutral name ("unused...") so
//     the slots after them stay where the host expects them.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <cstddef>
#include <cstdint>

// COM objects are never deleted through an interface pointer (release does that), and a virtual
// destructor would add slots the host does not expect: the interfaces have none, by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::host {

using Steinberg::FUnknown;
using Steinberg::int32;
using Steinberg::TBool;
using Steinberg::tresult;
using Steinberg::TUID;
using Steinberg::Vst::IAttributeList;
using Steinberg::Vst::TChar;

class IAudioMixdownReceiver;
class IHostSelectionObserver;
class IUpdateCheckObserver;
class IUrlCallbackHandler;
class IMusicalDocumentObserver;
class IMusicalEventList;
class IMediaProtocolClient;
class IMediaProtocolProgress;

// Four-character code of a key-signature event ('KSig').
inline constexpr std::int32_t keySignatureEventType = 0x4B536967;

// One event of the musical document, 40 bytes as the host fills it. Only the type and the two key values
// are read; the other bytes are kept so the record round-trips unchanged.
struct MusicalEvent {
    std::int32_t type = 0;               // keySignatureEventType for a key signature
    std::uint8_t unread1[28] = {};       // host data we do not interpret
    std::uint8_t firstKeyValue = 0;      // key signature: first value, 0 to 255
    std::uint8_t unread2 = 0;            // host data we do not interpret
    std::int16_t secondKeyValue = 0;     // key signature: second value, signed
    std::uint8_t unread3[4] = {};        // host data we do not interpret
};
static_assert(sizeof(MusicalEvent) == 40);
static_assert(offsetof(MusicalEvent, firstKeyValue) == 32);
static_assert(offsetof(MusicalEvent, secondKeyValue) == 34);

// ---------------------------------------------------------------------------------------------------
// Services the plug-in obtains from the host context. Every reference returned by queryInterface (and
// by getEvents) is released once by its holder.

class IAudioMixdownService : public FUnknown {
public:
    // Whether a mixdown of the current selection could be made with these settings.
    virtual TBool PLUGIN_API isMixdownAvailable(IAttributeList* settings) = 0;
    // Starts a mixdown into path; the host answers later on receiver->onMixdownComplete.
    virtual tresult PLUGIN_API requestMixdown(const TChar* path, IAttributeList* settings, IAudioMixdownReceiver* receiver) = 0;
    virtual tresult PLUGIN_API addSelectionObserver(IHostSelectionObserver* observer) = 0;
    virtual tresult PLUGIN_API removeSelectionObserver(IHostSelectionObserver* observer) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IAudioMixdownService, 0x7E4599DC, 0x6FB44344, 0x9769F750, 0x6EC56C75)

class IUpdateCheckService : public FUnknown {
public:
    // The host's version text, owned by the host and valid until the next call.
    virtual const char* PLUGIN_API getHostVersion() = 0;
    // Asks for the latest version of a package; the host answers on observer->onUpdateCheckComplete.
    virtual tresult PLUGIN_API checkForUpdate(const char* packageId, IUpdateCheckObserver* observer) = 0;
    // Never called by the plug-in; declared to keep installUpdate in its slot.
    virtual tresult PLUGIN_API unusedUpdateSlot() = 0;
    virtual tresult PLUGIN_API installUpdate(const char* packageId) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IUpdateCheckService, 0x81810936, 0x10744C36, 0xB6AEFF4D, 0x6B8CD6A5)

class IUrlCallbackService : public FUnknown {
public:
    // URLs of scheme ending in key are then delivered to handler. The result is not relied on.
    virtual tresult PLUGIN_API registerUrlCallback(IUrlCallbackHandler* handler, const TChar* scheme, const TChar* key) = 0;
    virtual tresult PLUGIN_API unregisterUrlCallbacks(IUrlCallbackHandler* handler) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IUrlCallbackService, 0xAD5377A8, 0x859E47A3, 0xA899271F, 0x2D54BA77)

class IMusicalDocumentService : public FUnknown {
public:
    // The document's events of a type; the caller releases the list. May be null.
    virtual IMusicalEventList* PLUGIN_API getEvents(int32 type) = 0;
    virtual tresult PLUGIN_API addObserver(IMusicalDocumentObserver* observer) = 0;
    virtual tresult PLUGIN_API removeObserver(IMusicalDocumentObserver* observer) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IMusicalDocumentService, 0x90EC4DF8, 0x773C4F45, 0xB4DD99F1, 0x02E1BAFC)

// Returned by getEvents, never queried; it has no IID of its own.
class IMusicalEventList : public FUnknown {
public:
    virtual int32 PLUGIN_API getEventCount() = 0;
    // Copies the event at index into *event.
    virtual tresult PLUGIN_API getEvent(MusicalEvent* event, int32 index) = 0;
};

// Progress of a media load; a host object that may be null.
class IMediaProtocolProgress : public FUnknown {
public:
    virtual tresult PLUGIN_API setProgress(float fraction) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Interfaces the plug-in implements for the host.

class IAudioMixdownReceiver : public FUnknown {
public:
    // Left empty by the plug-in.
    virtual void PLUGIN_API unusedMixdownNotification() = 0;
    // The mixdown into path finished with result (0: the file was written).
    virtual void PLUGIN_API onMixdownComplete(const TChar* path, tresult result) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IAudioMixdownReceiver, 0xB10B3365, 0x403A42F7, 0x9BBC93EE, 0xF47BFAEF)

class IHostSelectionObserver : public FUnknown {
public:
    // The host's selection changed; the argument is not read.
    virtual void PLUGIN_API onSelectionChanged(FUnknown* selection) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IHostSelectionObserver, 0x82C44623, 0x127046A7, 0xAD7960A0, 0x992A2B3F)

class IUpdateCheckObserver : public FUnknown {
public:
    // Answer to checkForUpdate; packageId and currentVersion are not read. result 0: latestVersion is valid.
    virtual void PLUGIN_API onUpdateCheckComplete(const char* packageId, const char* currentVersion, const char* latestVersion, int32 result) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IUpdateCheckObserver, 0x65113624, 0x6F2D4866, 0x85BD7F4A, 0x88619151)

class IUrlCallbackHandler : public FUnknown {
public:
    // A URL for a registered key arrived (stored for the page); returns kResultOk.
    virtual tresult PLUGIN_API onUrlReceived(const TChar* url) = 0;
    // The user followed a URL for a registered key (opens the window); returns kResultOk.
    virtual tresult PLUGIN_API onUrlCallback(const TChar* url) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IUrlCallbackHandler, 0x82949707, 0xEBA04D82, 0x9E43FCDB, 0x23B6CFBE)

// Not an FUnknown: no reference count, no IID. The destructor is protected and non-virtual so the
// vtable holds exactly the one slot the host calls.
class IMusicalDocumentObserver {
public:
    // The musical document changed; the arguments are not read.
    virtual void PLUGIN_API onDocumentChanged(FUnknown* document, int32 changes) = 0;

protected:
    ~IMusicalDocumentObserver() = default;
};

class IMediaProtocolHandler : public FUnknown {
public:
    // The scheme this handler serves, UTF-16, owned by the handler.
    virtual const TChar* PLUGIN_API getProtocolName() = 0;
    // A new client with one reference, which the caller releases.
    virtual IMediaProtocolClient* PLUGIN_API createClient() = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IMediaProtocolHandler, 0x4F2526C3, 0x955D44BA, 0x8D7695FC, 0x439908EC)

class IMediaProtocolClient : public FUnknown {
public:
    // Writes the media behind url to output, blocking the calling thread; progress may be null.
    virtual tresult PLUGIN_API loadMedia(const TChar* url, Steinberg::IBStream* output, IMediaProtocolProgress* progress) = 0;

    static const Steinberg::FUID iid;
};
DECLARE_CLASS_IID(IMediaProtocolClient, 0x0789753F, 0x030B4246, 0x916ADBA6, 0x29E8BCCA)

// Asks object for interface I; the result holds the reference queryInterface returned (or none).
template <typename I>
Steinberg::IPtr<I> queryHostInterface(FUnknown* object, const TUID iid = I::iid)
{
    if (object == nullptr)
        return {};
    void* found = nullptr;
    if (object->queryInterface(iid, &found) != Steinberg::kResultOk || found == nullptr)
        return {};
    return Steinberg::owned(static_cast<I*>(found));
}

}  // namespace korvex::host

#pragma GCC diagnostic pop
