// Writes the program's icon as PNG files for a freedesktop icon theme:
//
//   export_icon ICON.ico THEME_DIR NAME SIZE...
//
// makes THEME_DIR/<SIZE>x<SIZE>/apps/NAME.png for each SIZE. Each comes from
// the icon's frame of that size when it has one, else from the smallest
// larger frame scaled down, or from the largest frame when none is larger.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <cstdio>

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "export_icon: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5)
        return fail(QStringLiteral("usage: export_icon ICON.ico THEME_DIR NAME SIZE..."));

    QImageReader reader(args.at(1));
    QList<QImage> frames;
    do {
        QImage frame = reader.read();
        if (frame.isNull())
            break;
        frames.append(frame.convertToFormat(QImage::Format_ARGB32));
    } while (reader.jumpToNextImage());
    if (frames.isEmpty())
        return fail(QStringLiteral("cannot read %1: %2").arg(args.at(1), reader.errorString()));
    std::sort(frames.begin(), frames.end(), [](const QImage &a, const QImage &b) { return a.width() < b.width(); });

    for (qsizetype i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size <= 0)
            return fail(QStringLiteral("not a size: %1").arg(args.at(i)));

        const auto found =
            std::find_if(frames.cbegin(), frames.cend(), [size](const QImage &frame) { return frame.width() >= size; });
        const QImage &best = found != frames.cend() ? *found : frames.back();
        const QImage image = best.size() == QSize(size, size)
                                 ? best
                                 : best.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(folder, args.at(3));
        if (!QDir().mkpath(folder) || !image.save(path, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(path));
    }
    return 0;
}
