// The device picker offscreen on a fake device tree: what it lists, what a choice returns,
// and following plugging while it is open.
#include "devices/device_picker_dialog.h"
#include "devices/fake_device_tree.h"
#include "support/font_variants.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace porvik;
using porvik::test::FakeDeviceTree;

namespace {

// The by-id name the fixture links to ttyUSB0; rows and results are compared against tree.byId of
// it, the path a listed device is shown by when it has such a link.
constexpr char kFtdiId[] = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";

// Members are built in declaration order (tree, then list from its roots, then the dialog from the
// list's lister) before this body runs, so the dialog exists while the tree is still empty and the
// rows the tests see come from listings made after construction.
class Picker : public testing::Test
{
protected:
    Picker()
    {
        tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio",
                          { "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234" });
        tree.addByIdLink(kFtdiId, "ttyUSB0");
        tree.addAcm("ttyACM0", "1-5", { "2341", "0043", "Arduino", "Arduino Uno", "7573" });
        tree.addUart("ttyS0", "pnp0/00:04", "pnp", "serial", 4);
        tree.addUart("ttyS1", "platform/serial8250", "platform", "serial8250", 0);
    }

    // findChild returns the first match, so the dialog is taken to hold a single list widget and a
    // single button box.
    QListWidget *listWidget() { return dialog.findChild<QListWidget *>(); }
    QPushButton *okButton()
    {
        return dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    }
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < listWidget()->count(); ++row)
            texts << listWidget()->item(row)->text();
        return texts;
    }
    // Returns the first row whose text starts with the given path, or -1; a row begins with the
    // device's by-id path or node, so a prefix such as …/ttyUSB1 would also match a later
    // …/ttyUSB10 row if that one came first.
    int rowOf(const QString &start)
    {
        const QStringList texts = rows();
        for (int row = 0; row < texts.size(); ++row)
            if (texts[row].startsWith(start))
                return row;
        return -1;
    }
    // In the viewport's coordinates, which is where the mouse clicks below are sent.
    QPoint centreOf(int row)
    {
        return listWidget()->visualItemRect(listWidget()->item(row)).center();
    }
    // An ASSERT failure here returns only from this helper; the calling test carries on.
    void showDialog()
    {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }

    FakeDeviceTree tree;
    SerialDeviceList list { tree.roots() };
    DevicePickerDialog dialog { list.lister() };
};

// OK stays disabled until a row is chosen; the FTDI row is found by its by-id path, and choosing
// it returns that path rather than the /dev node.
TEST_F(Picker, ListsTheDevicesAndClickingOkGivesTheByIdPath)
{
    showDialog();
    EXPECT_EQ(dialog.windowTitle(), "Serial devices");
    QStringList expected;
    for (const SerialDevice &device : list.devices())
        expected << QString::fromStdString(describeDevice(device));
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(rows().size(), 4); // FTDI, ACM, ttyS0 and loop://
    EXPECT_FALSE(okButton()->isEnabled());

    QTest::mouseClick(listWidget()->viewport(), Qt::LeftButton, {},
                      centreOf(rowOf(QString::fromStdString(tree.byId(kFtdiId)))));
    EXPECT_TRUE(okButton()->isEnabled());
    QTest::mouseClick(okButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedPath(), tree.byId(kFtdiId));
}

// ttyACM0 has no by-id link, so both its row and the result use the node; the single click selects
// the row, and the double click then accepts and hides the dialog.
TEST_F(Picker, DoubleClickPicksTheNodeOfADeviceWithoutByIdName)
{
    showDialog();
    const int row = rowOf(QString::fromStdString(tree.dev("ttyACM0")));
    ASSERT_GE(row, 0);
    QTest::mouseClick(listWidget()->viewport(), Qt::LeftButton, {}, centreOf(row));
    QTest::mouseDClick(listWidget()->viewport(), Qt::LeftButton, {}, centreOf(row));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedPath(), tree.dev("ttyACM0"));
}

// refresh keeps the choice by path, not by row: ttyACM1 is listed before ttyS0, so the chosen row
// moves down by one; once ttyS0 is unplugged, the choice is cleared and OK is disabled again.
TEST_F(Picker, FollowsPluggingAndKeepsTheSelectedDevice)
{
    showDialog();
    dialog.selectPath(tree.dev("ttyS0"));
    const int before = listWidget()->currentRow();

    // A second ACM device sorts before ttyS0, so the selection's row moves.
    tree.addAcm("ttyACM1", "1-6", { "2341", "0043", "Arduino", "Arduino Mega", "9999" });
    dialog.refresh();
    EXPECT_NE(rowOf(QString::fromStdString(tree.dev("ttyACM1"))), -1);
    EXPECT_EQ(dialog.selectedPath(), tree.dev("ttyS0"));
    EXPECT_EQ(listWidget()->currentRow(), before + 1);

    tree.unplug("ttyS0");
    dialog.refresh();
    EXPECT_EQ(rowOf(QString::fromStdString(tree.dev("ttyS0"))), -1);
    EXPECT_EQ(dialog.selectedPath(), "");
    EXPECT_FALSE(okButton()->isEnabled());
}

// No refresh call here: the dialog's own timer must pick up ttyUSB1, and the wait allows up to
// three of its periods.
TEST_F(Picker, ListsAgainByItselfWhileShown)
{
    showDialog();
    const int count = listWidget()->count();
    tree.addUsbSerial("ttyUSB1", "1-7", "cp210x",
                      { "10c4", "ea60", "Silicon Labs", "CP2102", "1" });
    EXPECT_TRUE(QTest::qWaitFor([&] { return listWidget()->count() == count + 1; },
                                3 * DevicePickerDialog::kRefreshMs));
}

// Answers the next modal picker once it runs.
void whenPickerRuns(std::function<void(DevicePickerDialog &)> answer)
{
    // pick() runs the dialog modally and blocks the test, so a parentless timer polls every 10 ms
    // for the active modal widget; once that is a picker, the timer is stopped, scheduled for
    // deletion, and the answer closes the dialog, ending the modal loop; answer is captured by
    // value, so it outlives this function.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto *picker = qobject_cast<DevicePickerDialog *>(QApplication::activeModalWidget())) {
            timer->deleteLater();
            timer->stop();
            answer(*picker);
        }
    });
    timer->start(10);
}

TEST_F(Picker, PickStartsOnTheCurrentDeviceAndCancelGivesNothing)
{
    whenPickerRuns([](DevicePickerDialog &picker) { picker.accept(); });
    EXPECT_EQ(DevicePickerDialog::pick(list.lister(), tree.byId(kFtdiId)), tree.byId(kFtdiId));

    whenPickerRuns([](DevicePickerDialog &picker) { picker.accept(); });
    EXPECT_EQ(DevicePickerDialog::pick(list.lister(), "loop://"), "loop://");

    whenPickerRuns([](DevicePickerDialog &picker) { picker.reject(); });
    EXPECT_EQ(DevicePickerDialog::pick(list.lister(), tree.dev("ttyACM0")), std::nullopt);

    // A current path that is not listed leaves nothing selected: OK gives nothing either.
    whenPickerRuns([](DevicePickerDialog &picker) { picker.accept(); });
    EXPECT_EQ(DevicePickerDialog::pick(list.lister(), tree.dev("ttyS7")), std::nullopt);
}

class PickerFonts : public testing::TestWithParam<porvik::test::FontVariant>
{
};

// The picker takes its width from the font it is built with; with any font that width holds
// once shown, and the prompt fits it.
TEST_P(PickerFonts, KeepTheSizeTheyTake)
{
    // The application font is changed for the dialog and set back afterwards; the inner block
    // destroys the dialog before that.
    const QFont before = QApplication::font();
    QApplication::setFont(porvik::test::fontVariant(before, GetParam()));
    {
        FakeDeviceTree tree;
        // The link is made before its target, so it dangles until addUsbSerial creates the ttyUSB0
        // node.
        tree.addByIdLink(kFtdiId, "ttyUSB0");
        tree.addUsbSerial("ttyUSB0", "1-2", "ftdi_sio",
                          { "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234" });
        SerialDeviceList list { tree.roots() };
        DevicePickerDialog dialog { list.lister() };
        const QSize planned = dialog.size();
        // Before it is shown, the width is 90 average character widths of the dialog's own font.
        EXPECT_EQ(planned.width(), dialog.fontMetrics().averageCharWidth() * 90);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Showing must not resize the dialog, and the prompt label must be at least as wide as its
        // size hint.
        EXPECT_EQ(dialog.size(), planned);
        auto *prompt = dialog.findChild<QLabel *>();
        ASSERT_NE(prompt, nullptr);
        EXPECT_GE(prompt->width(), prompt->sizeHint().width()) << "the prompt is cut";
    }
    QApplication::setFont(before);
}

// Each instance is named after its font variant.
INSTANTIATE_TEST_SUITE_P(Variants, PickerFonts, testing::ValuesIn(porvik::test::kFontVariants),
                         [](const auto &p) { return std::string(p.param.name); });

} // namespace
