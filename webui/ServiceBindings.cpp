#include "ServiceBindings.h"

#include "IntegrationAudioProcessorEditor.h"
#include "ProxyRequest.h"
#include "WorkerAnswer.h"

#include <desktop/KeyEvents.h>
#include <support/CredentialStore.h>
#include <support/FileManager.h>
#include <support/LogArchive.h>
#include <support/Logger.h>
#include <webview/DefaultBrowser.h>

#include <array>
#include <stdexcept>

namespace korvex {

namespace {

using SafeEditor = juce::Component::SafePointer<IntegrationAudioProcessorEditor>;

// Work (returning a WorkerAnswer) on the editor's pool, answered while the editor exists.
void answerFromPool(IntegrationAudioProcessorEditor& editor, BindingCompletion completion, auto work)
{
    answerFromWorker(editor.getWorkerPool(), juce::Component::SafePointer<juce::Component>(&editor), std::move(completion), std::move(work));
}

bool isArrayOfStrings(const BindingValue& arguments, std::size_t count)
{
    if (! arguments.is_array() || arguments.size() != count)
        return false;
    for (const auto& argument : arguments)
        if (! argument.is_string())
            return false;
    return true;
}

// The X11 window of the editor's top-level peer (the plug-in's own window, inside the host's), or 0
// while the editor is not on the desktop. Keys go to the window it is embedded in: the page is painted
// by a component of this window, which would take them back to the page.
std::uintptr_t nativeWindowOf(IntegrationAudioProcessorEditor& editor)
{
    if (auto* peer = editor.getTopLevelComponent()->getPeer())
        return reinterpret_cast<std::uintptr_t>(peer->getNativeHandle());
    return 0;
}

BindingCallback makeKeyBinding(IntegrationAudioProcessorEditor& editor, std::uint32_t keySymbol)
{
    return [safeEditor = SafeEditor(&editor), keySymbol](const BindingValue&, BindingCompletion completion) {
        // Without a window nothing is pressed, and the call still resolves.
        if (safeEditor != nullptr) {
            const desktop::KeyDown press {keySymbol};
            desktop::postKeyPressesToHost(nativeWindowOf(*safeEditor), std::span(&press, 1));
        }
        completion({}, {});
    };
}

}  // namespace

BindingCallback makeProxyPostRequestBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue& arguments, BindingCompletion completion) {
        if (! arguments.is_array() || arguments.size() != 3)
            return completion({}, invalidArgumentsError);
        // Wrong types throw: the call is rejected with their text and nothing is sent.
        ProxyRequest request = prepareProxyRequest(arguments[0], arguments[1], arguments[2]);
        answerFromPool(editor, std::move(completion), [request = std::move(request)] {
            const auto response = sendProxyRequest(request);
            return WorkerAnswer {response ? *response : BindingValue(), {}};
        });
    };
}

BindingCallback makeGetAuthCredentialsBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue&, BindingCompletion completion) {
        answerFromPool(editor, std::move(completion), [] {
            CredentialError error;
            std::string credential = readCredential(credentialPackage, credentialService, credentialUser, error);
            if (error.errorKind != CredentialError::none)
                return WorkerAnswer {{}, credentialFailureText(error)};
            return WorkerAnswer {std::move(credential), {}};
        });
    };
}

BindingCallback makeStoreAuthCredentialsBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue& arguments, BindingCompletion completion) {
        if (! arguments.is_array() || arguments.empty())
            return completion({}, invalidArgumentsError);
        std::string credential = readString(arguments[0]);
        answerFromPool(editor, std::move(completion), [credential = std::move(credential)] {
            CredentialError error;
            writeCredential(credentialPackage, credentialService, credentialUser, credential, error);
            return WorkerAnswer {{}, credentialFailureText(error)};
        });
    };
}

BindingCallback makeClearCookiesBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue&, BindingCompletion completion) {
        auto* page = editor.getWebView().getBrowserPage();
        if (page == nullptr)
            return completion(false, {});
        // The profile is shared by every editor in this host: their cookies go too. The browser answers
        // on the message thread, and never once the page is gone.
        page->sendCommand("Network.clearBrowserCookies", webview::Json::object(),
                          [completion](const webview::Json&, const std::string& error) { completion(error.empty(), {}); });
    };
}

BindingCallback makeGetNavigationAvailabilityBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue&, BindingCompletion completion) {
        const auto answer = [completion](bool canGoBack, bool canGoForward) {
            BindingValue availability = BindingValue::object();
            availability["canGoBack"] = canGoBack;
            availability["canGoForward"] = canGoForward;
            completion(availability, {});
        };
        auto* page = editor.getWebView().getBrowserPage();
        if (page == nullptr)
            return answer(false, false);
        page->sendCommand("Page.getNavigationHistory", webview::Json::object(), [answer](const webview::Json& history, const std::string& error) {
            const bool understood = error.empty() && history.is_object() && history.contains("currentIndex")
                                 && history["currentIndex"].is_number_integer() && history.contains("entries") && history["entries"].is_array();
            if (! understood)
                return answer(false, false);
            const auto& entries = history["entries"];
            const auto count = static_cast<std::int64_t>(entries.size());
            const auto current = history["currentIndex"].get<std::int64_t>();
            if (current < 0 || current >= count)
                return answer(false, false);
            // The browser's pages are reused: this editor's history starts after the blank document the page
            // was handed over with, and what lies before that belongs to an earlier window.
            std::int64_t first = 0;
            for (std::int64_t i = current; i >= 0; --i) {
                const auto& entry = entries[static_cast<std::size_t>(i)];
                if (entry.is_object() && entry.value("url", std::string()) == "about:blank") {
                    first = i + 1;
                    break;
                }
            }
            answer(current > first, current + 1 < count);
        });
    };
}

BindingCallback makeOpenInExternalBrowserBinding(IntegrationAudioProcessorEditor&)
{
    return [](const BindingValue& arguments, BindingCompletion completion) {
        if (! arguments.is_array() || arguments.empty() || ! arguments[0].is_string())
            return completion({}, invalidArgumentsError);
        // One element of xdg-open's argument vector, never a command line; only web and mail addresses.
        completion(webview::openInDefaultBrowser(arguments[0].get_ref<const std::string&>()), {});
    };
}

BindingCallback makeGetBaseUrlForNativeFetchBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue&, BindingCompletion completion) {
        std::string origin = editor.getWebView().getHomeUri();
        if (! origin.empty() && origin.back() == '/')
            origin.pop_back();
        completion(origin, {});
    };
}

BindingCallback makePerformDragBinding(IntegrationAudioProcessorEditor& editor)
{
    return [safeEditor = SafeEditor(&editor)](const BindingValue& arguments, BindingCompletion completion) {
        if (! isArrayOfStrings(arguments, 2))
            return completion({}, invalidArgumentsError);
        const auto& text = arguments[0].get_ref<const std::string&>();
        // The drag starts from the plug-in's window, which only exists while it is on the desktop.
        auto* source = safeEditor != nullptr ? safeEditor->getTopLevelComponent() : nullptr;
        if (text.empty() || source == nullptr || source->getPeer() == nullptr)
            return completion(false, {});
        const bool started = juce::DragAndDropContainer::performExternalDragDropOfText(
            juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), source);
        completion(started, {});
    };
}

BindingCallback makeSendSpaceKeyEventBinding(IntegrationAudioProcessorEditor& editor)
{
    return makeKeyBinding(editor, desktop::spaceKey);
}

BindingCallback makeSendBackspaceKeyEventBinding(IntegrationAudioProcessorEditor& editor)
{
    return makeKeyBinding(editor, desktop::backspaceKey);
}

BindingCallback makeSendCtrlKeyEventBinding(IntegrationAudioProcessorEditor& editor)
{
    return [safeEditor = SafeEditor(&editor)](const BindingValue& arguments, BindingCompletion completion) {
        if (! isArrayOfStrings(arguments, 1))
            return completion({}, invalidArgumentsError);
        // One byte: a non-ASCII character takes several and is refused with the rest.
        const auto& key = arguments[0].get_ref<const std::string&>();
        if (key.size() != 1)
            return completion({}, invalidKeyEventKeyError);
        if (safeEditor != nullptr) {
            // The key comes with Control held, as it would after a real press of Control.
            const std::array<desktop::KeyDown, 2> presses {{
                {desktop::controlKey, false},
                {desktop::keySymbolForByte(static_cast<unsigned char>(key[0])), true},
            }};
            desktop::postKeyPressesToHost(nativeWindowOf(*safeEditor), presses);
        }
        completion({}, {});
    };
}

BindingCallback makeLogBinding(IntegrationAudioProcessorEditor&)
{
    return [](const BindingValue& arguments, BindingCompletion completion) {
        if (! isArrayOfStrings(arguments, 2))
            return completion({}, invalidArgumentsError);
        const auto& message = arguments[0].get_ref<const std::string&>();
        const auto& level = arguments[1].get_ref<const std::string&>();
        if (level == "warn")
            logging::warn(message);
        else if (level == "error")
            logging::error(message);
        else
            logging::info(message);
        completion({}, {});
    };
}

BindingCallback makeSaveLogsToDiskBinding(IntegrationAudioProcessorEditor& editor)
{
    return [&editor](const BindingValue& arguments, BindingCompletion completion) {
        if (! isArrayOfStrings(arguments, 1))
            return completion({}, invalidArgumentsError);
        std::string name = arguments[0].get<std::string>();
        // The export runs on the pool; the reveal and the answer on the message thread, editor permitting.
        auto revealThenComplete = [completion = std::move(completion), name](const BindingValue& saved, const std::string& error) {
            if (saved == true)
                if (const auto archive = logArchiveFile(name))
                    revealInFileManager(*archive);
            completion(saved, error);
        };
        answerFromPool(editor, std::move(revealThenComplete), [name = std::move(name)] { return WorkerAnswer {saveLogArchive(name), {}}; });
    };
}

}  // namespace korvex
