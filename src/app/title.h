#pragma once

#include <QString>

namespace kalivor::app {

// The application title from the executable's file name: the directory and
// everything from the first "." on are dropped, the first character keeps its
// case and every other is lower-cased. DIRVIEW.EXE gives Dirview,
// /usr/bin/kalivor gives kalivor.
QString titleFromExecutable(const QString& fileName);

} // namespace kalivor::app
