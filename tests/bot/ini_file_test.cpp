#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "bot/file_stream.h"
#include "bot/ini_file.h"
#include "bot/texts.h"
#include "text/string_list.h"
#include "fakes.h"
#include "text/in_child.h"

namespace tarnwick::test {
namespace {

// Root may read and write whatever permissions say: the child that checks them becomes an
// ordinary user. The folder it works in is made that user's.
bool DropToNobody() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}
bool GiveToNobody(const std::string& path) { return geteuid() != 0 || ::chown(path.c_str(), kNobody, kNobody) == 0; }

// A save of "S", "k" := value that must fail with exactly `message`: 0 when it did,
// 1 when it wrote, 2 for another message.
int SaveMustFail(const std::string& path, const std::string& value, const std::string& message) {
    try {
        TIniFile ini(path);
        ini.WriteString("S", "k", value);
        ini.UpdateFile();
        return 1;
    } catch (const Exception& e) {
        return e.what() == message ? 0 : 2;
    }
}

// A hand-edited settings file: Windows-1251, CR LF, odd letter case and blanks, a comment,
// a repeated key and a line without a final break.
std::string HandEdited() {
    return Ansi("; мои настройки\r\n"
                "[ГЛАВНОЕ]\r\n"
                "  ВестиЛогФайл = 1 \r\n"
                "профессия=рыбак\r\n"
                "Hex=$1F\r\n"
                "\r\n"
                "[ Точки ]\r\n"
                "север = 1, 2\r\n"
                "ЮГ=3,4\r\n"
                "Север=9,9\r\n"
                "без значения\r\n"
                "Пусто=\r\n"
                "[Главное]\r\n"
                "Второй=раздел\r\n"
                "[Quoted]\r\n"
                "q=\"a b\"\r\n"
                "last=end");
}

TEST(IniFile, ReadsLikeTheProfileFunctions) {
    TempDir dir;
    WriteFile(dir.File("s.ini"), HandEdited());
    TIniFile ini(dir.File("s.ini"));
    EXPECT_EQ(ini.ReadString(Ansi("главное"), Ansi("ПРОФЕССИЯ"), "-"), Ansi("рыбак"));
    EXPECT_TRUE(ini.ReadBool(Ansi("Главное"), Ansi("вестилогфайл"), false));
    EXPECT_EQ(ini.ReadInteger(Ansi("Главное"), "hex", 0), 31);
    // Only the first section of a name is read.
    EXPECT_EQ(ini.ReadString(Ansi("Главное"), Ansi("Второй"), "-"), "-");
    EXPECT_EQ(ini.ReadString(Ansi("Точки"), Ansi("Пусто"), "-"), "");
    EXPECT_EQ(ini.ReadString(Ansi("Точки"), Ansi("нет"), "-"), "-");
    EXPECT_EQ(ini.ReadString("Nowhere", "x", "-"), "-");
    EXPECT_EQ(ini.ReadString("quoted", "Q", "-"), "a b");
    EXPECT_EQ(ini.ReadString("Quoted", "last", "-"), "end");

    TStringList points;
    points.Add("stale");
    ini.ReadSectionValues(Ansi("точки"), points);
    // Every key in file order; a repeated key shows its first value.
    EXPECT_EQ(points.Lines(), (std::vector<std::string>{Ansi("север=1, 2"), Ansi("ЮГ=3,4"), Ansi("Север=1, 2"),
                                                        Ansi("Пусто=")}));
    ini.ReadSectionValues("Nowhere", points);
    EXPECT_EQ(points.Count(), 0);

    TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.ReadInteger("a", "b", 4), 4);
    missing.ReadSectionValues("a", points);
    EXPECT_EQ(points.Count(), 0);
}

TEST(IniFile, IntegerForms) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},          {"-2", true, -2},           {"+7", true, 7},
        {"0x10", true, 16},      {"0X1f", true, 31},         {"$10", true, 16},
        {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0}, {"$100000000", false, 0},  {"", false, 0},
        {"word", false, 0},      {"1 2", false, 0},          {"12abc", false, 0},
        {"0x", false, 0},        {"$", false, 0},            {"-", false, 0},
    };
    for (const Case& c : cases) {
        int v = 12345;
        EXPECT_EQ(ParseIniInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(IniFile, WriteChangesOnlyItsLine) {
    TempDir dir;
    std::string path = dir.File("s.ini");
    WriteFile(path, HandEdited());
    TIniFile ini(path);
    ini.WriteString(Ansi("главное"), Ansi("Профессия"), Ansi("Травник"));   // changed where it stands
    ini.WriteString(Ansi("Главное"), Ansi("Интерфейс"), "");               // new key at the end of its section
    ini.WriteInteger(Ansi("Точки"), Ansi("Восток"), -5);                    // after the last line that is not blank
    ini.WriteString("Quoted", "new", "v");                                  // the last line had no break
    ini.WriteString(Ansi("Приоритеты"), "301", "1|x|2|60");                // a missing section goes at the end
    ini.WriteString(Ansi("ПРИОРИТЕТЫ"), "302", "a");                        // and is found again
    ini.WriteString(Ansi("Приоритеты"), "301", "1|y|2|60");
    EXPECT_EQ(ini.ReadString(Ansi("Точки"), Ansi("восток"), ""), "-5");     // reads see the writes
    EXPECT_EQ(ReadFile(path), HandEdited());                                // nothing written before the update
    ini.UpdateFile();
    std::string expected = Ansi(
        "; мои настройки\r\n"
        "[ГЛАВНОЕ]\r\n"
        "  ВестиЛогФайл = 1 \r\n"
        "профессия=Травник\r\n"
        "Hex=$1F\r\n"
        "Интерфейс=\r\n"
        "\r\n"
        "[ Точки ]\r\n"
        "север = 1, 2\r\n"
        "ЮГ=3,4\r\n"
        "Север=9,9\r\n"
        "без значения\r\n"
        "Пусто=\r\n"
        "Восток=-5\r\n"
        "[Главное]\r\n"
        "Второй=раздел\r\n"
        "[Quoted]\r\n"
        "q=\"a b\"\r\n"
        "last=end\r\n"
        "new=v\r\n"
        "[Приоритеты]\r\n"
        "301=1|y|2|60\r\n"
        "302=a\r\n");
    EXPECT_EQ(ReadFile(path), expected);
}

TEST(IniFile, WriteKeepsUnixLineBreaksOfOtherLines) {
    TempDir dir;
    std::string path = dir.File("s.ini");
    WriteFile(path, "[a]\nk=1\n\n[b]\nx=2\n");
    TIniFile ini(path);
    ini.WriteString("A", "K", "3");
    ini.WriteString("a", "new", "4");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), "[a]\nk=3\nnew=4\r\n\n[b]\nx=2\n");
}

// A value with line breaks (a resource name from a reply) stays on its key's line: it cannot
// add keys or sections to the file.
TEST(IniFile, LineBreaksCannotForgeOtherLines) {
    TempDir dir;
    std::string path = dir.File("s.ini");
    {
        TIniFile ini(path);
        ini.WriteString(Ansi("Приоритеты"), "101\r\n[x]", Ansi("1|Трава\r\n[Главное]\nВестиЛогФайл=1\r|5|60"));
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(path), Ansi("[Приоритеты]\r\n101  [x]=1|Трава  [Главное] ВестиЛогФайл=1 |5|60\r\n"));
    TIniFile ini(path);
    EXPECT_FALSE(ini.ReadBool(Ansi("Главное"), Ansi("ВестиЛогФайл"), false));
    TStringList values;
    ini.ReadSectionValues(Ansi("Приоритеты"), values);
    EXPECT_EQ(values.Count(), 1);
}

TEST(IniFile, WriteCreatesAMissingFileAndReportsFailure) {
    TempDir dir;
    std::string path = dir.File("new.ini");
    {
        TIniFile ini(path);
        ini.UpdateFile();  // nothing written, nothing made
        EXPECT_NE(::access(path.c_str(), F_OK), 0);
        ini.WriteString("S", "k", "v");
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=v\r\n");

    std::string bad = dir.File("no-such-folder/s.ini");
    try {
        TIniFile ini(bad);
        ini.WriteString("S", "k", "v");
        ini.UpdateFile();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad + "\r\nNo such file or directory");
    }
}

TEST(IniFile, AnOversizedFileIsNeitherReadNorWritten) {
    TempDir dir;
    std::string path = dir.File("big.ini");
    std::string data = "[S]\r\nk=1\r\n";
    data += std::string(TIniFile::kMaxIniSize, ';');
    WriteFile(path, data);
    TIniFile ini(path);
    EXPECT_TRUE(ini.TooLarge());
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
    try {
        ini.WriteString("S", "k", "2");
        ini.UpdateFile();
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The message says why a writable file is not written.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path + "\r\n" + Ansi(kTextIniTooLarge));
    }
    EXPECT_EQ(ReadFile(path), data);

    WriteFile(path, data.substr(0, TIniFile::kMaxIniSize));  // the limit itself still reads
    EXPECT_EQ(TIniFile(path).ReadInteger("S", "k", 7), 1);
}

// What a save would make is what the next load reads: a text over the bound is not written.
TEST(IniFile, NeverWritesAFileTheLoaderWouldRefuse) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    const std::string old = "[S]\r\nk=1\r\n";
    const std::string head = "[S]\r\nk=";  // what the written file holds before the value and CR LF
    for (const size_t size : {TIniFile::kMaxIniSize, TIniFile::kMaxIniSize + 1}) {
        WriteFile(path, old);
        const std::string value(size - head.size() - 2, 'v');
        TIniFile ini(path);
        ini.WriteString("S", "k", value);
        if (size <= TIniFile::kMaxIniSize) {
            ini.UpdateFile();
            EXPECT_EQ(ReadFile(path).size(), size);
            EXPECT_EQ(TIniFile(path).ReadString("S", "k", "-"), value);
        } else {
            try {
                ini.UpdateFile();
                FAIL() << "an oversized file was written";
            } catch (const Exception& e) {
                EXPECT_EQ(std::string(e.what()), "Unable to write to " + path + "\r\n" + Ansi(kTextIniWouldBeTooLarge));
            }
            EXPECT_EQ(ReadFile(path), old);
        }
        EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"s.ini"}) << size;
    }
}

// Lines that begin with ";" (blanks before it aside) are comments: no key, no value, no section;
// a save keeps them as they are.
TEST(IniFile, CommentLines) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    const std::string text = Ansi(
        ";[Точки]\r\n"
        "[Точки]\r\n"
        ";Север=1,2\r\n"
        "  ;Юг=3,4\r\n"
        "\t; [Главное]\r\n"
        "Запад=5,6\r\n"
        ";\r\n"
        "; тоже = комментарий\r\n");
    WriteFile(path, text);
    TIniFile ini(path);
    TStringList points;
    ini.ReadSectionValues(Ansi("Точки"), points);
    EXPECT_EQ(points.Lines(), std::vector<std::string>{Ansi("Запад=5,6")});
    EXPECT_EQ(ini.ReadString(Ansi("Точки"), Ansi(";Север"), "-"), "-");
    EXPECT_EQ(ini.ReadString(Ansi("Точки"), Ansi(";Юг"), "-"), "-");
    ini.ReadSectionValues(Ansi("Главное"), points);
    EXPECT_EQ(points.Count(), 0);

    ini.WriteString(Ansi("Точки"), Ansi("Запад"), "7,8");
    ini.WriteString(Ansi("Точки"), Ansi("Север"), "9,9");  // not the commented-out line
    // A key named with ";" (a point so named in the grid) becomes a comment line: written over
    // the first comment of its name, it adds no line at every save.
    ini.WriteString(Ansi("Точки"), Ansi(";юг"), "0,0");
    ini.WriteString(Ansi("Точки"), ";new", "1,1");
    ini.WriteString(Ansi("Точки"), ";NEW", "2,2");
    ini.UpdateFile();
    EXPECT_EQ(ReadFile(path), Ansi(";[Точки]\r\n"
                                   "[Точки]\r\n"
                                   ";Север=1,2\r\n"
                                   ";Юг=0,0\r\n"
                                   "\t; [Главное]\r\n"
                                   "Запад=7,8\r\n"
                                   ";\r\n"
                                   "; тоже = комментарий\r\n"
                                   "Север=9,9\r\n"
                                   ";new=2,2\r\n"));
    EXPECT_EQ(TIniFile(path).ReadString(Ansi("Точки"), ";new", "-"), "-");
}

// A save that fails part-way (here at the file size limit) leaves the old file byte for byte
// and no other file behind. The program ignores the limit's signal from its start, as this
// child does, so the write fails instead of ending the program.
TEST(IniFile, AFailedSaveLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    const std::string old = "; mine\r\n[S]\r\nk=old\r\nother=1\r\n";
    WriteFile(path, old);
    const int code = InChild([&] {
        IgnoreFileSizeSignal();
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        return SaveMustFail(path, std::string(8000, 'x'), "Unable to write to " + path + "\r\nFile too large");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"s.ini"});
}

// A file that the user may not write, or may not read, is not replaced: a read-only file, a
// read-only folder, a file without read permission (which is not a missing file). The message
// gives the system's reason on a line of its own.
TEST(IniFile, PermissionsThatForbidASave) {
    struct Case {
        const char* name;
        mode_t folder, file;
    } cases[] = {
        {"read-only folder", 0555, 0644},
        {"read-only file", 0755, 0444},
        {"unreadable file", 0755, 0200},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir.File("d"), path = folder + "/s.ini";
        ASSERT_EQ(::chmod(dir.Path.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string old = "[S]\r\nk=old\r\nkeep=1\r\n";
        WriteFile(path, old);
        ASSERT_TRUE(GiveToNobody(folder));
        ASSERT_TRUE(GiveToNobody(path));
        ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        const bool unreadable = (c.file & 0400) == 0;
        const int code = InChild([&] {
            if (!DropToNobody()) return 10;
            // Unreadable, the file reads as defaults, as the profile functions read it.
            if (TIniFile(path).ReadString("S", "keep", "-") != (unreadable ? "-" : "1")) return 11;
            return SaveMustFail(path, "new", "Unable to write to " + path + "\r\nPermission denied");
        });
        EXPECT_EQ(code, 0) << c.name;
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.file) << c.name;
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_EQ(ReadFile(path), old) << c.name;
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"s.ini"}) << c.name;
    }
}

// A folder, a FIFO or a device at the settings file's place is neither read (nor waited on)
// nor replaced: the save fails as for a file that cannot be read, and says why.
TEST(IniFile, SomethingElseThanAFileAtItsPlace) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        mode_t type;
        const char* why;
    } cases[] = {
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, S_IFDIR, "Is a directory"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, S_IFIFO, "Not a regular file"},
        {"link to a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }, S_IFLNK,
         "Not a regular file"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(::chmod(dir.Path.c_str(), 0777), 0);
        const std::string path = dir.File("s.ini");
        c.make(path);
        const int code = InChild([&] {
            if (!DropToNobody()) return 10;
            if (TIniFile(path).ReadInteger("S", "k", 7) != 7) return 11;
            return SaveMustFail(path, "new", "Unable to write to " + path + "\r\n" + c.why);
        });
        EXPECT_EQ(code, 0) << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
        EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name;
        EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"s.ini"}) << c.name;
    }
}

// Mounts a file system of 64 KiB of its own at `folder`, seen by this process alone (a forked
// child's): false where that is not allowed (not root, or no mount namespaces).
bool MountSmallDisk(const std::string& folder) {
    return geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tarnwick", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
}

// Writes to `path` until the file system has no room left.
bool FillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// A save that the file system stops says why on a second line, in the system's words, and
// leaves the old file and the folder as they were.
TEST(IniFile, ASaveTheFileSystemStopsSaysWhy) {
    constexpr int kNoMount = 77;
    const std::string old = "[S]\r\nk=old\r\n";
    struct Case {
        const char* name;
        std::function<bool(const std::string& folder, const std::string& path)> make;  // in the child
        const char* why;
    } cases[] = {
        {"full disk",
         [&](const std::string& folder, const std::string& path) {
             if (!MountSmallDisk(folder)) _exit(kNoMount);
             WriteFile(path, old);
             return FillUp(folder + "/filler");
         },
         "No space left on device"},
        {"read-only file system",
         [&](const std::string& folder, const std::string& path) {
             if (!MountSmallDisk(folder)) _exit(kNoMount);
             WriteFile(path, old);
             return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         "Read-only file system"},
        {"dangling link",
         [](const std::string& folder, const std::string& path) {
             return ::symlink((folder + "/gone/s.ini").c_str(), path.c_str()) == 0;
         },
         "No such file or directory"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir.File("d"), path = folder + "/s.ini";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::string out;
        const int code = InChild(
            [&](std::string& out) {
                if (!c.make(folder, path)) return 10;
                const std::vector<std::string> entries = FolderEntries(folder);
                const std::string before = ReadFile(path);
                try {
                    TIniFile ini(path);
                    ini.WriteString("S", "k", "new");
                    ini.UpdateFile();
                    return 11;
                } catch (const Exception& e) {
                    out = e.what();
                }
                if (out != "Unable to write to " + path + "\r\n" + c.why) return 12;
                if (ReadFile(path) != before) return 13;
                return FolderEntries(folder) == entries ? 0 : 14;
            },
            out);
        if (code == kNoMount) {
            skipped += std::string(" ") + c.name + ";";
            continue;
        }
        EXPECT_EQ(code, 0) << c.name << ": " << out;
    }
    if (!skipped.empty()) GTEST_SKIP() << "no file system of its own could be mounted (not root?) for:" << skipped;
}

// The rule for names and fields that the file gives back as written, checked against the reader
// itself: what it lets through is one key of that text after a save and a load.
TEST(IniFile, WhatTheFileGivesBack) {
    struct Case {
        std::string key;
        bool comesBack;
    } keys[] = {
        {"101", true},         {Ansi("Север"), true},  {"a b", true},       {"a;b", true},    {"a[b]", true},
        {"a]", true},          {"\"a\"", true},        {"a|b", true},       {"", false},      {" a", false},
        {"a ", false},         {"\ta", false},         {"a=b", false},      {"=a", false},    {";a", false},
        {"[a]", false},        {"[a", false},          {"a\r\nb", false},   {"a\nb", false},  {"a\tb", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : keys) {
        EXPECT_EQ(IniKeyComesBack(c.key), c.comesBack) << c.key;
        if (!c.comesBack) continue;
        TempDir dir;
        const std::string path = dir.File("s.ini");
        {
            TIniFile ini(path);
            ini.WriteString("S", "before", "1");
            ini.WriteString("S", c.key, "v");
            ini.WriteString("S", "after", "2");
            ini.UpdateFile();
        }
        TStringList values;
        TIniFile(path).ReadSectionValues("S", values);
        EXPECT_EQ(values.Lines(), (std::vector<std::string>{"before=1", c.key + "=v", "after=2"})) << c.key;
    }
    for (const char c : {'|', '\r', '\n'}) EXPECT_TRUE(IsIniFieldBreak(c)) << int(c);
    for (const char c : {' ', '\t', ';', '=', '[', ']', '"', ',', '\0'}) EXPECT_FALSE(IsIniFieldBreak(c)) << int(c);
}

}  // namespace
}  // namespace tarnwick::test
