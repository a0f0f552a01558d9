/*
 * Writes a library under root, numbering pages across all books so each page image is distinct,
 * and returns each book's path relative to root. Books go ten to a series folder; every fifth book
 * (index 4, 9, and so on) becomes a folder of loose JPEG pages whose later half sits in "Chapter
 * 2", and every other book becomes a CBZ archive.
 */
#include "support/library_fixtures.h"

#include <cstdio>

#include "support/source_fixtures.h"
#include "support/test_env.h"

namespace fftest {

std::vector<std::string> writeLibrary(const fs::path& root, int books, int pages, int width, int height) {
    std::vector<std::string> places;
    int page = 0;
    for (int b = 0; b < books; ++b) {
        char series[32], volume[32];
        // Book 12 lands in "Series 02" as "Vol 03".
        std::snprintf(series, sizeof series, "Series %02d", b / 10 + 1);
        std::snprintf(volume, sizeof volume, "Vol %02d", b % 10 + 1);
        const fs::path folder = root / series;
        if (b % 5 == 4) {
            const fs::path book = folder / volume;
            for (int p = 0; p < pages; ++p) {
                // The first (pages + 1) / 2 pages stay at the top: with 3 pages, p1 and p2 stay
                // there and p3 goes into Chapter 2.
                const fs::path chapter = p < (pages + 1) / 2 ? book : book / "Chapter 2";
                fs::create_directories(chapter);
                writeFile(chapter / ("p" + std::to_string(p + 1) + ".jpg"), sourcePageJpeg(++page, width, height));
            }
            places.push_back(std::string(series) + "/" + volume);
        } else {
            std::vector<std::pair<std::string, std::string>> members;
            for (int p = 0; p < pages; ++p)
                members.emplace_back("p" + std::to_string(p + 1) + ".jpg", sourcePageJpeg(++page, width, height));
            fs::create_directories(folder);
            writeZip(folder / (std::string(volume) + ".cbz"), members);
            places.push_back(std::string(series) + "/" + volume + ".cbz");
        }
    }
    return places;
}

}  // namespace fftest
