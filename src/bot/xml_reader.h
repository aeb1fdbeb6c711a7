#pragma once
// The game's XML replies, read by one conforming parse (expat). A body is taken as the
// Windows-1251 bytes it is, whatever encoding its declaration names. Only what the bot reads
// is kept: the attributes of the document element, and the child nodes of its first direct
// child element "farm" with their attributes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class TXmlReply;

// The document element or a child node of "farm". A node that is no element (text, character
// data, a comment, an instruction) has no attributes.
class TXmlNode {
public:
    // In Windows-1251, a character the code page lacks as '?'; empty when missing.
    std::string_view Attr(std::string_view name) const;

private:
    friend class TXmlReply;
    TXmlNode(const TXmlReply& reply, size_t index) : FReply(&reply), FIndex(index) {}
    const TXmlReply* FReply;
    size_t FIndex;
};

class TXmlReply {
public:
    // False, keeping nothing, when the body is not well-formed XML. A document type that
    // declares entities or attribute lists, or refers to a parameter entity behind which the
    // parser would skip such declarations, is refused too: expansions and defaults would make
    // the bot read values the body does not show, at a cost the body does not bound. So are
    // elements nested more than 256 deep.
    bool Load(std::string_view body);

    TXmlNode Root() const { return {*this, 0}; }
    bool HasFarm() const { return FHasFarm; }
    // Child nodes of "farm" in document order; blanks between them are none.
    size_t ResourceCount() const { return FFirst.empty() ? 0 : FFirst.size() - 1; }
    TXmlNode Resource(size_t i) const { return {*this, i + 1}; }

private:
    friend class TXmlNode;
    friend struct TXmlCollector;
    struct TAttr {
        uint32_t Name, NameLength, Value, ValueLength;  // in FText
    };
    std::string FText;
    std::vector<TAttr> FAttrs;
    std::vector<uint32_t> FFirst;  // each node's first entry in FAttrs; node 0 is the root
    bool FHasFarm = false;
};

}  // namespace tarnwick
