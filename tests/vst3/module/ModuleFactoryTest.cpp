// The built module as a host meets it: loaded with dlopen, its factory asked for everything it offers,
// and every class created and asked for its interface.

#include <studioone/HostInterfaces.h>
#include <vst3/IPluginCompatibility.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <string>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::test {
namespace {

using Steinberg::FUnknown;
using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;
using Steinberg::IPluginFactory3;
using Steinberg::kResultOk;
using Steinberg::TUID;

using Bytes = std::array<unsigned char, 16>;

// Copies the 16 bytes of a TUID into an array that compares by value. id must point at 16 readable
// bytes.
Bytes bytesOf(const char* id)
{
    Bytes bytes;
    std::memcpy(bytes.data(), id, bytes.size());
    return bytes;
}

// Narrows each UTF-16 unit to one char, up to the first zero unit.
std::string utf8Of(const Steinberg::char16* text)
{
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);  // the records are ASCII
    return out;
}

// One row per factory class index, with what every class record must show.
struct ExpectedClass {
    Bytes classId;
    const char* category;
    Steinberg::uint32 classFlags;
    const char* subCategories;
};

// The SDK's ID of four words, in the layout the SDK gives IDs on this platform.
Bytes sdkId(Steinberg::uint32 l1, Steinberg::uint32 l2, Steinberg::uint32 l3, Steinberg::uint32 l4)
{
    // FUID::toTUID gives the 16 bytes to compare with what the factory reports.
    return bytesOf(Steinberg::FUID(l1, l2, l3, l4).toTUID());
}

constexpr Steinberg::uint32 manufacturerCode = 0x4B727678;  // "Krvx"
constexpr Steinberg::uint32 pluginCode = 0x5879377A;        // "Xy7z"

// Rows in factory index order. Index 0 is the component and index 1 the controller it names. The
// last row uses the same four words as mediaProtocolHandlerIid.
const ExpectedClass expectedClasses[] = {
    {sdkId(0xABCDEF01, 0x9182FAEB, manufacturerCode, pluginCode), "Media Content Provider", 2, "Instrument"},
    {sdkId(0xABCDEF01, 0x1234ABCD, manufacturerCode, pluginCode), "Component Controller Class", 2, "Instrument"},
    {sdkId(0xABCDEF01, 0xC0DEF00D, manufacturerCode, pluginCode), "Plugin Compatibility Class", 0, ""},
    {sdkId(0x4F2526C3, 0x955D44BA, 0x8D7695FC, 0x439908EC), "Media Protocol Handler", 0, ""},
};

// The interfaces a host asks each class for, as its SDK builds their IIDs: the SDK's own for the
// component and the controller, and INLINE_UID of the published words for the two the SDK JUCE
// carries lacks (not our header's declarations, which are what is being checked).
const Steinberg::TUID pluginCompatibilityIid = INLINE_UID(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
const Steinberg::TUID mediaProtocolHandlerIid = INLINE_UID(0x4F2526C3, 0x955D44BA, 0x8D7695FC, 0x439908EC);

// Index to IID: 0 component, 1 controller, 2 compatibility, and any other index the media protocol
// handler.
const char* interfaceOf(int index)
{
    switch (index) {
    case 0: return Steinberg::Vst::IComponent::iid;
    case 1: return Steinberg::Vst::IEditController::iid;
    case 2: return pluginCompatibilityIid;
    default: return mediaProtocolHandlerIid;
    }
}

// The module, loaded once per process the way a host loads it.
class Module {
public:
    // RTLD_NOW resolves every symbol during dlopen, so an unresolved one fails the load here, not
    // on first call. On failure handle stays null and entered stays false. ModuleEntry is handed
    // the handle.
    Module()
    {
        handle = ::dlopen(KORVEX_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        if (auto* entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle, "ModuleEntry")))
            entered = entry(handle);
    }
    // Runs at process exit through the static in module(). dlclose is never called.
    ~Module()
    {
        if (auto* exit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit")))
            exit();
        // Left loaded: JUCE's threads may still be winding down.
    }

    template <typename Function>
    Function* function(const char* name) const
    {
        // Null when the module does not export name.
        return reinterpret_cast<Function*>(::dlsym(handle, name));
    }

    // Calls GetPluginFactory anew each time. The caller owns the returned reference.
    IPluginFactory* newFactory() const { return function<IPluginFactory*()>("GetPluginFactory")(); }

    void* handle = nullptr;
    bool entered = false;
};

Module& module()
{
    // Loaded on first use and shared by every test in the process.
    static Module loaded;
    return loaded;
}

// A stream the compatibility class writes into.
class TextStream final : public Steinberg::IBStream {
public:
    std::string text;
    // Counts write calls, so a test can require the whole text in one write.
    int writes = 0;
    Steinberg::tresult PLUGIN_API queryInterface(const TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API read(void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 size, Steinberg::int32* written) override
    {
        ++writes;
        text.append(static_cast<const char*>(buffer), static_cast<std::size_t>(size));
        if (written != nullptr)
            *written = size;
        return kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64, Steinberg::int32, Steinberg::int64*) override { return Steinberg::kNotImplemented; }
    // Writers into this stream cannot ask for a position.
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64*) override { return Steinberg::kNotImplemented; }
};

// A host application context with a real reference count.
class HostApplication final : public Steinberg::Vst::IHostApplication {
public:
    // Starts at 1 for the test's own stack object, which is never deleted at 0. A host context
    // that returns to 1 shows every reference taken was given back.
    int references = 1;
    Steinberg::tresult PLUGIN_API queryInterface(const TUID iid, void** object) override
    {
        // Answers only IHostApplication and FUnknown, adding a reference for each pointer handed
        // out.
        if (Steinberg::FUnknownPrivate::iidEqual(iid, IHostApplication::iid) || Steinberg::FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *object = this;
            return kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override
    {
        // Ten UTF-16 units with the terminating zero, well within String128.
        const char16_t text[] = u"Test Host";
        std::memcpy(name, text, sizeof(text));
        return kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(TUID, TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
};

// The controller, connected to its component as a host connects them, lists one program list with
// one program, and the program has a name (hosts show it; the SDK's validator refuses a nameless one).
void expectOneNamedProgram(Steinberg::Vst::IComponent* component, Steinberg::Vst::IEditController* controller, FUnknown& host)
{
    // The controller is initialized with the host context before anything else is asked of it.
    ASSERT_EQ(controller->initialize(&host), kResultOk);
    void* found = nullptr;
    // The component and the controller each hand out a connection point, and each is connected to
    // the other, both ways.
    ASSERT_EQ(component->queryInterface(Steinberg::Vst::IConnectionPoint::iid, &found), kResultOk);
    auto* componentPoint = static_cast<Steinberg::Vst::IConnectionPoint*>(found);
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IConnectionPoint::iid, &found), kResultOk);
    auto* controllerPoint = static_cast<Steinberg::Vst::IConnectionPoint*>(found);
    componentPoint->connect(controllerPoint);
    controllerPoint->connect(componentPoint);

    // The program list comes from the controller's unit info.
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IUnitInfo::iid, &found), kResultOk);
    auto* units = static_cast<Steinberg::Vst::IUnitInfo*>(found);
    EXPECT_EQ(units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    EXPECT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.programCount, 1);
    Steinberg::Vst::String128 name {};
    EXPECT_EQ(units->getProgramName(list.id, 0, name), kResultOk);
    EXPECT_EQ(utf8Of(name), "Default");
    units->release();

    // Disconnected in reverse order, then each queryInterface reference is released before
    // terminate.
    controllerPoint->disconnect(componentPoint);
    componentPoint->disconnect(controllerPoint);
    controllerPoint->release();
    componentPoint->release();
    controller->terminate();
}

TEST(ModuleFactory, ExportsTheEntryPointsAndANewFactoryOnEveryCall)
{
    // dlerror tells why the load failed.
    ASSERT_NE(module().handle, nullptr) << ::dlerror();
    EXPECT_TRUE(module().entered);
    ASSERT_NE(module().function<bool()>("InitDll"), nullptr);
    ASSERT_NE(module().function<bool()>("ExitDll"), nullptr);
    // Both are exported and each returns true when called directly.
    EXPECT_TRUE(module().function<bool()>("InitDll")());
    EXPECT_TRUE(module().function<bool()>("ExitDll")());
    // Nothing of the wrapper's own entry point is exported.
    EXPECT_EQ(module().function<void>("juceWrapperGetPluginFactory"), nullptr);

    // Two calls give two objects. Each is released to 0, so each starts with exactly the caller's
    // reference.
    auto* first = module().newFactory();
    auto* second = module().newFactory();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->release(), 0u);
    EXPECT_EQ(second->release(), 0u);
}

TEST(ModuleFactory, DescribesItselfAndEveryClass)
{
    auto* factory = module().newFactory();
    ASSERT_NE(factory, nullptr);
    Steinberg::PFactoryInfo info;
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Korvex");
    EXPECT_STREQ(info.url, "https://www.korvex.com");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, 16);
    // A null info pointer is refused, not written through.
    EXPECT_EQ(factory->getFactoryInfo(nullptr), Steinberg::kInvalidArgument);
    ASSERT_EQ(factory->countClasses(), 4);

    void* found = nullptr;
    // A second reference to the same factory, released separately at the end.
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &found), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(found);

    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        const auto& expected = expectedClasses[index];
        Steinberg::PClassInfo plain;
        Steinberg::PClassInfo2 extended;
        Steinberg::PClassInfoW unicode;
        ASSERT_EQ(factory->getClassInfo(index, &plain), kResultOk);
        ASSERT_EQ(factory3->getClassInfo2(index, &extended), kResultOk);
        ASSERT_EQ(factory3->getClassInfoUnicode(index, &unicode), kResultOk);

        EXPECT_EQ(bytesOf(plain.cid), expected.classId);
        EXPECT_EQ(plain.cardinality, 0x7FFFFFFF);
        // Hosts that list components from the plain record accept only the standard category there.
        EXPECT_STREQ(plain.category, index == 0 ? "Audio Module Class" : expected.category);
        EXPECT_STREQ(plain.name, "Korvex");

        EXPECT_EQ(bytesOf(extended.cid), expected.classId);
        EXPECT_EQ(extended.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(extended.category, expected.category);
        EXPECT_STREQ(extended.name, "Korvex");
        EXPECT_EQ(extended.classFlags, expected.classFlags);
        EXPECT_STREQ(extended.subCategories, expected.subCategories);
        EXPECT_STREQ(extended.vendor, "Korvex");
        EXPECT_STREQ(extended.version, "1.1.1");
        EXPECT_STREQ(extended.sdkVersion, "VST 3.7.8");

        EXPECT_EQ(bytesOf(unicode.cid), expected.classId);
        EXPECT_EQ(unicode.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ(unicode.category, expected.category);
        EXPECT_EQ(utf8Of(unicode.name), "Korvex");
        EXPECT_EQ(unicode.classFlags, expected.classFlags);
        EXPECT_STREQ(unicode.subCategories, expected.subCategories);
        EXPECT_EQ(utf8Of(unicode.vendor), "Korvex");
        EXPECT_EQ(utf8Of(unicode.version), "1.1.1");
        EXPECT_EQ(utf8Of(unicode.sdkVersion), "VST 3.7.8");
    }
    // Indexes 4 and -1 lie outside 0..3, and a null record is refused as well.
    Steinberg::PClassInfo2 beyond;
    EXPECT_EQ(factory3->getClassInfo2(4, &beyond), Steinberg::kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfo2(-1, &beyond), Steinberg::kInvalidArgument);
    EXPECT_EQ(factory3->getClassInfoUnicode(0, nullptr), Steinberg::kInvalidArgument);
    factory3->release();
    factory->release();
}

TEST(ModuleFactory, CreatesEveryClassWithItsInterface)
{
    auto* factory = module().newFactory();
    ASSERT_NE(factory, nullptr);
    void* found = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, &found), kResultOk);
    auto* factory3 = static_cast<IPluginFactory3*>(found);
    HostApplication host;
    // The factory keeps the host context, so its count rises.
    EXPECT_EQ(factory3->setHostContext(&host), kResultOk);
    EXPECT_GT(host.references, 1);  // kept

    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        // The ID the factory lists, as a host takes it from the class record.
        Steinberg::PClassInfo listed;
        ASSERT_EQ(factory->getClassInfo(index, &listed), kResultOk);
        void* object = nullptr;
        // Created by the listed class ID and the interface matching its index.
        ASSERT_EQ(factory->createInstance(listed.cid, interfaceOf(index), &object), kResultOk);
        ASSERT_NE(object, nullptr);
        auto* instance = static_cast<FUnknown*>(object);
        void* again = nullptr;
        // The instance answers its own interface again. The extra reference is dropped at once.
        EXPECT_EQ(instance->queryInterface(interfaceOf(index), &again), kResultOk);
        static_cast<FUnknown*>(again)->release();
        if (index == 0) {
            // The component names its controller by the ID the factory lists for it.
            auto* component = static_cast<Steinberg::Vst::IComponent*>(object);
            // The component is initialized before it is asked for its controller's ID.
            EXPECT_EQ(component->initialize(&host), kResultOk);
            TUID controllerId;
            ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
            EXPECT_EQ(bytesOf(controllerId), expectedClasses[1].classId);
            void* controller = nullptr;
            ASSERT_EQ(factory->createInstance(controllerId, Steinberg::Vst::IEditController::iid, &controller), kResultOk);
            expectOneNamedProgram(component, static_cast<Steinberg::Vst::IEditController*>(controller), host);
            static_cast<FUnknown*>(controller)->release();
            // Terminated after the helper has terminated the controller and released its
            // connection points.
            component->terminate();
        }
        if (index == 2) {
            TextStream stream;
            // The compatibility list is an empty JSON array, written in one call.
            EXPECT_EQ(static_cast<host::IPluginCompatibility*>(object)->getCompatibilityJSON(&stream), kResultOk);
            EXPECT_EQ(stream.text, "[]");
            EXPECT_EQ(stream.writes, 1);
        }
        if (index == 3) {
            auto* handler = static_cast<host::IMediaProtocolHandler*>(object);
            // Set to a non-null value so the check below proves it was cleared.
            void* unknown = reinterpret_cast<void*>(1);
            EXPECT_EQ(handler->queryInterface(FUnknown::iid, &unknown), Steinberg::kNotImplemented);
            EXPECT_EQ(unknown, nullptr);
            EXPECT_EQ(std::u16string(handler->getProtocolName()), u"korvex-asset");
            auto* client = handler->createClient();
            ASSERT_NE(client, nullptr);
            // A new client starts with a single reference, so its first release frees it.
            EXPECT_EQ(client->release(), 0u);
        }
        instance->release();
    }

    // The media-protocol handler is not an FUnknown to the factory either.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(expectedClasses[3].classId.data()), FUnknown::iid, &object),
              Steinberg::kNoInterface);
    EXPECT_EQ(object, nullptr);

    // Clearing the context drops the factory's reference. After both factory releases the count is
    // back at 1.
    EXPECT_EQ(factory3->setHostContext(nullptr), kResultOk);
    factory3->release();
    factory->release();
    EXPECT_EQ(host.references, 1);
}

TEST(ModuleFactory, RefusesWhatItCannotCreate)
{
    auto* factory = module().newFactory();
    ASSERT_NE(factory, nullptr);
    const auto* handlerId = reinterpret_cast<const char*>(expectedClasses[3].classId.data());
    // An all-zero interface ID, refused as invalid.
    const TUID zero = {};
    const TUID unknownClass = INLINE_UID(0x12345678, 0x9ABCDEF0, 0x12345678, 0x9ABCDEF0);
    void* object = reinterpret_cast<void*>(1);

    // A null class ID is refused as invalid, and object is cleared.
    EXPECT_EQ(factory->createInstance(nullptr, mediaProtocolHandlerIid, &object), Steinberg::kInvalidArgument);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->createInstance(handlerId, zero, &object), Steinberg::kInvalidArgument);
    // An unknown class, or a known class asked for an interface it lacks, is refused with
    // kNoInterface.
    EXPECT_EQ(factory->createInstance(unknownClass, mediaProtocolHandlerIid, &object), Steinberg::kNoInterface);
    EXPECT_EQ(factory->createInstance(handlerId, host::IMediaProtocolClient::iid, &object), Steinberg::kNoInterface);
    EXPECT_EQ(object, nullptr);
    factory->release();
}

}  // namespace
}  // namespace korvex::test
