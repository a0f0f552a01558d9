#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "preflight/report.h"
#include "preflight/zip_reader.h"

// The pieces of the EPUB structure scan; exposed for tests.
namespace preflight {

// The algorithm identifiers of the two allowed kinds of font obfuscation.
inline constexpr std::string_view IDPF_FONT_OBFUSCATION = "http://www.idpf.org/2008/embedding";
inline constexpr std::string_view ADOBE_FONT_OBFUSCATION = "http://ns.adobe.com/pdf/enc#RC";

// The member name of the package document, or empty after reporting why.
std::string _find_opf_name(ZipReader& archive, const std::set<std::string>& names, PreflightReport& report);

// Judges the bytes of "META-INF/encryption.xml".
void _check_encryption(std::string_view data, PreflightReport& report);

struct PageReferences {
    std::vector<std::string> references;  // resource references in document order
    bool visible_text = false;
};
// The resource references of a reading-order document and whether it shows any text.
// Falls back to a lenient text search (and MALFORMED_PAGE) when it is not valid XML.
PageReferences _page_references(std::string_view data, const std::string& page_name, PreflightReport& report);

// The archive path that `href`, written inside the member `base_name`, points to. A
// reference that climbs above the root keeps its leading ".." and names no member.
std::string _resolve_href(const std::string& base_name, const std::string& href);

// The member that `name` stands for, allowing a letter-case difference (CASE_MISMATCH),
// or empty.
std::string _actual_name(const std::string& name, const std::set<std::string>& names,
                         const std::map<std::string, std::string>& lower_names, PreflightReport& report);

// Whether a reference names the document it is written in (nothing but a fragment, a
// query or white space), and so no resource.
bool isSameDocumentReference(std::string_view href);

}  // namespace preflight
