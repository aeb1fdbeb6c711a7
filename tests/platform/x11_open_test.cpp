/*
 * Checks the messages OpenX11Desktop throws as X11Error when no display opens, with DISPLAY set
 * per case by DisplayVar and put back when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11/x11_desktop.h"

namespace tarnwick {
namespace {

// Sets DISPLAY for one case and puts the old value back.
class DisplayVar {
public:
    explicit DisplayVar(const char* value) {
        // A later setenv may invalidate getenv's pointer, so the old value is copied first; old_
        // stays empty when the variable was unset, and the destructor then unsets it.
        if (const char* old = std::getenv("DISPLAY")) old_ = old;
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVar() {
        if (old_)
            setenv("DISPLAY", old_->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> old_;
};

// The X11Error message, or "(opened)" when a display did open; any other exception escapes and
// fails the test.
std::string OpenError(const char* display) {
    DisplayVar var(display);
    try {
        OpenX11Desktop();
    } catch (const X11Error& e) {
        return e.what();
    }
    return "(opened)";
}

TEST(X11Open, WithoutDisplayTheUserReadsWhy) {
    EXPECT_EQ(OpenError(nullptr),
              "No X display: the DISPLAY variable is not set. Tarnwick needs an X11 session.");
    EXPECT_EQ(OpenError(""),
              "No X display: the DISPLAY variable is not set. Tarnwick needs an X11 session.");
}

TEST(X11Open, UnreachableServerIsNamed) {
    EXPECT_EQ(OpenError(":64999"), "Cannot open the X display \":64999\". Is the X server running?");
}

}  // namespace
}  // namespace tarnwick
