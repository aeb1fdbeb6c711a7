/*
 * Converts between Windows-1251 byte strings and QString by way of UTF-8, in either direction.
 */
#include "ui/ansi_text.h"

#include "text/cp1251.h"

namespace tarnwick {

QString FromAnsi(const std::string& text) { return QString::fromStdString(Cp1251ToUtf8(text)); }
std::string ToAnsi(const QString& text) { return Utf8ToCp1251(text.toStdString()); }

}  // namespace tarnwick
