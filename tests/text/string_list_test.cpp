#include "text/string_list.h"

#include <gtest/gtest.h>

#include "text/cp1251.h"

namespace tarnwick {
namespace {

TEST(TStringList, SetTextSplitsAtEveryLineBreak) {
    struct Case { std::string text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n", {"a"}},
        {"\r\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {std::string("x\0y", 3), {std::string("x\0y", 3)}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.Add("old");
        list.SetText(c.text);
        EXPECT_EQ(list.Lines(), c.lines) << c.text;
    }
}

TEST(TStringList, TextEndsEveryLineWithCrLf) {
    TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.SetText("HTTP/1.1 200 OK\nContent-Type: text/xml");
    EXPECT_EQ(list.Text(), "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n");
}

TEST(TStringList, HeaderLookupByName) {
    TStringList h;
    h.NameValueSeparator = ':';
    h.SetText("HTTP/1.1 200 OK\r\ncontent-type:text/xml\r\nContent-Type: text/html\r\n"
              "X-Url: http://a:80/\r\nNoColon\r\n: anonymous");
    EXPECT_EQ(h.Values("Content-Type"), "text/xml");  // the first line with the name wins
    EXPECT_EQ(h.Values("CONTENT-TYPE"), "text/xml");
    EXPECT_EQ(h.Values("X-Url"), " http://a:80/");     // everything after the first separator
    EXPECT_EQ(h.Values("NoColon"), "");
    EXPECT_EQ(h.IndexOfName("NoColon"), -1);
    EXPECT_EQ(h.Values("Content-Length"), "");
    EXPECT_EQ(h.IndexOfName(""), 5);
    EXPECT_EQ(h.Names(0), "");
    EXPECT_EQ(h.Names(3), "X-Url");
    EXPECT_EQ(h.ValueFromIndex(4), "");
    h.CaseSensitive = true;
    EXPECT_EQ(h.Values("CONTENT-TYPE"), "");
    EXPECT_EQ(h.Values("Content-Type"), " text/html");
}

TEST(TStringList, CyrillicNamesIgnoreCase) {
    TStringList points;
    points.Add(Utf8ToCp1251("ВерхЛево=10,20"));
    EXPECT_EQ(points.Values(Utf8ToCp1251("верхлево")), "10,20");
    EXPECT_EQ(points.IndexOf(Utf8ToCp1251("ВЕРХЛЕВО=10,20")), 0);
}

TEST(TStringList, EditingOperations) {
    TStringList list;
    EXPECT_EQ(list.Add("1=a"), 0);
    EXPECT_EQ(list.Add("2=b"), 1);
    list.Insert(1, "3=c");
    list.Insert(3, "4=d");
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"1=a", "3=c", "2=b", "4=d"}));
    list.Delete(0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), "3=c");
    list[0] = "5=e";
    EXPECT_EQ(list.Names(0), "5");
    EXPECT_EQ(list.ValueFromIndex(0), "e");

    list.SetValues("2", "B|60");   // replaces in place
    list.SetValues("9", "new");    // appends
    list.SetValues("4", "");       // an empty value deletes the line
    list.SetValues("absent", "");  // and is no-op when the name is absent
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"5=e", "2=B|60", "9=new"}));

    EXPECT_THROW(list.Delete(3), std::out_of_range);
    EXPECT_THROW(list.Insert(4, "x"), std::out_of_range);
    EXPECT_THROW(list.Strings(-1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace tarnwick
