#include "card_place.h"
#include "store_schedule.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestCardPlace : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void report_of_the_stored_place_writes_nothing();
    void open_panel_keeps_the_card_s_own_place();
    void dragged_panel_takes_the_window_s_place();
    void screen_change_while_open_fits_the_return();
    void windowing_system_that_places_the_window_moves_it_only_by_drags();
    void place_between_logical_pixels_is_stored_in_the_screen_s_pixels();

  private:
    // Read from the file itself: a QSettings of this process would share the
    // test's copy of it, which a write of the same size within the file
    // system's clock tick does not refresh.
    QString file_text()
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QPoint stored()
    {
        const QRegularExpressionMatch point =
            QRegularExpression(QStringLiteral("(?:^|\\n)pos=@Point\\((-?\\d+) (-?\\d+)\\)")).match(file_text());
        return point.hasMatch() ? QPoint(point.captured(1).toInt(), point.captured(2).toInt()) : QPoint();
    }
    QString path() const { return folder->filePath(QStringLiteral("store.ini")); }
    std::unique_ptr<QTemporaryDir> folder;
};

void TestCardPlace::init()
{
    // Assigning the new folder destroys the previous QTemporaryDir, which removes its folder, so
    // store.ini doesn't exist yet when a test begins.
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestCardPlace::report_of_the_stored_place_writes_nothing()
{
    // A hand-edited file: any write would drop its comment.
    const QByteArray text = "; kept by hand\n[General]\npos=@Point(300 200)\n";
    {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    {
        QSettings store(path(), QSettings::IniFormat);
        StoreSchedule schedule(store);
        CardPlace place(schedule);
        place.start(QPoint(300, 200));
        place.reported(QPoint(300, 200));
        schedule.write_now();
    }
    // Closed again: Windows lets no one replace a file that is open.
    QCOMPARE(file_text().toUtf8(), text);

    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(300, 200));
    place.reported(QPoint(310, 200));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(310, 200));
}

void TestCardPlace::open_panel_keeps_the_card_s_own_place()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(1540, 350));
    place.panel_opened();
    // The panel was moved onto the screen.
    place.reported(QPoint(1216, 350));
    place.save();
    schedule.write_now();
    QCOMPARE(stored(), QPoint(1540, 350));
    QCOMPARE(place.own(), QPoint(1540, 350));

    const std::optional<CardPlace::Return> back = place.panel_closed();
    QVERIFY(back);
    QCOMPARE(back->at, QPoint(1540, 350));
    QVERIFY(!back->keep_on_screen);
    // Closed, the window's reports are the card's place again.
    place.reported(QPoint(1500, 350));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(1500, 350));
}

void TestCardPlace::dragged_panel_takes_the_window_s_place()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(100, 100));
    place.panel_opened();
    place.moved_by_hand();
    place.reported(QPoint(400, 300));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(400, 300));
    QCOMPARE(place.panel_closed(), std::nullopt);
    // Closing a panel that was never opened moves nothing either.
    QCOMPARE(place.panel_closed(), std::nullopt);
}

void TestCardPlace::screen_change_while_open_fits_the_return()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(1540, 350));
    place.screens_changed(); // while closed: the window's own refit follows
    place.panel_opened();
    QVERIFY(!place.panel_closed()->keep_on_screen);
    place.panel_opened();
    place.screens_changed();
    QVERIFY(place.panel_closed()->keep_on_screen);
    // Each opening starts afresh.
    place.panel_opened();
    QVERIFY(!place.panel_closed()->keep_on_screen);
}

void TestCardPlace::windowing_system_that_places_the_window_moves_it_only_by_drags()
{
    QSettings store(path(), QSettings::IniFormat);
    store.setValue(QStringLiteral("pos"), QPoint(200, 150));
    store.sync();
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(200, 150));
    // Put where it was asked: an ordinary windowing system.
    place.placed(QPoint(200, 150));
    QVERIFY(!place.placed_by_windowing_system());
    // Centred as it appeared, and at every resize the program asks for.
    place.placed(QPoint(472, 232));
    QVERIFY(place.placed_by_windowing_system());
    place.reported(QPoint(472, 232));
    place.panel_opened();
    place.reported(QPoint(448, 145));
    QCOMPARE(place.panel_closed(), std::nullopt);
    place.reported(QPoint(472, 232));
    place.save();
    schedule.write_now();
    QCOMPARE(stored(), QPoint(200, 150));

    place.moved_by_hand();
    place.reported(QPoint(522, 266));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(522, 266));
    // The next resize centres it again; the drag's place stays the card's.
    place.panel_opened();
    QCOMPARE(place.panel_closed(), std::nullopt);
    place.reported(QPoint(472, 232));
    place.save();
    schedule.write_now();
    QCOMPARE(stored(), QPoint(522, 266));
}

// At 150 %, pixel 574 is reported as logical 383, which Qt puts at 575.
void TestCardPlace::place_between_logical_pixels_is_stored_in_the_screen_s_pixels()
{
    QSettings store(path(), QSettings::IniFormat);
    StoreSchedule schedule(store);
    CardPlace place(schedule);
    place.start(QPoint(300, 200));
    place.reported(QPoint(781, 383), QPoint(1172, 574));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(781, 383));
    QVERIFY(file_text().contains(QStringLiteral("device_pos=@Point(1172 574)")));

    // The panel's return goes to the pixel, and a save keeps it.
    place.panel_opened();
    place.reported(QPoint(600, 300));
    const std::optional<CardPlace::Return> back = place.panel_closed();
    QVERIFY(back);
    QCOMPARE(back->at, QPoint(781, 383));
    QCOMPARE(back->pixels, std::optional<QPoint>(QPoint(1172, 574)));
    place.save();
    schedule.write_now();
    QVERIFY(file_text().contains(QStringLiteral("device_pos=@Point(1172 574)")));

    // A place that its logical pixels name alone leaves no second key behind.
    place.reported(QPoint(780, 382));
    schedule.write_now();
    QCOMPARE(stored(), QPoint(780, 382));
    QVERIFY(!file_text().contains(QStringLiteral("device_pos")));
}

QTEST_GUILESS_MAIN(TestCardPlace)
#include "test_card_place.moc"
