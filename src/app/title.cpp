#include "app/title.h"

namespace kalivor::app {

QString titleFromExecutable(const QString& fileName) {
    QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    // A Linux binary is named in lower case, so the first letter is raised to
    // keep the title a proper name: kalivor gives Kalivor.
    return name.left(1).toUpper() + name.mid(1).toLower();
}

} // namespace kalivor::app
