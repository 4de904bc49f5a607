#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <string_view>
#include <utility>
#include <vector>

namespace porvik {

namespace {

constexpr std::size_t kMaxValue = 1023;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

// One line of the file: its text [begin, end) and its line end [end, next).
struct Line
{
    std::size_t begin;
    std::size_t end;
    std::size_t next;
};

std::vector<Line> splitLines(const std::string &s, std::size_t start)
{
    std::vector<Line> lines;
    const char *const base = s.data();
    const char *const stop = base + s.size();
    const char *p = base + start;
    while (p < stop) {
        const char *end = p;
        while (end < stop && *end != '\r' && *end != '\n')
            ++end;
        const char *next = end;
        if (next < stop)
            next += (*next == '\r' && next + 1 < stop && next[1] == '\n') ? 2 : 1;
        lines.push_back({ static_cast<std::size_t>(p - base), static_cast<std::size_t>(end - base),
                          static_cast<std::size_t>(next - base) });
        p = next;
    }
    return lines;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine
{
    LineKind kind = LineKind::Other;
    std::string_view name; // section name or key, trimmed
    std::string_view value; // trimmed
};

ParsedLine parseLine(std::string_view text)
{
    ParsedLine p;
    const std::string_view t = trim(text);
    if (t.empty() || t.front() == ';')
        return p;
    if (t.front() == '[') {
        const std::size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            p.kind = LineKind::Section;
            p.name = trim(t.substr(1, close - 1));
            return p;
        }
    }
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return p;
    p.kind = LineKind::Key;
    p.name = trim(t.substr(0, eq));
    p.value = trim(t.substr(eq + 1));
    return p;
}

struct Parsed
{
    std::size_t bodyStart = 0; // after a UTF-8 BOM
    std::vector<Line> lines;
};

Parsed parse(const std::string &content)
{
    Parsed p;
    if (std::string_view(content).substr(0, kBom.size()) == kBom)
        p.bodyStart = kBom.size();
    p.lines = splitLines(content, p.bodyStart);
    return p;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Where a key stands: the first section of that name and the first key of that name in it.
struct Location
{
    std::size_t sectionLine = kNone;
    std::size_t keyLine = kNone;
    std::size_t lastKeyLine = kNone; // of the section
};

Location locate(const std::string &content, const std::vector<Line> &lines,
                std::string_view section, std::string_view key)
{
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view text(content.data() + lines[i].begin, lines[i].end - lines[i].begin);
        const ParsedLine p = parseLine(text);
        if (p.kind == LineKind::Section) {
            if (loc.sectionLine != kNone)
                break; // the first section of the name wins
            if (equalsNoCase(p.name, section))
                loc.sectionLine = i;
        } else if (p.kind == LineKind::Key && loc.sectionLine != kNone) {
            loc.lastKeyLine = i;
            if (loc.keyLine == kNone && equalsNoCase(p.name, key))
                loc.keyLine = i;
        }
    }
    return loc;
}

bool breaksLines(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// The content with the key set: replaced where it stands, else added after the last key of
// its section, else in a new section at the end. Every other byte is kept.
std::string withValue(const std::string &content, std::string_view section, std::string_view key,
                      std::string_view value)
{
    const Parsed parsed = parse(content);
    const std::vector<Line> &lines = parsed.lines;

    std::string eol = "\n"; // a new file on POSIX
    for (const Line &l : lines) {
        if (l.next > l.end) {
            eol = content.substr(l.end, l.next - l.end);
            break;
        }
    }

    const Location loc = locate(content, lines, section, key);
    std::string out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);

    if (loc.keyLine != kNone) {
        const Line &l = lines[loc.keyLine];
        const std::string_view text(content.data() + l.begin, l.end - l.begin);
        const std::string_view spelling = parseLine(text).name;
        out.append(content, 0, l.begin);
        out.append(spelling);
        out += '=';
        out.append(value);
        out.append(content, l.end);
        return out;
    }

    auto appendKey = [&] {
        out.append(key);
        out += '=';
        out.append(value);
        out += eol;
    };

    if (loc.sectionLine != kNone) {
        const Line &l = lines[loc.lastKeyLine != kNone ? loc.lastKeyLine : loc.sectionLine];
        out.append(content, 0, l.next);
        if (l.next == l.end)
            out += eol; // the file's last line had no line end
        appendKey();
        out.append(content, l.next);
        return out;
    }

    out = content;
    if (out.size() > parsed.bodyStart && out.back() != '\n' && out.back() != '\r')
        out += eol;
    out += '[';
    out.append(section);
    out += ']';
    out += eol;
    appendKey();
    return out;
}

} // namespace

IniFile::IniFile(std::string path)
    : m_fileName(std::move(path))
{
}

std::string IniFile::readString(const std::string &section, const std::string &key,
                                const std::string &def) const
{
    if (m_fileName.empty())
        return def;
    std::string content;
    if (AtomicFile(m_fileName).read(content) != AtomicFile::ReadResult::Ok)
        return def;
    const Parsed parsed = parse(content);
    const Location loc = locate(content, parsed.lines, trim(section), trim(key));
    if (loc.keyLine == kNone)
        return def;
    const Line &l = parsed.lines[loc.keyLine];
    std::string_view value
        = parseLine(std::string_view(content.data() + l.begin, l.end - l.begin)).value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')
        && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value.substr(0, kMaxValue));
}

void IniFile::writeString(const std::string &section, const std::string &key,
                          const std::string &value)
{
    const auto fail = [this] {
        throw SettingsWriteError::unableToWrite(m_fileName);
    };

    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);
    // Names and values that would not read back as one entry of this section: a line break
    // would split the entry, an "=" would move into the value, a leading ";" or "[" would make
    // a comment or a section line of it.
    if (m_fileName.empty() || breaksLines(sectionName) || breaksLines(keyName) || breaksLines(value)
        || keyName.find('=') != std::string_view::npos
        || (!keyName.empty() && (keyName.front() == ';' || keyName.front() == '[')))
        fail();

    const AtomicFile file(m_fileName);
    std::string content;
    if (file.read(content) == AtomicFile::ReadResult::Failed)
        fail();
    const std::string updated = withValue(content, sectionName, keyName, value);
    // Larger would not read back.
    if (updated.size() > AtomicFile::kMaxSize || !file.replace(updated))
        fail();
}

} // namespace porvik
