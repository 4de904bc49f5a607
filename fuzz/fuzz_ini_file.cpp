// The settings file under fuzzing: any file bytes, then random reads and writes. Nothing
// crashes; a written value reads back, and so does every value written before it; and each
// write changes the file only within the edited line, or inserts one key line (with its
// section line and the line end the last line lacked) in the file's own line-end style.
#include "fuzz_bytes.h"

#include "platform/errors.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace porvik;

using fuzz::quoted;

namespace {

// A directory of its own on a RAM disk where there is one: every write renames a new file
// into place, and the target checks that nothing else is left there. Kept in a plain array so
// that the clean-up at exit does not outlive it.
char gWorkDir[4096];

std::string workDir()
{
    if (!gWorkDir[0]) {
        const char *base = std::getenv("FUZZ_TMPDIR");
        if (!base)
            base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::snprintf(gWorkDir, sizeof gWorkDir, "%s/porvik-fuzz-ini-XXXXXX", base);
        if (!mkdtemp(gWorkDir))
            fuzz::fail(std::string("cannot create a temporary directory under ") + base);
        std::atexit([] {
            std::remove((std::string(gWorkDir) + "/porvik.ini").c_str());
            rmdir(gWorkDir);
        });
    }
    return gWorkDir;
}

std::string readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeAll(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    FUZZ_CHECK(bool(f), "cannot write the test file");
}

std::vector<std::string> directoryEntries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    return names;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

std::string without(std::string s, const std::string &bytes)
{
    std::erase_if(s, [&](char c) { return bytes.find(c) != std::string::npos; });
    return s;
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

const std::string kBreaks("\r\n\0", 3);
// No value the fuzzer writes starts with a control character.
const std::string kDefault = "\x01"
                             "default";

// A section or key name the format can hold: one line, no "]" (which ends a section name) or
// "=" (which ends a key), not read as a comment or a section line, trimmed, not empty.
// Usually short and random; sometimes one of a few common names in some letter case, so that
// reads and writes meet each other and the names in the seed files.
std::string name(fuzz::ByteReader &in)
{
    static const char *const pool[]
        = { "Com485-Params", "Ports", "Port", "Baud", "COM3", "a", "key", "CBSetDTR" };
    const std::uint8_t b = in.byte();
    std::string n;
    if (b & 0x80) {
        n = pool[b % 8];
        if (b & 0x40)
            for (char &c : n)
                c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    } else {
        n = in.text(b % 10);
    }
    n = trimmed(without(n, kBreaks + "]="));
    while (!n.empty() && (n.front() == ';' || n.front() == '['))
        n = trimmed(n.substr(1));
    return n.empty() ? "s" : n;
}

// A value the format can hold: one line, trimmed, at most 1023 bytes, not in matching outer
// quotes (which a read removes).
std::string value(fuzz::ByteReader &in)
{
    const std::uint8_t b = in.byte();
    std::string v;
    if (b >= 0xF0) {
        // Long values around the 1023-byte limit: a short pattern repeated.
        const std::size_t length = in.bytes(2) % 1100;
        const std::string unit = in.text(1 + b % 8);
        while (!unit.empty() && v.size() < length)
            v += unit;
    } else {
        v = in.text(b % 24);
    }
    v = without(v, kBreaks);
    v.resize(std::min<std::size_t>(v.size(), 1023));
    for (;;) {
        v = trimmed(v);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v.pop_back();
        else
            return v;
    }
}

bool hasBreak(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

// The line ends a file uses (CRLF, LF, CR); a file without one gets LF.
std::vector<std::string> lineEnds(const std::string &s)
{
    std::vector<std::string> ends;
    auto add = [&](const std::string &e) {
        if (std::find(ends.begin(), ends.end(), e) == ends.end())
            ends.push_back(e);
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            add("\r\n");
            ++i;
        } else if (s[i] == '\r' || s[i] == '\n') {
            add(std::string(1, s[i]));
        }
    }
    if (ends.empty())
        ends.push_back("\n");
    return ends;
}

// The write of section/key = value turned `before` into `after`: either only bytes within
// one line changed, or exactly one insertion of
//   [line end] ["[" section "]" line end] key "=" value line end
// happened somewhere, every other byte kept.
void checkEdit(const std::string &before, const std::string &after, const std::string &section,
               const std::string &key, const std::string &val)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < before.size() && suffix < after.size()
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const std::size_t cappedSuffix
        = std::min(suffix, std::min(before.size(), after.size()) - prefix);
    const std::string oldMid = before.substr(prefix, before.size() - cappedSuffix - prefix);
    const std::string newMid = after.substr(prefix, after.size() - cappedSuffix - prefix);
    if (!hasBreak(oldMid) && !hasBreak(newMid))
        return; // an edit within one line

    const auto ctx = [&] {
        return "writeString(" + quoted(section) + ", " + quoted(key) + ", " + quoted(val)
            + ") turned " + quoted(before) + " into " + quoted(after);
    };
    FUZZ_CHECK(oldMid.empty(), ctx() + ": removed " + quoted(oldMid));
    const std::size_t grown = after.size() - before.size();
    for (const std::string &eol : lineEnds(before)) {
        for (int form = 0; form < 4; ++form) {
            std::string x = (form & 1) ? eol : "";
            if (form & 2)
                x += "[" + section + "]" + eol;
            x += key + "=" + val + eol;
            if (x.size() != grown)
                continue;
            for (std::size_t i = before.size() - suffix; i <= prefix; ++i)
                if (after.compare(i, x.size(), x) == 0)
                    return;
        }
    }
    fuzz::fail(ctx() + ": inserted " + quoted(newMid) + " is not one key line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::ByteReader in(data, size);
    const std::string path = workDir() + "/porvik.ini";
    const std::uint8_t setup = in.byte();
    const std::size_t fileSize = std::size_t(in.bytes(2)) % (in.left() + 1);
    const std::string initial = in.text(fileSize);
    if (setup & 1)
        std::remove(path.c_str());
    else
        writeAll(path, initial);

    porvik::IniFile ini(path);
    std::map<std::pair<std::string, std::string>, std::string> written;
    while (!in.empty()) {
        const bool write = in.byte() & 1;
        const std::string section = name(in);
        const std::string key = name(in);
        if (!write) {
            const std::string got = ini.readString(section, key, kDefault);
            const auto ctx = [&] {
                return "readString(" + quoted(section) + ", " + quoted(key) + ") = " + quoted(got);
            };
            FUZZ_CHECK(got == kDefault || (got.size() <= 1023 && !hasBreak(got)), ctx());
            const auto it = written.find({ lower(section), lower(key) });
            if (it != written.end())
                FUZZ_CHECK(got == it->second, ctx() + ", written " + quoted(it->second));
            continue;
        }

        const std::string val = value(in);
        const std::string before = readAll(path);
        try {
            ini.writeString(section, key, val);
        } catch (const porvik::Error &e) {
            fuzz::fail("writeString(" + quoted(section) + ", " + quoted(key) + ", " + quoted(val)
                       + ") raised: " + e.message());
        }
        const std::string after = readAll(path);
        checkEdit(before, after, section, key, val);
        written[{ lower(section), lower(key) }] = val;
        for (const auto &[where, v] : written) {
            const std::string got = ini.readString(where.first, where.second, kDefault);
            FUZZ_CHECK(got == v,
                       "after writeString(" + quoted(section) + ", " + quoted(key) + ", "
                           + quoted(val) + "): readString(" + quoted(where.first) + ", "
                           + quoted(where.second) + ") = " + quoted(got) + ", written " + quoted(v)
                           + "; file " + quoted(after));
        }
        const auto entries = directoryEntries(workDir());
        FUZZ_CHECK(entries.size() == 1 && entries[0] == "porvik.ini",
                   "a write left " + std::to_string(entries.size()) + " files in the directory");
    }
    return 0;
}
