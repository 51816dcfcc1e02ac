// The platform's own options on the video, audio and other settings pages. Each page shows,
// below its own controls, the options of the platform description whose page number is its
// own: a check box or a labelled combo box per option. Values are stored per platform under
// "Global/Platform-<name>/Options" as one "Item" per option (attribute "index" the option
// id, attribute "value" a bool or the 0-based choice index).
//
// An option with a change code (the low 16 bits of its flags) announces every change of its
// value through signalAffect; the settings dialog hands it to applyAffect of all three pages,
// and there every option widget whose enable or disable mask (extraA, extraB) meets the code
// is switched on or off. So the 3DO's renderer choice enables "Low Accuracy" and disables "Multy Task CEL".
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "machine/platform_desc.h"

class AXObject;
class QGridLayout;

// The path of an option's stored item below the platform's "Options" element.
AString optionItemPath(const AString &id);

class qfOptionPage : public QWidget {
    Q_OBJECT
public:
    void setPlatformOptions(const ATArray<platformOption> &options);
    void saveConfig(AXObject *settings, const QString &platformPath);
    void loadConfig(AXObject *settings, const QString &platformPath);
    void applyAffect(int flag, int state);

    // Which settings page this is (platformOptionPage).
    int pageNumber() const { return number; }

    QGridLayout *grid = nullptr;
    QList<QWidget *> optionWidgets;
    ATArray<platformOption> descriptors;

signals:
    void signalAffect(int flag, int state);

public slots:
    void slotCheckBoxChanged(bool ticked);
    void slotComboIndexChanged(int index);

protected:
    qfOptionPage(int pageNumber, int firstOptionRow, QWidget *parent);
    // The page's own controls: reset when the options are replaced, their own reaction to a
    // change, and their group of the configuration.
    virtual void resetOwnControls() {}
    virtual void applyOwnAffect(int, int) {}
    virtual void saveOwn(AXObject *settings) = 0;
    virtual void loadOwn(AXObject *settings) = 0;

private:
    void emitChange(int option, int valueIndex, bool ticked);
    AXObject *optionsNode(AXObject *settings, const QString &platformPath);

    int number;
    int firstRow;
};
