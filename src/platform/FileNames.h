// File names as the user reads them and as the file layer takes them.
#pragma once

#include <QString>
#include <string>

namespace tallyspot {

// A dialog's name as the user reads it: with the system's own separators, so Windows shows
// C:\Users\ana\plate.bmp where Qt's dialogs hand over C:/Users/ana/plate.bmp.
QString DisplayName(const QString& path);

// The same name for the file layer: UTF-8, which it passes to the system as it stands on Linux
// and turns into UTF-16 for the wide calls on Windows. Never the ANSI code page of a Windows
// system, which cannot spell most names in other alphabets. Error messages then name the file
// as DisplayName does.
std::string FileSystemName(const QString& path);

}  // namespace tallyspot
