#include "link/link_channel.h"

#include "link/wake_watch.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <string>

namespace porvik {

LinkChannel::LinkChannel(const LinkSettings &settings, PortOpener opener, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_link(std::make_unique<SerialLink>(settings, std::move(opener)))
    , m_thread(std::make_unique<LinkThread>(*m_link))
    , m_deliverTimer(new QTimer(this))
{
    // The link thread says "something for you" through an event this thread watches; what it
    // is crosses in the thread's own queue.
    m_watch = watchWakeEvent(m_notifyEvent, this, [this] { linkNotified(); });
    m_deliverTimer->setSingleShot(true);
    connect(m_deliverTimer, &QTimer::timeout, this, &LinkChannel::deliverNow);
    m_sinceDelivery.start();
    m_thread->setNotify([this](bool urgent) {
        if (urgent)
            m_urgent.store(true);
        m_notifyEvent.raise();
    });
    m_thread->start();
}

LinkChannel::~LinkChannel()
{
    m_ending = true;
    // Steps waited for in nested loops below this call give up once it is over.
    for (const auto &wait : m_waits) {
        wait->ownerGone = true;
        if (wait->loop)
            wait->loop->quit();
    }
    // Whoever listens may be on its way out too; the close still reaches the link's watchers.
    blockSignals(true);
    close();
    m_thread.reset();
    // Before the event it watches goes with the members.
    delete m_watch;
}

void LinkChannel::beforeJob()
{
    if (m_beforeJob)
        m_beforeJob();
}

void LinkChannel::runPortStep(const std::function<void()> &step)
{
    m_thread->call([&step](SerialLink &) { step(); });
    afterDelivery();
}

bool LinkChannel::open()
{
    // A port that is open goes in any case, as it would if the new one failed to open.
    close();
    beforeJob();
    return m_link->openPort([this](const std::function<void()> &step) { runPortStep(step); });
}

void LinkChannel::close()
{
    // A send that waits for its echo or its transmitter would hold the close.
    m_thread->cancel();
    runPortStep([this] { m_link->closePort(); });
}

void LinkChannel::purge()
{
    m_thread->post([](SerialLink &link) { link.purgePort(); });
}

bool LinkChannel::send(const ShortString &bytes)
{
    if (m_thread->busy()) {
        // One send at a time; the link's own guard text says why this one did not go.
        if (ErrorLog *log = m_thread->errorLog(); log && log->accepts(ErrorLog::CommunicationError))
            log->add(ErrorLog::CommunicationError,
                     "Com485-" + std::to_string(portNumber())
                         + ":Already writing! -- operation aborted");
        return false;
    }
    beforeJob();
    m_thread->post([bytes](SerialLink &link) { link.send(bytes); });
    afterDelivery();
    return true;
}

bool LinkChannel::runOnLink(const Step &step)
{
    if (m_ending)
        return false;
    beforeJob();
    // Shared with the completion, which may come after this returns when the channel ends.
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    m_waits.push_back(wait);
    m_thread->post(step, [wait] {
        wait->finished = true;
        if (wait->loop)
            wait->loop->quit();
    });
    // A watcher that fails here (a capture file on a full disk) fails no step: the step is
    // waited for as ever, and the failure is shown from the event loop once it is over.
    std::exception_ptr failure;
    try {
        afterDelivery();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!wait->finished && !wait->ownerGone)
        loop.exec();
    wait->loop = nullptr;
    if (wait->ownerGone)
        return false; // the channel is gone; the step's end was not seen
    std::erase(m_waits, wait);
    if (failure)
        QTimer::singleShot(0, this, [failure] { std::rethrow_exception(failure); });
    return wait->finished;
}

void LinkChannel::linkNotified()
{
    // A completion is waited for; bytes and reports go at the screen's pace.
    if (m_urgent.exchange(false)) {
        deliverNow();
        return;
    }
    if (m_deliverTimer->isActive())
        return;
    const qint64 since = m_sinceDelivery.elapsed();
    m_deliverTimer->start(int(std::max<qint64>(0, kDeliverMs - since)));
}

void LinkChannel::deliverNow()
{
    m_deliverTimer->stop();
    m_sinceDelivery.restart();
    // A watcher's failure still leaves the state of sending told.
    std::exception_ptr failure;
    try {
        m_thread->deliver();
    } catch (...) {
        failure = std::current_exception();
    }
    afterDelivery();
    if (failure)
        std::rethrow_exception(failure);
}

void LinkChannel::afterDelivery()
{
    const bool busy = m_thread->busy();
    if (busy != m_wasSending) {
        m_wasSending = busy;
        emit sendingChanged(busy);
    }
    emit delivered();
}

} // namespace porvik
