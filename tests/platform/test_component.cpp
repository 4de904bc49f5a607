/*
 * Tests the component model the forms rely on, with the application's error box and its locale
 * handling. A FormLoader makes the components created under it loading and owned by its form;
 * finish ends loading and calls loaded on each in creation order. Probe records renames, stored
 * values and loaded calls in one shared log, so the order of these notifications can be compared.
 */
#include "platform/application.h"
#include "platform/component.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "support/scripted_dialogs.h"

#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

using namespace porvik;

namespace {

// A component that records what the model tells it.
class Probe : public QWidget, public Component
{
public:
    // Component(this) ties the model to this same widget; the log is held by reference and must
    // outlive the probe.
    explicit Probe(std::vector<std::string> &log, QWidget *parent = nullptr)
        : QWidget(parent)
        , Component(this)
        , m_log(log)
    {
    }
    void setStored(int v)
    {
        m_log.push_back(name().toStdString() + (isLoading() ? " set while loading " : " set ")
                       + std::to_string(v));
    }
    // The base loaded runs before the entry is logged.
    void loaded() override
    {
        Component::loaded();
        m_log.push_back(name().toStdString() + " loaded");
    }

protected:
    void renamed(const QString &oldName, const QString &newName) override
    {
        m_log.push_back("rename " + oldName.toStdString() + "->" + newName.toStdString());
    }

private:
    std::vector<std::string> &m_log;
};

} // namespace

// Traced: each setObjectName reports a rename from the empty name before the value is set, values
// set under the loader are marked as loading, and both loaded calls wait for finish and come in
// creation order before the later "A set 3".
TEST(ComponentModel, FormLoadsThenNotifiesInCreationOrder)
{
    std::vector<std::string> log;
    QWidget form;
    form.setObjectName("Com485");
    {
        FormLoader loader(&form);
        auto *a = new Probe(log, &form);
        a->setObjectName("A"); // as uic names a control, before its properties
        a->setStored(1);
        auto *b = new Probe(log, &form);
        b->setObjectName("B");
        b->setStored(2);
        EXPECT_EQ(a->owner(), &form);
        EXPECT_EQ(b->ownerName(), "Com485");
        loader.finish();
        EXPECT_FALSE(a->isLoading());
        a->setStored(3);
    }
    const std::vector<std::string> expected = {
        "rename ->A", "A set while loading 1",
        "rename ->B", "B set while loading 2",
        "A loaded",   "B loaded",
        "A set 3",
    };
    EXPECT_EQ(log, expected);
}

TEST(ComponentModel, ComponentOutsideALoaderHasNoOwnerAndIsNotLoading)
{
    std::vector<std::string> log;
    Probe p(log);
    EXPECT_EQ(p.owner(), nullptr);
    EXPECT_FALSE(p.isLoading());
    EXPECT_FALSE(p.isDesigning());
    p.setName("X");
    EXPECT_EQ(p.objectName(), "X");
    EXPECT_EQ(p.name(), "X");
}

// Unwinding the loader by an exception must still end loading and leave no current loader; the
// probe itself lives on as a child of the form.
TEST(ComponentModel, LoaderUnwoundByAnErrorEndsLoading)
{
    std::vector<std::string> log;
    QWidget form;
    Probe *p = nullptr;
    try {
        FormLoader loader(&form);
        p = new Probe(log, &form);
        throw Error("building failed");
    } catch (const Error &) {
    }
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isLoading());
    EXPECT_EQ(FormLoader::current(), nullptr);
}

// The exception thrown from the slot is caught and shown with a full stop added, and a second
// click still reaches the handler and shows a second box.
TEST(Application, ErrorFromAnEventHandlerIsShownInTheStandardBoxAndTheProgramGoesOn)
{
    test::ScriptedDialogs boxes;
    QPushButton button("Go");
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++clicks;
        throw ConvertError::invalidInteger("$0g");
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0], "'$0g' is not a valid integer value.");
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(boxes.errors.size(), 2u);
}

// The scoped '#' and '~' are replaced on a LocaleChange event; the expected decimal point is the
// system's one character mapped through separatorByte, with '.' used when it has several
// characters.
TEST(Application, LocaleChangeRereadsTheSeparators)
{
    ScopedSeparators scoped('#', '~');
    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(qApp, &change);
    const QLocale system = QLocale::system();
    const char expectDecimal = system.decimalPoint().size() == 1
        ? separatorByte(system.decimalPoint().at(0).unicode(), '.')
        : '.';
    EXPECT_EQ(decimalSeparator(), expectDecimal);
    EXPECT_NE(thousandSeparator(), '~');
}

TEST(Application, TitleIsPorvik)
{
    EXPECT_EQ(QApplication::applicationName(), "Porvik");
}
