#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "bot/ini_file.h"
#include "bot/texts.h"
#include "text/string_list.h"
#include "fakes.h"

namespace tarnwick::test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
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
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + bad);
    }
}

TEST(IniFile, AnOversizedFileIsNeitherReadNorWritten) {
    TempDir dir;
    std::string path = dir.File("big.ini");
    std::string data = "[S]\r\nk=1\r\n";
    data += std::string(TIniFile::kMaxIniSize, ';');
    WriteFile(path, data);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
    EXPECT_THROW(ini.WriteString("S", "k", "2"), Exception);
    EXPECT_EQ(ReadFile(path), data);

    WriteFile(path, data.substr(0, TIniFile::kMaxIniSize));  // the limit itself still reads
    EXPECT_EQ(TIniFile(path).ReadInteger("S", "k", 7), 1);
}

}  // namespace
}  // namespace tarnwick::test
