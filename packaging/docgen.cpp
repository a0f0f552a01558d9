// Writes the manual pages and the bash, zsh and fish completions of the three programs
// from the option tables the programs parse and print their --help from, so the
// installed documentation never drifts from the programs.
//   usage: ff-docgen OUTPUT_FOLDER
// writes OUTPUT_FOLDER/man/<program>.1, OUTPUT_FOLDER/bash/<program>,
// OUTPUT_FOLDER/zsh/_<program> and OUTPUT_FOLDER/fish/<program>.fish.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/options.h"
#include "model/profiles.h"
#include "panels/panel_splitter.h"

namespace fs = std::filesystem;

namespace {

// What the shells offer for an option's value.
enum class Value { None, Text, Path, Profile, Format };

struct Option {
    std::string group;
    std::vector<std::string> flags;  // "-p", "--profile"
    std::string name;                // "PROFILE"; empty for a switch
    std::string help;
    Value value = Value::None;
};

struct Entry {
    std::string term;
    std::string text;
};

struct Example {
    std::string what;
    std::string command;
};

struct Program {
    std::string name;
    std::string summary;  // the NAME line after the dash
    std::string synopsis;
    std::vector<std::string> description;  // paragraphs of roff text
    std::vector<Option> options;
    std::string inputHelp;
    std::vector<std::pair<std::string, std::vector<Entry>>> extraSections;
    std::vector<Entry> environment;
    std::vector<Entry> exitStatus;
    std::vector<Entry> files;
    std::vector<Example> examples;
    std::vector<std::string> seeAlso;
};

// The formats the help of -f lists: "... (Available options: Auto, MOBI, EPUB) [Default=Auto]".
std::vector<std::string> listedChoices(const std::string& help) {
    const std::string marker = "Available options: ";
    const auto start = help.find(marker);
    if (start == std::string::npos) return {};
    const auto end = help.find(')', start);
    std::vector<std::string> choices;
    std::istringstream list(help.substr(start + marker.size(), end - start - marker.size()));
    for (std::string item; std::getline(list, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        if (!item.empty()) choices.push_back(item);
    }
    return choices;
}

// "-p, --profile PROFILE" -> flags -p and --profile, value name PROFILE.
Option parseRow(const std::string& group, const std::string& shown, const std::string& help) {
    Option o{group, {}, {}, help};
    std::istringstream words(shown);
    for (std::string word; words >> word;) {
        if (word.back() == ',') word.pop_back();
        if (word.starts_with("-"))
            o.flags.push_back(word);
        else
            o.name += (o.name.empty() ? "" : " ") + word;
    }
    if (o.name.empty())
        o.value = Value::None;
    else if (o.name == "PROFILE")
        o.value = Value::Profile;
    else if (o.name == "FORMAT")
        o.value = Value::Format;
    else if (o.name == "OUTPUT" || o.name == "RECEIPT")
        o.value = Value::Path;
    else
        o.value = Value::Text;
    return o;
}

template <class Row>
void readRows(const std::vector<Row>& rows, Program& p) {
    for (const auto& row : rows) {
        if (!row.shown.starts_with("-")) {
            p.inputHelp = row.help;
            continue;
        }
        p.options.push_back(parseRow(row.group, row.shown, row.help));
    }
}

std::vector<std::string> formatsOf(const Program& p) {
    for (const auto& o : p.options)
        if (o.value == Value::Format) return listedChoices(o.help);
    return {};
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// ---- manual pages ----

// Text as roff: backslashes kept literal, a line never starts a request, and an option
// or a command named in the text ("--tempdir", "ozm-c2e") is never broken at its hyphens.
std::string roff(const std::string& text) {
    std::string out;
    bool unbreakable = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 || text[i - 1] == ' ' || text[i - 1] == '(')
            unbreakable = c == '-' || text.compare(i, 4, "ozm-") == 0;
        if (c == ' ') unbreakable = false;
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && unbreakable)
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// A command or option name: its hyphens are minus signs, so it can be copied and searched.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string manPage(const Program& p) {
    std::ostringstream m;
    m << ".\\\" Made by ff-docgen from the program's option table; do not edit.\n";
    m << ".TH " << literal(upper(p.name)) << " 1 \"\" \"Folioforge " << FF_VERSION
      << "\" \"User Commands\"\n";
    // Words are not hyphenated: option names and paths stay whole.
    m << ".nh\n";
    m << ".SH NAME\n" << literal(p.name) << " \\- " << roff(p.summary) << "\n";
    m << ".SH SYNOPSIS\n.B " << literal(p.name) << "\n" << p.synopsis << "\n";
    m << ".SH DESCRIPTION\n";
    for (size_t i = 0; i < p.description.size(); ++i) m << (i ? ".PP\n" : "") << p.description[i] << "\n";
    if (!p.options.empty() || !p.inputHelp.empty()) {
        m << ".SH OPTIONS\n";
        if (!p.inputHelp.empty()) m << ".TP\n.I input\n" << roff(p.inputHelp) << "\n";
        std::string group;
        for (const auto& o : p.options) {
            if (o.group != group) {
                group = o.group;
                m << ".SS " << roff(group) << "\n";
            }
            m << ".TP\n";
            for (size_t i = 0; i < o.flags.size(); ++i)
                m << (i ? ", " : "") << "\\fB" << literal(o.flags[i]) << "\\fR";
            if (!o.name.empty()) m << " \\fI" << literal(o.name) << "\\fR";
            m << "\n" << roff(o.help) << "\n";
        }
    }
    auto entries = [&m](const std::string& title, const std::vector<Entry>& list) {
        if (list.empty()) return;
        m << ".SH " << title << "\n";
        for (const auto& e : list) m << ".TP\n.B " << literal(e.term) << "\n" << roff(e.text) << "\n";
    };
    // The profile table, one line each.
    for (const auto& [title, list] : p.extraSections) {
        m << ".PD 0\n";
        entries(title, list);
        m << ".PD\n";
    }
    entries("ENVIRONMENT", p.environment);
    entries("EXIT STATUS", p.exitStatus);
    entries("FILES", p.files);
    if (!p.examples.empty()) {
        m << ".SH EXAMPLES\n";
        for (const auto& e : p.examples)
            m << ".PP\n" << roff(e.what) << "\n.RS\n.nf\n" << literal(e.command) << "\n.fi\n.RE\n";
    }
    if (!p.seeAlso.empty()) {
        m << ".SH SEE ALSO\n";
        for (size_t i = 0; i < p.seeAlso.size(); ++i)
            m << ".BR " << literal(p.seeAlso[i]) << " (1)" << (i + 1 < p.seeAlso.size() ? "," : "") << "\n";
    }
    return m.str();
}

// ---- completions ----

std::string functionName(const std::string& program) {
    std::string f = "_" + program;
    for (char& c : f)
        if (c == '-') c = '_';
    return f;
}

std::string bashCompletion(const Program& p, const std::vector<std::string>& profiles,
                           const std::vector<std::string>& formats) {
    std::ostringstream b;
    const std::string f = functionName(p.name);
    std::vector<std::string> all, profileFlags, formatFlags, pathFlags, textFlags;
    for (const auto& o : p.options)
        for (const auto& flag : o.flags) {
            all.push_back(flag);
            if (o.value == Value::Profile) profileFlags.push_back(flag);
            if (o.value == Value::Format) formatFlags.push_back(flag);
            if (o.value == Value::Path) pathFlags.push_back(flag);
            if (o.value == Value::Text) textFlags.push_back(flag);
        }
    b << "# bash completion for " << p.name << " (made by ff-docgen from its option table)\n";
    b << f << "() {\n";
    b << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n";
    b << "    COMPREPLY=()\n";
    if (!all.empty()) {
        b << "    case $prev in\n";
        if (!profileFlags.empty())
            b << "        " << joined(profileFlags, "|")
              << ")\n            mapfile -t COMPREPLY < <(compgen -W '" << joined(profiles, " ")
              << "' -- \"$cur\")\n            return ;;\n";
        if (!formatFlags.empty())
            b << "        " << joined(formatFlags, "|")
              << ")\n            mapfile -t COMPREPLY < <(compgen -W '" << joined(formats, " ")
              << "' -- \"$cur\")\n            return ;;\n";
        // A number or a name: nothing to offer.
        if (!textFlags.empty()) b << "        " << joined(textFlags, "|") << ")\n            return ;;\n";
        b << "    esac\n";
        b << "    if [[ $cur == -* ]]; then\n";
        b << "        mapfile -t COMPREPLY < <(compgen -W '" << joined(all, " ") << "' -- \"$cur\")\n";
        b << "        return\n    fi\n";
    }
    b << "    compopt -o filenames 2>/dev/null\n";
    b << "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
    b << "}\n";
    b << "complete -F " << f << " " << p.name << "\n";
    return b.str();
}

// Help text as a zsh description: one line in single quotes, without the brackets and
// colons that end a description.
std::string zshDescription(const std::string& help) {
    std::string out;
    for (char c : help) {
        if (c == '[' || c == ']')
            continue;
        else if (c == ':')
            out += "\\:";
        else if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out;
}

std::string zshCompletion(const Program& p, const std::vector<std::string>& profiles,
                          const std::vector<std::string>& formats) {
    std::ostringstream z;
    z << "#compdef " << p.name << "\n";
    z << "# zsh completion for " << p.name << " (made by ff-docgen from its option table)\n";
    z << "_arguments -s -S \\\n";
    for (const auto& o : p.options) {
        const std::string flags = o.flags.size() == 1 ? o.flags.front() : "{" + joined(o.flags, ",") + "}";
        std::string action;
        switch (o.value) {
            case Value::None:
                break;
            case Value::Text:
                action = ":" + o.name + ": ";
                break;
            case Value::Path:
                action = ":" + o.name + ":_files";
                break;
            case Value::Profile:
                action = ":" + o.name + ":(" + joined(profiles, " ") + ")";
                break;
            case Value::Format:
                action = ":" + o.name + ":(" + joined(formats, " ") + ")";
                break;
        }
        z << "  " << flags << "'[" << zshDescription(o.help) << "]" << action << "' \\\n";
    }
    z << "  '*:input:_files'\n";
    return z.str();
}

std::string fishQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string fishCompletion(const Program& p, const std::vector<std::string>& profiles,
                           const std::vector<std::string>& formats) {
    std::ostringstream fsh;
    fsh << "# fish completion for " << p.name << " (made by ff-docgen from its option table)\n";
    for (const auto& o : p.options) {
        fsh << "complete -c " << p.name;
        for (const auto& flag : o.flags)
            fsh << (flag.starts_with("--") ? " -l " + flag.substr(2) : " -s " + flag.substr(1));
        switch (o.value) {
            case Value::None:
                break;
            case Value::Text:
                fsh << " -x";
                break;
            case Value::Path:
                fsh << " -r -F";
                break;
            case Value::Profile:
                fsh << " -x -a " << fishQuoted(joined(profiles, " "));
                break;
            case Value::Format:
                fsh << " -x -a " << fishQuoted(joined(formats, " "));
                break;
        }
        fsh << " -d " << fishQuoted(o.help) << "\n";
    }
    return fsh.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("Cannot write " + path.string() + ".");
}

// ---- the three programs ----

const std::vector<Entry> kEngineEnvironment = {
    {"FF_WORKERS", "How many pages are worked on at once (one per processor by default)."},
    {"FF_MEMORY_LIMIT_MB",
     "Caps the memory, in megabytes, that one page may count on. Before a page is decoded its working memory "
     "is "
     "estimated from the size its header claims; a page that needs more than the machine can give now (the "
     "available memory, the memory control group's limit and this cap) is refused with a sentence naming "
     "it."},
    {"TMPDIR", "The folder the work folders of the jobs are made in (/tmp when unset)."},
    {"PATH",
     "The archive programs (7z, bsdtar, unar, unrar) and Amazon's KindleGen (kindlegen, needed for MOBI "
     "only) are "
     "looked up on it."},
};

Program c2e() {
    Program p;
    p.name = "ozm-c2e";
    p.summary = "convert comics and manga into books for e-ink readers";
    p.synopsis = "[\\fIoptions\\fR] \\fIinput\\fR ...";
    p.description = {
        "ozm\\-c2e turns comic and manga sources \\(em folders of page images, CBZ/ZIP, CBR/RAR, CB7/7Z, "
        "TAR, "
        "PDF and "
        "EPUB \\(em into books that read well on e-ink readers: fixed-layout EPUB and Kobo KEPUB, Kindle "
        "AZW3, "
        "Kindle MOBI (through Amazon's KindleGen, which is installed separately), EPUB for Kindle KFX "
        "conversion, "
        "CBZ and PDF.",
        "Every page is fitted to the screen of one device profile: double-page spreads are split or turned, "
        "borders and page numbers cropped, tones corrected and greys quantised to the device's palette. The "
        "book "
        "is written beside its source, or into the folder given with \\fB\\-o\\fR. Sources are never changed "
        "unless \\fB\\-\\-delete\\fR is given.",
    };
    readRows(jobs::helpRows(), p);
    std::vector<Entry> profiles;
    for (const auto& code : model::ProfileData::builtinCodes()) {
        const auto row = model::ProfileData::lookup(code);
        std::string text = row ? row->label : code;
        if (row && row->width() > 0)
            text += " (" + std::to_string(row->width()) + "x" + std::to_string(row->height()) + ")";
        profiles.push_back({code, text});
    }
    p.extraSections = {{"DEVICE PROFILES", profiles}};
    p.environment = kEngineEnvironment;
    p.environment.insert(
        p.environment.begin() + 2,
        {"SOURCE_DATE_EPOCH",
         "Seconds since 1970 (the reproducible-builds convention): the times in the books come from it and a "
         "book's identifier from its content, so the same sources and options give byte-identical EPUB, "
         "KEPUB, "
         "CBZ, PDF and AZW3 files. A value that is not digits alone is ignored with a warning."});
    p.exitStatus = {
        {"0", "Every book was made."},
        {"1", "A job failed or was interrupted; the reason is printed."},
        {"2",
         "Usage error: no input, an unknown option, profile or format, a value that does not parse, or options "
         "that cannot be combined."},
    };
    p.files = {
        {"$TMPDIR/OZM-*",
         "The work folder of a running job, removed when the job ends; the leftovers of a job that was "
         "killed "
         "are swept at the next start. With --tempdir it is made on the source's drive instead."},
        {"SOURCE.json",
         "The spreads file beside a source: the double-page spreads marked in the desktop window."},
        {"OUTPUT/.folioforge",
         "With --library, the record of every book made into the output folder, with its receipt; a rerun "
         "makes "
         "only the books whose source or options changed."},
    };
    p.examples = {
        {"Kindle Paperwhite 5, AZW3 (no KindleGen needed):", "ozm-c2e -p KPW5 -f AZW3 Book.cbz"},
        {"Kobo Libra, right-to-left, margins and page numbers cropped:",
         "ozm-c2e -p KoL -f EPUB -m -c 2 Manga/"},
        {"reMarkable 2, a PDF split into 95 MB volumes:", "ozm-c2e -p Rmk2 Scan.pdf"},
        {"Repack a folder of pages as CBZ without touching the images:",
         "ozm-c2e -n -f CBZ 'Folder of pages'"},
        {"A whole library, remade only where a source changed:",
         "ozm-c2e --library -p KPW5 -f EPUB -o /srv/books /srv/comics"},
    };
    p.seeAlso = {"ozm-c2p", "folio_forge"};
    return p;
}

Program c2p() {
    Program p;
    p.name = "ozm-c2p";
    p.summary = "cut long webtoon strips into screen-sized pages";
    p.synopsis = "\\fB\\-y\\fR \\fIHEIGHT\\fR [\\fIoptions\\fR] \\fIinput\\fR ...";
    p.description = {
        "ozm\\-c2p cuts the long vertical strips of a webtoon into pages of one screen height, at the quiet "
        "gaps "
        "between panels. Each input is a folder of strip images; with \\fB\\-m\\fR the images of each folder "
        "are "
        "first joined into one strip. The pages are written into a new folder beside the input, or over it "
        "with "
        "\\fB\\-i\\fR.",
    };
    readRows(panels::helpRows(), p);
    p.environment = kEngineEnvironment;
    p.environment.pop_back();
    p.exitStatus = {
        {"0", "Every input was cut."},
        {"1", "An input could not be read or cut, or the run was interrupted; the reason is printed."},
        {"2", "Usage error: no input, a missing or non-positive height or width, an unknown option, or a value "
              "that does not parse."},
    };
    p.examples = {
        {"Join each chapter folder, then cut it into pages for a 1072x1448 screen:",
         "ozm-c2p -y 1448 -x 1072 -m Webtoon/"},
    };
    p.seeAlso = {"ozm-c2e", "folio_forge"};
    return p;
}

Program folioForge() {
    Program p;
    p.name = "folio_forge";
    p.summary = "desktop window for converting comics and manga into e-reader books";
    p.synopsis = "[\\fIfile\\fR ...]";
    p.description = {
        "folio_forge opens the Folioforge window: drop books on it, pick the reader and what to make, and "
        "press "
        "the button that makes the books. It converts what ozm\\-c2e converts, with the same options.",
        "It runs once per user. Started again, it hands the files and folders given on its command line to "
        "the "
        "window that is already open and brings that window to the front. The toolkit's own options (such as "
        "\\-platform and \\-style of Qt) are taken before the files.",
    };
    p.inputHelp = {};
    p.environment = kEngineEnvironment;
    p.environment.insert(p.environment.begin(), {"QT_AUTO_SCREEN_SCALE_FACTOR",
                                                 "Set to 1 by the program itself, so the window follows "
                                                 "the screen's scale."});
    p.exitStatus = {
        {"0", "The window was closed, or the files were handed to the window already open."},
        {"1", "A library the window needs is missing or too old; its name is printed."},
    };
    p.files = {
        {"~/.config/Folioforge/desktop-v2.conf",
         "The window's choices (reader, format, options, output folder), readable by their owner only."},
        {"$TMPDIR/OZM-*", "The work folder of a running conversion, removed when it ends."},
    };
    p.examples = {{"Open the window with two books in its list:", "folio_forge Book1.cbz Book2.pdf"}};
    p.seeAlso = {"ozm-c2e", "ozm-c2p"};
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ff-docgen OUTPUT_FOLDER" << std::endl;
        return 2;
    }
    try {
        const fs::path out = argv[1];
        const std::vector<std::string> profiles = model::ProfileData::builtinCodes();
        for (const Program& p : {c2e(), c2p(), folioForge()}) {
            const std::vector<std::string> formats = formatsOf(p);
            write(out / "man" / (p.name + ".1"), manPage(p));
            write(out / "bash" / p.name, bashCompletion(p, profiles, formats));
            write(out / "zsh" / ("_" + p.name), zshCompletion(p, profiles, formats));
            write(out / "fish" / (p.name + ".fish"), fishCompletion(p, profiles, formats));
        }
    } catch (const std::exception& e) {
        std::cerr << "ff-docgen: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
