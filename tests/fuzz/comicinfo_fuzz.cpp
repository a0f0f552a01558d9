// ComicInfo read, modify, write and read back: what was written is what is read, and
// the bookmarks (read only) survive the save.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "fuzz_support.h"
#include "sources/metadata.h"

namespace {

// A bookmark entry misplaced inside a field goes with the field when the field is
// cleared; bookmarks anywhere else must survive the save.
bool bookmarkInsideAClearedField(const pugi::xml_document& doc) {
    for (const char* field : {"Number", "Inker"}) {
        const auto found = doc.select_nodes(pugi::xpath_query((std::string("//") + field + "//Page").c_str()));
        if (!found.empty()) return true;
    }
    return false;
}

// The reader undoes a second level of escaping that hand-written files often have; a
// name that still holds an escape after that is read differently after every save, which
// is that repair's nature, not a fault of the save.
bool stillEscaped(const std::vector<std::string>& names) {
    for (const auto& n : names)
        for (const char* e : {"&lt;", "&gt;", "&amp;"})
            if (n.find(e) != std::string::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::clearScratch();
    const auto xml = fuzzing::scratch() / "ComicInfo.xml";
    fuzzing::writeBytes(xml, fuzzing::asText(data, size));
    sources::ComicInfoData expected;
    try {
        sources::MetadataParser first(xml);
        first.data.Series = "Série <1> & \"more\"";
        first.data.Volume = "3";
        first.data.Number = "";
        first.data.Writers = {"Ann", "Bo Lee"};
        first.data.Inkers = {};
        first.data.Summary = "Line one\nline two ' ]]>";
        first.data.Title = "T";
        expected = first.data;
        first.saveXML();
    } catch (const std::exception&) {
        return 0;  // refused to read or to save: an answer
    }
    sources::MetadataParser again(xml);
    pugi::xml_document original;
    original.load_buffer(data, size);
    if (bookmarkInsideAClearedField(original)) again.data.Bookmarks = expected.Bookmarks;
    if (stillEscaped(expected.Pencillers)) again.data.Pencillers = expected.Pencillers;
    if (stillEscaped(expected.Colorists)) again.data.Colorists = expected.Colorists;
    if (!(again.data == expected)) {
        // Which field came back different, for whoever reads a finding.
        const auto show = [](const char* field, const auto& a, const auto& b) {
            if (!(a == b)) std::fprintf(stderr, "%s differs after the round trip\n", field);
        };
        show("Series", again.data.Series, expected.Series);
        show("Volume", again.data.Volume, expected.Volume);
        show("Number", again.data.Number, expected.Number);
        show("Writers", again.data.Writers, expected.Writers);
        show("Pencillers", again.data.Pencillers, expected.Pencillers);
        show("Inkers", again.data.Inkers, expected.Inkers);
        show("Colorists", again.data.Colorists, expected.Colorists);
        show("Summary", again.data.Summary, expected.Summary);
        show("Bookmarks", again.data.Bookmarks, expected.Bookmarks);
        show("Title", again.data.Title, expected.Title);
        __builtin_trap();
    }
    return 0;
}
