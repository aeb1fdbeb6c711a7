/*
 * Joins and splits the two texts a priority row is kept as: the settings-file value, with prof,
 * name, prior and time in that order between bars, and the working entry "code=prior|time", whose
 * value ParseWorkingValue splits into its first two bar-separated words.
 */
#include "bot/priority_row.h"

#include "text/str_utils.h"

namespace tarnwick {

namespace {
const char kBar = '|';
}  // namespace

std::string PriorityFileValue(const TPriorityRow& row) {
    return row.Prof + kBar + row.Name + kBar + row.Prior + kBar + row.Time;
}

TPriorityRow PriorityRowFromFile(std::string art, std::string value) {
    TPriorityRow row;
    row.Art = std::move(art);
    for (std::string* field : {&row.Prof, &row.Name, &row.Prior, &row.Time}) CutToken(value, "|", *field);
    return row;
}

std::string WorkingEntry(const std::string& art, const std::string& prior, const std::string& time) {
    // Built on the two-argument form, so both working entries share the same "code=prior" head.
    return WorkingEntry(art, prior) + kBar + time;
}

std::string WorkingEntry(const std::string& art, const std::string& prior) { return art + "=" + prior; }

TWorkingValue ParseWorkingValue(const std::string& value) {
    const TCharSet bar("|");
    return {GetNthWord(1, value, bar), GetNthWord(2, value, bar)};
}

}  // namespace tarnwick
