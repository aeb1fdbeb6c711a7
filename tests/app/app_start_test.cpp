// The program itself on an X server: it starts, shows its main window under a random class
// and the random application title, and ends when asked.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bot/file_version.h"
#include "text/cp1251.h"
#include "fakes.h"

// Xlib last: its macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace tarnwick::test {
namespace {

// Decimal digits without a leading zero, at most maxDigits of them.
bool IsPlainNumber(const std::string& s, size_t maxDigits) {
    if (s.empty() || s.size() > maxDigits || (s[0] == '0' && s.size() > 1)) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Three capital letters from A to Y and a number from 0 to 998.
bool IsOurClass(const std::string& s) {
    if (s.size() < 4) return false;
    for (int i = 0; i < 3; ++i)
        if (s[i] < 'A' || s[i] > 'Y') return false;
    return IsPlainNumber(s.substr(3), 3) && std::stoi(s.substr(3)) <= 998;
}

struct Shown {
    std::string className, instanceName, title;
};

std::string NetWmName(Display* d, Window w) {
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string result;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success && data) {
        result.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return result;
}

// The first mapped top-level window whose class looks like ours.
bool FindMainWindow(Display* d, Shown& shown) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        XClassHint hint{};
        if (!XGetClassHint(d, children[i], &hint)) continue;
        shown = {hint.res_class ? hint.res_class : "", hint.res_name ? hint.res_name : "", NetWmName(d, children[i])};
        XFree(hint.res_name);
        XFree(hint.res_class);
        found = IsOurClass(shown.className);
    }
    if (children) XFree(children);
    return found;
}

// Starts the built program with a settings file of its own, on the X server whatever platform
// the Qt tests use.
bool StartProgram(std::string ini, pid_t& pid) {
    std::string exe = TARNWICK_EXE;
    char* argv[] = {exe.data(), ini.data(), nullptr};
    unsetenv("QT_QPA_PLATFORM");
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) == 0;
}

bool WaitForMainWindow(Display* d, Shown& shown) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
        if (FindMainWindow(d, shown)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Program, StartsWithItsWindowUnderARandomIdentity) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    TempDir dir;
    std::string ini = dir.File("s.ini");
    pid_t pid;
    ASSERT_TRUE(StartProgram(ini, pid));
    Shown shown;
    const bool found = WaitForMainWindow(d, shown);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended early";
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    XCloseDisplay(d);

    ASSERT_TRUE(found) << "no main window appeared";
    EXPECT_EQ(shown.instanceName, shown.className);
    EXPECT_TRUE(IsPlainNumber(shown.title, 8)) << shown.title;
    EXPECT_NE(::access(ini.c_str(), F_OK), 0);  // starting writes no settings
}

// Every window below w, unmapped and override-redirect ones included.
void CollectWindows(Display* d, Window w, std::set<Window>& out) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
        out.insert(children[i]);
        CollectWindows(d, children[i], out);
    }
    if (children) XFree(children);
}

std::set<Window> AllWindows(Display* d) {
    std::set<Window> all;
    CollectWindows(d, DefaultRootWindow(d), all);
    return all;
}

// Every property of a window that holds 8-bit text, as "NAME=value" (NULs shown as "|"):
// WM_NAME, _NET_WM_NAME, WM_CLASS, WM_COMMAND, WM_ICON_NAME and whatever else Qt sets.
std::vector<std::string> TextProperties(Display* d, Window w) {
    std::vector<std::string> result;
    int count = 0;
    Atom* atoms = XListProperties(d, w, &count);
    for (int i = 0; i < count; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, atoms[i], 0, 1 << 20, False, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success)
            continue;
        if (data && format == 8) {
            std::string value(reinterpret_cast<char*>(data), items);
            std::replace(value.begin(), value.end(), '\0', '|');
            char* name = XGetAtomName(d, atoms[i]);
            result.push_back(std::string(name ? name : "?") + "=" + value);
            if (name) XFree(name);
        }
        if (data) XFree(data);
    }
    if (atoms) XFree(atoms);
    return result;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // a window may vanish while we read it

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Every window that the program creates, shown or not, and every text on it is free of the
// program's fixed names: the one the file and the version record give, the form's and the
// designed caption.
TEST(Program, NoWindowOfItsConnectionCarriesAFixedName) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    auto oldHandler = XSetErrorHandler(IgnoreXErrors);
    const std::set<Window> before = AllWindows(d);
    TempDir dir;
    std::string ini = dir.File("s.ini");
    pid_t pid;
    ASSERT_TRUE(StartProgram(ini, pid));
    Shown shown;
    const bool found = WaitForMainWindow(d, shown);
    // Time for whatever else the toolkit creates once the window is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XSync(d, False);
    std::vector<std::string> listing;
    for (Window w : AllWindows(d)) {
        if (before.count(w)) continue;
        std::ostringstream line;
        line << std::hex << "0x" << w << ":";
        for (const std::string& p : TextProperties(d, w)) line << " " << p << ";";
        listing.push_back(line.str());
    }
    int status = 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    XSetErrorHandler(oldHandler);
    XCloseDisplay(d);

    ASSERT_TRUE(found) << "no main window appeared";
    std::string all;
    for (const std::string& l : listing) all += l + "\n";
    EXPECT_GE(listing.size(), 2u) << all;  // the main window and the toolkit's own
    for (const std::string& l : listing) {
        for (const char* fixed : {"tarnwick", "mainfrm"}) EXPECT_EQ(Lower(l).find(fixed), std::string::npos) << l;
        EXPECT_EQ(l.find("Бот :)"), std::string::npos) << l;
        EXPECT_EQ(l.find(Utf8ToCp1251("Бот :)")), std::string::npos) << l;
    }
}

// Past a file-size limit the system would end the program at its next write (a log line, a
// save): the program ignores that signal from its start, so such a write fails instead.
TEST(Program, IgnoresTheFileSizeSignal) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X server (scripts/test.sh starts one)";
    TempDir dir;
    pid_t pid;
    ASSERT_TRUE(StartProgram(dir.File("s.ini"), pid));
    Shown shown;
    const bool found = WaitForMainWindow(d, shown);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, ignored;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
    kill(pid, SIGTERM);
    int code = 0;
    waitpid(pid, &code, 0);
    XCloseDisplay(d);

    ASSERT_TRUE(found) << "no main window appeared";
    ASSERT_FALSE(ignored.empty());
    EXPECT_TRUE((std::stoull(ignored, nullptr, 16) >> (SIGXFSZ - 1)) & 1) << ignored;
}

TEST(Program, CarriesItsVersionRecord) {
    int32_t major = 0, minor = 0, release = 0, build = 0;
    ASSERT_TRUE(GetFileVersion(TARNWICK_EXE, major, minor, release, build));
    EXPECT_EQ(std::vector<int32_t>({major, minor, release, build}), std::vector<int32_t>({1, 6, 0, 2}));
    EXPECT_EQ(AboutVersionCaption(TARNWICK_EXE), Utf8ToCp1251("Версия: 1.6.0.2"));
}

}  // namespace
}  // namespace tarnwick::test
