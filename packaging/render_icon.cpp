// Writes the window icon as the PNG files of the desktop's icon theme, so
// that the installed icons are the very drawing the window shows.
//   render_icon OUTDIR SIZE...   writes OUTDIR/bms-tools-SIZE.png
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "ui/CBmsArt.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QGuiApplication::arguments();
  if (args.size() < 3) {
    std::fputs("usage: render_icon OUTDIR SIZE...\n", stderr);
    return 2;
  }
  const QDir out(args[1]);
  const QIcon icon = AppIcon();
  for (qsizetype i = 2; i < args.size(); ++i) {
    const int size = args[i].toInt();
    const QPixmap pixmap = icon.pixmap(QSize(size, size));
    const QString path = out.filePath(QString("bms-tools-%1.png").arg(size));
    if (size <= 0 || pixmap.width() != size || !pixmap.save(path, "PNG")) {
      std::fprintf(stderr, "render_icon: cannot write %s at %d px\n", qPrintable(path), size);
      return 1;
    }
  }
  return 0;
}
