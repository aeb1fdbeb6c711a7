#pragma once
// A row of the priorities table and the two texts it is kept as: its value in the settings
// file, "prof|name|prior|time" under the kind's code, and its entry in the working list while
// the bot runs, "code=prior|time". Both are written and read here only.

#include <string>

namespace tarnwick {

struct TPriorityRow {
    std::string Prof, Art, Name, Prior, Time;  // profession code, kind code, name, priority, seconds
};

// "prof|name|prior|time", the cells as they stand: a "|" inside one would shift the others.
std::string PriorityFileValue(const TPriorityRow& row);
// The row of a key and its value in the file: the fields in order, empty where the value has
// none; the last takes what is left when a "|" is missing, and text after a fourth is dropped.
TPriorityRow PriorityRowFromFile(std::string art, std::string value);

// A working list's entry: "code=prior|time"; a kind met during a run has no time part.
std::string WorkingEntry(const std::string& art, const std::string& prior, const std::string& time);
std::string WorkingEntry(const std::string& art, const std::string& prior);

// A working entry's value taken apart as words between "|": empty words are passed over, so
// "|60" gives the priority "60" and no time.
struct TWorkingValue {
    std::string Prior, Time;
};
TWorkingValue ParseWorkingValue(const std::string& value);

}  // namespace tarnwick
