#include "app/status_line.h"

#include "log/session_log.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace porvik {

namespace {

// The most of a device path the line gives room to.
constexpr qsizetype kDeviceChars = 24;

QString stateText(PortState state)
{
    switch (state) {
    case PortState::Open:
        return QStringLiteral("open");
    case PortState::Lost:
        return QStringLiteral("lost");
    case PortState::Closed:
        break;
    }
    return QStringLiteral("closed");
}

} // namespace

QString statusLineText(const LinkState &link, const LogCounters &counters)
{
    QString text;
    if (link.port == 0) {
        text = QStringLiteral("No port");
    } else {
        text = QStringLiteral("COM%1").arg(link.port);
        if (!link.device.empty()) {
            // A /dev/serial/by-id name is long; its end tells the adapters apart.
            QString device = QString::fromLocal8Bit(link.device.c_str());
            if (device.size() > kDeviceChars)
                device = QStringLiteral("…") + device.right(kDeviceChars - 1);
            text += QStringLiteral(" → ") + device;
        }
        if (link.baud > 0)
            text += QStringLiteral(", %1 8N1").arg(link.baud);
        text += QStringLiteral(", ") + stateText(link.state);
        // The link's thread is on a send: the window goes on, the send buttons wait.
        if (link.sending && link.state == PortState::Open)
            text += QStringLiteral(", sending");
    }
    // Every byte read counts: the echoes a send read back and the stray bytes it skipped are
    // bytes off the line too, and say so on their own.
    const std::uint64_t read = counters.bytesReceived + link.echoBytes + link.strayBytes;
    text += QStringLiteral(" | TX %1 B, RX %2 B").arg(link.bytesWritten).arg(read);
    if (link.echoBytes + link.strayBytes > 0)
        text += QStringLiteral(" (echo %1 B, stray %2 B)").arg(link.echoBytes).arg(link.strayBytes);
    text += QStringLiteral(" | echo OK %1, failed %2")
                .arg(counters.echoPassed)
                .arg(counters.echoFailed);
    // What a wrong bias, a missing terminator or a wrong rate look like; shown once there are any.
    if (link.lineErrors.any())
        text += QStringLiteral(" | line errors: ")
            + QString::fromLatin1(lineErrorText(link.lineErrors).c_str());
    if (!counters.latestError.empty()) {
        // The entry's bytes are Latin-1; a control byte would break the line.
        QString error = QString::fromLatin1(counters.latestError.data(),
                                            qsizetype(counters.latestError.size()));
        for (QChar &c : error)
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
                c = QLatin1Char('.');
        text += QStringLiteral(" | ") + error;
    }
    return text;
}

StatusLine::StatusLine(SessionLog &log, const SessionRecorder &recorder, QWidget *parent)
    : QFrame(parent)
    , m_log(log)
    , m_recorder(recorder)
{
    setObjectName(QStringLiteral("StatusLine"));
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    // Fixed, whatever the font: the panes above give up exactly this much.
    setFixedHeight(kHeight);
    // A long error must not widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);

    m_timer.setSingleShot(true);
    m_timer.setInterval(kUpdateMs);
    connect(&m_timer, &QTimer::timeout, this, &StatusLine::refresh);
    m_listener = m_log.addListener([this](const LogEntry &) {
        if (!m_timer.isActive())
            m_timer.start();
    });
    refresh();
}

StatusLine::~StatusLine()
{
    m_log.removeListener(m_listener);
}

void StatusLine::refresh()
{
    m_timer.stop();
    QString text = statusLineText(m_recorder.linkState(), m_log.counters());
    if (!m_linkTest.isEmpty())
        text = m_linkTest + QStringLiteral(" | ") + text;
    ++m_updateCount;
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(m_text
               + QStringLiteral("\nClick or Alt+L: session log\nRight-click or Alt+T: link test"));
    update();
}

void StatusLine::setLinkTestText(const QString &text)
{
    if (text == m_linkTest)
        return;
    m_linkTest = text;
    refresh();
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = textArea();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, area.width()));
}

void StatusLine::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && rect().contains(at)) {
        // The link test's figures are drawn first, from the left edge of the text.
        const int linkTestEnd = textArea().left() + fontMetrics().horizontalAdvance(m_linkTest);
        if (!m_linkTest.isEmpty() && at.x() < linkTestEnd)
            emit linkTestRequested();
        else
            emit clicked();
    }
    QFrame::mouseReleaseEvent(event);
}

void StatusLine::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Session log\tAlt+L"), this, &StatusLine::clicked);
    menu.addAction(QStringLiteral("Link test\tAlt+T"), this, &StatusLine::linkTestRequested);
    menu.addAction(QStringLiteral("Bus monitor\tAlt+M"), this, &StatusLine::monitorRequested);
    menu.exec(event->globalPos());
}

} // namespace porvik
