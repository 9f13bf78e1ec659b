#include "app/title.h"

namespace kalivor::app {

QString titleFromExecutable(const QString& fileName) {
    QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    // The first character stays as it is: DIRVIEW.EXE gives Dirview.
    return name.left(1) + name.mid(1).toLower();
}

} // namespace kalivor::app
