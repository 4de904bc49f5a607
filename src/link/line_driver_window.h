// LineDriverWindow: the small window that "Line driver..." in the link settings window opens.
// It edits the port's line driver settings (the kernel's RS-485 mode with its RTS levels,
// delays, receive during send and bus termination; low latency), stores each change in the
// port's own section of the settings file at once (line_driver_settings.h), and shows what
// the driver took at the last open: the accepted mode, or why there is none, and the adapter's
// latency timer. Like the port number, the settings take effect at the next open (OK).
#pragma once

#include "link/line_driver_settings.h"
#include "link/link_events.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace porvik {

class LineDriverWindow : public QWidget
{
    Q_OBJECT
public:
    explicit LineDriverWindow(QWidget *parent = nullptr);

    // Shows the stored settings of the port (a refused stored value shows as its default, with
    // the reason below).
    void load(int port);
    int port() const { return m_port; }
    // What the driver took at the last open of this port; a state for another port, or
    // none (the port closed), shows nothing.
    void showState(int port, const LineDriverState &state);
    void clearState();

    QCheckBox *kernelModeBox() const { return m_kernelMode; }
    QComboBox *rtsOnSendBox() const { return m_rtsOnSend; }
    QComboBox *rtsAfterSendBox() const { return m_rtsAfterSend; }
    QSpinBox *delayBeforeBox() const { return m_delayBefore; }
    QSpinBox *delayAfterBox() const { return m_delayAfter; }
    QCheckBox *rxDuringTxBox() const { return m_rxDuringTx; }
    QCheckBox *terminateBusBox() const { return m_terminateBus; }
    QCheckBox *lowLatencyBox() const { return m_lowLatency; }
    // "Driver accepted: ..." or the refusal; the latency timer.
    QLabel *stateLabel() const { return m_state; }
    QLabel *latencyLabel() const { return m_latency; }

signals:
    // A value was stored.
    void changed();

private:
    void store(LineDriverKey key, int value);
    void enableModeRows();
    void fitToText();

    int m_port = 0;
    bool m_loading = false;
    std::vector<std::string> m_problems;
    QCheckBox *m_kernelMode;
    QComboBox *m_rtsOnSend;
    QComboBox *m_rtsAfterSend;
    QSpinBox *m_delayBefore;
    QSpinBox *m_delayAfter;
    QCheckBox *m_rxDuringTx;
    QCheckBox *m_terminateBus;
    QCheckBox *m_lowLatency;
    QLabel *m_latency;
    QLabel *m_state;
};

} // namespace porvik
