// Registry values of every type, written as a user or another program could,
// read as the window reads them.

#include "stored_value.h"

#include <QSettings>
#include <QTest>

#include <windows.h>

#include <string>

namespace {

// QSettings keeps a user's values under Software, organisation, application, so this path has to
// match the two names given to it in registry_types().
const wchar_t KEY[] = L"Software\\Vartel RNG\\Types test";

// Goes through the Windows API because QSettings picks the registry type itself and could not
// produce most of these. The size is in bytes, not characters.
void write_raw(const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
             LSTATUS(ERROR_SUCCESS));
    QCOMPARE(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), size), LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
}

} // namespace

class TestStoreTypesWindows : public QObject {
    Q_OBJECT

  private slots:
    // The key is in the real user registry and outlives the process unless it is removed.
    void cleanupTestCase() { RegDeleteKeyW(HKEY_CURRENT_USER, KEY); }
    void registry_types_data();
    void registry_types();
};

void TestStoreTypesWindows::registry_types_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("read");
    const std::wstring text = L"ctrl+alt+t";
    // Registry text is stored with its terminator: 10 characters and the closing null, 2 bytes
    // each, make 22 bytes.
    const QByteArray wide(reinterpret_cast<const char *>(text.c_str()), int((text.size() + 1) * sizeof(wchar_t)));
    const DWORD dword = 42;
    // 2 to the 40th does not fit in 32 bits, so a read cut to a DWORD would give 0.
    const unsigned long long qword = 1ULL << 40;
    QTest::newRow("REG_SZ") << int(REG_SZ) << wide << QStringLiteral("ctrl+alt+t");
    QTest::newRow("REG_DWORD") << int(REG_DWORD) << QByteArray(reinterpret_cast<const char *>(&dword), 4)
                               << QStringLiteral("42");
    QTest::newRow("REG_QWORD") << int(REG_QWORD) << QByteArray(reinterpret_cast<const char *>(&qword), 8)
                               << QStringLiteral("1099511627776");
    // Qt hands these over as text: the bytes of "ctrl+alt+t" read as UTF-16.
    QTest::newRow("REG_BINARY") << int(REG_BINARY) << QByteArray("ctrl+alt+t") << QStringLiteral("absent");
    // The same bytes as REG_SZ, so the type alone makes the difference.
    QTest::newRow("REG_EXPAND_SZ") << int(REG_EXPAND_SZ) << wide << QStringLiteral("absent");
    // The two extra zero bytes are the empty string that ends a list of strings.
    QTest::newRow("REG_MULTI_SZ") << int(REG_MULTI_SZ) << wide + QByteArray(2, '\0') << QStringLiteral("absent");
    QTest::newRow("REG_NONE") << int(REG_NONE) << QByteArray("5") << QStringLiteral("absent");
}

void TestStoreTypesWindows::registry_types()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, read);
    // Rows share one value name, and setting it again replaces both type and data.
    write_raw(L"value", DWORD(type), data.constData(), DWORD(data.size()));
    const QSettings settings(QStringLiteral("Vartel RNG"), QStringLiteral("Types test"));
    QCOMPARE(stored_text(stored_value(settings, QStringLiteral("value")), QStringLiteral("absent")), read);
    // A name that does not exist gives the same fallback as a value of a refused type.
    QCOMPARE(stored_text(stored_value(settings, QStringLiteral("missing")), QStringLiteral("absent")),
             QStringLiteral("absent"));
}

QTEST_APPLESS_MAIN(TestStoreTypesWindows)
#include "test_store_types_windows.moc"
