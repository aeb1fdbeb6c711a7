#pragma once
// The program's Windows-1251 text to and from Qt's strings, through the one codec.

#include <QString>
#include <string>

namespace tarnwick {

QString FromAnsi(const std::string& text);
std::string ToAnsi(const QString& text);

}  // namespace tarnwick
