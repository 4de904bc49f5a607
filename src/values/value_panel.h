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
    // Below 1: porvik::ERangeError, nothing changes.
    virtual void SetBevelWidth(int width);
    // Click routing: OnClick receives the control as sender, wherever on it the click landed.
    virtual const TNotifyEvent &OnClick() const { return FOnClick; }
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
    int LabelWidth() const { return FLabelWidth; }
    virtual void SetLabelWidth(int width);
    int LabelHeight() const { return FLabelHeight; }
    virtual void SetLabelHeight(int height);

    // Settings file: IniSection "-" turns loading and saving off, empty selects the owner's
    // section "<owner Name>-Params".
    bool AutoSave() const { return FAutoSave; }
    void SetAutoSave(bool on) { FAutoSave = on; }
    std::string SaveName() const { return FSaveName; }
    void SetSaveName(const std::string &name) { FSaveName = name; }
    std::string IniName() const { return FIniName; }
    void SetIniName(const std::string &name) { FIniName = name; }
    std::string IniSection() const { return FIniSection; }
    void SetIniSection(const std::string &section) { FIniSection = section; }
    // Raises EIniFileError when the settings file cannot be written.
    virtual void SaveValue();
    // SaveValue, except while loading.
    virtual void AutoSaveValue();
    // SaveName, else Name without everything up to the first "Param" and then up to the first
    // "Counter".
    virtual std::string GetKeyName() const;
    virtual std::string GetSectionName() const;

    // Value and decimals.
    double Value() const { return FValue; }
    // Shows the value and saves it when AutoSave is on, even when it did not change.
    virtual void SetValue(double v);
    int Desim() const { return FDesim; }
    virtual void SetDesim(int n);
    virtual void AddValue(double x);
    // Text as displayed: Latin-1 bytes with the locale's separators.
    virtual void SetAsString(const std::string &s);
    virtual std::string GetAsString() const;
    // Ignored while loading.
    virtual void SetAsInteger(int n);
    // Truncated toward zero; EInvalidOp outside the 32-bit range.
    virtual int GetAsInteger() const;

    void Loaded() override;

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
    porvik::BevelPanel *captionPanel() const { return FCaptionPanel; }
    porvik::BevelPanel *valuePanel() const { return FValuePanel; }

protected:
    // Click handler of both inner panels.
    virtual void InnerClick(QObject *sender);
    // Calls OnClick with the control as sender.
    virtual void Click();
    void Renamed(const QString &oldName, const QString &newName) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void layoutPanels();

    int FDesim = 0;
    bool FAutoSave = false;
    std::string FSaveName;
    std::string FIniName;
    std::string FIniSection;
    double FValue = 0;
    porvik::BevelPanel *FCaptionPanel = nullptr;
    int FLabelWidth = 0;
    int FLabelHeight = 12;
    porvik::BevelPanel *FValuePanel = nullptr;
    TNotifyEvent FOnClick;
    bool FPressed = false;
};
