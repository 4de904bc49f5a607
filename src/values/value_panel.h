// ValuePanel: a caption docked to one edge and the value, shown with a chosen count of
// decimals, filling the rest. The value can live in the settings file: it is read once at the
// after-loading notification and written by saveValue, and by every setValue while autoSave
// is on (never while the form is still loading).
//
// How the values folder fits together: number_text.h writes and reads numbers with the
// locale's separators, settings.h finds the settings file and stores numbers in it, and this
// panel shows a value and keeps it there. The keypad (numpad/) shows its starting value in a
// ValuePanel; the editable parameter (controls/param_control.h) is one that asks on click.
//
// Forms built by uic apply stored properties through the setters (setValue, setAutoSave,
// setCaption, ...), in the order the .ui file lists them; each setter does the whole job of
// its property. Alignment, colour, bevels and the caption live on the inner labels.
#pragma once

#include "platform/component.h"
#include "values/bevel_panel.h"

#include <QFrame>
#include <functional>
#include <string>

namespace porvik {

// The class name the forms were designed with. A fresh control's caption is derived from it
// (caption_rename.h), so it stays as it is whatever the C++ class is called.
inline constexpr char kValuePanelClassName[] = "TCounter";

// Receives the control that was clicked.
using ClickHandler = std::function<void(QObject *sender)>;

class ValuePanel : public QFrame, public Component
{
    Q_OBJECT
public:
    explicit ValuePanel(QWidget *parent = nullptr);
    ~ValuePanel() override;

    // Properties that live on the inner labels.
    virtual Qt::Alignment alignment() const;
    virtual void setAlignment(Qt::Alignment alignment);
    virtual QColor color() const;
    virtual void setColor(const QColor &color);
    virtual BevelCut bevelInner() const;
    virtual void setBevelInner(BevelCut cut);
    virtual BevelCut bevelOuter() const;
    virtual void setBevelOuter(BevelCut cut);
    virtual int bevelWidth() const;
    // Below 1: RangeError, nothing changes.
    virtual void setBevelWidth(int width);
    // Click routing: onClick receives the control as sender, wherever on it the click landed.
    virtual const ClickHandler &onClick() const { return m_onClick; }
    virtual void setOnClick(ClickHandler handler);
    // The control's and the value label's cursor; the caption keeps the arrow.
    virtual void setCursor(const QCursor &cursor);
    virtual QString caption() const;
    virtual void setCaption(const QString &caption);
    // Only top, bottom, left and right dock the caption; either way its size is set again.
    virtual void setLabelAlign(Align align);
    virtual Align labelAlign() const;
    virtual void setLabelAlignment(Qt::Alignment alignment);
    virtual Qt::Alignment labelAlignment() const;
    int labelWidth() const { return m_labelWidth; }
    virtual void setLabelWidth(int width);
    int labelHeight() const { return m_labelHeight; }
    virtual void setLabelHeight(int height);

    // Settings file: iniSection "-" turns loading and saving off, empty selects the owner's
    // section "<owner Name>-Params".
    bool autoSave() const { return m_autoSave; }
    void setAutoSave(bool on) { m_autoSave = on; }
    std::string saveName() const { return m_saveName; }
    void setSaveName(const std::string &name) { m_saveName = name; }
    std::string iniName() const { return m_iniName; }
    void setIniName(const std::string &name) { m_iniName = name; }
    std::string iniSection() const { return m_iniSection; }
    void setIniSection(const std::string &section) { m_iniSection = section; }
    // Writes the value with its decimals, without thousand grouping (settings.h). Raises
    // SettingsWriteError when the settings file cannot be written.
    virtual void saveValue();
    // saveValue, except while loading.
    virtual void autoSaveValue();
    // saveName, else Name without everything up to the first "Param" and then up to the first
    // "Counter".
    virtual std::string keyName() const;
    virtual std::string sectionName() const;

    // Value and decimals.
    double value() const { return m_value; }
    // Shows the value and saves it when autoSave is on, even when it did not change.
    virtual void setValue(double v);
    int decimals() const { return m_decimals; }
    virtual void setDecimals(int n);
    virtual void addValue(double x);
    // Text as displayed: Latin-1 bytes with the locale's separators.
    virtual void setAsString(const std::string &s);
    virtual std::string asString() const;
    // Ignored while loading.
    virtual void setAsInteger(int n);
    // Truncated toward zero; InvalidOperation outside the 32-bit range.
    virtual int asInteger() const;

    void loaded() override;

    // The inner labels, for layout and tests.
    BevelPanel *captionLabel() const { return m_captionLabel; }
    BevelPanel *valueLabel() const { return m_valueLabel; }

protected:
    // The class name a fresh control's caption is derived from; see kValuePanelClassName.
    virtual const char *designedClassName() const { return kValuePanelClassName; }
    // Click handler of both inner labels.
    virtual void innerClick(QObject *sender);
    // Calls onClick with the control as sender.
    virtual void click();
    void renamed(const QString &oldName, const QString &newName) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void layoutPanels();

    int m_decimals = 0;
    bool m_autoSave = false;
    std::string m_saveName;
    std::string m_iniName;
    std::string m_iniSection;
    double m_value = 0;
    BevelPanel *m_captionLabel = nullptr;
    int m_labelWidth = 0;
    int m_labelHeight = 12;
    BevelPanel *m_valueLabel = nullptr;
    ClickHandler m_onClick;
    bool m_pressed = false;
};

} // namespace porvik
