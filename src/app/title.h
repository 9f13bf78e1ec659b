#pragma once

#include <QString>

namespace kalivor::app {

// The application title from the executable's file name: the directory and
// everything from the first "." on are dropped, the first character is
// upper-cased and every other lower-cased. DIRVIEW.EXE gives Dirview,
// /usr/bin/kalivor Kalivor.
QString titleFromExecutable(const QString& fileName);

} // namespace kalivor::app
