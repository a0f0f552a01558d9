#pragma once

// Names and addresses of the desktop application, shared by its rules and its window.
// Character arrays, so that they hold their text before any other file's initialisers run.
namespace gui::branding {

inline constexpr char APP_ID[] = "folio-forge";
inline constexpr char APP_NAME[] = "Folioforge";
// The name screen readers and the window system know the program by.
inline constexpr char PROGRAM_NAME[] = "folio_forge";
// The installed desktop entry's name (without ".desktop") and the AppStream id: the
// window system matches the window to its entry and icon by it (the Wayland app id).
inline constexpr char DESKTOP_ID[] = "org.folioforge.Folioforge";
inline constexpr char SETTINGS_ORGANIZATION[] = "Folioforge";
inline constexpr char SETTINGS_APPLICATION[] = "desktop-v2";

inline constexpr char SEVEN_ZIP_URL[] = "https://www.7-zip.org/download.html";
inline constexpr char KINDLE_PREVIEWER_URL[] = "https://www.amazon.com/Kindle-Previewer/b?node=21381691011";
inline constexpr char KINDLEGEN_URL[] = "https://www.amazon.com/gp/feature.html?docId=1000765211";
inline constexpr char ANILIST_URL[] = "https://anilist.co/search/manga";
inline constexpr char REDDIT_MANGA_URL[] = "https://www.reddit.com/r/manga/";
inline constexpr char REDDIT_KINDLE_URL[] = "https://www.reddit.com/r/kindle/";
inline constexpr char REDDIT_COLLECTORS_URL[] = "https://www.reddit.com/r/MangaCollectors/";
inline constexpr char LINKEDIN_URL[] = "https://www.linkedin.com/in/corvain/";
inline constexpr char BUY_ME_A_COFFEE_URL[] = "https://www.buymeacoffee.com/folioforge";

}  // namespace gui::branding
