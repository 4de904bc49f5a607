/*
 * Shows one list row per device held by the watcher, in the same order, so a row number indexes
 * the watcher's vector directly; each row carries its device's path() as bytes. While shown, a
 * timer calls refresh(), which rebuilds the rows only when the listing changed and then selects
 * the previously selected device again. pick() goes through the test handler when one is set,
 * otherwise through a modal dialog.
 */
#include "devices/device_picker_dialog.h"

#include "devices/device_pick_seam.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace porvik {

namespace {

DevicePickHandler &pickHandler()
{
    // Empty until setDevicePickHandler() stores one, so pick() shows the real dialog by default.
    static DevicePickHandler handler;
    return handler;
}

// The path travels as bytes: file names need not be valid UTF-8.
constexpr int kPathRole = Qt::UserRole;

QString deviceDetails(const SerialDevice &device)
{
    QStringList lines;
    // Empty fields produce no line, so the tool tip lists only what the device reports.
    auto add = [&lines](const char *label, const std::string &value) {
        if (!value.empty())
            lines << QString::fromLatin1(label) + QString::fromUtf8(value);
    };
    add("Device: ", device.node);
    add("Driver: ", device.driver);
    add("Manufacturer: ", device.manufacturer);
    add("Product: ", device.product);
    // Shown as vendor:product, for example 0403:6001; devices without a vendor id get no line.
    if (!device.vendorId.empty())
        add("USB id: ", device.vendorId + ":" + device.productId);
    add("Serial number: ", device.serialNumber);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

DevicePickerDialog::DevicePickerDialog(DeviceLister lister, QWidget *parent)
    : QDialog(parent)
    , m_watcher(std::move(lister))
    , m_list(new QListWidget(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
    , m_timer(new QTimer(this))
{
    setWindowTitle(tr("Serial devices"));
    setModal(true);

    auto *label = new QLabel(
        tr("Devices present (the list follows adapters being plugged in and out):"), this);
    label->setBuddy(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(m_list);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &DevicePickerDialog::updateButtons);
    connect(m_timer, &QTimer::timeout, this, &DevicePickerDialog::refresh);
    // Only the interval is set here; showEvent() starts the timer and hideEvent() stops it.
    m_timer->setInterval(kRefreshMs);

    fillList();
    updateButtons();
    // Wide enough for a by-id name and its description in the font in use.
    resize(fontMetrics().averageCharWidth() * 90, sizeHint().height());
}

void DevicePickerDialog::selectPath(const std::string &path)
{
    // Cleared first, so a path that matches no row leaves nothing selected and, through
    // itemSelectionChanged, Ok disabled.
    m_list->clearSelection();
    for (int row = 0; row < m_list->count(); ++row) {
        // Valid because fillList() appends exactly one item per watcher device, in order, and the
        // list is not sorted.
        const SerialDevice &device = m_watcher.devices()[static_cast<std::size_t>(row)];
        // An empty path never matches, even against a device without a by-id name.
        if (!path.empty() && (path == device.node || path == device.stablePath)) {
            m_list->setCurrentRow(row);
            m_list->scrollToItem(m_list->item(row));
            return;
        }
    }
}

std::string DevicePickerDialog::selectedPath() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return {};
    return selected.first()->data(kPathRole).toByteArray().toStdString();
}

std::optional<std::string> DevicePickerDialog::pick(DeviceLister lister, const std::string &current,
                                                    QWidget *parent)
{
    // A copy of the handler is called; the lister runs once to give it the devices the dialog
    // would show.
    if (const DevicePickHandler handler = pickHandler())
        return handler(lister(), current);
    DevicePickerDialog dialog(std::move(lister), parent);
    dialog.selectPath(current);
    // Nothing selected after Accept is treated like Cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedPath().empty())
        return std::nullopt;
    return dialog.selectedPath();
}

void setDevicePickHandler(DevicePickHandler handler)
{
    pickHandler() = std::move(handler);
}

void DevicePickerDialog::refresh()
{
    // Taken before refresh() replaces the watcher's vector, since the row number points into the
    // old listing.
    std::optional<SerialDevice> selected;
    if (const QList<QListWidgetItem *> items = m_list->selectedItems(); !items.isEmpty())
        selected = m_watcher.devices()[static_cast<std::size_t>(m_list->row(items.first()))];
    // Unchanged listing: rows and selection stay as they are.
    if (!m_watcher.refresh())
        return;
    fillList();
    if (!selected)
        return;
    // By its stored path first; by its node when only its by-id link came or went.
    selectPath(selected->path());
    // An empty result means the first selectPath() found no row and cleared the selection.
    if (selectedPath().empty())
        selectPath(selected->node);
}

void DevicePickerDialog::showEvent(QShowEvent *event)
{
    // Lists before the timer starts, so the first second does not show a stale list.
    refresh(); // the list may have changed since the dialog was built
    m_timer->start();
    QDialog::showEvent(event);
}

void DevicePickerDialog::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QDialog::hideEvent(event);
}

void DevicePickerDialog::fillList()
{
    // Clearing drops the selection; refresh() restores it afterwards.
    m_list->clear();
    for (const SerialDevice &device : m_watcher.devices()) {
        auto *item = new QListWidgetItem(QString::fromUtf8(describeDevice(device)), m_list);
        item->setData(kPathRole, QByteArray::fromStdString(device.path()));
        item->setToolTip(deviceDetails(device));
    }
    updateButtons();
}

void DevicePickerDialog::updateButtons()
{
    // Ok is enabled only while a row is selected.
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_list->selectedItems().isEmpty());
}

} // namespace porvik
