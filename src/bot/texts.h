#pragma once
// The bot's fixed texts are written in the source as they read (UTF-8) and become the
// program's Windows-1251 bytes through the one codec at every use: a short text converts in
// less time than the log line, message or settings lookup it goes into takes.

#include <string>
#include <string_view>

#include "text/cp1251.h"

namespace tarnwick {

inline std::string Ansi(std::string_view utf8) { return Utf8ToCp1251(utf8); }

// A file name or a system message as text of the program: both come from the system in
// UTF-8, while the program's texts (log lines, messages) are Windows-1251.
inline std::string SystemText(std::string_view utf8) { return Utf8ToCp1251(utf8); }

// Why a file is neither read nor written when something else is at its place (a FIFO, a device),
// in the manner of the system's messages, as there is no system error for it.
inline constexpr std::string_view kTextNotARegularFile = "Not a regular file";

// Why a settings file is not read or written: the program reads no file over 256 KiB, so it
// neither replaces such a file nor writes one.
inline constexpr std::string_view kTextIniTooLarge = "Файл настроек больше 256 КБ: он не прочитан и не будет перезаписан";
inline constexpr std::string_view kTextIniWouldBeTooLarge = "Настройки заняли бы больше 256 КБ";

// Why a save refuses a name or a cell of the two tables: the file would not give it back as
// it was typed. The row comes first, then the text, these words and the rule.
inline constexpr std::string_view kTextIniNotKept = " нельзя записать в файл настроек. ";
inline constexpr std::string_view kTextIniPointNameRule =
    "Имя не может начинаться с «[», «;» или пробела, кончаться пробелом, содержать «=» или управляющие символы.";
inline constexpr std::string_view kTextIniKindCodeRule =
    "Код не может начинаться с «[», «;» или пробела, кончаться пробелом, содержать «=» или управляющие символы.";
inline constexpr std::string_view kTextIniPointCellRule = "Ячейка не может содержать перенос строки.";
inline constexpr std::string_view kTextIniFieldRule = "Ячейка не может содержать «|» или перенос строки.";
// Why a save refuses a row whose value, the text its cells are written as, has an end that a
// load would change: the file trims a value and drops quotes around the whole of it. The row,
// the column and the text come first, then kTextIniNotKept: the value's first cell, its last,
// or both for quotes.
inline constexpr std::string_view kTextIniFirstCellRule = "Эта ячейка не может начинаться с пробела или управляющего символа.";
inline constexpr std::string_view kTextIniLastCellRule = "Эта ячейка не может кончаться пробелом или управляющим символом.";
inline constexpr std::string_view kTextIniQuotedCellsRule =
    "Первая из них не может начинаться той же кавычкой, которой кончается вторая.";
// Why a save refuses two rows of one key: the file holds a key once, letter case aside, while
// the bot takes the first row. The rows and the key come first.
inline constexpr std::string_view kTextIniRepeatedCodeRule =
    " повторяется, а файл настроек хранит каждый код один раз. Оставьте одну из строк.";
inline constexpr std::string_view kTextIniRepeatedPointRule =
    " повторяется с другими координатами, а файл настроек хранит у имени одни координаты. Сделайте их одинаковыми.";

}  // namespace tarnwick
