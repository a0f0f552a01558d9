#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

// Small text and XML helpers shared by the scans.
namespace preflight::util {

// A failure's own text as the tail of a message that ends in ": ": trailing blanks
// and line breaks removed, nothing added.
std::string failureText(std::string text);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Whether the UTF-8 text holds anything but white space (Unicode white space; an
// invalid byte counts as visible).
bool hasVisibleText(std::string_view utf8);

// The text with surrounding ASCII white space removed.
std::string stripAscii(std::string_view s);

// Whether the bytes are a well-formed XML document, judged by a conforming parser that
// reads nothing from the network or from other files, expands no entity and keeps its
// default input limits. Fills `error` with the parser's first complaint and its position.
bool isWellFormedXml(std::string_view data, std::string& error);

// Checks well-formedness (isWellFormedXml), then reads the document for the scans
// without its DOCTYPE, so no custom entity is ever expanded. Fills `error` when the
// document is not well-formed.
bool parseXml(pugi::xml_document& doc, std::string_view data, std::string& error);

// An element or attribute name without its namespace prefix.
std::string_view localName(std::string_view qualified);

// Calls f(node) for every element below `root` (root included) in document order,
// without recursion, so deeply nested documents cannot exhaust the stack.
template <class F>
void forEachNode(pugi::xml_node root, F&& f) {
    pugi::xml_node node = root;
    while (node) {
        f(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

}  // namespace preflight::util
