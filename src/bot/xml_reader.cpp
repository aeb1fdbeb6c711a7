#include "bot/xml_reader.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <new>

#include "text/cp1251.h"

namespace tarnwick {

namespace {

// The name under which the parser asks for the code page; it overrides the declaration's.
constexpr char kCodePage[] = "windows-1251";

// Every byte one character, by the codec's table: the parser itself then refuses bytes that
// are no name characters in names, and hands all text over as UTF-8.
int XMLCALL CodePageMap(void* /*data*/, const XML_Char* /*name*/, XML_Encoding* info) {
    for (int b = 0; b < 256; ++b) info->map[b] = static_cast<int>(Cp1251CharToUnicode(static_cast<unsigned char>(b)));
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

// The parser keeps some 150 bytes for each open element, fifty times what it costs the body; a
// list needs three levels. Deeper documents are refused, as libxml2 does by default.
constexpr size_t kMaxDepth = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct TParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

// The parser's handlers: they keep what the bot reads, as the parse goes.
struct TXmlCollector {
    TXmlReply& Reply;
    XML_Parser Parser;
    size_t Depth = 0;  // open elements
    enum { BeforeFarm, InFarm, AfterFarm } Farm = BeforeFarm;
    bool InText = false;   // a text node of "farm" has begun since its last other node
    bool InCdata = false;
    bool InSubset = false;  // inside the document type's own declarations

    bool AtFarmChild() const { return Farm == InFarm && Depth == 2; }

    uint32_t Keep(const XML_Char* utf8) {
        const auto at = static_cast<uint32_t>(Reply.FText.size());
        Reply.FText += Utf8ToCp1251(utf8);
        return at;
    }
    void AddNode(const XML_Char** atts) {
        Reply.FFirst.push_back(static_cast<uint32_t>(Reply.FAttrs.size()));
        for (; atts && atts[0]; atts += 2) {
            TXmlReply::TAttr a{};
            a.Name = Keep(atts[0]);
            a.NameLength = static_cast<uint32_t>(Reply.FText.size()) - a.Name;
            a.Value = Keep(atts[1]);
            a.ValueLength = static_cast<uint32_t>(Reply.FText.size()) - a.Value;
            Reply.FAttrs.push_back(a);
        }
    }
    // A node of "farm" other than an element or text.
    void OtherNode() {
        if (AtFarmChild()) AddNode(nullptr);
        InText = false;
    }

    static TXmlCollector& Of(void* data) { return *static_cast<TXmlCollector*>(data); }

    static void XMLCALL StartElement(void* data, const XML_Char* name, const XML_Char** atts) {
        TXmlCollector& c = Of(data);
        if (c.Depth == kMaxDepth) {
            XML_StopParser(c.Parser, XML_FALSE);
            return;
        }
        if (c.Depth == 0 || c.AtFarmChild()) {
            c.AddNode(atts);
        } else if (c.Depth == 1 && c.Farm == BeforeFarm && std::string_view(name) == "farm") {
            c.Farm = InFarm;
            c.Reply.FHasFarm = true;
        }
        ++c.Depth;
        c.InText = false;
    }
    static void XMLCALL EndElement(void* data, const XML_Char* /*name*/) {
        TXmlCollector& c = Of(data);
        --c.Depth;
        if (c.Depth == 1 && c.Farm == InFarm) c.Farm = AfterFarm;
        c.InText = false;
    }
    static void XMLCALL Text(void* data, const XML_Char* s, int len) {
        TXmlCollector& c = Of(data);
        if (!c.AtFarmChild() || c.InCdata || c.InText) return;
        for (int i = 0; i < len; ++i)
            if (!IsBlank(s[i])) {
                c.AddNode(nullptr);
                c.InText = true;
                return;
            }
    }
    static void XMLCALL StartCdata(void* data) {
        TXmlCollector& c = Of(data);
        c.OtherNode();
        c.InCdata = true;
    }
    static void XMLCALL EndCdata(void* data) {
        TXmlCollector& c = Of(data);
        c.InCdata = false;
        c.InText = false;
    }
    static void XMLCALL Comment(void* data, const XML_Char* /*text*/) { Of(data).OtherNode(); }
    static void XMLCALL Instruction(void* data, const XML_Char* /*target*/, const XML_Char* /*text*/) {
        Of(data).OtherNode();
    }
    static void XMLCALL StartDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int subset) {
        Of(data).InSubset = subset != 0;
    }
    static void XMLCALL EndDoctype(void* data) { Of(data).InSubset = false; }
    // Called for an external subset, which the reader does not read either, and for each
    // parameter entity reference in the document type's own declarations. The parser skips
    // every declaration behind such a reference, entities too: those are refused here.
    static int XMLCALL NotStandalone(void* data) { return Of(data).InSubset ? XML_STATUS_ERROR : XML_STATUS_OK; }
    static void XMLCALL EntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
        XML_StopParser(Of(data).Parser, XML_FALSE);
    }
    static void XMLCALL AttlistDecl(void* data, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*,
                                    int) {
        XML_StopParser(Of(data).Parser, XML_FALSE);
    }
};

bool TXmlReply::Load(std::string_view body) {
    FText.clear();
    FAttrs.clear();
    FFirst.clear();
    FHasFarm = false;
    // The parser takes an int length; kept text never outgrows the body, so offsets fit too.
    if (body.size() > static_cast<size_t>(INT_MAX)) return false;

    const std::unique_ptr<XML_ParserStruct, TParserFree> parser(XML_ParserCreate(kCodePage));
    if (!parser) throw std::bad_alloc();
    XML_Parser p = parser.get();
    TXmlCollector c{*this, p};
    XML_SetUserData(p, &c);
    XML_SetUnknownEncodingHandler(p, CodePageMap, nullptr);
    XML_SetElementHandler(p, TXmlCollector::StartElement, TXmlCollector::EndElement);
    XML_SetCharacterDataHandler(p, TXmlCollector::Text);
    XML_SetCdataSectionHandler(p, TXmlCollector::StartCdata, TXmlCollector::EndCdata);
    XML_SetCommentHandler(p, TXmlCollector::Comment);
    XML_SetProcessingInstructionHandler(p, TXmlCollector::Instruction);
    XML_SetDoctypeDeclHandler(p, TXmlCollector::StartDoctype, TXmlCollector::EndDoctype);
    XML_SetNotStandaloneHandler(p, TXmlCollector::NotStandalone);
    XML_SetEntityDeclHandler(p, TXmlCollector::EntityDecl);
    XML_SetAttlistDeclHandler(p, TXmlCollector::AttlistDecl);

    if (XML_Parse(p, body.data(), static_cast<int>(body.size()), XML_TRUE) == XML_STATUS_OK) return true;
    FText.clear();
    FAttrs.clear();
    FFirst.clear();
    FHasFarm = false;
    return false;
}

std::string_view TXmlNode::Attr(std::string_view name) const {
    const TXmlReply& r = *FReply;
    if (FIndex >= r.FFirst.size()) return {};
    const size_t end = FIndex + 1 < r.FFirst.size() ? r.FFirst[FIndex + 1] : r.FAttrs.size();
    const std::string_view text = r.FText;
    for (size_t i = r.FFirst[FIndex]; i < end; ++i) {
        const TXmlReply::TAttr& a = r.FAttrs[i];
        if (text.substr(a.Name, a.NameLength) == name) return text.substr(a.Value, a.ValueLength);
    }
    return {};
}

}  // namespace tarnwick
