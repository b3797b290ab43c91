// Key presses of the plug-in window as the page receives them: typed characters carry their text,
// named keys their page names, chords type nothing, and every key down has its key up.

#include <webui/PageSurface.h>

#include <gtest/gtest.h>

namespace korvex {

namespace {

using Type = webview::KeyInput::Type;

// One row of the table: a JUCE key press and the key down the page should receive for it; the
// matching key up is not listed but derived from the key down in the loop below.
struct KeyCase {
    const char* what;
    // Built as KeyPress(key code, modifiers, typed character); in a chord the typed character may
    // be a control code, such as 1 for control and a.
    juce::KeyPress press;
    // keyDown for presses that type text, rawKeyDown for named keys and for chords that type
    // nothing.
    Type type;
    std::string key, code, text;
    // 0 where the row expects no virtual key code, as for é and for !.
    int virtualKeyCode;
    // Bits of webview's modifier flags, not JUCE's ModifierKeys.
    int modifiers;
};

// Modifier sets shared by the rows; none holds no modifier at all.
const juce::ModifierKeys none;
const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys control(juce::ModifierKeys::ctrlModifier);
const juce::ModifierKeys controlShift(juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
const juce::ModifierKeys alt(juce::ModifierKeys::altModifier);

}  // namespace

TEST(PageKeyInputs, NameEachKeyAndTypeOnlyText)
{
    // In the chord rows the key name follows the shift state rather than the press's key code:
    // control with 'V' gives key "v", while control shift with 'I' gives "I". Enter types "\r"
    // alone but nothing under control.
    const KeyCase cases[] = {
        {"letter", juce::KeyPress('a', none, 'a'), Type::keyDown, "a", "KeyA", "a", 65, 0},
        {"capital", juce::KeyPress('A', shift, 'A'), Type::keyDown, "A", "KeyA", "A", 65, webview::shiftModifier},
        {"digit", juce::KeyPress('7', none, '7'), Type::keyDown, "7", "Digit7", "7", 55, 0},
        {"space", juce::KeyPress(' ', none, ' '), Type::keyDown, " ", "Space", " ", 32, 0},
        {"accented", juce::KeyPress(0xe9, none, 0xe9), Type::keyDown, "\xc3\xa9", "", "\xc3\xa9", 0, 0},
        {"punctuation", juce::KeyPress('!', shift, '!'), Type::keyDown, "!", "", "!", 0, webview::shiftModifier},
        {"enter types a line break", juce::KeyPress(juce::KeyPress::returnKey, none, '\r'), Type::keyDown, "Enter", "Enter", "\r", 13, 0},
        {"backspace", juce::KeyPress(juce::KeyPress::backspaceKey, none, 8), Type::rawKeyDown, "Backspace", "Backspace", "", 8, 0},
        {"delete", juce::KeyPress(juce::KeyPress::deleteKey), Type::rawKeyDown, "Delete", "Delete", "", 46, 0},
        {"tab", juce::KeyPress(juce::KeyPress::tabKey, none, '\t'), Type::rawKeyDown, "Tab", "Tab", "", 9, 0},
        {"shift tab", juce::KeyPress(juce::KeyPress::tabKey, shift, '\t'), Type::rawKeyDown, "Tab", "Tab", "", 9, webview::shiftModifier},
        {"arrow", juce::KeyPress(juce::KeyPress::leftKey), Type::rawKeyDown, "ArrowLeft", "ArrowLeft", "", 37, 0},
        {"function key", juce::KeyPress(juce::KeyPress::F5Key), Type::rawKeyDown, "F5", "F5", "", 116, 0},
        {"escape", juce::KeyPress(juce::KeyPress::escapeKey), Type::rawKeyDown, "Escape", "Escape", "", 27, 0},
        {"control chord with a control code as text", juce::KeyPress('a', control, 1), Type::rawKeyDown, "a", "KeyA", "", 65, webview::controlModifier},
        {"control chord with the capital as key code", juce::KeyPress('V', control, 0), Type::rawKeyDown, "v", "KeyV", "", 86, webview::controlModifier},
        {"control shift chord", juce::KeyPress('I', controlShift, 9), Type::rawKeyDown, "I", "KeyI", "", 73,
         webview::controlModifier | webview::shiftModifier},
        {"alt chord", juce::KeyPress('x', alt, 'x'), Type::rawKeyDown, "x", "KeyX", "", 88, webview::altModifier},
        {"control enter types nothing", juce::KeyPress(juce::KeyPress::returnKey, control, '\r'), Type::rawKeyDown, "Enter", "Enter", "", 13,
         webview::controlModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto inputs = pageKeyInputs(c.press);
        // ASSERT stops this row before inputs[0] and inputs[1] are read out of range.
        ASSERT_EQ(inputs.size(), 2u);
        const webview::KeyInput down {c.type, c.key, c.code, c.text, c.virtualKeyCode, c.modifiers};
        EXPECT_EQ(inputs[0], down);
        // The key up copies the key down, with its type changed and its text cleared, so a key up
        // types nothing.
        webview::KeyInput up = down;
        up.type = Type::keyUp;
        up.text.clear();
        EXPECT_EQ(inputs[1], up);
    }
}

// A key code of 0 under control, and 0x7f as both key code and character, yield no inputs at all.
TEST(PageKeyInputs, LeaveKeysWithoutANameToTheHost)
{
    EXPECT_TRUE(pageKeyInputs(juce::KeyPress(0, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier), 0)).empty());
    EXPECT_TRUE(pageKeyInputs(juce::KeyPress(0x7f, juce::ModifierKeys(), 0x7f)).empty());
}

}  // namespace korvex
