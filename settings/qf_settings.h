// The settings dialog: the input, video, audio and other pages in a page container (an icon
// list beside a page stack). It switches every page to the selected platform, reloads them
// whenever it is opened, writes them into the "Settings" node of the configuration when it is
// closed, and remembers its current page and its geometry there. Minimising and restoring the
// dialog neither closes nor reopens it: the edits stay until it is closed. It also compiles the input
// bindings for the frontend and reads the stored option values for the machine.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include "acore/atarray.h"
#include "machine/frontend.h"
#include "machine/platform_desc.h"
#include "settings/qf_config_input.h"

class AXObject;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class qfConfigAudio;
class qfConfigOther;
class qfConfigVideo;

class ToolsContaner : public QWidget {
    Q_OBJECT
public:
    explicit ToolsContaner(QWidget *parent);

    int addPage(QWidget *page, const QString &title, const QIcon &icon);
    int currentRow() const;
    void setCurrentRow(int row);
    QWidget *page(int row) const;
    void clearPages(bool deletePages);

    QStackedWidget *stack = nullptr;
    QListWidget *iconList = nullptr;

public slots:
    void currentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
};

class qfSettings : public QDialog {
    Q_OBJECT
public:
    qfSettings(AXObject *settingsNode, QObject *rawInput, QWidget *parent);

    void setPlatform(const QString &platformName, const platformInputDescription &input,
                     const ATArray<platformOption> &options);
    void inputBindings(QHash<QString, QString> &bindings, ATArray<feInputData> &inputs);
    // The stored option values in option order: 0 or 1 for a check box, the choice index for
    // a combo, 0 for an option of any other kind (so every value stands at its option's index).
    ATArray<int> readPlatformOptions(const ATArray<platformOption> &options);

public slots:
    void slotAffect(int flag, int state);
    void slotShaderList(QStringList names);
    void slotScalerList(QStringList names);
    void slotScalerStates(QStringList compiling, QStringList refused);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString platformPath() const;
    void loadPages();

public:
    QString platform;
    AXObject *settings = nullptr;
    ToolsContaner *container = nullptr;
    qfConfigInput *inputPage = nullptr;
    qfConfigVideo *videoPage = nullptr;
    qfConfigAudio *audioPage = nullptr;
    qfConfigOther *otherPage = nullptr;
};
