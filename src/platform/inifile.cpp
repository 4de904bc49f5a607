#include "platform/inifile.h"

#include "platform/errors.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Anything larger is not a settings file; refusing it keeps a stray path from eating memory.
constexpr std::size_t kMaxFileSize = 16u * 1024u * 1024u;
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

enum class ReadResult { Ok, Missing, Failed };

class Fd
{
public:
    explicit Fd(int fd)
        : FFd(fd)
    {
    }
    ~Fd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return FFd; }
    bool valid() const { return FFd >= 0; }

private:
    int FFd;
};

// Reads a whole regular file of at most kMaxFileSize bytes. O_NONBLOCK keeps a FIFO at the
// path from blocking the open; it is refused as not regular right after.
ReadResult readFile(const std::string &path, std::string &out, struct stat &st)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<std::size_t>(st.st_size) > kMaxFileSize)
        return ReadResult::Failed;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        if (out.size() + static_cast<std::size_t>(n) > kMaxFileSize)
            return ReadResult::Failed; // grew past the limit while being read
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::Ok;
}

std::string directoryOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1); // with its slash; "/" for the root
}

// The file a path finally names, following symlinks as open() would; a dangling link gives
// its (missing) target, which a write then creates.
bool resolveSymlinks(std::string path, std::string &out)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            out = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
            return false;
        std::string link(buffer, static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : directoryOf(path) + link;
    }
    return false; // a link loop
}

// A temporary file beside the target that is removed again unless it was renamed into place.
class TempFile
{
public:
    explicit TempFile(const std::string &target, mode_t createMode)
    {
        const std::string dir = directoryOf(target);
        const std::string base = target.substr(dir.size());
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".%ld.%u.%llx", static_cast<long>(::getpid()),
                          ++counter, static_cast<unsigned long long>(tick));
            std::string name = dir + "." + base + suffix + ".tmp";
            const int fd
                = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (fd >= 0) {
                FFd = fd;
                FPath = std::move(name);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~TempFile()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FPath.empty())
            ::unlink(FPath.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool valid() const { return FFd >= 0; }
    int fd() const { return FFd; }
    bool close() { return ::close(std::exchange(FFd, -1)) == 0; }
    bool renameTo(const std::string &target)
    {
        if (::rename(FPath.c_str(), target.c_str()) != 0)
            return false;
        FPath.clear();
        return true;
    }

private:
    int FFd = -1;
    std::string FPath;
};

// A writer killed between creating its temporary copy and renaming it leaves the copy behind.
// Copies whose writing process no longer exists are removed, so they cannot pile up.
void removeOrphanedCopies(const std::string &target)
{
    const std::string dir = directoryOf(target);
    const std::string prefix = "." + target.substr(dir.size()) + ".";
    DIR *folder = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || !name.ends_with(".tmp"))
            continue;
        const std::string rest(name.substr(prefix.size()));
        char *end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '.' || pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((dir + std::string(name)).c_str());
    }
    ::closedir(folder);
}

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the new content beside the target and renames it over the target, so the file is
// either wholly old or wholly new. An existing file keeps its permission bits and, where the
// process may give it away, its owner.
bool replaceAtomically(const std::string &target, const std::string &data, const struct stat *old)
{
    TempFile temp(target, old ? S_IRUSR | S_IWUSR : 0666);
    if (!temp.valid())
        return false;
    if (!writeAll(temp.fd(), data))
        return false;
    if (old) {
        if (::fchmod(temp.fd(), old->st_mode & 07777) != 0)
            return false;
        if (::fchown(temp.fd(), old->st_uid, old->st_gid) != 0) {
            // Only a privileged process may give a file away; the content matters more.
        }
    }
    if (::fsync(temp.fd()) != 0 || !temp.close() || !temp.renameTo(target))
        return false;
    // The rename is done; making it durable is a best effort that cannot undo it.
    const std::string dir = directoryOf(target);
    Fd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.valid())
        ::fsync(dirFd.get());
    removeOrphanedCopies(target);
    return true;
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

TIniFile::TIniFile(std::string path)
    : FFileName(std::move(path))
{
}

std::string TIniFile::ReadString(const std::string &section, const std::string &key,
                                 const std::string &def) const
{
    if (FFileName.empty())
        return def;
    std::string content;
    struct stat st
    {
    };
    if (readFile(FFileName, content, st) != ReadResult::Ok)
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

void TIniFile::WriteString(const std::string &section, const std::string &key,
                           const std::string &value)
{
    const auto fail = [this] {
        throw porvik::EIniFileError::unableToWrite(FFileName);
    };

    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);
    // Names and values that would not read back as one entry of this section: a line break
    // would split the entry, an "=" would move into the value, a leading ";" or "[" would make
    // a comment or a section line of it.
    if (FFileName.empty() || breaksLines(sectionName) || breaksLines(keyName) || breaksLines(value)
        || keyName.find('=') != std::string_view::npos
        || (!keyName.empty() && (keyName.front() == ';' || keyName.front() == '[')))
        fail();

    std::string target;
    if (!resolveSymlinks(FFileName, target))
        fail();

    std::string content;
    struct stat st
    {
    };
    const ReadResult read = readFile(target, content, st);
    if (read == ReadResult::Failed)
        fail();
    const bool exists = read == ReadResult::Ok;
    if (exists) {
        // Replacing by rename needs only the directory; a read-only file must still refuse.
        Fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (!probe.valid())
            fail();
    }

    const std::string updated = withValue(content, sectionName, keyName, value);
    if (updated.size() > kMaxFileSize)
        fail();
    if (!replaceAtomically(target, updated, exists ? &st : nullptr))
        fail();
}
