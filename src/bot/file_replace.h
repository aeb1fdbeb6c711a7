#pragma once
// The safe replacement of a file's whole text: the new text goes to a new file in the same
// folder, reaches the disk, and only then takes the old file's place by a rename, so that a
// failure at any point leaves the old file as it was.
//
// A replacement cut short (the program killed) leaves no file behind that stays: the new text is
// written to an unnamed file where the file system has them, and the next replacement of the same
// file removes the named temporary files that earlier ones left. It tells them from the file of
// another copy's replacement in progress by a lock, so where the file system refuses locks a
// replacement still goes on but leaves them for a later one.

#include <sys/types.h>

#include <string>

namespace tarnwick {

// How a replacement ended: done, or why not, in the system's words (UTF-8, as strerror gives
// them): the reason of the step that failed.
struct TReplaceResult {
    bool Done = false;
    std::string Why;
};

// Replaces the file `name` (made when missing) with `data`. The new file takes the old one's
// permissions and, where the system allows, its owner. A symbolic link is followed, and the file
// it names is replaced (a dangling one fails), but only a link of this user's or of the owner's
// of the folder it lies in, link by link along a chain: another user's fails with EACCES's
// reason. Only a regular file that this user may write is replaced; the old file is left as it
// was unless the result is Done. Past the file size limit the write fails like any other only
// where the limit's signal is ignored, as the program does from its start (IgnoreFileSizeSignal).
[[nodiscard]] TReplaceResult ReplaceFile(const std::string& name, const std::string& data);

// Why something at a file's place that is not a regular file is neither read nor replaced, in the
// manner of the system's messages: "Is a directory" for a folder, else "Not a regular file".
std::string WhyNotARegularFile(mode_t mode);

}  // namespace tarnwick
