/*
 * Plays the host's side so tests can trigger host notices and inspect every call the plug-in made.
 * Every service is a Counted object created by SimulatedHostContext, which holds its first
 * reference. Each answer from the context's queryInterface adds a reference for the plug-in, and
 * allReleased checks that every count is back to 1. The services record what the plug-in passed in
 * (requests, packages, registrations, observers). Test-only triggers such as complete,
 * changeSelection and changeDocument call back into the plug-in's objects without noting a thread,
 * whereas calls from the plug-in into a service add their thread to the process-wide
 * hostCallThreads set.
 */
#pragma once

// A simulated host for the extension objects: each service is a heap object with a real reference
// count that starts at 1 (the test's own reference), so a test can check that whatever the plug-in
// took was given back. The host context answers the interfaces it was built with. Like a real host,
// the services keep a reference to every callback object they will answer later, and they note the
// thread of every call the plug-in makes into them (hostCallThreads).

#include <studioone/HostInterfaces.h>
#include <studioone/HostText.h>

#include <pluginterfaces/vst/ivsthostapplication.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The host deletes its own objects through their concrete type only; see HostInterfaces.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace korvex::test {

// The threads the plug-in has called the simulated host's services on.
class CallThreads {
public:
    // Records the calling thread; the set holds each thread once, however often that thread calls.
    void note()
    {
        // The mutex guards the set because the plug-in may call the services from several threads
        // at once.
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the caller can inspect it while other threads keep
    // noting.
    std::set<std::thread::id> seen() const
    {
        const std::lock_guard lock(mutex);
        return threads;
    }
    void clear()
    {
        const std::lock_guard lock(mutex);
        threads.clear();
    }

private:
    // mutable so that the const seen() can lock it.
    mutable std::mutex mutex;
    std::set<std::thread::id> threads;
};

// A function-local static: one set for the whole process, built on first use, so a test must
// clear() it before relying on its contents.
inline CallThreads& hostCallThreads()
{
    static CallThreads threads;
    return threads;
}

// FUnknown with a real count; deletes itself at 0. queryInterface answers Interface and FUnknown.
template <typename Interface>
class Counted : public Interface {
public:
    // On a match it adds the reference the caller now owns; otherwise it nulls the out pointer and
    // refuses.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, Interface::iid) || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)) {
            addRef();
            *object = static_cast<Interface*>(this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        // Uses the value returned by the atomic decrement, because reading references after delete
        // this would touch freed memory.
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    // Lets a test read the count, for example 1 when only the creator's reference remains.
    Steinberg::uint32 count() const { return references; }
    // Virtual so that delete this in release runs the most-derived destructor, such as the
    // context's release of its services.
    virtual ~Counted() = default;

private:
    // Starts at 1 for the creator's reference, so a new object needs no addRef before its first
    // release.
    std::atomic<Steinberg::uint32> references {1};
};

class SimulatedComponentHandler : public Counted<Steinberg::Vst::IComponentHandler2> {
public:
    Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool) override { return Steinberg::kResultOk; }
    // The only handler call that notes its thread and records anything; the other three calls just
    // succeed.
    Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override
    {
        hostCallThreads().note();
        openRequests.emplace_back(name);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API startGroupEdit() override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API finishGroupEdit() override { return Steinberg::kResultOk; }

    std::vector<std::string> openRequests;
};

// Mixdowns wait until the test completes them, as the host answers later.
class SimulatedMixdownService : public Counted<host::IAudioMixdownService> {
public:
    struct Request {
        std::u16string path;
        Steinberg::IPtr<host::IAudioMixdownReceiver> receiver;  // kept until the request is dropped
        // Stored as given, without taking a reference.
        Steinberg::Vst::IAttributeList* settings;
    };

    Steinberg::TBool PLUGIN_API isMixdownAvailable(Steinberg::Vst::IAttributeList* settings) override
    {
        hostCallThreads().note();
        // Keeps the settings pointer so a test can check which list the plug-in passed.
        lastSettings = settings;
        return available;
    }
    Steinberg::tresult PLUGIN_API requestMixdown(const host::TChar* path, Steinberg::Vst::IAttributeList* settings, host::IAudioMixdownReceiver* receiver) override
    {
        hostCallThreads().note();
        // Copies the path into a u16string and takes a reference to the receiver through shared(),
        // so the receiver stays alive while the request is kept even after the plug-in releases
        // it. The request is recorded even when requestResult reports failure.
        requests.push_back({reinterpret_cast<const char16_t*>(path), Steinberg::shared(receiver), settings});
        return requestResult;
    }
    Steinberg::tresult PLUGIN_API addSelectionObserver(host::IHostSelectionObserver* observer) override
    {
        hostCallThreads().note();
        // Holds a reference for as long as the observer is registered; removeSelectionObserver
        // gives it back.
        observer->addRef();
        observers.insert(observer);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API removeSelectionObserver(host::IHostSelectionObserver* observer) override
    {
        hostCallThreads().note();
        // Releases only an observer that was registered, so removing one twice, or one never
        // added, changes no count.
        if (observers.erase(observer) != 0)
            observer->release();
        return Steinberg::kResultOk;
    }

    // Finishes request i: writes the file when asked, then tells the receiver.
    void complete(std::size_t i, bool writeFile, Steinberg::tresult result = Steinberg::kResultOk, const std::string& contents = "mp3")
    {
        // at() throws std::out_of_range for an index past the requests made so far.
        const auto& request = requests.at(i);
        if (writeFile)
            std::ofstream(std::filesystem::path(toUtf8(reinterpret_cast<const host::TChar*>(request.path.c_str()))), std::ios::binary) << contents;
        // Calls the plug-in's receiver on the calling thread with the given result.
        request.receiver->onMixdownComplete(reinterpret_cast<const host::TChar*>(request.path.c_str()), result);
    }
    void changeSelection()
    {
        // Each registered observer gets a notice with a null argument, on whichever thread the
        // test calls from.
        for (auto* observer : observers)
            observer->onSelectionChanged(nullptr);
    }

    // The answer isMixdownAvailable gives; a test can set it to false.
    Steinberg::TBool available = true;
    // What requestMixdown returns, so a test can make the host refuse a mixdown.
    Steinberg::tresult requestResult = Steinberg::kResultOk;
    std::vector<Request> requests;
    std::set<host::IHostSelectionObserver*> observers;
    Steinberg::Vst::IAttributeList* lastSettings = nullptr;
};

class SimulatedUpdateService : public Counted<host::IUpdateCheckService> {
public:
    const char* PLUGIN_API getHostVersion() override
    {
        hostCallThreads().note();
        // The returned pointer stays valid only while version is not reassigned.
        return version.c_str();
    }
    Steinberg::tresult PLUGIN_API checkForUpdate(const char* packageId, host::IUpdateCheckObserver* observer) override
    {
        hostCallThreads().note();
        checkedPackages.emplace_back(packageId);
        // Takes a reference to the new observer; assigning to the IPtr releases the previous one.
        lastObserver = Steinberg::shared(observer);
        // The observer is kept before checkResult is returned, so a test can still notify it after
        // a refused check.
        return checkResult;
    }
    // Answers kNotImplemented without noting a thread.
    Steinberg::tresult PLUGIN_API unusedUpdateSlot() override { return Steinberg::kNotImplemented; }
    Steinberg::tresult PLUGIN_API installUpdate(const char* packageId) override
    {
        hostCallThreads().note();
        installedPackages.emplace_back(packageId);
        // The package id is recorded even when installResult is a failure.
        return installResult;
    }

    std::string version = "6.5.2.97444";
    Steinberg::tresult checkResult = Steinberg::kResultOk;
    Steinberg::tresult installResult = Steinberg::kResultOk;
    std::vector<std::string> checkedPackages;
    std::vector<std::string> installedPackages;
    Steinberg::IPtr<host::IUpdateCheckObserver> lastObserver;  // kept until the next check
};

class SimulatedUrlService : public Counted<host::IUrlCallbackService> {
public:
    Steinberg::tresult PLUGIN_API registerUrlCallback(host::IUrlCallbackHandler* handler, const host::TChar* scheme, const host::TChar* key) override
    {
        hostCallThreads().note();
        // Stores the handler without taking a reference, with the scheme and key converted to
        // UTF-8. The entry is kept whatever registerResult is.
        registrations.push_back({handler, toUtf8(scheme), toUtf8(key)});
        return registerResult;
    }
    Steinberg::tresult PLUGIN_API unregisterUrlCallbacks(host::IUrlCallbackHandler* handler) override
    {
        hostCallThreads().note();
        // Records which handler asked to be unregistered and leaves registrations as they are.
        unregistered.push_back(handler);
        return Steinberg::kResultOk;
    }

    struct Registration {
        host::IUrlCallbackHandler* handler;
        std::string scheme;
        std::string key;
    };
    // What registerUrlCallback returns, so a test can make the host refuse a registration.
    Steinberg::tresult registerResult = Steinberg::kResultOk;
    std::vector<Registration> registrations;
    std::vector<host::IUrlCallbackHandler*> unregistered;
};

// A key-signature event as the host's musical event list carries it.
inline host::MusicalEvent keySignature(std::uint8_t first, std::int16_t second)
{
    // Only the type and the two key values are set here.
    host::MusicalEvent event;
    event.type = host::keySignatureEventType;
    event.firstKeyValue = first;
    event.secondKeyValue = second;
    return event;
}

// The event list has no IID of its own: it only answers FUnknown.
class SimulatedEventList : public host::IMusicalEventList {
public:
    explicit SimulatedEventList(std::vector<host::MusicalEvent> list) : events(std::move(list)) {}
    virtual ~SimulatedEventList() = default;

    // Refuses every IID, FUnknown included, and nulls the out pointer.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        return Steinberg::kNoInterface;
    }
    // Counts the same way Counted does, starting at 1 for the reference the service keeps.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }
    Steinberg::uint32 count() const { return references; }

    host::int32 PLUGIN_API getEventCount() override
    {
        hostCallThreads().note();
        // size() is cast to the host's int32 count type.
        return static_cast<host::int32>(events.size());
    }
    Steinberg::tresult PLUGIN_API getEvent(host::MusicalEvent* event, host::int32 index) override
    {
        hostCallThreads().note();
        *event = events.at(static_cast<std::size_t>(index));
        return Steinberg::kResultOk;
    }

    std::vector<host::MusicalEvent> events;

private:
    std::atomic<Steinberg::uint32> references {1};
};

class SimulatedMusicalService : public Counted<host::IMusicalDocumentService> {
public:
    // Each getEvents hands out a fresh list with one reference for the caller; the service keeps a
    // reference of its own to check the caller released.
    host::IMusicalEventList* PLUGIN_API getEvents(host::int32 type) override
    {
        hostCallThreads().note();
        requestedTypes.push_back(type);
        // The new list starts at 1, the reference the service keeps in handedOut, and addRef adds
        // the caller's. So after the caller releases, count() is 1; for example, 1 goes to 2 here
        // and back to 1 when the plug-in is done with the list.
        auto* list = new SimulatedEventList(nextEvents);
        list->addRef();
        handedOut.push_back(list);
        return list;
    }
    Steinberg::tresult PLUGIN_API addObserver(host::IMusicalDocumentObserver* observer) override
    {
        hostCallThreads().note();
        // Stores the observer without taking a reference, unlike the mixdown service.
        observers.insert(observer);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API removeObserver(host::IMusicalDocumentObserver* observer) override
    {
        hostCallThreads().note();
        // Erasing a pointer that is not in the set does nothing.
        observers.erase(observer);
        return Steinberg::kResultOk;
    }
    ~SimulatedMusicalService() override
    {
        // Drops the service's own reference to each list it handed out; a list whose caller never
        // released it survives on the caller's reference.
        for (auto* list : handedOut)
            list->release();
    }
    void changeDocument()
    {
        // Notifies each observer with a null document and 0.
        for (auto* observer : observers)
            observer->onDocumentChanged(nullptr, 0);
    }

    // Copied into each list when getEvents runs, so a later change does not affect lists already
    // handed out.
    std::vector<host::MusicalEvent> nextEvents;
    // Every event type asked for, in call order.
    std::vector<host::int32> requestedTypes;
    std::vector<SimulatedEventList*> handedOut;
    std::set<host::IMusicalDocumentObserver*> observers;
};

// The host context: answers the services it was given (each query adds a reference to that service).
class SimulatedHostContext : public Counted<Steinberg::Vst::IHostApplication> {
public:
    struct Services {
        // Which services queryInterface hands out; every one is offered by default.
        bool componentHandler = true;
        bool mixdown = true;
        bool update = true;
        bool url = true;
        bool musical = true;
    };

    SimulatedHostContext() = default;
    // Lets a test withhold services, so the plug-in gets kNoInterface for them.
    explicit SimulatedHostContext(Services offered) : offer(offered) {}
    ~SimulatedHostContext() override
    {
        // Gives back the first reference the context holds on each service; a service still
        // referenced elsewhere stays alive.
        componentHandler->release();
        mixdown->release();
        update->release();
        url->release();
        musical->release();
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        // Records every IID queried, answered or not, as its 16 bytes.
        queried.emplace_back(iid, iid + 16);
        // For an offered service, adds the reference the caller now owns and hands out the
        // pointer; otherwise it nulls the pointer and refuses.
        auto answer = [&](bool offered, Steinberg::FUnknown* service) {
            if (!offered) {
                *object = nullptr;
                return Steinberg::kNoInterface;
            }
            service->addRef();
            *object = service;
            return Steinberg::kResultOk;
        };
        if (iidEqual(iid, Steinberg::Vst::IComponentHandler2::iid))
            return answer(offer.componentHandler, static_cast<Steinberg::Vst::IComponentHandler2*>(componentHandler));
        if (iidEqual(iid, host::IAudioMixdownService::iid))
            return answer(offer.mixdown, static_cast<host::IAudioMixdownService*>(mixdown));
        if (iidEqual(iid, host::IUpdateCheckService::iid))
            return answer(offer.update, static_cast<host::IUpdateCheckService*>(update));
        if (iidEqual(iid, host::IUrlCallbackService::iid))
            return answer(offer.url, static_cast<host::IUrlCallbackService*>(url));
        if (iidEqual(iid, host::IMusicalDocumentService::iid))
            return answer(offer.musical, static_cast<host::IMusicalDocumentService*>(musical));
        // Any other IID is answered by the context itself for IHostApplication or FUnknown, and
        // refused otherwise.
        return Counted::queryInterface(iid, object);
    }
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override
    {
        // Writes an empty name by terminating at the first character.
        name[0] = 0;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        // Refuses to create objects and nulls the out pointer.
        return Steinberg::kNotImplemented;
    }

    // Every count back at 1: the context holds its services' only references.
    bool allReleased() const
    {
        // Also requires the context's own count to be 1, so a reference the plug-in keeps to the
        // context fails the check too.
        return count() == 1 && componentHandler->count() == 1 && mixdown->count() == 1 && update->count() == 1 && url->count() == 1
               && musical->count() == 1;
    }

    // Default-initialized to offer every service.
    Services offer {};
    // Each service is created with one reference, which the context owns and gives back in its
    // destructor.
    SimulatedComponentHandler* componentHandler = new SimulatedComponentHandler;
    SimulatedMixdownService* mixdown = new SimulatedMixdownService;
    SimulatedUpdateService* update = new SimulatedUpdateService;
    SimulatedUrlService* url = new SimulatedUrlService;
    SimulatedMusicalService* musical = new SimulatedMusicalService;
    std::vector<std::vector<char>> queried;  // IIDs in the order asked
};

}  // namespace korvex::test

#pragma GCC diagnostic pop
