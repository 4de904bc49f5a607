// The list of serial devices present, for choosing the one a port number names. It lists
// again about once a second while open, so adapters plugged in or out show up, and keeps the
// selected device selected across such changes.
#pragma once

#include "devices/device_list_watcher.h"

#include <QDialog>

#include <optional>
#include <string>

class QDialogButtonBox;
class QListWidget;
class QTimer;

namespace porvik {

class DevicePickerDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 1000;

    explicit DevicePickerDialog(DeviceLister lister, QWidget *parent = nullptr);

    // Selects the listed device whose node or by-id name the path is; clears the selection
    // when none is.
    void selectPath(const std::string &path);

    // The selected device's path to store (its by-id name, else its node, or loop://); empty
    // when nothing is selected.
    std::string selectedPath() const;

    // Runs the dialog modally with the current path selected; the chosen path, or nothing
    // when it was cancelled.
    static std::optional<std::string> pick(DeviceLister lister, const std::string &current,
                                           QWidget *parent = nullptr);

public slots:
    // Lists again and rebuilds the list when it changed; the timer calls it.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void fillList();
    void updateButtons();

    DeviceListWatcher m_watcher;
    QListWidget *m_list = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QTimer *m_timer = nullptr;
};

} // namespace porvik
