/*
 * Holds ini_text::merged to the exact bytes and the format error flag that QSettings produces from
 * the same starting file and the same changes. by_qsettings runs the real QSettings on a scratch
 * file, and its result is the expectation, so no expected text is spelled out by hand. One test
 * goes through named rows, the other through 400 files put together at random from a fixed seed.
 * Both need the temporary folder that initTestCase has checked.
 */
#include "ini_text.h"

#include <QColor>
#include <QFile>
#include <QPoint>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The card's own keys as a save sets them.
ini_text::Changes card_keys(QPoint pos = QPoint(500, 400))
{
    return {
        {QStringLiteral("min"), QStringLiteral("0")},      {QStringLiteral("max"), QStringLiteral("99")},
        {QStringLiteral("interval"), QStringLiteral("3")}, {QStringLiteral("hotkey"), QStringLiteral("ctrl+alt+r")},
        {QStringLiteral("click_update"), false},           {QStringLiteral("color_gradient"), true},
        {QStringLiteral("inverse_gradient"), false},       {QStringLiteral("font_size"), 40},
        {QStringLiteral("settings_visible"), false},       {QStringLiteral("pos"), pos},
    };
}

// Spells bytes outside 0x20 to 0x7E as \x and two hex digits, so that control characters, NULs and
// broken UTF-8 can be read in the test log: an `a` and a line feed become `a\x0a`.
QString shown(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes) {
        // Where char is signed, byte 0xE9 would be a negative number without this cast and would
        // not come out as e9.
        const auto u = uchar(c);
        text +=
            u >= 0x20 && u < 0x7F ? QString(QLatin1Char(c)) : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace

class TestIniText : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void is_what_qsettings_writes_data();
    void is_what_qsettings_writes();
    void generated_files_are_written_as_qsettings_writes_them();

  private:
    // What plain QSettings leaves in a file holding `before` after it set
    // `changes`, and whether it found a line it could not read.
    std::pair<QByteArray, bool> by_qsettings(const QByteArray &before, const ini_text::Changes &changes);

    QTemporaryDir folder;
    // Raised before use, so the first file is 1.ini; it runs on across rows and tests and is not
    // reset.
    int files = 0;
};

void TestIniText::initTestCase()
{
    QVERIFY(folder.isValid());
}

std::pair<QByteArray, bool> TestIniText::by_qsettings(const QByteArray &before, const ini_text::Changes &changes)
{
    // A new name each time: QSettings keeps what it read of a file for the
    // next object on the same name.
    const QString path = folder.filePath(QStringLiteral("%1.ini").arg(++files));
    {
        // The inner scope closes the file, which flushes the buffered write, before QSettings
        // opens the same path. An empty `before` still leaves a file there, of zero bytes.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(before) != before.size())
            return {};
    }
    QSettings settings(path, QSettings::IniFormat);
    for (const auto &[key, value] : changes) {
        // A change without a value is a removal. QSettings::remove also takes the keys below the
        // name: `Other/foo` takes `Other/foo/bar` with it.
        if (value)
            settings.setValue(key, *value);
        else
            settings.remove(key);
    }
    // Until now the changes may exist only in memory; without the sync the file read back below
    // could still hold `before`.
    settings.sync();
    const bool format_error = settings.status() == QSettings::FormatError;
    QFile file(path);
    return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), format_error};
}

void TestIniText::is_what_qsettings_writes_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<ini_text::Changes>("changes");

    const ini_text::Changes card = card_keys();
    QTest::newRow("no file yet") << QByteArray() << card;
    // Only color_gradient and pos differ from what `card` sets; the other eight keys are set to
    // the value they already have.
    QTest::newRow("the card's own file")
        << QByteArrayLiteral("[General]\nclick_update=false\ncolor_gradient=false\nfont_size=40\nhotkey=ctrl+alt+r\n"
                             "interval=3\ninverse_gradient=false\nmax=99\nmin=0\npos=@Point(10 20)\n"
                             "settings_visible=false\n")
        << card;
    QTest::newRow("only the place") << QByteArrayLiteral("[General]\nmin=5\npos=@Point(1 2)\n")
                                    << ini_text::Changes{{QStringLiteral("pos"), QPoint(-3, 7)}};
    QTest::newRow("a key removed by hand") << QByteArrayLiteral("[General]\nmax=99\n") << card;
    // `[a\b]` with `c` and `[a]` with `b\c` both name the key a/b/c, and [Other] comes twice with
    // `foo` in each. [%General] is a group really called General, as opposed to the default
    // section [General].
    QTest::newRow("foreign groups")
        << QByteArrayLiteral(
               "[Other]\nfoo=bar\nlegacy=1\n\n[General]\nmin=1\n[AAA]\nz=1\na=2\n[a\\b]\nc=3\n[a]\nb\\c=4\n"
               "[%General]\nx=1\n[general]\ny=2\n[Other]\nfoo=again\n")
        << card;
    QTest::newRow("comments") << QByteArrayLiteral(
                                     "; mine\n# not a comment\n[General]\nmin=1 ; why\n\n;x=1\nmax=\"a;b\"\n")
                              << card;
    QTest::newRow("a stray word") << QByteArrayLiteral("oops\n[General]\nmin=1\n") << card;
    QTest::newRow("a key without a value") << QByteArrayLiteral("[Other]\nfoo\n") << card;
    // The length has to be passed: without it the constructor would stop at the first NUL.
    QTest::newRow("a NUL line") << QByteArray("[General]\nmin=1\n\0\0\0\nmax=2\n", 22) << card;
    QTest::newRow("binary junk") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe=\x80[\x01]", 24) << card;
    QTest::newRow("broken groups") << QByteArrayLiteral("[unterminated\nk=v\n[]\ne=1\n[[x]]\ny=2\n[ spaced ]\nz=3\n")
                                   << card;
    QTest::newRow("a byte order mark before a group") << QByteArrayLiteral("\xef\xbb\xbf[General]\nmin=1\n") << card;
    QTest::newRow("a byte order mark before a key") << QByteArrayLiteral("\xef\xbb\xbfmin=1\n") << card;
    QTest::newRow("windows line ends") << QByteArrayLiteral("[General]\r\nmin=1\r\n[Other]\r\nfoo=bar\r\n") << card;
    QTest::newRow("escapes and quotes")
        << QByteArrayLiteral("[Other]\na=\"x,y\"\nb=x, y ,  z\nc=\\x41BC\\0\\101q\nd=\"  pad  \"\ne=a\\\nb\n"
                             "f=\"line\nbreak\"\ng=\\u\\q\\x\nh=\\\"q\\\" \\t\ni=caf\xc3\xa9 \xe4\xb8\xad\nj=\xff\xfe\n"
                             "k=\"a\" \"b\"\nl=,\nm=\"\",\"\"\n")
        << card;
    QTest::newRow("typed values")
        << QByteArrayLiteral(
               "[Other]\na=@Point(1 2)\nb=@Point(1  2)\nc=@Rect(1 2 3)\nd=@Size(4 5)\ne=@ByteArray(caf\xc3\xa9)\n"
               "f=@@x\ng=@x\nh=@Invalid()\ni=@String(a\\0b)\nj=@Variant(garbage)\nk=@Point(a b)\n"
               "l=@x, y\nm=@@x, y\nn=@DateTime(\\0)\n")
        << card;
    QTest::newRow("odd keys")
        << QByteArrayLiteral(
               "[Other]\n%U00e9=1\na%2Fb=2\ncaf\xc3\xa9=3\nmy key = 4\ndup=1\ndup=2\n=empty\n\\lead=5\n%=6\n%U12=7\n"
               "%zz=8\n")
        << card;
    // The text `@Point(1 2)` must stay distinct from a real QPoint, which is stored in that very
    // form. A NUL is followed by digits because a plain `\0` before `12` would be read back as one
    // longer octal escape.
    QTest::newRow("values of the card that need escaping")
        << QByteArrayLiteral("[General]\nmin=1\n")
        << ini_text::Changes{{QStringLiteral("min"), QStringLiteral("a=b;c\"d\\e\n\t@f,g [h]")},
                             {QStringLiteral("max"), QStringLiteral("@Point(1 2)")},
                             {QStringLiteral("hotkey"), QStringLiteral(" \u00e9\u4e2d\U0001F600 ")},
                             {QStringLiteral("interval"), QString(QChar(0)) + QStringLiteral("12")},
                             {QStringLiteral("pos"), QPoint(-12, 7)},
                             {QStringLiteral("color"), QColor(1, 2, 3)},
                             {QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("@b")}},
                             {QStringLiteral("empty list"), QStringList{}},
                             {QStringLiteral("Other/foo"), QStringLiteral("x")}};

    // Removing `Other/foo` must also take `foo\bar`, which is Other/foo/bar, but leave `kept`. The
    // key `Other` in [General] shares only its name with the group, and `absent` matches nothing
    // in the file.
    QTest::newRow("keys removed")
        << QByteArrayLiteral("[General]\ndevice_pos=@Point(1 2)\nmin=1\nOther=x\n[Other]\nfoo=1\nfoo\\bar=2\nkept=3\n"
                             "[Gone]\na=1\n[Gone%2Fnot]\nb=2\n")
        << ini_text::Changes{{QStringLiteral("device_pos"), std::nullopt},
                             {QStringLiteral("Other/foo"), std::nullopt},
                             {QStringLiteral("Gone"), std::nullopt},
                             {QStringLiteral("absent"), std::nullopt},
                             {QStringLiteral("pos"), QPoint(1, 1)}};
    QTest::newRow("a group removed whole")
        << QByteArrayLiteral("[Other]\nfoo=1\n") << ini_text::Changes{{QStringLiteral("Other"), std::nullopt}};

    // Groups and keys are numbered downwards, from group19 and key999, so the order in the file
    // differs from a sorted one. Each value has a bare comma and quotes, which QSettings reads as
    // a list: the second line of [group19] is `key998=value 0, "1"`.
    QByteArray huge = QByteArrayLiteral("[General]\nmin=1\n");
    for (int group = 0; group < 20; ++group) {
        huge += QStringLiteral("[group%1]\n").arg(19 - group).toLatin1();
        for (int key = 0; key < 1000; ++key)
            huge += QStringLiteral("key%1=value %2, \"%3\"\n").arg(999 - key).arg(key * group).arg(key).toLatin1();
    }
    // A single value of 1 MiB, 1,048,576 bytes, on one line.
    huge += "[big]\nvalue=" + QByteArray(1 << 20, 'x') + '\n';
    QTest::newRow("huge") << huge << card;
}

void TestIniText::is_what_qsettings_writes()
{
    QFETCH(QByteArray, before);
    QFETCH(ini_text::Changes, changes);
    const auto [expected, format_error] = by_qsettings(before, changes);
    const ini_text::Merged merged = ini_text::merged(before, changes);
    // The raw bytes decide. The escaped copies are made only on a mismatch, which spares the huge
    // row two long conversions and still gives a readable failure.
    if (merged.text != expected)
        QCOMPARE(shown(merged.text), shown(expected));
    QCOMPARE(merged.format_error, format_error);
}

// Files made of the pieces that QSettings' reading gives a meaning, at
// random: every one is written as QSettings writes it.
void TestIniText::generated_files_are_written_as_qsettings_writes_them()
{
    // The bare line feed is listed three times to make line ends likelier, so that more of the
    // pieces begin a line. The NUL needs the counted constructor, as the literal "\0" would give
    // an empty array.
    static const QByteArray pieces[] = {
        "[",       "]",        "=",           ";",        "\"",         "\\",
        ",",       "@",        " ",           "\t",       "\n",         "\n",
        "\n",      "\r",       "\r\n",        "%",        "%U",         "x",
        "0",       "7",        "a",           "F",        "key",        "General",
        "general", "%General", "/",           "\xc3\xa9", "\xff",       QByteArray(1, '\0'),
        "@Point(", "@Rect(",   "@ByteArray(", "@String(", "@Invalid()", ")",
        "1 2",     "\\x",      "\\0",         "\\n",      "'",          "\xef\xbb\xbf",
        "min",     "pos",
    };
    // The fixed seed yields the same 400 files on every run, so a file number from a failure can
    // be reproduced. Adding, removing or reordering pieces changes what each number stands for.
    QRandomGenerator random(32);
    for (int file = 0; file < 400; ++file) {
        QByteArray before;
        // From 0 to 39 pieces, so an empty file can occur as well.
        const int count = int(random.bounded(40));
        for (int i = 0; i < count; ++i)
            before += pieces[random.bounded(int(std::size(pieces)))];
        const ini_text::Changes changes = card_keys(QPoint(file, -file));
        const auto [expected, format_error] = by_qsettings(before, changes);
        const ini_text::Merged merged = ini_text::merged(before, changes);
        // The input is logged before the comparisons, since a failing QCOMPARE returns from the
        // test at once and the file number alone would not show what was in it. noquote keeps the
        // backslashes from `shown` from being doubled.
        if (merged.text != expected || merged.format_error != format_error) {
            qWarning().noquote() << "file" << file << shown(before);
            QCOMPARE(shown(merged.text), shown(expected));
            QCOMPARE(merged.format_error, format_error);
        }
    }
}

QTEST_MAIN(TestIniText)
#include "test_ini_text.moc"
