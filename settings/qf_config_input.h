// The input page of the settings dialog: the emulated controllers connected to the selected
// platform, one row per controller with its binding script, and the actions that create,
// extend, redefine, edit, delete and (by dragging) reorder them. Rows left out by the
// platform's input capacity carry the warning icon. The rows are stored per platform in the
// configuration and compiled into the frontend's binding table and input list.
#pragma once

#include <QHash>
#include <QString>
#include <QWidget>
#include <memory>

#include "acore/atarray.h"
#include "machine/frontend.h"
#include "machine/platform_desc.h"
#include "settings/input_bindings.h"
#include "settings/input_sources.h"

class AXObject;
class QCheckBox;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class qfConfigInputDialog;

// The input part of a platform description.
struct platformInputDescription {
    int inputCapacity = 0;
    ATArray<platformInputDevice> devices;
};

class qfConfigInput : public QWidget {
    Q_OBJECT
public:
    // Row data: the controller id and the script.
    static constexpr int roleId = Qt::UserRole;
    static constexpr int roleScript = Qt::UserRole + 1;

    // rawInput is the raw-input hub whose gamepad signals reach the capture dialog.
    qfConfigInput(QObject *rawInput, QWidget *parent);
    ~qfConfigInput() override;

    void setDevices(const platformInputDescription &input, const QString &platformName);
    void loadConfig(AXObject *node);
    void saveConfig(AXObject *node);
    void buildBindings(QHash<QString, QString> &bindings, ATArray<feInputData> &inputs);

    int indexOfDevice(const QString &id) const;
    QString elementList(int device) const;
    void updateMarks();

    // The rows as the page holds them, top first.
    QList<inputRow> rows() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void slot_Create();
    void slot_Extending();
    void slot_Redefine();
    void slot_Edit();
    void slot_Delete();

private:
    // Runs the capture dialog for a controller; empty when it was abandoned.
    QString capture(int device);
    void setRow(QListWidgetItem *item, const QString &id, const QString &script);
    // The current row when the platform offers its controller (id and position given back).
    QListWidgetItem *currentKnownRow(QString &id, int &device) const;

public:
    QComboBox *kindBox = nullptr;
    QListWidget *rowList = nullptr;
    QCheckBox *hideCursor = nullptr;
    QString platform;
    int capacity = 0;
    ATArray<platformInputDevice> controllers;
    qfConfigInputDialog *captureDialog = nullptr;

private:
    // The raw-input hub's kits as the capture dialog's device list.
    std::unique_ptr<inputSourceList> hostSources;
};
