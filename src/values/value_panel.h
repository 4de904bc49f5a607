// TCounter, the value panel: a caption panel docked to one edge and a value panel that fills
// the rest and shows Value with Desim decimals. The value can live in the settings file: it is
// read once at the after-loading notification and written by SaveValue, and by every SetValue
// while AutoSave is on (never while the form is still loading).
//
// The system's operations keep their names (SetValue, SetDesim, GetAsString, ...). Forms built
// by uic apply stored properties through the lower-case setters (setValue, setDesim,
// setAutoSave, ...), in the order the .ui file lists them; each setter does the whole job of
// its property. Alignment, colour, bevels and the caption live on the inner panels.
#pragma once

#include "values/bevel_panel.h"
#include "platform/component.h"

#include <QFrame>
#include <functional>
#include <string>

class QLabel;

using TNotifyEvent = std::function<void(QObject *sender)>;

// The automatic settings section of a persistent control: its owner's Name, "-" and "Params".
std::string AutoSectionName(const porvik::Component &control);

class TCounter : public QFrame, public porvik::Component
{
    Q_OBJECT
public:
    explicit TCounter(QWidget *parent = nullptr);
    ~TCounter() override;

    // Properties that live on the inner panels.
    virtual Qt::Alignment Alignment() const;
    virtual void SetAlignment(Qt::Alignment alignment);
    virtual QColor Color() const;
    virtual void SetColor(const QColor &color);
    virtual porvik::TBevelCut BevelInner() const;
    virtual void SetBevelInner(porvik::TBevelCut cut);
    virtual porvik::TBevelCut BevelOuter() const;
    virtual void SetBevelOuter(porvik::TBevelCut cut);
    virtual int BevelWidth() const;
    // Below 1: porvik::RangeError, nothing changes.
    virtual void SetBevelWidth(int width);
    // Click routing: OnClick receives the control as sender, wherever on it the click landed.
    virtual const TNotifyEvent &OnClick() const { return m_onClick; }
    virtual void SetOnClick(TNotifyEvent handler);
    virtual QCursor Cursor() const;
    // The control's and the value panel's cursor; the caption panel keeps the arrow.
    virtual void SetCursor(const QCursor &cursor);
    virtual QString Caption() const;
    virtual void SetCaption(const QString &caption);
    // Only top, bottom, left and right dock the caption panel; either way its size is set again.
    virtual void SetLAlign(porvik::TAlign align);
    virtual porvik::TAlign LAlign() const;
    virtual void SetLAlignment(Qt::Alignment alignment);
    virtual Qt::Alignment LAlignment() const;
    int LabelWidth() const { return m_labelWidth; }
    virtual void SetLabelWidth(int width);
    int LabelHeight() const { return m_labelHeight; }
    virtual void SetLabelHeight(int height);

    // Settings file: IniSection "-" turns loading and saving off, empty selects the owner's
    // section "<owner Name>-Params".
    bool AutoSave() const { return m_autoSave; }
    void SetAutoSave(bool on) { m_autoSave = on; }
    std::string SaveName() const { return m_saveName; }
    void SetSaveName(const std::string &name) { m_saveName = name; }
    std::string IniName() const { return m_iniName; }
    void SetIniName(const std::string &name) { m_iniName = name; }
    std::string IniSection() const { return m_iniSection; }
    void SetIniSection(const std::string &section) { m_iniSection = section; }
    // Raises SettingsWriteError when the settings file cannot be written.
    virtual void SaveValue();
    // SaveValue, except while loading.
    virtual void AutoSaveValue();
    // SaveName, else Name without everything up to the first "Param" and then up to the first
    // "Counter".
    virtual std::string GetKeyName() const;
    virtual std::string GetSectionName() const;

    // Value and decimals.
    double Value() const { return m_value; }
    // Shows the value and saves it when AutoSave is on, even when it did not change.
    virtual void SetValue(double v);
    int Desim() const { return m_desim; }
    virtual void SetDesim(int n);
    virtual void AddValue(double x);
    // Text as displayed: Latin-1 bytes with the locale's separators.
    virtual void SetAsString(const std::string &s);
    virtual std::string GetAsString() const;
    // Ignored while loading.
    virtual void SetAsInteger(int n);
    // Truncated toward zero; InvalidOperation outside the 32-bit range.
    virtual int GetAsInteger() const;

    void loaded() override;

    // Setters that uic calls for stored properties.
    void setAlignment(Qt::Alignment a) { SetAlignment(a); }
    void setColor(const QColor &c) { SetColor(c); }
    void setBevelInner(porvik::TBevelCut cut) { SetBevelInner(cut); }
    void setBevelOuter(porvik::TBevelCut cut) { SetBevelOuter(cut); }
    void setBevelWidth(int w) { SetBevelWidth(w); }
    void setCursor(const QCursor &c) { SetCursor(c); }
    void setCaption(const QString &s) { SetCaption(s); }
    void setAutoSave(bool on) { SetAutoSave(on); }
    void setValue(double v) { SetValue(v); }
    void setDesim(int n) { SetDesim(n); }
    void setLAlign(porvik::TAlign align) { SetLAlign(align); }
    void setLAlignment(Qt::Alignment a) { SetLAlignment(a); }
    void setLabelWidth(int w) { SetLabelWidth(w); }
    void setLabelHeight(int h) { SetLabelHeight(h); }
    void setAsString(const QString &s) { SetAsString(s.toLatin1().toStdString()); }
    void setAsInteger(int n) { SetAsInteger(n); }
    void setIniName(const QString &s) { SetIniName(s.toLatin1().toStdString()); }
    void setIniSection(const QString &s) { SetIniSection(s.toLatin1().toStdString()); }
    void setSaveName(const QString &s) { SetSaveName(s.toLatin1().toStdString()); }

    // The inner panels, for layout and tests.
    porvik::BevelPanel *captionPanel() const { return m_captionPanel; }
    porvik::BevelPanel *valuePanel() const { return m_valuePanel; }

protected:
    // Click handler of both inner panels.
    virtual void InnerClick(QObject *sender);
    // Calls OnClick with the control as sender.
    virtual void Click();
    void renamed(const QString &oldName, const QString &newName) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void layoutPanels();

    int m_desim = 0;
    bool m_autoSave = false;
    std::string m_saveName;
    std::string m_iniName;
    std::string m_iniSection;
    double m_value = 0;
    porvik::BevelPanel *m_captionPanel = nullptr;
    int m_labelWidth = 0;
    int m_labelHeight = 12;
    porvik::BevelPanel *m_valuePanel = nullptr;
    TNotifyEvent m_onClick;
    bool m_pressed = false;
};
