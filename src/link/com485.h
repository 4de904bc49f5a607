// TCom485: the RS-485 link, which is at the same time its own settings window. The window
// holds the link's transfer logic (link_core.h) and answers its questions about port, baud
// rate and sending options from its controls at the moment of use.
#pragma once

#include "link/link_core.h"

#include <QWidget>
#include <memory>

class TCom485 : public QWidget, private LinkSettings
{
    Q_OBJECT
public:
    // Builds the settings window (its controls load their stored values); does not open the port.
    explicit TCom485(QWidget *owner, PortOpener opener = {});
    ~TCom485() override; // closes the port

    bool OpenPort() { return FLink->OpenPort(); }
    void ClosePort() { FLink->ClosePort(); }
    void PurgePort() { FLink->PurgePort(); }
    bool Opened() const { return FLink->Opened(); }
    int InCount() { return FLink->InCount(); }
    bool Send(const ShortString &text) { return FLink->Send(text); }
    void Receive(int count, ShortString &result) { FLink->Receive(count, result); }

    int Port() const override;
    int Baud() const override;
    bool Option(SendOption option) const override;

    LinkCore &core() { return *FLink; }

private:
    std::unique_ptr<LinkCore> FLink;
};
