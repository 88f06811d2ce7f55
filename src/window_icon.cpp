#include "window_icon.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

QIcon load_window_icon(const QString &path)
{
    // Only the images that fit are decoded: the file's 256-pixel one, a PNG,
    // would cost the start more than all the others together.
    QImageReader reader(path);
    QIcon icon;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > 64 || size.height() > 64))
            continue;
        const QImage image = reader.read();
        if (!image.isNull() && image.width() <= 64 && image.height() <= 64)
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon.isNull() ? QIcon(path) : icon;
}
