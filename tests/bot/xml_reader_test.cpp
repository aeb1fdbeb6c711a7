// What the XML reader keeps of a reply: the nodes of the first "farm" and the attributes the
// bot reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bot/xml_reader.h"

namespace tarnwick {
namespace {

// Every child node of "farm" is a resource, elements or not; a node that is no element has no
// attributes, and the blanks between elements are no nodes. The resources are named by their
// "n" attribute here, "-" for a node without it.
TEST(XmlReader, TheResourcesAreTheChildNodesOfTheFirstFarm) {
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> resources;
    } cases[] = {
        {"elements with nested ones", "<h><farm><r n='1'><r n='x'/></r><q n='2'/></farm></h>", {"1", "2"}},
        {"blanks between elements", "<h><farm>\r\n\t<r n='1'/> \n <r n='2'/>\n</farm></h>", {"1", "2"}},
        {"a text run with references and line breaks is one node",
         "<h><farm><r n='1'/> a &amp;\n b&#49; <r n='2'/></farm></h>", {"1", "-", "2"}},
        {"character data, a comment and an instruction", "<h><farm><![CDATA[<r n='9'/>]]><!-- c --><?p x?></farm></h>",
         {"-", "-", "-"}},
        {"text split by a comment is two nodes", "<h><farm>a<!-- c -->b</farm></h>", {"-", "-", "-"}},
        {"only the first farm", "<h><x><farm><r n='0'/></farm></x><farm><r n='1'/></farm><farm><r n='2'/></farm></h>",
         {"1"}},
        {"a farm without children", "<h><farm/><farm><r n='1'/></farm></h>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TXmlReply reply;
        ASSERT_TRUE(reply.Load(c.body));
        ASSERT_TRUE(reply.HasFarm());
        std::vector<std::string> names;
        for (size_t i = 0; i < reply.ResourceCount(); ++i) {
            const std::string_view n = reply.Resource(i).Attr("n");
            names.emplace_back(n.empty() ? "-" : n);
        }
        EXPECT_EQ(names, c.resources);
    }
}

// The parser reports a fault only where it finds it, after the handlers have seen what came
// before: none of that may be read.
TEST(XmlReader, AFailedLoadKeepsNothingItReadBeforeTheFault) {
    TXmlReply reply;
    EXPECT_FALSE(reply.Load("<req status='1'><farm><r n='1'/></farm>"));
    EXPECT_EQ(reply.Root().Attr("status"), "");
    EXPECT_FALSE(reply.HasFarm());
    EXPECT_EQ(reply.ResourceCount(), 0u);
}

}  // namespace
}  // namespace tarnwick
