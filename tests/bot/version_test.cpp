/*
 * Tests GetFileVersion on ELF files. The test program carries its own version note, built by
 * MakeVersionNote and placed in a section of its own, so reading /proc/self/exe must return the
 * four numbers 10.0.0.300. Files without such a note must make the call return false with the
 * outputs left at -1.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bot/file_version.h"
#include "fakes.h"

namespace tarnwick::test {
namespace {

// This test program carries a record of its own, as the build gives the real program one.
[[gnu::section(".note.tarnwick.version"), gnu::used, gnu::aligned(4)]] const auto kTestVersion =
    MakeVersionNote(10, 0, 0, 300, 9, 8, 7, 6, "FileVersion=10.0.0.300\0ProductName=Test\0");

TEST(FileVersion, ReadsTheRecordOfAnExecutable) {
    int32_t major = -1, minor = -1, release = -1, build = -1;
    ASSERT_TRUE(GetFileVersion("/proc/self/exe", major, minor, release, build));
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(release, 0);
    EXPECT_EQ(build, 300);
}

// The failing files are a text file, an ELF header cut short and padded with 0xff bytes, a missing
// file, a system shell, and a directory.
TEST(FileVersion, FilesWithoutARecord) {
    TempDir dir;
    std::ofstream(dir.File("text"), std::ios::binary) << "not an executable";
    std::ofstream(dir.File("elf"), std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01", 7) << std::string(64, '\xff');
    for (const std::string& file : {dir.File("text"), dir.File("elf"), dir.File("missing"), std::string("/bin/sh"),
                                    dir.Path}) {
        int32_t major = -1, minor = -1, release = -1, build = -1;
        EXPECT_FALSE(GetFileVersion(file, major, minor, release, build)) << file;
        EXPECT_EQ(major, -1);
        EXPECT_EQ(build, -1);
    }
}

}  // namespace
}  // namespace tarnwick::test
