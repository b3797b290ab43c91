// The plug-in window on a desktop with a window manager, as a user meets it: the demo front end's
// pixels in the editor's own X window once the page is ready, a real click and real typing reaching
// the page (and the wheel), the page following the window's size, and the dark window without a
// browser; then the same in korvex-host, which loads the built bundle as a DAW does.

#include "DesktopSession.h"

#include "../browser/PageHarness.h"

#include <plugin/IntegrationAudioProcessor.h>
#include <plugin/ProcessorFactory.h>
#include <webui/DatePicker.h>
#include <webui/TimePicker.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <webui/IntegrationAudioProcessorEditor.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>

namespace korvex::test {

DesktopSession& desktop();

namespace {

constexpr std::uint32_t editorBackground = 0x121214;  // red 18, green 18, blue 20
constexpr std::uint32_t demoButton = 0x3b3bd6;        // the demo's buttons
constexpr std::uint32_t demoSection = 0x1d1d22;       // the demo's panels

bool near(std::uint32_t a, std::uint32_t b, int tolerance = 3)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

int countNear(const WindowPicture& picture, std::uint32_t colour, int tolerance = 3)
{
    int count = 0;
    for (const auto pixel : picture.pixels)
        count += near(pixel, colour, tolerance) ? 1 : 0;
    return count;
}

struct Rect {
    int x, y, width, height;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// An element's box in the page, in CSS pixels (the editor's own coordinates).
Rect boxOf(WebView& view, const std::string& id)
{
    const auto box = runInPage(view, "(() => { const r = document.getElementById('" + id + "').getBoundingClientRect();"
                                     " return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]; })()");
    if (! box.is_array() || box.size() != 4)
        return {0, 0, 0, 0};
    return {box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()};
}

// The editor in a top-level window of its own, decorated and managed by the window manager.
class EditorWindow {
public:
    explicit EditorWindow(webview::LaunchSettings browser)
        : processor(createIntegrationProcessor())
    {
        IntegrationAudioProcessorEditor::Configuration configuration;
        configuration.eventBus = processor->getEventBus();
        configuration.browser = std::move(browser);
        editor = std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
        editor->setSize(900, 640);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable
                             | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        editor->toFront(true);
    }
    ~EditorWindow()
    {
        editor.reset();
        processor.reset();
    }

    DesktopSession::WindowId window() const { return reinterpret_cast<DesktopSession::WindowId>(editor->getPeer()->getNativeHandle()); }
    // The window's picture once it shows what shows(picture) looks for (the last one taken otherwise).
    WindowPicture pictureShowing(const std::function<bool(const WindowPicture&)>& shows)
    {
        WindowPicture picture;
        waitFor(
            [&] {
                picture = desktop().picture(window());
                return picture.isValid() && shows(picture);
            },
            15s);
        return picture;
    }

    std::unique_ptr<IntegrationAudioProcessor> processor;
    std::unique_ptr<IntegrationAudioProcessorEditor> editor;
};

// Where the demo's elements are at a window size: korvex-host's page, in the same browser build with the
// same front end, lays out the same.
struct DemoLayout {
    Rect play, field, store, stored;
};

DemoLayout demoLayoutAt(int width, int height)
{
    auto processor = createIntegrationProcessor();
    IntegrationAudioProcessorEditor::Configuration configuration;
    configuration.eventBus = processor->getEventBus();
    configuration.browser = sharedBrowser();
    auto editor = std::make_unique<IntegrationAudioProcessorEditor>(*processor, std::move(configuration));
    editor->setSize(width, height);
    auto& view = editor->getWebView();
    EXPECT_TRUE(waitForPage(view, "__notifyReady__"));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "innerWidth + 'x' + innerHeight") == size; }));
    return {boxOf(view, "play"), boxOf(view, "state"), boxOf(view, "save"), boxOf(view, "stored")};
}

// korvex-host with its output in a file; stopped if it is still running at the end.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~HostProcess()
    {
        if (pid > 0 && ! exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int getPid() const { return pid; }
    // "running", or how it ended.
    std::string describeState()
    {
        if (pid <= 0)
            return "not started";
        if (! exited && ::waitpid(pid, &endStatus, WNOHANG) == pid)
            exited = true;
        if (! exited)
            return "running";
        return WIFEXITED(endStatus) ? "exited with " + std::to_string(WEXITSTATUS(endStatus))
                                    : "ended by signal " + std::to_string(WTERMSIG(endStatus));
    }
    // The exit status once it has exited (the message loop keeps running meanwhile), or -1.
    int waitForExit(std::chrono::milliseconds timeout)
    {
        waitFor([&] {
            if (pid <= 0 || exited)
                return true;
            if (::waitpid(pid, &endStatus, WNOHANG) == pid) {
                exited = true;
                return true;
            }
            return false;
        },
                timeout);
        return exited && WIFEXITED(endStatus) ? WEXITSTATUS(endStatus) : -1;
    }

private:
    pid_t pid = -1;
    bool exited = false;
    int endStatus = 0;
};

// The main thread's stack of a running process, read by gdb where it is installed: what a process that
// stopped answering was doing.
std::string mainThreadStack(int pid)
{
    if (::access("/usr/bin/gdb", X_OK) != 0)
        return "(no gdb to read it with)\n";
    const auto command = "timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(pid) + " -ex 'thread 1' -ex 'bt 20' 2>/dev/null";
    std::string stack;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            if (line[0] == '#')
                stack += line;
        ::pclose(pipe);
    }
    return stack.empty() ? "(gdb could not read it)\n" : stack;
}

// What the surface has had from the browser, for failure messages.
std::string surfaceState(IntegrationAudioProcessorEditor& editor)
{
    auto& surface = editor.getPageSurface();
    return "frames received " + std::to_string(surface.getFramesReceived()) + ", shown " + std::to_string(surface.getFramesShown())
         + ", painted " + std::to_string(surface.getFramesPainted()) + ", frame area " + surface.getFrameArea().toString().toStdString()
         + ", editor " + std::to_string(editor.getWidth()) + "x" + std::to_string(editor.getHeight()) + ", showing "
         + std::to_string(surface.isShowing());
}

// The desktop's clipboard text as another X client reads it. xclip waits for the owner's answer, which
// this process gives from its message loop: it is asked from another thread while the loop runs.
std::string desktopClipboardText()
{
    auto reader = std::async(std::launch::async, [] {
        std::string text;
        if (FILE* pipe = ::popen("xclip -selection clipboard -o 2>/dev/null", "r")) {
            char buffer[256];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                text.append(buffer, n);
            ::pclose(pipe);
        }
        return text;
    });
    waitFor([&] { return reader.wait_for(0s) == std::future_status::ready; }, 5s);
    return reader.get();
}

bool pageFills(IntegrationAudioProcessorEditor& editor)
{
    const auto area = editor.getPageSurface().getFrameArea();
    return editor.getPageSurface().getFramesPainted() > 0 && area.getWidth() == static_cast<float>(editor.getWidth())
        && area.getHeight() == static_cast<float>(editor.getHeight());
}

// The page ready and its frames filling the window.
testing::AssertionResult showsPage(IntegrationAudioProcessorEditor& editor)
{
    if (! waitForPage(editor.getWebView(), "__notifyReady__"))
        return testing::AssertionFailure() << "the page never said it was ready";
    if (! waitFor([&] { return pageFills(editor); }, 30s))
        return testing::AssertionFailure() << surfaceState(editor);
    return testing::AssertionSuccess();
}

// A real click in the middle of one of the page's elements, which then has the page's focus.
testing::AssertionResult focusByClick(const EditorWindow& window, const std::string& id)
{
    auto& view = window.editor->getWebView();
    const Rect box = boxOf(view, id);
    desktop().click(window.window(), box.centreX(), box.centreY());
    if (! waitFor([&] { return pollPage(view, "document.activeElement && document.activeElement.id") == id; }, 15s))
        return testing::AssertionFailure() << "#" << id << " has no focus after a click";
    return testing::AssertionSuccess();
}

}  // namespace

TEST(PageWindow, ShowsTheReadyPageTakesClicksAndTypingAndFollowsTheWindowSize)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    EditorWindow window(sharedBrowser());
    auto& editor = *window.editor;
    auto& view = editor.getWebView();
    ASSERT_TRUE(view.hasBrowser());
    ASSERT_TRUE(waitForPage(view, "__notifyReady__"));

    // "__notifyReady__" fades the page in; then its frames fill the whole window.
    ASSERT_TRUE(waitFor([&] { return editor.getWebViewHolder().getAlpha() == 1.0f; }, 30s));
    ASSERT_TRUE(waitFor([&] { return pageFills(editor); }, 30s)) << surfaceState(editor);
    {
        const Rect play = boxOf(view, "play");
        ASSERT_GT(play.width, 0);
        const auto picture = window.pictureShowing([&](const WindowPicture& p) {
            return p.width == editor.getWidth() && near(p.at(play.x + 4, play.centreY()), demoButton);
        });
        ASSERT_TRUE(picture.isValid());
        EXPECT_EQ(picture.width, editor.getWidth());
        EXPECT_EQ(picture.height, editor.getHeight());
        EXPECT_TRUE(near(picture.at(play.x + 4, play.centreY()), demoButton)) << std::hex << picture.at(play.x + 4, play.centreY());
        // The demo's panels cover a good part of the window.
        EXPECT_GT(countNear(picture, demoSection), picture.width * picture.height / 10);
    }

    // A real click into the text field gives it the focus; real key presses type into it; a click on
    // the Store button hands the text to the plug-in, which sends it back into the page.
    ASSERT_TRUE(focusByClick(window, "state"));
    desktop().type("hello korvex");
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('state').value") == "hello korvex"; }, 15s))
        << pollPage(view, "document.getElementById('state').value");
    const Rect store = boxOf(view, "save");
    desktop().click(window.window(), store.centreX(), store.centreY());
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('stored').textContent") == "hello korvex"; }, 15s));
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.hasFocus()") == true; }, 5s));

    // The host resizes the editor: the page's viewport and the painted frames follow.
    editor.setSize(640, 480);
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "innerWidth + 'x' + innerHeight") == "640x480"; }, 15s));
    ASSERT_TRUE(waitFor([&] { return pageFills(editor); }, 15s)) << surfaceState(editor);
    {
        // The panels stack in a narrower window: the button moves.
        const Rect play = boxOf(view, "play");
        const Rect movedStore = boxOf(view, "save");
        const auto picture = window.pictureShowing([&](const WindowPicture& p) {
            return p.width == 640 && p.height == 480 && near(p.at(play.x + 4, play.centreY()), demoButton);
        });
        ASSERT_EQ(picture.width, 640);
        ASSERT_EQ(picture.height, 480);
        EXPECT_TRUE(near(picture.at(play.x + 4, play.centreY()), demoButton)) << std::hex << picture.at(play.x + 4, play.centreY());
        EXPECT_TRUE(movedStore.x != store.x || movedStore.y != store.y) << "the demo's layout did not follow the width";
    }

    // At this size the demo scrolls: a real wheel turn scrolls it.
    ASSERT_EQ(pollPage(view, "document.scrollingElement.scrollHeight > innerHeight && scrollY === 0"), true);
    desktop().turnWheel(window.window(), 300, 300, 3);
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "scrollY > 0") == true; }, 15s));

    // The user drags the window larger through the window manager.
    desktop().resize(window.window(), 1000, 700);
    EXPECT_TRUE(waitFor([&] { return editor.getWidth() == 1000 && editor.getHeight() == 700; }, 15s));
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "innerWidth + 'x' + innerHeight") == "1000x700"; }, 15s));
    EXPECT_TRUE(waitFor([&] { return pageFills(editor); }, 15s)) << surfaceState(editor);
}

// The page's alert, confirm and prompt open native dialogs of the plug-in window; their buttons and keys
// answer them, the page gets the answers and goes on, and its bindings still answer after them.
// (The buttons are pressed through JUCE: real X input does not reach a modal JUCE window on this test
// desktop, so these presses are the dialogs' own.)
TEST(PageWindow, ThePagesDialogsAreNativeDialogsThatAnswerThePage)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    EditorWindow window(sharedBrowser());
    auto& editor = *window.editor;
    auto& view = editor.getWebView();
    ASSERT_TRUE(waitForPage(view, "__log__"));

    view.evaluateScript("setTimeout(() => { const answers = [confirm('Go on?'), prompt('Name?', 'kv')]; alert('Done');"
                        " answers.push(confirm('Again?')); window.dialogAnswers = answers; }, 0);");
    const auto dialogSaying = [&](const char* message) -> juce::AlertWindow* {
        auto& dialogs = editor.getPageDialogs();
        const bool shown = waitFor([&] {
            return dialogs.getOpenDialog() != nullptr && dialogs.getOpenDialog()->isShowing() && dialogs.getOpenDialogMessage() == message;
        });
        return shown ? dialogs.getOpenDialog() : nullptr;
    };
    const auto press = [](juce::AlertWindow& dialog, const char* text) {
        for (auto* child : dialog.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text) {
                button->triggerClick();
                return true;
            }
        return false;
    };

    auto* dialog = dialogSaying("Go on?");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(press(*dialog, "OK"));
    dialog = dialogSaying("Name?");
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->getTextEditor("text"), nullptr);
    EXPECT_EQ(dialog->getTextEditor("text")->getText(), "kv");
    dialog->getTextEditor("text")->setText("kvx");
    EXPECT_TRUE(static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    dialog = dialogSaying("Done");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getNumButtons(), 1);
    EXPECT_TRUE(static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    dialog = dialogSaying("Again?");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(press(*dialog, "Cancel"));

    EXPECT_TRUE(waitFor([&] { return pollPage(view, "JSON.stringify(window.dialogAnswers || null)") == "[true,\"kvx\",false]"; }))
        << pollPage(view, "JSON.stringify(window.dialogAnswers || null)");
    EXPECT_EQ(runInPage(view, "__log__('after the dialogs', 'info').then(() => 'answered')"), Json("answered"));

    // A dialog still open when the window closes goes with it, unanswered.
    view.evaluateScript("setTimeout(() => alert('Closing'), 0);");
    ASSERT_NE(dialogSaying("Closing"), nullptr);
}

// Text another X client put on the desktop's clipboard is pasted into a page field with a real Ctrl+V and
// is what navigator.clipboard reads; text copied in the page with a real Ctrl+C is what another X client
// reads from the desktop's clipboard.
TEST(PageWindow, CopyAndPasteGoThroughTheDesktopsClipboard)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "xclip is missing (scripts/install-deps.sh)";
    EditorWindow window(sharedBrowser());
    auto& editor = *window.editor;
    auto& view = editor.getWebView();
    ASSERT_TRUE(showsPage(editor));

    // Another client owns the clipboard (xclip keeps serving it from the background).
    ASSERT_EQ(std::system("printf 'kv-code-1234' | xclip -selection clipboard -i"), 0);
    ASSERT_TRUE(focusByClick(window, "state"));
    desktop().pressKey("Control_L+v");
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('state').value") == "kv-code-1234"; }, 15s))
        << pollPage(view, "document.getElementById('state').value");
    EXPECT_EQ(runInPage(view, "navigator.clipboard.readText()"), Json("kv-code-1234"));

    runInPage(view, "document.getElementById('state').value = ''; 0");
    desktop().type("copied 42");
    ASSERT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('state').value") == "copied 42"; }, 15s));
    desktop().pressKey("Control_L+a");
    desktop().pressKey("Control_L+c");
    std::string read;
    EXPECT_TRUE(waitFor([&] {
        read = desktopClipboardText();
        return read == "copied 42";
    }, 20s)) << "the desktop's clipboard: " << read << "; the page's: "
             << runInPage(view, "navigator.clipboard.readText().catch((e) => 'failed: ' + e.message)").dump() << ", the page focused: "
             << pollPage(view, "document.hasFocus()").dump() << ", the field's selection: "
             << pollPage(view, "[document.getElementById('state').selectionStart, document.getElementById('state').selectionEnd]").dump();
}

// Keys as a browser window delivers them: a held key goes down once, repeats while it is held and goes up
// once when it is let go; a modifier pressed on its own reaches the page too.
TEST(PageWindow, HeldKeysRepeatAndGoUpWhenLetGoAndModifiersCountOnTheirOwn)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    EditorWindow window(sharedBrowser());
    auto& editor = *window.editor;
    auto& view = editor.getWebView();
    ASSERT_TRUE(showsPage(editor));
    ASSERT_TRUE(focusByClick(window, "state"));
    runInPage(view, "window.keyLog = []; for (const type of ['keydown', 'keyup'])"
                    " addEventListener(type, (e) => keyLog.push(type[3] + ':' + e.key + (e.repeat ? ':repeat' : '')), true); 0");

    desktop().holdKey("a", 1500ms);
    desktop().pressKey("Shift_L");
    ASSERT_TRUE(waitFor([&] { return pollPage(view, "keyLog.includes('u:Shift')") == true; }, 15s)) << pollPage(view, "keyLog");
    const auto log = runInPage(view, "keyLog").get<std::vector<std::string>>();
    const auto count = [&](const std::string& entry) { return std::count(log.begin(), log.end(), entry); };
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "d:a");
    EXPECT_EQ(count("d:a"), 1);
    EXPECT_GE(count("d:a:repeat"), 3) << Json(log).dump();
    EXPECT_EQ(count("u:a"), 1);
    const auto up = std::find(log.begin(), log.end(), "u:a");
    EXPECT_EQ(std::count(up, log.end(), "d:a:repeat"), 0) << "a repeat after the key went up: " << Json(log).dump();
    EXPECT_EQ(std::vector(log.end() - 2, log.end()), (std::vector<std::string> {"d:Shift", "u:Shift"})) << Json(log).dump();
    EXPECT_EQ(pollPage(view, "document.getElementById('state').value.length"), Json(count("d:a") + count("d:a:repeat")));
}

namespace {

// An input method daemon (IBus, with its X11 input method bridge) serving the run's display, with its
// configuration in a folder of its own.
class InputMethodDaemon {
public:
    InputMethodDaemon()
    {
        const auto environment = std::vector<std::string> {"env", "XDG_CONFIG_HOME=" + (folder.get() / "config").string(),
                                                           "XDG_CACHE_HOME=" + (folder.get() / "cache").string()};
        auto arguments = environment;
        for (const char* argument : {"ibus-daemon", "--xim", "--panel=disable", "--config=/usr/libexec/ibus-memconf"})
            arguments.emplace_back(argument);
        daemon = webview::ChildProcess::spawn("/usr/bin/env", arguments, {}, error);
        if (daemon == nullptr)
            return;
        // Its plain keyboard engine is the one that composes characters by their code (Ctrl+Shift+U).
        std::string command;
        for (const auto& word : environment)
            command += word + " ";
        command += "ibus engine xkb:us::eng >/dev/null 2>&1";
        // Ready once it has an engine and its bridge has announced itself on the display.
        ready = waitFor([&] { return std::system(command.c_str()) == 0; }, 20s);
        if (! ready)
            error = "ibus-daemon did not take an engine (is ibus installed? scripts/install-deps.sh)";
        ready = ready && waitFor([] {
            const auto servers = desktop().inputMethodServers();
            return std::find(servers.begin(), servers.end(), "@server=ibus") != servers.end();
        }, 20s);
        if (! ready && error.empty())
            error = "ibus-daemon's X11 bridge never announced itself";
        if (! ready)
            return;
        auto panelArguments = environment;
        for (const auto& argument : {std::string("/usr/bin/python3"), std::string(KORVEX_INPUT_METHOD_PANEL), panelLog().string()})
            panelArguments.push_back(argument);
        panel = webview::ChildProcess::spawn("/usr/bin/env", panelArguments, {}, error);
        ready = panel != nullptr && waitFor([&] { return ! caretPlaces().empty() || readPanelLog().starts_with("ready"); }, 20s);
        if (! ready && error.empty())
            error = "the stand-in panel did not start (python3-gi and the IBus typelib come with ibus)";
    }

    // The caret places the daemon was told of, in root window pixels (x, y), oldest first.
    std::vector<std::pair<int, int>> caretPlaces() const
    {
        std::vector<std::pair<int, int>> places;
        std::istringstream lines(readPanelLog());
        for (std::string line; std::getline(lines, line);) {
            int x = 0, y = 0;
            if (std::istringstream(line) >> x >> y)
                places.emplace_back(x, y);
        }
        return places;
    }

    bool isReady() const { return ready; }
    std::string error;

private:
    std::filesystem::path panelLog() const { return folder.get() / "panel.log"; }
    std::string readPanelLog() const
    {
        std::ifstream file(panelLog());
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    TemporaryFolder folder;
    std::unique_ptr<webview::ChildProcess> daemon;
    std::unique_ptr<webview::ChildProcess> panel;  // stopped before the daemon
    bool ready = false;
};

// XMODIFIERS naming the input method, as a desktop session sets it for everything it starts.
struct InputMethodNamed {
    explicit InputMethodNamed(const char* modifiers) { ::setenv("XMODIFIERS", modifiers, 1); }
    ~InputMethodNamed() { ::unsetenv("XMODIFIERS"); }
};

}  // namespace

// Text composed with the desktop's input method, through real key presses: an input method daemon's
// composition shows in place in the focused field while it is composed (the page gets composition
// events) and its result is typed there, also when the daemon started after the window; without a
// daemon, Xlib's compose tables make a dead key and a letter one character. Keys after a composition
// type as before.
TEST(PageWindow, TheDesktopsInputMethodComposesTextInTheFocusedField)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    enum class Daemon { none, before, after };
    struct Case {
        const char* name;
        Daemon daemon;
        std::vector<std::string> keys;  // X key names, pressed one after another
        const char* composing;          // the field while composing ("" where nothing shows in place)
        std::vector<std::string> events;
    };
    const std::vector<std::string> daemonKeys {"Control_L+Shift_L+u", "e", "9"};
    const std::vector<std::string> daemonEvents {"start:", "update:u", "update:ue", "update:ue9", "update:é", "end:é"};
    const Case cases[] = {
        {"input method daemon", Daemon::before, daemonKeys, "ue9", daemonEvents},
        {"input method daemon started after the window", Daemon::after, daemonKeys, "ue9", daemonEvents},
        {"compose tables", Daemon::none, {"dead_acute", "e"}, "", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::optional<InputMethodNamed> named;
        if (test.daemon != Daemon::none)
            named.emplace("@im=ibus");
        std::optional<InputMethodDaemon> daemon;
        const auto startDaemon = [&] {
            daemon.emplace();
            return daemon->isReady();
        };
        if (test.daemon == Daemon::before) {
            ASSERT_TRUE(startDaemon()) << daemon->error;
        }
        EditorWindow window(sharedBrowser());
        auto& editor = *window.editor;
        auto& view = editor.getWebView();
        ASSERT_TRUE(showsPage(editor));
        const Rect field = boxOf(view, "state");
        ASSERT_TRUE(focusByClick(window, "state"));
        if (test.daemon == Daemon::after) {
            // The compose tables stand in meanwhile; the window looks for the daemon again when it next
            // gains the focus, a few seconds on.
            ASSERT_TRUE(startDaemon()) << daemon->error;
            waitFor([] { return false; }, 6s);
            juce::Component::unfocusAllComponents();
            runInPage(view, "document.activeElement.blur(); 0");
            ASSERT_TRUE(focusByClick(window, "state"));
        }
        if (daemon) {
            // The daemon's candidates would open under the field's caret: the bottom left of the field.
            const auto origin = editor.getScreenPosition();
            const std::pair<int, int> caret {origin.x + field.x, origin.y + field.y + field.height};
            const auto near = [&](const std::pair<int, int>& place) {
                return std::abs(place.first - caret.first) <= 2 && std::abs(place.second - caret.second) <= 2;
            };
            EXPECT_TRUE(waitFor([&] { return std::ranges::any_of(daemon->caretPlaces(), near); }, 15s))
                << "expected " << caret.first << "," << caret.second << "; the panel was told "
                << Json(daemon->caretPlaces()).dump();
        }
        runInPage(view, "window.imeLog = []; for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])"
                        " addEventListener(type, (e) => imeLog.push(type.slice(11) + ':' + e.data), true); 0");
        const auto value = [&] { return pollPage(view, "document.getElementById('state').value"); };

        for (const auto& key : test.keys)
            desktop().pressKey(key);
        if (*test.composing != '\0') {
            EXPECT_TRUE(waitFor([&] { return value() == test.composing; }, 15s)) << value();
            desktop().pressKey("space");
        }
        EXPECT_TRUE(waitFor([&] { return value() == "é"; }, 15s)) << value();
        desktop().type("a");
        EXPECT_TRUE(waitFor([&] { return value() == "éa"; }, 15s)) << value();
        EXPECT_EQ(pollPage(view, "imeLog"), Json(test.events));
    }
}

TEST(PageWindow, WithoutABrowserShowsOnlyTheDarkBackground)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    // A profile of its own: the run's shared browser must not stand in for the missing one.
    TemporaryFolder profile;
    auto settings = sharedBrowser();
    settings.profileFolder = profile.get();
    settings.executables = {"/nonexistent/chromium"};
    EditorWindow window(settings);
    auto& editor = *window.editor;
    EXPECT_FALSE(editor.getWebView().hasBrowser());
    EXPECT_FALSE(editor.getPageSurface().hasPage());
    EXPECT_FALSE(editor.getPageSurface().getWantsKeyboardFocus());
    // Input goes nowhere and breaks nothing.
    desktop().click(window.window(), 100, 100);
    desktop().type("x");
    waitFor([] { return false; }, 500ms);
    const auto picture = desktop().picture(window.window());
    ASSERT_TRUE(picture.isValid());
    EXPECT_EQ(countNear(picture, editorBackground, 0), picture.width * picture.height);
}

TEST(PageWindow, InKorvexHostShowsThePageTakesClicksAndTypingAndFollowsTheWindowSize)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    const DemoLayout before = demoLayoutAt(1024, 768);
    const DemoLayout after = demoLayoutAt(700, 500);
    ASSERT_GT(before.play.width, 0);

    // The page script waits until the typed text is stored and the page has the window's new size, and
    // then for a "z" the test types once it has seen the resized window: the host closes its window when
    // the script ends, so without that the window could go before the test has looked at it.
    TemporaryFolder folder;
    const auto script = folder.get() / "wait-for-user.js";
    std::ofstream(script) << "const stored = () => document.getElementById('stored').textContent;\n"
                             "let released = false;\n"
                             "addEventListener('keydown', (event) => { if (event.key === 'z') released = true; }, true);\n"
                             "const presses = [];\n"
                             "addEventListener('mousedown', (event) => presses.push(`${event.target.id || event.target.tagName} at "
                             "${event.clientX},${event.clientY} in ${innerWidth}x${innerHeight}`), true);\n"
                             "for (const deadline = Date.now() + 120000; Date.now() < deadline;) {\n"
                             "  if (stored() === 'hello host' && innerWidth === 700 && innerHeight === 500 && released) return 'seen';\n"
                             "  await new Promise((done) => setTimeout(done, 100));\n"
                             "}\n"
                             "throw new Error(`stored ${stored()}, viewport ${innerWidth}x${innerHeight}, released ${released}, field "
                             "'${document.getElementById('state').value}', presses: ${presses.join('; ') || 'none'}`);\n";
    const auto log = folder.get() / "korvex-host.log";
    const auto bundle = std::filesystem::path(KORVEX_BUNDLE_MODULE_DIR).parent_path().parent_path();
    HostProcess host({KORVEX_HOST_EXECUTABLE, "--bundle", bundle.string(), "--seconds", "1", "--page-script", script.string(),
                      "--page-timeout", "180"},
                     log);
    ASSERT_GT(host.getPid(), 0);
    const auto hostLog = [&] {
        std::ifstream file(log);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };

    // Ready and faded in: the demo's pixels in the host's window, at the editor's size. (The host may
    // close a window whose page is slow to come up and open a new one.)
    DesktopSession::WindowId window = 0;
    auto picture = WindowPicture();
    // What a failure shows first: the host, its window and the desktop as they are, then the host's log.
    const auto hostDiagnosis = [&] {
        std::ostringstream text;
        const auto state = host.describeState();
        text << "korvex-host " << state << "; its window 0x" << std::hex << window << std::dec << ", picture " << picture.width << "x"
             << picture.height;
        if (picture.isValid() && picture.width > before.play.x + 4 && picture.height > before.play.centreY())
            text << ", pixel at the play button " << std::hex << picture.at(before.play.x + 4, before.play.centreY()) << std::dec;
        text << "\nwindows, topmost first:\n" << desktop().describeWindows();
        if (state == "running")
            text << "korvex-host's main thread:\n" << mainThreadStack(host.getPid());
        text << "korvex-host's log:\n" << hostLog();
        return text.str();
    };
    ASSERT_TRUE(waitFor(
        [&] {
            window = desktop().findWindowOf(host.getPid());
            if (window == 0)
                return false;
            picture = desktop().picture(window);
            return picture.isValid() && picture.width >= 1024 && near(picture.at(before.play.x + 4, before.play.centreY()), demoButton);
        },
        240s))
        << hostDiagnosis();
    EXPECT_GT(countNear(picture, demoSection), picture.width * picture.height / 10);

    desktop().click(window, before.field.centreX(), before.field.centreY());
    waitFor([] { return false; }, 2s);
    desktop().type("hello host");
    waitFor([] { return false; }, 2s);
    // The page must have taken the click before the window changes size: the press is dispatched at a
    // point of the old layout, and the browser may lay the page out anew first.
    const auto storedPixels = [&] {
        std::vector<std::uint32_t> pixels;
        if (const auto now = desktop().picture(window); now.isValid())
            for (int y = before.stored.y; y < before.stored.y + before.stored.height && y < now.height; ++y)
                for (int x = before.stored.x; x < before.stored.x + before.stored.width && x < now.width; ++x)
                    pixels.push_back(now.at(x, y));
        return pixels;
    };
    const auto unstored = storedPixels();
    desktop().click(window, before.store.centreX(), before.store.centreY());
    EXPECT_TRUE(waitFor([&] { return storedPixels() != unstored; }, 30s)) << "the stored text never changed on screen";

    desktop().resize(window, 700, 500);
    EXPECT_TRUE(waitFor(
        [&] {
            picture = desktop().picture(window);
            return picture.isValid() && picture.width == 700 && picture.height == 500
                && near(picture.at(after.play.x + 4, after.play.centreY()), demoButton);
        },
        60s))
        << "picture " << picture.width << "x" << picture.height << ", play button pixel " << std::hex
        << (picture.isValid() && picture.width > after.play.x + 4 && picture.height > after.play.centreY()
                ? picture.at(after.play.x + 4, after.play.centreY())
                : 0u) << std::dec << "\n" << hostLog();

    // Again until the host is gone, in case the first key came before the script listened.
    int status = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + 200s; status < 0 && std::chrono::steady_clock::now() < deadline;) {
        desktop().type("z");
        status = host.waitForExit(2s);
    }
    EXPECT_EQ(status, 0) << hostLog();
    EXPECT_NE(hostLog().find("page script finished: \"seen\""), std::string::npos) << hostLog();
}

namespace {

// The menu JUCE shows on the desktop (its window is named "menu"), or null.
juce::Component* openMenu()
{
    auto& everything = juce::Desktop::getInstance();
    for (int i = 0; i < everything.getNumComponents(); ++i)
        if (auto* component = everything.getComponent(i); component->getName() == "menu" && component->isShowing())
            return component;
    return nullptr;
}

DesktopSession::WindowId windowOf(juce::Component& component)
{
    return reinterpret_cast<DesktopSession::WindowId>(component.getPeer()->getNativeHandle());
}

// A real click on a menu's item, by its place in the menu (section headers and separators count). As a
// user's hand does, the pointer rests on the item first: a menu takes a click only once it has been
// pointed at.
void clickMenuItem(juce::Component& menu, int index)
{
    auto* item = menu.getChildComponent(index);
    ASSERT_NE(item, nullptr);
    const auto centre = item->getBounds().getCentre();
    desktop().hover(windowOf(menu), centre.x, centre.y);
    waitFor([] { return false; }, 400ms);
    desktop().click(windowOf(menu), centre.x, centre.y);
}

// The child that takes up most of a component (a colour selector's colour space).
juce::Component* largestChild(juce::Component& parent)
{
    juce::Component* largest = nullptr;
    for (auto* child : parent.getChildren())
        if (largest == nullptr || child->getWidth() * child->getHeight() > largest->getWidth() * largest->getHeight())
            largest = child;
    return largest;
}

// The first child of a kind, or null (also for no parent).
template <typename Kind>
Kind* childOfKind(juce::Component* parent)
{
    if (parent != nullptr)
        for (auto* child : parent->getChildren())
            if (auto* found = dynamic_cast<Kind*>(child))
                return found;
    return nullptr;
}

}  // namespace

// The popups a browser window draws outside the page, as native popups of the plug-in window: a select
// list opened with a real click shows its options on the display and a real click picks one; the context
// menu's commands work on the field under it (and a page's own menu keeps it away); the colour and date
// fields open their pickers, whose choices reach the page with its change events.
TEST(PageWindow, SelectListsContextMenusAndPickersOpenAsNativePopups)
{
    ASSERT_TRUE(desktop().isRunning()) << desktop().getError();
    ASSERT_EQ(std::system("command -v xclip >/dev/null"), 0) << "xclip is missing (scripts/install-deps.sh)";
    EditorWindow window(sharedBrowser());
    auto& editor = *window.editor;
    auto& view = editor.getWebView();
    ASSERT_TRUE(showsPage(editor));
    runInPage(view, R"(
        const panel = document.createElement('div');
        panel.style.cssText = 'position:fixed;left:20px;top:20px;z-index:99999;display:flex;flex-direction:column;'
            + 'align-items:flex-start;gap:14px;padding:14px;background:#fff';
        panel.innerHTML = '<select id="fruit"><option>Apple</option><optgroup label="Stone"><option>Cherry</option>'
            + '<option disabled>Plum</option></optgroup><option>Pear</option></select>'
            + '<input id="note" value="hello menu" style="width:200px"><input id="own" value="own menu" style="width:200px">'
            + '<input id="tint" type="color" value="#336699"><input id="day" type="date" value="2026-12-14" style="width:180px">'
            + '<input id="hour" type="time" value="08:15" style="width:140px">';
        document.body.append(panel);
        window.changes = [];
        for (const id of ['fruit', 'tint', 'day', 'hour'])
            document.getElementById(id).addEventListener('change', (e) => changes.push(id + '=' + e.target.value));
        document.getElementById('own').addEventListener('contextmenu', (e) => e.preventDefault());
        0)");
    const auto changes = [&] { return pollPage(view, "changes.join(' ')"); };

    // The select list: its options in a menu on the display, below the field, one picked by a real click.
    const Rect fruit = boxOf(view, "fruit");
    desktop().click(window.window(), fruit.centreX(), fruit.centreY());
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }, 15s));
    auto* menu = openMenu();
    const auto fieldOnScreen = editor.getPageSurface().localAreaToGlobal(juce::Rectangle<int>(fruit.x, fruit.y, fruit.width, fruit.height));
    EXPECT_NEAR(menu->getScreenX(), fieldOnScreen.getX(), 8);
    EXPECT_GE(menu->getScreenY(), fieldOnScreen.getY() - 40);
    EXPECT_EQ(menu->getNumChildComponents(), 5) << "Apple, the Stone header, Cherry, Plum and Pear";
    ASSERT_TRUE(waitFor([&] {
        const auto picture = desktop().picture(windowOf(*menu));
        const auto background = menu->getLookAndFeel().findColour(juce::PopupMenu::backgroundColourId).getARGB() & 0xffffff;
        const auto text = menu->getLookAndFeel().findColour(juce::PopupMenu::textColourId).getARGB() & 0xffffff;
        return picture.isValid() && countNear(picture, background, 6) > picture.width * picture.height / 2 && countNear(picture, text, 60) > 40;
    }, 10s)) << "the menu's options are not on the display";
    clickMenuItem(*menu, 4);
    EXPECT_TRUE(waitFor([&] { return changes() == "fruit=Pear"; }, 15s)) << changes();
    EXPECT_TRUE(waitFor([] { return openMenu() == nullptr; }, 5s));

    // The context menu of a text field: Select All, then Copy to the desktop's clipboard.
    const Rect note = boxOf(view, "note");
    desktop().click(window.window(), note.centreX(), note.centreY(), 3);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }, 15s));
    EXPECT_EQ(openMenu()->getNumChildComponents(), 5) << "Cut, Copy, Paste, a separator and Select All";
    clickMenuItem(*openMenu(), 4);
    EXPECT_TRUE(waitFor([&] {
        return pollPage(view, "(() => { const f = document.getElementById('note'); return f.selectionStart + '-' + f.selectionEnd; })()") == "0-10";
    }, 15s));
    ASSERT_TRUE(waitFor([] { return openMenu() == nullptr; }, 5s));
    desktop().click(window.window(), note.centreX(), note.centreY(), 3);
    ASSERT_TRUE(waitFor([&] { return openMenu() != nullptr; }, 15s));
    clickMenuItem(*openMenu(), 1);
    std::string read;
    EXPECT_TRUE(waitFor([&] {
        read = desktopClipboardText();
        return read == "hello menu";
    }, 20s)) << read;
    // A field whose page shows its own menu gets none of ours.
    const Rect own = boxOf(view, "own");
    desktop().click(window.window(), own.centreX(), own.centreY(), 3);
    waitFor([] { return false; }, 1500ms);
    EXPECT_EQ(openMenu(), nullptr);

    // The colour field's picker: a real click in its colour space, and a click outside closes it with that colour.
    auto& popups = editor.getPageSurface().getPopups();
    // A real click on a date or time field's picker button: the box that opens, or null.
    const auto openPickerOf = [&](const std::string& field) -> juce::Component* {
        const Rect box = boxOf(view, field);
        desktop().click(window.window(), box.x + box.width - 12, box.centreY());
        const bool opened = waitFor([&] { return popups.getOpenPickerBox() != nullptr && popups.getOpenPickerBox()->isShowing(); }, 15s);
        return opened ? popups.getOpenPickerBox() : nullptr;
    };
    const Rect tint = boxOf(view, "tint");
    desktop().click(window.window(), tint.centreX(), tint.centreY());
    ASSERT_TRUE(waitFor([&] { return popups.getOpenPickerBox() != nullptr && popups.getOpenPickerBox()->isShowing(); }, 15s));
    juce::ColourSelector* colours = nullptr;
    for (auto* child : popups.getOpenPickerBox()->getChildren())
        if (auto* found = dynamic_cast<juce::ColourSelector*>(child))
            colours = found;
    ASSERT_NE(colours, nullptr);
    auto* space = largestChild(*colours);
    ASSERT_NE(space, nullptr);
    const auto inSpace = space->localPointToGlobal(juce::Point<int>(space->getWidth() / 4, space->getHeight() / 4));
    const auto boxWindow = windowOf(*popups.getOpenPickerBox());
    const auto inBox = popups.getOpenPickerBox()->getLocalPoint(nullptr, inSpace);
    desktop().click(boxWindow, inBox.x, inBox.y);
    ASSERT_TRUE(waitFor([&] { return colours->getCurrentColour() != juce::Colour(0xff336699); }, 10s));
    const std::string picked = "#" + colours->getCurrentColour().toDisplayString(false).toLowerCase().toStdString();
    desktop().click(window.window(), editor.getWidth() - 30, editor.getHeight() - 30);
    EXPECT_TRUE(waitFor([&] { return popups.getOpenPickerBox() == nullptr; }, 10s));
    EXPECT_TRUE(waitFor([&] { return changes() == "fruit=Pear tint=" + picked; }, 15s)) << changes() << " picked " << picked;

    // The date field's calendar button opens a calendar of the field's month; a real click picks a day.
    auto* calendar = childOfKind<DatePicker>(openPickerOf("day"));
    ASSERT_NE(calendar, nullptr) << "no calendar opened";
    EXPECT_EQ(calendar->getMonth(), std::chrono::year {2026} / std::chrono::December);
    ASSERT_NE(calendar->getDayButton(3), nullptr);
    EXPECT_TRUE(calendar->getDayButton(14)->getToggleState());
    const auto dayOnScreen = calendar->getDayButton(3)->getScreenBounds().getCentre();
    const auto dayInBox = popups.getOpenPickerBox()->getLocalPoint(nullptr, dayOnScreen);
    desktop().click(windowOf(*popups.getOpenPickerBox()), dayInBox.x, dayInBox.y);
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('day').value") == "2026-12-03"; }, 15s))
        << pollPage(view, "document.getElementById('day').value");
    EXPECT_TRUE(waitFor([&] { return popups.getOpenPickerBox() == nullptr; }, 10s));
    EXPECT_TRUE(waitFor([&] { return changes() == "fruit=Pear tint=" + picked + " day=2026-12-03"; }, 15s)) << changes();

    // The time field's clock button opens columns of hours and minutes at the field's time; real clicks
    // pick an hour and a minute, and the time is the field's once the box closes.
    auto* clock = childOfKind<TimePicker>(openPickerOf("hour"));
    ASSERT_NE(clock, nullptr) << "no clock opened";
    EXPECT_EQ(clock->getTime(), (TimeOfDay {8, 15, 0}));
    ASSERT_EQ(clock->getColumn(2), nullptr);
    const auto clickRow = [&](int column, int row) {
        auto* list = clock->getColumn(column);
        const auto bounds = list->getRowPosition(row, true);
        ASSERT_TRUE(list->getLocalBounds().contains(bounds.getCentre())) << "row " << row << " is out of sight";
        const auto inBox = popups.getOpenPickerBox()->getLocalPoint(list, bounds.getCentre());
        desktop().hover(windowOf(*popups.getOpenPickerBox()), inBox.x, inBox.y);
        desktop().click(windowOf(*popups.getOpenPickerBox()), inBox.x, inBox.y);
    };
    clickRow(0, 9);
    clickRow(1, 17);
    ASSERT_TRUE(waitFor([&] { return clock->getTime() == TimeOfDay {9, 17, 0}; }, 10s));
    desktop().click(window.window(), editor.getWidth() - 30, editor.getHeight() - 30);
    EXPECT_TRUE(waitFor([&] { return popups.getOpenPickerBox() == nullptr; }, 10s));
    EXPECT_TRUE(waitFor([&] { return pollPage(view, "document.getElementById('hour').value") == "09:17"; }, 15s))
        << pollPage(view, "document.getElementById('hour').value");
    EXPECT_TRUE(waitFor([&] { return changes() == "fruit=Pear tint=" + picked + " day=2026-12-03 hour=09:17"; }, 15s)) << changes();
}

}  // namespace korvex::test
