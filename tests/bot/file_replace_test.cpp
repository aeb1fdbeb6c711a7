// The safe replacement of a file: what it keeps of the old file, what it leaves behind when it
// is cut short, and which leftovers of earlier replacements it removes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bot/file_replace.h"
#include "fakes.h"
#include "text/in_child.h"

namespace tarnwick::test {
namespace {

// Locks as some file systems take them, for the test in a child that switches it on: on NFS,
// and CIFS, a lock is a byte-range lock, and an exclusive one needs a descriptor open for
// writing.
bool gNfsLocks = false;

// Steps that a test in a child queues to run in place of the next locks, one each: another copy
// of the program that acts right then. A step takes the lock itself with SystemLock.
std::deque<std::function<int(int fd, int op)>> gInsteadOfLocks;

int SystemLock(int fd, int op) { return static_cast<int>(::syscall(SYS_flock, fd, op)); }

}  // namespace
}  // namespace tarnwick::test

// Every lock of this program's tests and of the code they run goes through here.
extern "C" int flock(int fd, int op) noexcept {
    using namespace tarnwick::test;
    if (!gInsteadOfLocks.empty()) {
        const std::function<int(int, int)> step = std::move(gInsteadOfLocks.front());
        gInsteadOfLocks.pop_front();
        return step(fd, op);
    }
    if (gNfsLocks && (op & LOCK_EX) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    return SystemLock(fd, op);
}

namespace tarnwick::test {
namespace {

// Root may write whatever permissions say: a child that must meet them becomes nobody.
bool BecomeNobody() {
    return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                              setresuid(kNobody, kNobody, kNobody) == 0);
}

// This process's file systems then make no unnamed files, as some do not: an open with
// O_TMPFILE fails with EOPNOTSUPP.
bool RefuseUnnamedFiles() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// This process's file systems then refuse every lock with `error`: ENOLCK as NFS does without
// its lock service, EOPNOTSUPP or ENOSYS as file systems without locks do.
bool RefuseLocks(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The new file takes the old one's permissions and, where the system lets it, its owner; a
// file reached through a symbolic link is written where the link points.
TEST(FileReplace, KeepsModeOwnerAndLinks) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    WriteFile(path, "[S]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_TRUE(ReplaceFile(path, "[S]\r\nk=2\r\n").Done);
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
    }

    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    WriteFile(dir.File("real/s.ini"), "[S]\r\nk=1\r\n");
    ASSERT_EQ(::symlink("real/s.ini", dir.File("link.ini").c_str()), 0);
    ASSERT_TRUE(ReplaceFile(dir.File("link.ini"), "[S]\r\nk=3\r\n").Done);
    ASSERT_EQ(::lstat(dir.File("link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir.File("real/s.ini")), "[S]\r\nk=3\r\n");
    EXPECT_EQ(FolderEntries(dir.File("real")), std::vector<std::string>{"s.ini"});
}

// A link at the file's place is followed only where the system follows links in a folder that
// others may write to: the saving user's own link, or that of the folder's owner. Another user's
// link in a shared folder (a file named there that is not made yet) would have the save replace
// any file of the user's own. Each link of a chain is judged by the folder it lies in.
TEST(FileReplace, FollowsOnlyLinksOfTheUserOrTheFoldersOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "links of other users are made as root";
    // "shared" and "other" are sticky folders that everyone may write to; the saving user's own
    // file "home/own.ini" is what another user's link would aim at.
    constexpr uid_t kSharedOwner = 4242, kOtherOwner = 4243, kStranger = 4244;
    enum TOwner { Saver, Stranger, SharedOwner, OtherOwner };
    struct TLink {
        const char* at;
        const char* text;  // one that begins with "/" is taken from the test's folder
        TOwner owner;
    };
    struct Case {
        const char* name;
        std::vector<TLink> links;
        bool followed;
    } cases[] = {
        {"a stranger's link", {{"shared/s.ini", "../home/own.ini", Stranger}}, false},
        {"the user's own link", {{"shared/s.ini", "../home/own.ini", Saver}}, true},
        {"the folder owner's link, to a full path", {{"shared/s.ini", "/home/own.ini", SharedOwner}}, true},
        {"the user's link to a stranger's",
         {{"shared/s.ini", "next.ini", Saver}, {"shared/next.ini", "../home/own.ini", Stranger}},
         false},
        {"the user's link to the folder owner's",
         {{"shared/s.ini", "next.ini", Saver}, {"shared/next.ini", "../home/own.ini", SharedOwner}},
         true},
        {"a link into another folder, to that folder's owner's link",
         {{"shared/s.ini", "../other/next.ini", Saver}, {"other/next.ini", "../home/own.ini", OtherOwner}},
         true},
        {"a link into another folder, to the first folder's owner's link",
         {{"shared/s.ini", "../other/next.ini", Saver}, {"other/next.ini", "../home/own.ini", SharedOwner}},
         false},
    };
    for (const uid_t saver : {uid_t{0}, kNobody}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (saver == 0 ? ", saved by root" : ", saved by nobody"));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.Path.c_str(), 0755), 0);
            for (const auto& [folder, owner] : {std::pair{"shared", kSharedOwner}, std::pair{"other", kOtherOwner}}) {
                ASSERT_EQ(::mkdir(dir.File(folder).c_str(), 0755), 0);
                ASSERT_EQ(::chown(dir.File(folder).c_str(), owner, owner), 0);
                ASSERT_EQ(::chmod(dir.File(folder).c_str(), 01777), 0);
            }
            ASSERT_EQ(::mkdir(dir.File("home").c_str(), 0755), 0);
            WriteFile(dir.File("home/own.ini"), "mine");
            ASSERT_EQ(::chown(dir.File("home").c_str(), saver, saver), 0);
            ASSERT_EQ(::chown(dir.File("home/own.ini").c_str(), saver, saver), 0);
            for (const TLink& link : c.links) {
                const std::string text = link.text[0] == '/' ? dir.Path + link.text : link.text;
                const uid_t owner = link.owner == Saver         ? saver
                                    : link.owner == Stranger    ? kStranger
                                    : link.owner == SharedOwner ? kSharedOwner
                                                                : kOtherOwner;
                ASSERT_EQ(::symlink(text.c_str(), dir.File(link.at).c_str()), 0);
                ASSERT_EQ(::lchown(dir.File(link.at).c_str(), owner, owner), 0);
            }
            const std::vector<std::string> shared = FolderEntries(dir.File("shared")),
                                           other = FolderEntries(dir.File("other"));
            std::string why;
            const int code = InChild(
                [&](std::string& out) {
                    if (saver != 0 && !BecomeNobody()) return 10;
                    const TReplaceResult result = ReplaceFile(dir.File("shared/s.ini"), "new");
                    out = result.Why;
                    return result.Done ? 0 : 1;
                },
                why);
            EXPECT_EQ(code, c.followed ? 0 : 1);
            EXPECT_EQ(why, c.followed ? "" : "Permission denied");
            EXPECT_EQ(ReadFile(dir.File("home/own.ini")), c.followed ? "new" : "mine");
            EXPECT_EQ(FolderEntries(dir.File("home")), std::vector<std::string>{"own.ini"});
            EXPECT_EQ(FolderEntries(dir.File("shared")), shared);
            EXPECT_EQ(FolderEntries(dir.File("other")), other);
            struct stat st {};
            ASSERT_EQ(::lstat(dir.File("shared/s.ini").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
    }
}

// Nothing but a regular file is replaced, whatever a caller read before: something else at the
// file's place stays as it is, and the result gives the reason in the system's words.
TEST(FileReplace, RefusesWhatIsNotARegularFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* why;
    } cases[] = {
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, "Is a directory"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "Not a regular file"},
        {"link to a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
         "Not a regular file"},
        {"dangling link", [](const std::string& p) { ASSERT_EQ(::symlink("gone/s.ini", p.c_str()), 0); },
         "No such file or directory"},
        {"link to itself", [](const std::string& p) { ASSERT_EQ(::symlink("s.ini", p.c_str()), 0); },
         "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("s.ini");
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const TReplaceResult result = ReplaceFile(path, "new");
        EXPECT_FALSE(result.Done) << c.name;
        EXPECT_EQ(result.Why, c.why) << c.name;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.name;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"s.ini"}) << c.name;
    }
}

// The temporary files of earlier saves of this file that were cut short (the program killed)
// go at the next save; nothing else in the folder does, a save in progress included.
TEST(FileReplace, RemovesWhatEarlierSavesOfThisFileLeft) {
    TempDir dir;
    const std::string path = dir.File("s.ini");
    WriteFile(path, "[S]\r\nk=1\r\n");
    WriteFile(dir.File("target"), "other");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool removed;
    } cases[] = {
        {"s.ini.tmp0a9zqx", [](const std::string& p) { WriteFile(p, std::string(1000, 'x')); }, true},
        {"s.ini.tmpzzzzzz", [](const std::string& p) { WriteFile(p, ""); }, true},
        {"s.ini.tmpABCDEF", [](const std::string& p) { WriteFile(p, "x"); }, false},
        {"s.ini.tmp12345", [](const std::string& p) { WriteFile(p, "x"); }, false},
        {"s.ini.tmp1234567", [](const std::string& p) { WriteFile(p, "x"); }, false},
        {"s.ini.tmpabcd-f", [](const std::string& p) { WriteFile(p, "x"); }, false},
        {"t.ini.tmpabcdef", [](const std::string& p) { WriteFile(p, "x"); }, false},
        {"s.ini.tmpdir000", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }, false},
        {"s.ini.tmplink00", [&](const std::string& p) { ASSERT_EQ(::symlink(dir.File("target").c_str(), p.c_str()), 0); },
         false},
        {"s.ini.tmpheld00", [](const std::string& p) { WriteFile(p, "x"); }, false},
    };
    std::vector<std::string> kept = {"s.ini", "target"};
    for (const Case& c : cases) {
        c.make(dir.File(c.name));
        if (!c.removed) kept.push_back(c.name);
    }
    std::sort(kept.begin(), kept.end());
    // Another copy of the program in the middle of its save of the same file.
    const int held = ::open(dir.File("s.ini.tmpheld00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_TRUE(ReplaceFile(path, "[S]\r\nk=2\r\n").Done);
    ::close(held);
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=2\r\n");
    EXPECT_EQ(FolderEntries(dir.Path), kept);
    EXPECT_EQ(ReadFile(dir.File("target")), "other");
}

// Where a lock needs a descriptor open for writing (NFS, CIFS), which is also where saves have
// named temporary files, the leftovers of earlier saves go all the same. One that this user may
// only read still goes where a lock needs no more.
TEST(FileReplace, RemovesLeftoversWhereLocksNeedWriting) {
    struct Case {
        const char* name;
        bool nfs;
        mode_t mode;
        bool removed;
    } cases[] = {
        {"NFS, a leftover", true, 0644, true},
        {"NFS, a leftover this user may only read", true, 0444, false},
        {"local, a leftover this user may only read", false, 0444, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("s.ini"), left = dir.File("s.ini.tmp0a9zqx");
        WriteFile(path, "old");
        WriteFile(left, "left");
        ASSERT_EQ(::chmod(left.c_str(), c.mode), 0);
        if (geteuid() == 0) {
            for (const std::string& p : {dir.Path, path, left}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
        }
        const int code = InChild([&] {
            if (!BecomeNobody() || !RefuseUnnamedFiles()) return 10;
            gNfsLocks = c.nfs;
            return ReplaceFile(path, "new").Done ? 0 : 11;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadFile(path), "new");
        std::vector<std::string> kept = {"s.ini"};
        if (!c.removed) kept.push_back("s.ini.tmp0a9zqx");
        EXPECT_EQ(FolderEntries(dir.Path), kept);
    }
}

// Another copy's removal of leftovers fails no save: not when it takes a save's new named file
// for a leftover right before the save locks it, nor when a new file of a save in progress takes
// a leftover's name right before the removal locks the leftover.
TEST(FileReplace, AnotherCopysRemovalOfLeftoversFailsNoSave) {
    std::string folder;  // the case's
    // The one named file of a save in progress in the folder.
    const auto inProgress = [&] {
        for (const std::string& e : FolderEntries(folder))
            if (e.rfind("s.ini.tmp", 0) == 0) return folder + "/" + e;
        return std::string();
    };
    struct Case {
        const char* name;
        bool leftover;  // "s.ini.tmpzzzzzz", left by an earlier save
        std::vector<std::function<int(int, int)>> steps;
        std::vector<std::string> entries;
    } cases[] = {
        {"its file removed before its lock: by another copy's save",
         false,
         {[&](int fd, int op) {
             (void)ReplaceFile(folder + "/s.ini", "theirs");
             return SystemLock(fd, op);
         }},
         {"s.ini"}},
        {"its file locked first by another copy's removal",
         false,
         {[&](int fd, int op) {
             const std::string name = inProgress();
             const int other = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
             (void)SystemLock(other, LOCK_EX | LOCK_NB);
             const int done = SystemLock(fd, op);
             (void)::unlink(name.c_str());
             ::close(other);
             return done;
         }},
         {"s.ini"}},
        {"a leftover's name taken by another copy's save before the leftover is locked",
         true,
         {SystemLock,
          [&](int fd, int op) {
              const std::string name = folder + "/s.ini.tmpzzzzzz";
              (void)::unlink(name.c_str());
              const int other = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              (void)!::write(other, "theirs", 6);
              (void)SystemLock(other, LOCK_EX | LOCK_NB);  // held to the child's end
              return SystemLock(fd, op);
          }},
         {"s.ini", "s.ini.tmpzzzzzz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        folder = dir.Path;
        WriteFile(dir.File("s.ini"), "old");
        if (c.leftover) WriteFile(dir.File("s.ini.tmpzzzzzz"), "left");
        std::string why;
        const int code = InChild(
            [&](std::string& out) {
                if (!RefuseUnnamedFiles()) return 10;
                gInsteadOfLocks.assign(c.steps.begin(), c.steps.end());
                const TReplaceResult result = ReplaceFile(dir.File("s.ini"), "mine");
                out = result.Why;
                return !gInsteadOfLocks.empty() ? 11 : result.Done ? 0 : 12;
            },
            why);
        EXPECT_EQ(code, 0) << why;
        EXPECT_EQ(ReadFile(dir.File("s.ini")), "mine");
        EXPECT_EQ(FolderEntries(dir.Path), c.entries);
        if (c.leftover) {
            EXPECT_EQ(ReadFile(dir.File("s.ini.tmpzzzzzz")), "theirs");
        }
    }
}

// Saves killed at random moments leave the old file or the new one whole, and nothing that
// piles up: what they left is gone after the next save. The same where the file system makes
// no unnamed files and every save has a named temporary file.
TEST(FileReplace, KilledSavesLeaveNothingBehind) {
    for (const bool unnamedFiles : {true, false}) {
        TempDir dir;
        const std::string path = dir.File("s.ini");
        const std::string versions[] = {std::string(200000, 'a'), std::string(150000, 'b')};
        ASSERT_TRUE(ReplaceFile(path, versions[0]).Done);
        uint32_t state = 7;
        for (int round = 0; round < 30; ++round) {
            TChild child([&] {
                if (!unnamedFiles && !RefuseUnnamedFiles()) return 10;
                for (int i = 0;; ++i) (void)ReplaceFile(path, versions[i % 2]);
            });
            ASSERT_GT(child.Pid(), 0);
            state = state * 1103515245u + 12345u;
            ::usleep(1000 + (state >> 16) % 20000);
            ::kill(child.Pid(), SIGKILL);
            ASSERT_EQ(child.Wait(), 128 + SIGKILL) << unnamedFiles;
            const std::string text = ReadFile(path);
            EXPECT_TRUE(text == versions[0] || text == versions[1]) << "round " << round << ": " << text.size();
        }
        EXPECT_EQ(InChild([&] {
                      if (!unnamedFiles && !RefuseUnnamedFiles()) return 10;
                      return ReplaceFile(path, "done").Done ? 0 : 11;
                  }),
                  0);
        EXPECT_EQ(FolderEntries(dir.Path), std::vector<std::string>{"s.ini"}) << unnamedFiles;
        EXPECT_EQ(ReadFile(path), "done");
    }
}

// Where the file system refuses locks, saves still go on: a first one (no old file) as well as
// one over an old file, with an unnamed or a named temporary file. Without its lock a save
// cannot tell a leftover of an earlier save from another copy's save in progress, so it removes
// none; a later save that can lock removes them.
TEST(FileReplace, ASaveGoesOnWhereLocksAreRefused) {
    struct Case {
        const char* name;
        int error;
    } cases[] = {{"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS}};
    for (const Case& c : cases) {
        for (const bool unnamedFiles : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (unnamedFiles ? ", unnamed files" : ", named files"));
            TempDir dir;
            const std::string fresh = dir.File("new.ini"), old = dir.File("old.ini");
            WriteFile(old, "old");
            ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
            WriteFile(dir.File("new.ini.tmp0a9zqx"), "left");
            WriteFile(dir.File("old.ini.tmpzzzzzz"), "left");
            const int code = InChild([&] {
                if (!RefuseLocks(c.error) || (!unnamedFiles && !RefuseUnnamedFiles())) return 10;
                if (::flock(0, LOCK_SH | LOCK_NB) == 0 || errno != c.error) return 11;
                if (!ReplaceFile(fresh, "made").Done) return 12;
                return ReplaceFile(old, "replaced").Done ? 0 : 13;
            });
            EXPECT_EQ(code, 0);
            EXPECT_EQ(ReadFile(fresh), "made");
            EXPECT_EQ(ReadFile(old), "replaced");
            struct stat st {};
            ASSERT_EQ(::stat(old.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(FolderEntries(dir.Path),
                      (std::vector<std::string>{"new.ini", "new.ini.tmp0a9zqx", "old.ini", "old.ini.tmpzzzzzz"}));
            EXPECT_EQ(ReadFile(dir.File("old.ini.tmpzzzzzz")), "left");

            ASSERT_TRUE(ReplaceFile(fresh, "again").Done);
            ASSERT_TRUE(ReplaceFile(old, "again").Done);
            EXPECT_EQ(FolderEntries(dir.Path), (std::vector<std::string>{"new.ini", "old.ini"}));
        }
    }
}

}  // namespace
}  // namespace tarnwick::test
