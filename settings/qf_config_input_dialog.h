// The input capture dialog: binds host inputs to the controls of one emulated controller,
// one control after the other in the order of the controller's description, and closes
// itself once the last control is bound. Keys and gamepad buttons are captured by pressing
// them, gamepad axes by swinging them (automatic axis capture), the window's mouse, raw mice
// and gamepad axes also through the context menu of host sources. The result is the
// controller's binding script, one entry per control joined by ",".
#pragma once

#include <QDialog>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <cstdint>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "machine/platform_desc.h"

class QCheckBox;
class QLabel;
class QMenu;
class QTreeWidget;

// A light gun or arcade panel photograph as a dark silhouette on a transparent ground: every
// pixel becomes black with alpha 255 - (R + G + B) / 3, scaled to 300 x 200.
QPixmap controllerPicture(const QString &resourcePath);

// Axis value as shown in the gamepad tree: three decimals, magnitudes below 0.001 as zero.
QString axisValueText(double value);

class qfConfigInputDialog : public QDialog {
    Q_OBJECT
public:
    // One axis of the automatic capture: armed by a swing beyond 0.85 from the centre, in the
    // direction of armedAt's sign; captured when it comes back inside 0.15 from that side.
    struct AxisArm {
        float armedAt = 0;
        bool armed = false;
    };

    explicit qfConfigInputDialog(QWidget *parent);

    // Prepares a capture of every control of the controller; the platform name picks the
    // picture.
    void setDevice(const platformInputDevice &device, const QString &platform);
    // The script once every control is captured, otherwise empty (the capture was abandoned).
    QString script() const;

public slots:
    void rawJoyPressEvent(uint32_t joy, int button);
    void rawJoyMoveEvent(uint32_t joy, int axis, double val);
    void slot_popup();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // The gamepad kit reports a gamepad that has left its list with every bit set.
    static constexpr uint32_t goneGamepad = 0xFFFFFFFFu;

    bool capturing() const;
    int currentKind() const;
    void promptElement();
    void record(const QString &entry);
    // "+" or "-" from the user, for a key or button bound to an axis, coordinate or deflection.
    QString askDirection();
    void fillSourceMenu();

public:
    int currentElement = 0;
    QString captured;
    platformInputDevice device;
    ATArray<AString> kindWords;
    QLabel *prompt = nullptr;
    QLabel *picture = nullptr;
    QTreeWidget *gamepadTree = nullptr;
    QCheckBox *autoCapture = nullptr;
    QMenu *menu = nullptr;
    QHash<int, QHash<int, AxisArm>> axisArm;

private:
    // The direction question runs a nested event loop; host input arriving meanwhile is not
    // taken for the element being asked about.
    bool asking = false;
};
