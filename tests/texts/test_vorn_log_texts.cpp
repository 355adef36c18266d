// The texts the daemon logs, against one table of them (log_texts.tsv): every text of the table
// must be one the built code can log, read from the read-only data of the objects of the libraries
// that log it.
//
// A text is one the code can log when it is a string of that data, or when a format string of it
// gives the text with each %s filled by another of its strings, or by the text of a format filled
// so in its turn (a function name made of parts, then a line made of the function name and an
// operation, or a message formatted first), and each number directive by a number or by the same
// directive in the table's text.  A format of directives and punctuation alone ("%s: %s") takes
// part only with a piece that was formatted first.  The table's own directives stand for the values the code fills
// in: a %s of the table matches a %s of the code, or a string of the code that holds it.  Rows whose scope begins with "!" are texts the code must not be able to log
// (spellings it had, which say that the check tells them apart).
#include <gtest/gtest.h>

#include <elf.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn_log_text_scopes.h"

namespace {

// ---- the strings of the read-only data of an archive's objects ---------------------------------

std::string read_whole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The NUL-terminated printable strings of the read-only data sections of one ELF object.
void object_strings(const std::string &object, std::unordered_set<std::string> &strings)
{
    if (object.size() < sizeof(Elf64_Ehdr) || std::memcmp(object.data(), ELFMAG, SELFMAG) != 0 ||
        object[EI_CLASS] != ELFCLASS64)
        return;
    Elf64_Ehdr header;
    std::memcpy(&header, object.data(), sizeof header);
    if (header.e_shoff == 0 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > object.size() || header.e_shstrndx >= header.e_shnum)
        return;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), object.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    const Elf64_Shdr &names = sections[header.e_shstrndx];
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_type != SHT_PROGBITS || names.sh_offset + section.sh_name >= object.size() ||
            section.sh_offset + section.sh_size > object.size())
            continue;
        const char *name = object.data() + names.sh_offset + section.sh_name;
        if (std::strncmp(name, ".rodata", 7) != 0)
            continue;
        const char *data = object.data() + section.sh_offset;
        std::string run;
        for (size_t i = 0; i < section.sh_size; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if (c == 0) {
                if (run.size() >= 2)
                    strings.insert(run);
                run.clear();
            } else if (c >= 0x20 && c < 0x7f) {
                run += static_cast<char>(c);
            } else {
                run.clear();
            }
        }
    }
}

// The strings of an object file; false when it is none.
bool file_strings(const std::string &path, std::unordered_set<std::string> &strings)
{
    const std::string object = read_whole(path);
    if (object.size() < SELFMAG || std::memcmp(object.data(), ELFMAG, SELFMAG) != 0)
        return false;
    object_strings(object, strings);
    return true;
}

// ---- the match --------------------------------------------------------------------------------

// A printf directive at text[at] ('%' there): its length, and its conversion letter in *kind
// ('s' strings, 'd' every integer, 'x', 'f', 'c', 'p', '%').
size_t directive(const std::string &text, size_t at, char *kind)
{
    size_t i = at + 1;
    while (i < text.size() && std::strchr("-+ #0123456789.*hlzjtL", text[i]) != nullptr)
        ++i;
    if (i >= text.size()) {
        *kind = '?';
        return 1;
    }
    const char c = text[i];
    *kind = std::strchr("diu", c) ? 'd' : std::strchr("xX", c) ? 'x' : std::strchr("feEgG", c) ? 'f' : c;
    return i + 1 - at;
}

class Matcher {
public:
    explicit Matcher(const std::unordered_set<std::string> &strings) : strings_(strings)
    {
        for (const std::string &s : strings) {
            const size_t first = s.find('%');
            if (first == std::string::npos)
                continue;
            // the literal text before the first directive and after the last one: a text this
            // format gives begins and ends with them
            size_t last_end = first;
            for (size_t i = first; i < s.size();) {
                if (s[i] != '%') {
                    ++i;
                    continue;
                }
                char kind = 0;
                i += directive(s, i, &kind);
                last_end = i;
            }
            formats_.push_back({s, s.substr(0, first), s.substr(last_end)});
        }
    }
    // The code can log the text; depth: how many formats deep a %s may be filled.
    bool loggable(const std::string &text, int depth = 2)
    {
        if (strings_.count(text))
            return true;
        const std::string key = std::to_string(depth) + '\n' + text;
        const auto known = memo_.find(key);
        if (known != memo_.end())
            return known->second;
        bool found = false;
        for (const format_string &format : formats_) {
            if (text.compare(0, format.head.size(), format.head) != 0 || text.size() < format.tail.size() ||
                text.compare(text.size() - format.tail.size(), format.tail.size(), format.tail) != 0)
                continue;
            if ((found = fills(format.text, 0, text, 0, depth, letterless(format.text))))
                break;
        }
        memo_[key] = found;
        return found;
    }

private:
    // A format of directives and punctuation only ("%s: %s"): it could join any two strings, so it
    // gives a text only with a piece that was formatted itself (a message put together first).
    static bool letterless(const std::string &format)
    {
        for (size_t i = 0; i < format.size(); ++i) {
            if (format[i] == '%') {
                char kind = 0;
                i += directive(format, i, &kind) - 1;
            } else if (std::isalpha(static_cast<unsigned char>(format[i]))) {
                return false;
            }
        }
        return true;
    }

    // format[f..] gives text[t..]; unformatted: no piece formatted yet where one must be.
    bool fills(const std::string &format, size_t f, const std::string &text, size_t t, int depth, bool unformatted)
    {
        while (f < format.size()) {
            if (format[f] != '%') {
                if (t >= text.size() || text[t] != format[f])
                    return false;
                ++f;
                ++t;
                continue;
            }
            char kind = 0;
            const size_t length = directive(format, f, &kind);
            const size_t next = f + length;
            if (kind == '%') {
                if (t >= text.size() || text[t] != '%')
                    return false;
                f = next;
                t += text.compare(t, 2, "%%") == 0 ? 2 : 1;
                continue;
            }
            // the table's own directive of the same kind
            if (t < text.size() && text[t] == '%') {
                char own = 0;
                const size_t own_length = directive(text, t, &own);
                if (own == kind && fills(format, next, text, t + own_length, depth, unformatted && kind != 's'))
                    return true;
            }
            if (kind == 'd' || kind == 'x') {
                size_t end = t;
                if (end < text.size() && text[end] == '-')
                    ++end;
                while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
                       (kind == 'x' || std::isdigit(static_cast<unsigned char>(text[end]))))
                    ++end;
                for (size_t e = end; e > t; --e)
                    if (fills(format, next, text, e, depth, unformatted))
                        return true;
                return false;
            }
            if (kind == 'c')
                return t < text.size() && fills(format, next, text, t + 1, depth, unformatted);
            if (kind != 's')
                return false;
            for (size_t end = t + 1; end <= text.size(); ++end) {
                // what follows the piece in the format must follow it in the text
                if (next < format.size() && format[next] != '%' && (end >= text.size() || text[end] != format[next]))
                    continue;
                const std::string piece = text.substr(t, end - t);
                const bool literal = strings_.count(piece) != 0;
                if (!literal && !(depth > 0 && loggable(piece, depth - 1)))
                    continue;
                const bool formatted = !literal || piece.find('%') != std::string::npos;
                if (fills(format, next, text, end, depth, unformatted && !formatted))
                    return true;
            }
            return false;
        }
        return t == text.size() && !unformatted;
    }

    struct format_string {
        std::string text, head, tail;
    };
    const std::unordered_set<std::string> &strings_;
    std::vector<format_string> formats_;
    std::unordered_map<std::string, bool> memo_;
};

// ---- the table ---------------------------------------------------------------------------------

struct row {
    int line;
    std::string scope; // "!" first: must not be loggable
    std::string text;
};

std::vector<row> read_table(const std::string &path)
{
    std::vector<row> rows;
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": no tab between scope and text";
            continue;
        }
        rows.push_back({number, line.substr(0, tab), line.substr(tab + 1)});
    }
    return rows;
}

TEST(LogTexts, EveryTextOfTheTableIsOneTheCodeLogs)
{
    // the strings of each scope: its own libraries and those of the core every manager logs through
    std::map<std::string, std::unordered_set<std::string>> scopes;
    std::unordered_set<std::string> core;
    for (const vorn_log_text_library &library : vorn_log_text_libraries) {
        std::unordered_set<std::string> &strings = std::strcmp(library.scope, "core") == 0 ? core : scopes[library.scope];
        ASSERT_TRUE(file_strings(library.path, strings)) << library.path;
    }
    for (auto &[name, strings] : scopes)
        strings.insert(core.begin(), core.end());
    scopes["core"] = core;
    std::map<std::string, Matcher> matchers;
    for (const auto &[name, strings] : scopes)
        matchers.emplace(name, Matcher(strings));

    const std::vector<row> rows = read_table(VORN_LOG_TEXT_TABLE);
    EXPECT_GT(rows.size(), 400u) << "the table is read";
    size_t refused = 0;
    for (const row &r : rows) {
        const bool must_not = r.scope[0] == '!';
        const std::string scope = must_not ? r.scope.substr(1) : r.scope;
        const auto matcher = matchers.find(scope);
        if (matcher == matchers.end()) {
            ADD_FAILURE() << "log_texts.tsv:" << r.line << ": no library of scope " << scope;
            continue;
        }
        const bool loggable = matcher->second.loggable(r.text);
        refused += must_not;
        if (must_not)
            EXPECT_FALSE(loggable) << "log_texts.tsv:" << r.line << " (" << scope << ") logged: " << r.text;
        else
            EXPECT_TRUE(loggable) << "log_texts.tsv:" << r.line << " (" << scope << ") never logged: " << r.text;
    }
    EXPECT_GT(refused, 0u) << "the table holds texts the code must not log";
}

}  // namespace
