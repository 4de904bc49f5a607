// TCounter, the value panel: a caption panel on the left and a value panel that shows Value
// with Desim decimals, and keeps the value in the settings file.
//
// The system's operations keep their names (SetValue, SetDesim, GetAsString, ...). Forms
// built by uic apply stored properties through the lower-case setters (setValue, setDesim,
// setAutoSave, ...), in the order the .ui file lists them; each setter does the whole job of
// its property.
#pragma once

#include "platform/component.h"

#include <QFrame>
#include <functional>
#include <string>

class QLabel;

using TNotifyEvent = std::function<void(QObject *sender)>;

class TCounter : public QFrame, public porvik::Component
{
    Q_OBJECT
public:
    explicit TCounter(QWidget *parent = nullptr);
    ~TCounter() override;

    // Value and decimals.
    double Value() const { return FValue; }
    virtual void SetValue(double v);
    int Desim() const { return FDesim; }
    virtual void SetDesim(int n);
    virtual void AddValue(double x);
    virtual std::string GetAsString() const;
    virtual void SetAsString(const std::string &s);
    virtual int GetAsInteger() const;
    virtual void SetAsInteger(int n);

    // Settings file.
    bool AutoSave() const { return FAutoSave; }
    std::string SaveName() const { return FSaveName; }
    std::string IniName() const { return FIniName; }
    std::string IniSection() const { return FIniSection; }
    virtual std::string GetKeyName() const;
    virtual std::string GetSectionName() const;
    virtual void SaveValue();
    virtual void AutoSaveValue();

    // Caption panel.
    QString Caption() const;
    virtual void SetCaption(const QString &caption);
    int LabelWidth() const { return FLabelWidth; }
    int LabelHeight() const { return FLabelHeight; }

    // Click routing: OnClick receives the control as sender, wherever it was clicked.
    const TNotifyEvent &OnClick() const { return FOnClick; }
    virtual void SetOnClick(TNotifyEvent handler);

    void Loaded() override;

    // Setters that uic calls for stored properties.
    void setValue(double v) { SetValue(v); }
    void setDesim(int n) { SetDesim(n); }
    void setAutoSave(bool on) { FAutoSave = on; }
    void setAsString(const QString &s);
    void setAsInteger(int n) { SetAsInteger(n); }
    void setSaveName(const QString &s) { FSaveName = s.toStdString(); }
    void setIniName(const QString &s) { FIniName = s.toStdString(); }
    void setIniSection(const QString &s) { FIniSection = s.toStdString(); }
    void setCaption(const QString &s) { SetCaption(s); }
    void setLabelWidth(int w);
    void setLabelHeight(int h);
    void setBevelWidth(int w);   // below 1: ERangeError, nothing changes
    void setColor(const QColor &c);
    void setLAlign(Qt::Edge edgeOrNone);   // see kComp.cpp for the accepted values

    // The inner panels, for layout and tests.
    QLabel *captionPanel() const { return FCaptionPanel; }
    QLabel *valuePanel() const { return FValuePanel; }

protected:
    void Renamed(const QString &oldName, const QString &newName) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    virtual void InnerClick(QObject *sender);

private:
    int FDesim = 0;
    bool FAutoSave = false;
    std::string FSaveName;
    std::string FIniName;
    std::string FIniSection;
    double FValue = 0;
    QLabel *FCaptionPanel = nullptr;
    int FLabelWidth = 0;
    int FLabelHeight = 12;
    QLabel *FValuePanel = nullptr;
    TNotifyEvent FOnClick;
};
