#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model/page_files.h"
#include "platform/natural_sort.h"

TEST(PanelPageNames, AreToldApartFromPagesAndSpreadHalves) {
    const std::pair<const char*, bool> cases[] = {
        {"0007-ozm-xp01.jpg", true},
        {"0007-ozm-bp12.png", true},
        {"0007-ozm-ap03-above.jpg", true},
        {"0007-ozm-xp02-whole.gif", true},
        {"0007-ozm-xp10", true},
        {"0007-ozm-x.jpg", false},
        {"0007-ozm-b.jpg", false},
        {"0007-ozm-x-above.jpg", false},
        {"0007-ozm-xp.jpg", false},
        {"0007-ozm-xpage.jpg", false},
        {"0007-ozm-qp01.jpg", false},
        {"panel-p01.jpg", false},
        {"", false},
    };
    for (const auto& [name, panel] : cases) EXPECT_EQ(model::isPanelPage(name), panel) << name;
    EXPECT_EQ(model::panelPageSuffix(1), "p01");
    EXPECT_EQ(model::panelPageSuffix(12), "p12");
    EXPECT_EQ(model::panelPageSuffix(123), "p123");
}

// Both orders the book's pages are taken in (the walk of the pages folder and the file
// manager's) put a page's panel pages right after it, before the page's next piece and
// before the next page, whatever the extension or the Kindle Scribe part.
TEST(PanelPageNames, SortRightAfterTheirPage) {
    const std::vector<std::vector<std::string>> books = {
        {"0007-ozm-b.jpg", "0007-ozm-bp01.jpg", "0007-ozm-bp02.jpg", "0007-ozm-bp10.jpg", "0007-ozm-c.jpg",
         "0007-ozm-cp01.jpg", "0007-ozm-d.jpg", "0007-ozm-dp01.jpg", "0008-ozm-x.jpg", "0008-ozm-xp01.jpg",
         "0009-ozm-x.jpg"},
        {"0001-ozm-a.png", "0001-ozm-ap01.png", "0001-ozm-b.png", "0002-ozm-x.png", "0002-ozm-xp01.png"},
        {"0003-ozm-x-above.jpg", "0003-ozm-x-below.jpg", "0003-ozm-xp01-whole.jpg", "0003-ozm-xp02-above.jpg",
         "0003-ozm-xp02-below.jpg", "0004-ozm-x-whole.jpg"},
    };
    for (const auto& book : books) {
        std::vector<std::string> shuffled(book.rbegin(), book.rend());
        std::vector<std::string> walk = shuffled;
        std::sort(walk.begin(), walk.end(), platform::walkSortLess);
        EXPECT_EQ(walk, book);
        std::vector<std::string> manager = shuffled;
        platform::osSort(manager);
        EXPECT_EQ(manager, book);
    }
}
