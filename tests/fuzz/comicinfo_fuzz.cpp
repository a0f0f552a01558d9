// ComicInfo read, modify, write and read back: what was written is what is read, and
// the bookmarks (read only) survive the save.
#include <exception>
#include <string_view>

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
    if (!(again.data == expected)) __builtin_trap();
    return 0;
}
