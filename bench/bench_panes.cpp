// What one poll of received bytes costs as the panes fill up.
//
// Each tick appends 255 bytes to a ReceivedBytes, refreshes both panes, as pollReceived does,
// and lets the event loop paint what that made dirty, a frame per tick (in the program the panes
// paint at most 30 frames a second).
// The panes start out holding 0, 1 MB, 10 MB and 100 MB; the figures that matter are the
// per-tick cost at each size over the cost at the empty start, and the memory held per byte
// held. Times are the process's CPU time, and the sizes take turns round by round, so other load
// on the machine spreads over all of them alike; the median round counts. A second empty set,
// measured last, shows how far apart two equal sets come out.
//
// RSS/byte is the growth of the resident set while a set was built, windows included, so it
// says little for the small sets.
//
//     bench_panes [rounds] [ticks-per-round]
#include "app/byte_panes.h"

#include <QApplication>
#include <QEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace porvik;

namespace {

constexpr std::size_t kTick = 255;
constexpr uint64_t kMB = 1000 * 1000;

// Device traffic: text lines of varying length ending in CR LF, now and then a few raw bytes.
std::string makeTraffic()
{
    std::string out;
    unsigned seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    while (out.size() < 1 << 20) {
        out += "Kissa " + std::to_string(next()) + ' ';
        for (unsigned n = next() % 64; n > 0; --n)
            out += char('A' + next() % 26);
        if (next() % 16 == 0) {
            out += '\0';
            out += char(next() & 0xFF);
        }
        out += "\r\n";
    }
    return out;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct PaneSet
{
    std::string name;
    uint64_t prefill = 0;
    ReceivedBytes bytes;
    QWidget window;
    HexPane *hex = nullptr;
    TextPane *text = nullptr;
    PaintCounter counter;
    std::size_t cursor = 0;
    std::vector<double> perTick; // seconds, one per round
    std::vector<double> appendPart;
    std::vector<double> paintPart;
};

const std::string &traffic()
{
    static const std::string t = makeTraffic();
    return t;
}

std::unique_ptr<PaneSet> makeSet(const std::string &name, uint64_t prefill, bool binary)
{
    auto set = std::make_unique<PaneSet>();
    set->name = name;
    set->prefill = prefill;
    set->window.resize(469, 282);
    auto *layout = new QVBoxLayout(&set->window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Vertical, &set->window);
    set->hex = new HexPane(splitter);
    set->text = new TextPane(splitter);
    splitter->addWidget(set->hex);
    splitter->addWidget(set->text);
    splitter->setSizes({ 151, 123 });
    layout->addWidget(splitter);
    QFont face;
    face.setFamilies({ QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif") });
    face.setPixelSize(11);
    set->window.setFont(face);
    set->hex->setSource(&set->bytes);
    set->text->setSource(&set->bytes);
    // A frame after every tick, the most the panes can be asked to paint.
    set->hex->setFrameInterval(0);
    set->text->setFrameInterval(0);

    std::string block;
    if (binary) {
        // Raw bytes without a single line break: one line that only grows.
        block.resize(1 << 16);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char(0x20 + i % 0x5F);
    }
    const std::string &source = binary ? block : traffic();
    while (set->bytes.size() < prefill) {
        const std::size_t n = std::min<uint64_t>(1 << 16, prefill - set->bytes.size());
        const std::size_t at = set->cursor % (source.size() - n + 1);
        set->bytes.append(std::string_view(source).substr(at, n));
        set->cursor = at + n;
    }
    set->hex->refresh();
    set->text->refresh();
    set->window.show();
    set->hex->viewport()->installEventFilter(&set->counter);
    set->text->viewport()->installEventFilter(&set->counter);
    QApplication::processEvents();
    return set;
}

double cpuSeconds()
{
    // CPU time of the whole process: other load on the machine does not count, and painting
    // work Qt hands to its own threads does.
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One poll: what pollReceived does, then the paint of the visible area it causes.
void tick(PaneSet &set, double &appendTime, double &paintTime)
{
    const std::string &t = traffic();
    if (set.cursor + kTick > t.size())
        set.cursor = 0;
    const double t0 = cpuSeconds();
    set.bytes.append(std::string_view(t).substr(set.cursor, kTick));
    set.cursor += kTick;
    set.hex->refresh();
    set.text->refresh();
    const double t1 = cpuSeconds();
    // The event loop after the tick: the panes' frame, then one paint of everything it marked
    // dirty.
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    const double t2 = cpuSeconds();
    appendTime += t1 - t0;
    paintTime += t2 - t1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * 4;
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
    const int ticks = argc > 2 ? std::atoi(argv[2]) : 200;

    std::vector<std::unique_ptr<PaneSet>> sets;
    std::vector<long> rssGrowth;
    const struct
    {
        const char *name;
        uint64_t size;
        bool binary;
    } plan[] = { { "0", 0, false },
                 { "1 MB", 1 * kMB, false },
                 { "10 MB", 10 * kMB, false },
                 { "100 MB", 100 * kMB, false },
                 { "100 MB, no line breaks", 100 * kMB, true },
                 { "0 again, measured last", 0, false } };
    const char *only = std::getenv("BENCH_ONLY"); // profiling one size alone
    for (const auto &p : plan) {
        if (only && std::string(only) != p.name)
            continue;
        const long before = residentKiB();
        sets.push_back(makeSet(p.name, p.size, p.binary));
        rssGrowth.push_back(residentKiB() - before);
    }

    // The empty start fills its visible rows within a few ticks; warm every set up alike.
    double ignored = 0;
    for (auto &set : sets)
        for (int i = 0; i < 50; ++i)
            tick(*set, ignored, ignored);
    for (auto &set : sets)
        set->counter.paints = 0;

    for (int r = 0; r < rounds; ++r) {
        for (auto &set : sets) {
            double appendTime = 0, paintTime = 0;
            for (int i = 0; i < ticks; ++i)
                tick(*set, appendTime, paintTime);
            set->appendPart.push_back(appendTime / ticks);
            set->paintPart.push_back(paintTime / ticks);
            set->perTick.push_back((appendTime + paintTime) / ticks);
        }
    }

    const double base = median(sets.front()->perTick);
    const double baseAppend = median(sets.front()->appendPart);
    const double basePaint = median(sets.front()->paintPart);
    std::printf("%-24s %9s %7s %9s %7s %9s %7s %7s %11s %8s %8s\n", "held at start", "us/tick",
                "ratio", "append", "ratio", "paint", "ratio", "paints", "held bytes", "mem/byte",
                "RSS/byte");
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const PaneSet &set = *sets[i];
        const double t = median(set.perTick);
        const double a = median(set.appendPart);
        const double p = median(set.paintPart);
        const double held = double(set.bytes.size());
        char rss[16] = "-";
        if (set.prefill)
            std::snprintf(rss, sizeof rss, "%.3f",
                          double(rssGrowth[i]) * 1024 / double(set.prefill));
        std::printf("%-24s %9.1f %7.3f %9.2f %7.3f %9.1f %7.3f %7d %11.0f %8.3f %8s\n",
                    set.name.c_str(), t * 1e6, t / base, a * 1e6, a / baseAppend, p * 1e6,
                    p / basePaint, set.counter.paints, held, double(set.bytes.memoryHeld()) / held,
                    rss);
    }

    // The line index's worst case: a stream of nothing but line breaks.
    for (const char *stream : { "\n", "\r\n" }) {
        ReceivedBytes breaks;
        std::string mixed;
        for (std::size_t i = 0; i < (1 << 16); i += std::char_traits<char>::length(stream))
            mixed += stream;
        while (breaks.size() < 10 * kMB)
            breaks.append(mixed);
        std::printf("only %-8s line breaks, 10 MB: memory/bytes %.3f, lines %llu\n",
                    stream[1] ? "CR LF" : "LF", double(breaks.memoryHeld()) / double(breaks.size()),
                    static_cast<unsigned long long>(breaks.lineCount()));
    }
    return 0;
}
