#pragma once

#include <QString>

// Names, addresses and the look of the desktop application.
namespace gui::branding {

inline const QString APP_ID = QStringLiteral("folio-forge");
inline const QString APP_NAME = QStringLiteral("Folioforge");
// The name screen readers and the window system know the program by.
inline const QString PROGRAM_NAME = QStringLiteral("folio_forge");
inline const QString SETTINGS_ORGANIZATION = QStringLiteral("Folioforge");
inline const QString SETTINGS_APPLICATION = QStringLiteral("desktop-v2");

inline const QString SEVEN_ZIP_URL = QStringLiteral("https://www.7-zip.org/download.html");
inline const QString KINDLE_PREVIEWER_URL =
    QStringLiteral("https://www.amazon.com/Kindle-Previewer/b?node=21381691011");
inline const QString KINDLEGEN_URL = QStringLiteral("https://www.amazon.com/gp/feature.html?docId=1000765211");
inline const QString ANILIST_URL = QStringLiteral("https://anilist.co/search/manga");
inline const QString REDDIT_MANGA_URL = QStringLiteral("https://www.reddit.com/r/manga/");
inline const QString REDDIT_KINDLE_URL = QStringLiteral("https://www.reddit.com/r/kindle/");
inline const QString REDDIT_COLLECTORS_URL = QStringLiteral("https://www.reddit.com/r/MangaCollectors/");
inline const QString LINKEDIN_URL = QStringLiteral("https://www.linkedin.com/in/corvain/");
inline const QString BUY_ME_A_COFFEE_URL = QStringLiteral("https://www.buymeacoffee.com/folioforge");

// The one application-wide style sheet: a matte monochrome look, the same whatever the
// desktop's own palette (the flag is accepted so callers need not care).
QString stylesheet(bool dark);

}  // namespace gui::branding
