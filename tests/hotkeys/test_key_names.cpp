// The hotkey grammar as one table: every accepted text with the canonical
// text of its combination, every rejected one with an empty canonical text.
// Then the portal's trigger form of every key, and triggers read back.

#include "key_names.h"
#include "portal_trigger.h"

#include <QTest>

using hotkeys::canonical_text;
using hotkeys::parse_key_combination;

// Qt Test runs the private slots in order and pairs each slot named x_data with the slot x, which
// then runs once for each row. Both tables use an empty canonical text to mean that the input must
// be refused; portal_trigger_of_every_key() has no table and walks the key enumeration itself.
class TestKeyNames : public QObject {
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
    void portal_trigger_of_every_key();
    void portal_triggers_read_back_data();
    void portal_triggers_read_back();
};

void TestKeyNames::parse_data()
{
    // QFETCH in parse() looks columns up by these names and types, so a rename has to be made in
    // both places.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("canonical"); // empty: rejected

    // The text is a QByteArray so that rows can pass long texts built at run time beside plain
    // literals. The values are streamed in the order of the columns.
    const auto row = [](const char *name, const QByteArray &text, const char *canonical) {
        QTest::newRow(name) << text << QByteArray(canonical);
    };

    // Spelling, case, white space and order of modifiers don't matter.
    row("default", "ctrl+alt+r", "ctrl+alt+r");
    row("upper case, other order", "Alt+Ctrl+R", "ctrl+alt+r");
    row("control, blanks and tabs", " CONTROL +\talt + r ", "ctrl+alt+r");
    // The canonical order is fixed as ctrl, alt, shift, win; this row gives the four in exactly
    // the reverse order.
    row("all four modifiers", "shift+win+alt+ctrl+x", "ctrl+alt+shift+win+x");
    row("super", "Super+a", "win+a");
    row("meta", "meta+a", "win+a");
    row("cmd", "cmd+a", "win+a");
    row("shift with ctrl", "shift+ctrl+z", "ctrl+shift+z");
    row("digit", "ctrl+0", "ctrl+0");
    row("digit 9", "alt+9", "alt+9");
    // Keys that may stand alone or with Shift only.
    row("f1 alone", "f1", "f1");
    row("F24 alone", "F24", "f24");
    row("shift+f12", "shift+F12", "shift+f12");
    row("print screen", "print screen", "printscreen");
    row("PrintScreen", "PrintScreen", "printscreen");
    // Blanks inside a key name are dropped however many there are, so this is the same key as
    // "printscreen".
    row("print, two blanks, screen", "alt+print  screen", "alt+printscreen");
    row("pause", "pause", "pause");
    row("shift+pause", "shift+pause", "shift+pause");
    // Named keys and their second names.
    row("space", "ctrl+space", "ctrl+space");
    row("tab", "alt+tab", "alt+tab");
    row("return", "ctrl+return", "ctrl+enter");
    row("enter", "ctrl+enter", "ctrl+enter");
    row("escape", "ctrl+escape", "ctrl+esc");
    row("backspace", "ctrl+backspace", "ctrl+backspace");
    row("del", "ctrl+del", "ctrl+delete");
    row("ins", "ctrl+ins", "ctrl+insert");
    row("home", "ctrl+home", "ctrl+home");
    row("end", "ctrl+end", "ctrl+end");
    row("pgup", "ctrl+pgup", "ctrl+pageup");
    row("pagedown", "ctrl+PageDown", "ctrl+pagedown");
    row("pgdn", "ctrl+pgdn", "ctrl+pagedown");
    row("arrows", "win+up", "win+up");
    row("left", "win+left", "win+left");
    // Punctuation by symbol or by name; the canonical text uses the name.
    row("plus", "ctrl+plus", "ctrl+plus");
    // The hyphen is a key and not a separator, which is why "ctrl-alt-r" is among the rejected
    // texts.
    row("-", "ctrl+-", "ctrl+minus");
    row("=", "ctrl+=", "ctrl+equal");
    row(",", "ctrl+,", "ctrl+comma");
    row(".", "ctrl+.", "ctrl+period");
    row("/", "ctrl+/", "ctrl+slash");
    row("backslash symbol", "ctrl+\\", "ctrl+backslash");
    row(";", "ctrl+;", "ctrl+semicolon");
    row("'", "ctrl+'", "ctrl+apostrophe");
    row("quote", "ctrl+quote", "ctrl+apostrophe");
    row("`", "ctrl+`", "ctrl+grave");
    row("backtick", "ctrl+backtick", "ctrl+grave");
    row("[", "ctrl+[", "ctrl+bracketleft");
    row("]", "ctrl+]", "ctrl+bracketright");
    row("names of punctuation", "ctrl+Minus", "ctrl+minus");
    // Length alone is no reason to refuse: the blanks vanish and "ctrl+r" remains. The equally
    // long row of letters further down fails because it names no key.
    row("3000 blanks around a name", "ctrl+" + QByteArray(3000, ' ') + "r", "ctrl+r");

    // Rejected.
    row("empty", "", "");
    row("blanks only", "   ", "");
    row("trailing +", "ctrl+", "");
    row("leading +", "+r", "");
    row("ctrl++r", "ctrl++r", "");
    row("blank name", "ctrl+ +r", "");
    row("+ alone", "+", "");
    row("unknown name", "ctrl+foo", "");
    row("dashes", "ctrl-alt-r", "");
    // Function keys run from f1 to f24, so f0 and f25 lie just outside the range, and f100 adds a
    // third digit.
    row("f0", "ctrl+f0", "");
    row("f25", "ctrl+f25", "");
    row("f100", "ctrl+f100", "");
    row("non-ASCII", "ctrl+\xc3\xa4", "");
    row("modifier only", "ctrl", "");
    row("modifiers only", "ctrl+alt", "");
    row("two keys", "ctrl+a+b", "");
    // The key has to be the last part, with all modifiers before it.
    row("key first", "r+ctrl", "");
    row("ctrl twice", "ctrl+ctrl+r", "");
    // Duplicates are found by meaning, not by spelling: control repeats ctrl here, and super
    // repeats win in the next row.
    row("ctrl and control", "ctrl+control+r", "");
    row("win and super", "super+win+r", "");
    // From here on the names are valid, but these keys need ctrl, alt or win. Shift does not
    // count, whereas f1 and pause are accepted above without any modifier.
    row("bare letter", "r", "");
    row("shift and letter", "shift+r", "");
    row("shift and digit", "shift+1", "");
    row("bare space", "space", "");
    row("shift+tab", "shift+tab", "");
    row("bare enter", "enter", "");
    row("bare plus", "plus", "");
    row("bare symbol", "-", "");
    row("3000-character name", "ctrl+" + QByteArray(3000, 'a'), "");
    // Each part is a valid name, 3001 characters in all; the repeated modifier is what makes the
    // text invalid.
    row("ctrl 600 times", QByteArray("ctrl+").repeated(600) + "r", "");
    row("3000 plus signs", QByteArray(3000, '+'), "");
}

void TestKeyNames::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, canonical);

    std::string error;
    const auto combination = parse_key_combination(text.toStdString(), &error);
    if (canonical.isEmpty()) {
        // The message may be built even when the check passes, and the optional is empty then;
        // value_or() supplies a default combination instead of dereferencing nothing.
        QVERIFY2(!combination, canonical_text(combination.value_or(hotkeys::KeyCombination{})).c_str());
        QVERIFY(!error.empty());
        // The rows with 3000 characters give this limit its point: a message that quoted the whole
        // text would exceed it.
        QVERIFY2(error.size() < 120, error.c_str()); // one short line, however long the text
        return;
    }
    QVERIFY2(combination, error.c_str());
    QCOMPARE(QByteArray::fromStdString(canonical_text(*combination)), canonical);
    // The canonical text names the same combination, so either spelling
    // finds the registration made with the other.
    QCOMPARE(parse_key_combination(canonical.toStdString()), combination);
}

void TestKeyNames::portal_trigger_of_every_key()
{
    // Left is the grammar's text, right the portal's form: modifiers in upper case with LOGO for
    // win, and keys under their XKB names, such as Page_Up or Return. Letters stay in lower case.
    const std::pair<const char *, const char *> samples[] = {
        {"ctrl+alt+r", "CTRL+ALT+r"},
        {"ctrl+alt+shift+win+x", "CTRL+ALT+SHIFT+LOGO+x"},
        {"shift+f12", "SHIFT+F12"},
        {"alt+printscreen", "ALT+Print"},
        {"ctrl+pageup", "CTRL+Page_Up"},
        {"ctrl+enter", "CTRL+Return"},
        {"ctrl+backspace", "CTRL+BackSpace"},
        {"win+plus", "LOGO+plus"},
        {"ctrl+bracketleft", "CTRL+bracketleft"},
        {"alt+7", "ALT+7"},
    };
    // The parse result is dereferenced unchecked, so each sample text must be one that the grammar
    // accepts.
    for (const auto &[text, trigger] : samples)
        QCOMPARE(hotkeys::portal_trigger(*parse_key_combination(text)), std::string(trigger));

    // Every key: its trigger reads back as the same combination.
    for (int k = 0; k <= static_cast<int>(hotkeys::Key::BracketRight); ++k) {
        // Ctrl and Alt are added because a letter or digit on its own would be refused when read
        // back. The loop counts from 0 to BracketRight, so a key placed after BracketRight in the
        // enumeration is covered only once the bound is moved.
        const hotkeys::KeyCombination combination{hotkeys::ModCtrl | hotkeys::ModAlt, static_cast<hotkeys::Key>(k)};
        const std::string trigger = hotkeys::portal_trigger(combination);
        // An empty optional never equals a combination, so a trigger that cannot be read back
        // fails here as well.
        QVERIFY2(hotkeys::parse_portal_trigger(trigger) == combination, trigger.c_str());
    }
}

void TestKeyNames::portal_triggers_read_back_data()
{
    QTest::addColumn<QByteArray>("trigger");
    QTest::addColumn<QByteArray>("canonical"); // empty: names no combination

    const auto row = [](const char *trigger, const char *canonical) {
        QTest::newRow(trigger) << QByteArray(trigger) << QByteArray(canonical);
    };
    // How desktops describe what they bound.
    row("Ctrl+Alt+R", "ctrl+alt+r");
    // Meta is read as win, and the canonical order then puts shift before it.
    row("Meta+Shift+F5", "shift+win+f5");
    row("Super+Print", "win+printscreen");
    row("Control+PgUp", "ctrl+pageup");
    // The first plus separates and the second is the key. A plus in the middle, as in
    // "CTRL++ALT+r" below, is not read that way.
    row("Ctrl++", "ctrl+plus");
    // Prior is the other X11 name for Page_Up.
    row("Alt+Prior", "alt+pageup");
    row("F7", "f7");
    row("Print", "printscreen");
    row("Ctrl+Alt+Esc", "ctrl+alt+esc");
    // Not a combination of the grammar.
    row("", "");
    // NUM is a modifier in the portal's notation, but the grammar has only ctrl, alt, shift and
    // win.
    row("NUM+r", "");
    row("CTRL+ALT+", "");
    row("CTRL+foo", "");
    // The rule about modifiers holds for triggers too: r needs more than Shift.
    row("r", "");
    row("SHIFT+r", "");
    row("CTRL+CTRL+r", "");
    row("CTRL++ALT+r", "");
    row("+", "");
}

void TestKeyNames::portal_triggers_read_back()
{
    QFETCH(QByteArray, trigger);
    QFETCH(QByteArray, canonical);
    const auto combination = hotkeys::parse_portal_trigger(trigger.toStdString());
    if (canonical.isEmpty()) {
        QVERIFY2(!combination, canonical_text(combination.value_or(hotkeys::KeyCombination{})).c_str());
        return;
    }
    // QVERIFY leaves the slot on failure, which keeps the next line from dereferencing an empty
    // optional.
    QVERIFY(combination);
    QCOMPARE(QByteArray::fromStdString(canonical_text(*combination)), canonical);
}

QTEST_GUILESS_MAIN(TestKeyNames)
#include "test_key_names.moc"
