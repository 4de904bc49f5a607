// AtomicFile: a small file read whole and replaced whole, so that a crash or a killed writer
// leaves either the old or the new content, never a mix. The new content goes into a temporary
// file in the same folder, is flushed and renamed over the old one; the old file's permission
// bits (and, where the process may give it away, its owner) are kept; a symlink is followed
// and its target replaced, so the link stays. Temporary files left by killed writers are
// removed at the next replace.
#pragma once

#include <cstddef>
#include <string>

namespace porvik {

class AtomicFile
{
public:
    // Anything larger is not a file of this program; refusing it keeps a stray path from
    // eating memory.
    static constexpr std::size_t kMaxSize = 16u * 1024u * 1024u;

    enum class ReadResult { Ok, Missing, Failed };

    explicit AtomicFile(std::string path);
    const std::string &path() const { return m_path; }

    // The whole content of a regular file of at most kMaxSize bytes. A FIFO at the path does
    // not block: it is refused as not regular.
    ReadResult read(std::string &content) const;
    // True once the file holds content; false, with the old file intact, when it cannot be
    // replaced (a read-only file refuses even where the folder would allow the rename).
    bool replace(const std::string &content) const;

private:
    std::string m_path;
};

} // namespace porvik
