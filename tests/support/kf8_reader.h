#pragma once

// Test-side reader and structural checker of KF8 (AZW3) books, written apart from the
// writer: it reads what the external reader does not report (record sizes and offsets,
// FDST ranges, index entries, RESC spine, EXTH values) and lists every inconsistency.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fftest::kf8 {

struct IndexEntry {
    std::string label;
    std::map<int, std::vector<std::uint32_t>> tags;  // tag -> all its values, in order
};

struct Index {
    std::vector<IndexEntry> entries;
    std::vector<std::string> strings;  // CNCX records
    std::size_t dataRecords = 0;
    // The string a tag value points at.
    std::string string(std::uint32_t value) const;
};

struct Book {
    std::string data;
    std::vector<std::size_t> offsets;  // start of every record
    std::string record(std::size_t i) const;
    std::size_t count() const { return offsets.size(); }

    std::string rec0;
    std::uint32_t u32(std::size_t rec0Offset) const;  // a record-0 field
    std::uint16_t u16(std::size_t rec0Offset) const;
    std::map<std::uint32_t, std::vector<std::string>> exth;
    std::string exthText(std::uint32_t type) const;     // first value, or ""
    std::uint32_t exthNumber(std::uint32_t type) const;  // first value as a number

    std::string title;
    std::string text;  // the decoded text records, trailing entries removed
    std::vector<std::pair<std::uint32_t, std::uint32_t>> flows;
    Index skeletons, fragments, ncx;
    std::vector<std::string> resources;  // records from the first resource up to FDST
    std::string rescXml;
};

// Reads a whole book; throws std::runtime_error for what cannot be read at all.
Book readBook(const std::filesystem::path& file);

// Every structural inconsistency found, as sentences; empty for a sound book.
std::vector<std::string> structuralProblems(const Book& book);

// Decodes one PalmDOC-compressed piece.
std::string palmdocDecompress(const std::string& data);

// The spine of the RESC record: (skelid, properties) per itemref, in order.
std::vector<std::pair<std::string, std::string>> rescSpine(const Book& book);
std::string rescDirection(const Book& book);

}  // namespace fftest::kf8
