// The store's write on its own: the CPU time one running write costs the
// process (all its threads, kernel included), on the card's own ten-key
// store and on a large one, and the memory a write adds to a process that
// holds a large store. Prints one line per figure, "name value unit".
//   vartel-store-bench [WRITES] [card]     (card: the card's store only)

#include "store_schedule.h"

#include <QCoreApplication>
#include <QFile>
#include <QPoint>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

double process_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

long status_kib(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QByteArray card_store()
{
    return "[General]\nclick_update=false\ncolor_gradient=false\nfont_size=40\nhotkey=ctrl+alt+r\ninterval=3\n"
           "inverse_gradient=false\nmax=99\nmin=0\npos=@Point(100 100)\nsettings_visible=false\n";
}

// About 10 MB in 300 000 keys, beside the card's own.
QByteArray large_store()
{
    QByteArray text = card_store();
    for (int group = 0; group < 30; ++group) {
        text += "\n[group" + QByteArray::number(group) + "]\n";
        for (int key = 0; key < 10000; ++key)
            text += "key" + QByteArray::number(key) + "=some value " + QByteArray::number(key * group) + "\n";
    }
    return text;
}

void write(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// CPU per write of a place set, and in `window_ms` what the setting and the
// hand-over cost the window's thread alone.
double cpu_per_write(const QString &path, int writes, double *window_ms)
{
    QSettings store(path, QSettings::IniFormat);
    StoreSchedule schedule(store);
    schedule.set(QStringLiteral("pos"), QPoint(0, 0));
    schedule.write_now();
    double total = 0;
    double window = 0;
    for (int i = 1; i <= writes; ++i) {
        const double start = process_cpu_ms();
        timespec thread_start{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_start);
        schedule.set(QStringLiteral("pos"), QPoint(i, i));
        schedule.write_now();
        timespec thread_end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_end);
        total += process_cpu_ms() - start;
        window += double(thread_end.tv_sec - thread_start.tv_sec) * 1e3 +
                  double(thread_end.tv_nsec - thread_start.tv_nsec) / 1e6;
    }
    *window_ms = window / writes;
    return total / writes;
}

// The same write by plain QSettings, on the calling thread: what the file
// system's own work (a lock file with its fdatasync, the new file with its
// fsync, the rename) costs whoever writes the store.
double qsettings_cpu_per_write(const QString &path, int writes)
{
    QSettings store(path, QSettings::IniFormat);
    double total = 0;
    for (int i = 1; i <= writes; ++i) {
        const double start = process_cpu_ms();
        store.setValue(QStringLiteral("pos"), QPoint(i, -i));
        store.sync();
        total += process_cpu_ms() - start;
    }
    return total / writes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int writes = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    QTemporaryDir folder;
    const QString card = folder.filePath(QStringLiteral("card.conf"));
    const QString large = folder.filePath(QStringLiteral("large.conf"));
    write(card, card_store());
    write(large, large_store());

    double window = 0;
    const double card_cpu = cpu_per_write(card, writes, &window);
    std::printf("store_write_cpu %.4f ms\n", card_cpu);
    std::printf("store_write_window_thread_cpu %.4f ms\n", window);
    std::printf("store_write_cpu_plain_qsettings %.4f ms\n", qsettings_cpu_per_write(card, writes));
    if (argc > 2 && QByteArray(argv[2]) == "card")
        return 0;
    std::printf("store_large_write_cpu %.2f ms\n", cpu_per_write(large, 5, &window));

    // The memory a write adds, in a fresh process's terms: the store read
    // as the program reads it, then written.
    {
        QSettings store(large, QSettings::IniFormat);
        store.value(QStringLiteral("min"));
        StoreSchedule schedule(store);
        // The peak from here on.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const long before = status_kib("VmRSS:");
        schedule.set(QStringLiteral("pos"), QPoint(5, 5));
        schedule.write_now();
        const long after = status_kib("VmRSS:");
        std::printf("store_large_file_size %lld KiB\n", QFile(large).size() / 1024);
        std::printf("store_large_rss_before_write %ld KiB\n", before);
        std::printf("store_large_rss_after_write %ld KiB\n", after);
        std::printf("store_large_rss_peak_during_write %ld KiB\n", status_kib("VmHWM:"));
    }
    return 0;
}
