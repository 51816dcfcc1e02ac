/*
 * Walks through the controls of one controller, turning each host input into a script entry.
 * setDevice() resets the state and shows the first request; key, button and axis events then build
 * an entry and hand it to record(), which appends it and moves to the next control or closes the
 * dialog. currentElement is the shared position: it selects the control being asked for, and
 * script() gives a result only once it has reached the end. Events are ignored for capture while
 * the dialog is hidden, while the direction question is open or when no control is left.
 */
#include "settings/qf_config_input_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <cmath>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "frontend/prompt.h"
#include "settings/input_bindings.h"
#include "settings/input_sources.h"

// Q_INIT_RESOURCE cannot be expanded inside a namespace, so it sits in a function at global scope.
// It makes the pictures available even when the resources are linked from a static library.
static void initSettingsResources()
{
    Q_INIT_RESOURCE(settings);
}

QPixmap controllerPicture(const QString &resourcePath)
{
    // RGBA8888 fixes the byte order, so bytes 0 to 2 are the colours and byte 3 the alpha on any
    // platform. An image that fails to load has no rows, and the loop is skipped.
    QImage image = QImage(resourcePath).convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            uchar *pixel = line + x * 4;
            // White gives grey 255 and alpha 0, so the background vanishes; (30, 60, 90) gives
            // grey 60 and alpha 195.
            const int grey = (pixel[0] + pixel[1] + pixel[2]) / 3;
            pixel[0] = pixel[1] = pixel[2] = 0;
            pixel[3] = uchar(255 - grey);
        }
    }
    return QPixmap::fromImage(image.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}

// Zeroing small values also stops the sign from flickering at rest: -0.0004 would otherwise be
// shown as "-0.000".
QString axisValueText(double value)
{
    return QString::number(std::fabs(value) < 0.001 ? 0.0 : value, 'f', 3);
}

qfConfigInputDialog::qfConfigInputDialog(QWidget *parent) : QDialog(parent)
{
    initSettingsResources();
    setWindowTitle(tr8("Настройка ввода"));
    // The position of a word is the control kind it stands for, so this order must match the
    // numbering of the kinds.
    for (const char *word : {"кнопку", "ось", "координату", "отклонение"}) kindWords.append(translate(word));

    prompt = new QLabel(this);
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture = new QLabel(this);
    gamepadTree = new QTreeWidget(this);
    gamepadTree->setColumnCount(2);
    gamepadTree->setHeaderLabels({tr8("Элемент"), tr8("Статус")});
    // Neither the tree nor the check box may take the focus, or keys such as space would act on
    // them instead of being captured.
    gamepadTree->setFocusPolicy(Qt::NoFocus);
    gamepadTree->setMinimumWidth(280);
    gamepadTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    autoCapture = new QCheckBox(tr8("Автозахват осей"), this);
    autoCapture->setFocusPolicy(Qt::NoFocus);

    QGridLayout *grid = new QGridLayout(this);
    grid->addWidget(prompt, 0, 0);
    grid->addWidget(picture, 1, 0, Qt::AlignCenter);
    grid->addWidget(autoCapture, 2, 0);
    grid->addWidget(gamepadTree, 0, 1, 3, 1);
    setModal(true);
    menu = new QMenu(this);
}

void qfConfigInputDialog::setDevice(const platformInputDevice &description, const QString &platform)
{
    currentElement = 0;
    captured.clear();
    device = description;
    autoCapture->setChecked(true);

    picture->clear();
    const QString id = toQString(device.id);
    if (platform == QLatin1String("3DO")) {
        if (id == QLatin1String("Joy"))
            picture->setPixmap(QIcon(":/res/3do-Joy.svg").pixmap(300, 200));
        else if (id == QLatin1String("Mouse"))
            picture->setPixmap(QIcon(":/res/mouse3b.svg").pixmap(300, 200));
        else if (id == QLatin1String("Flightstick"))
            picture->setPixmap(QIcon(":/res/3do-stick.svg").pixmap(300, 300));
        else if (id == QLatin1String("Lightgun"))
            picture->setPixmap(controllerPicture(":/res/3do-gun.png"));
        else if (id == QLatin1String("OrbAtak"))
            picture->setPixmap(controllerPicture(":/res/3do-orb.png"));
    } else if (platform == QLatin1String("ColecoVision") && id == QLatin1String("Joy")) {
        picture->setPixmap(QIcon(":/res/cv_joy.svg").pixmap(300, 200));
    }

    // A controller without controls has nothing to ask for: its capture is empty at once.
    if (capturing())
        promptElement();
    else
        prompt->clear();

    // The tree is filled only here. Rows follow the source list's order, and rawJoyMoveEvent()
    // uses the gamepad and axis numbers as row positions.
    gamepadTree->clear();
    inputSourceList &sources = inputSources();
    const int gamepads = sources.gamepadCount();
    for (int i = 0; i < gamepads; ++i) {
        QTreeWidgetItem *pad = new QTreeWidgetItem(gamepadTree);
        pad->setText(0, tr8("Джойстик %1").arg(i));
        pad->setText(1, sources.gamepadDescription(i));
        const int axes = sources.gamepadAxisCount(i);
        for (int j = 0; j < axes; ++j) {
            QTreeWidgetItem *axis = new QTreeWidgetItem(pad);
            axis->setText(0, tr8("Ось %1").arg(j));
            axis->setText(1, axisValueText(sources.gamepadAxis(i, j)));
            // Each listed axis starts disarmed, so a swing begun during an earlier capture cannot
            // complete in this one.
            axisArm[i][j] = AxisArm();
        }
        pad->setExpanded(true);
    }
}

QString qfConfigInputDialog::script() const
{
    return currentElement == device.controls.count() ? captured : QString();
}

bool qfConfigInputDialog::capturing() const
{
    return currentElement >= 0 && currentElement < device.controls.count();
}

// Valid only while capturing() is true, as the index is not checked here.
int qfConfigInputDialog::currentKind() const
{
    return device.controls[currentElement].kind;
}

void qfConfigInputDialog::promptElement()
{
    const platformInputControl &control = device.controls[currentElement];
    const QString title = toQString(control.title);
    if (control.kind == elementQuestion) {
        prompt->setText(tr8("%1 Для согласия нажмите ввод или пробел для отказа.").arg(title));
    } else {
        const QString word = control.kind >= 0 && control.kind < kindWords.count()
                                 ? toQString(kindWords[control.kind])
                                 : QString();
        // Both texts go into one arg() call, so a "%" sequence inside the title is not taken for a
        // placeholder.
        prompt->setText(tr8("Укажите %2 \"%1\" или воспользуйтесь контекстным меню...").arg(title, word));
    }
}

// Entries are joined in control order: "vk65" followed by "j0b3" gives "vk65,j0b3". The position
// advances before the next request is shown, and closing after the last control leaves script()
// complete.
void qfConfigInputDialog::record(const QString &entry)
{
    if (captured.isEmpty())
        captured = entry;
    else
        captured += ',' + entry;
    ++currentElement;
    if (capturing())
        promptElement();
    else
        close();
}

QString qfConfigInputDialog::askDirection()
{
    const int kind = currentKind();
    const QString word = kind >= 0 && kind < kindWords.count() ? toQString(kindWords[kind]) : QString();
    asking = true;
    // The global prompt() needs the "::" because the label member of the same name hides it. Any
    // answer other than No, including a dismissed question, counts as "+".
    const int answer = ::prompt().question(nullptr, tr8("КНОПКА на %1").arg(word),
                                           tr8("Выбрать положительное (+) направление?"),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    asking = false;
    return answer == QMessageBox::No ? QStringLiteral("-") : QStringLiteral("+");
}

void qfConfigInputDialog::keyPressEvent(QKeyEvent *event)
{
    // Every key is captured, Escape and Return included: nothing reaches QDialog's handling.
    event->accept();
    if (!isVisible() || asking || !capturing()) return;
    QString entry = QStringLiteral("vk%1").arg(event->nativeVirtualKey());
    const int kind = currentKind();
    // For a yes/no control Return or Enter means "1" and any other key "0". A key with native code
    // 65 gives "vk65" for a button, and "vk65+" or "vk65-" for the other kinds.
    if (kind == elementQuestion)
        entry = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ? "1" : "0";
    else if (kind != elementButton)
        entry += askDirection();
    // The question's nested loop may have hidden the dialog.
    if (!capturing()) return;
    record(entry);
}

void qfConfigInputDialog::rawJoyPressEvent(uint32_t joy, int button)
{
    if (!isVisible() || asking || !capturing() || joy == goneGamepad) return;
    // Button 3 of gamepad 0 gives "j0b3", with a direction sign added for a control that is not a
    // button. On a yes/no control any gamepad button is a refusal.
    QString entry = QStringLiteral("j%1b%2").arg(joy).arg(button);
    const int kind = currentKind();
    if (kind == elementQuestion)
        entry = "0";
    else if (kind != elementButton)
        entry += askDirection();
    if (!capturing()) return;
    record(entry);
}

void qfConfigInputDialog::rawJoyMoveEvent(uint32_t joy, int axis, double val)
{
    if (!isVisible() || joy == goneGamepad) return;
    // The comparison is unsigned, so a number beyond the listed gamepads is rejected before it is
    // narrowed to int.
    if (joy >= uint32_t(gamepadTree->topLevelItemCount()) || axis < 0) return;
    const int pad = int(joy);
    QTreeWidgetItem *padRow = gamepadTree->topLevelItem(pad);
    if (axis >= padRow->childCount()) return;
    // The shown value is updated before the capture checks, so the tree stays live even with
    // automatic capture off or the question open.
    padRow->child(axis)->setText(1, axisValueText(val));

    if (!autoCapture->isChecked() || asking || !capturing()) return;
    auto padArms = axisArm.find(pad);
    if (padArms == axisArm.end()) return;
    auto arm = padArms->find(axis);
    if (arm == padArms->end()) return;

    const float value = float(val);
    // A swing takes at least two events. With values 0.30, 0.90, 0.50, 0.10 the first is ignored,
    // the second arms the axis, the third changes nothing and the fourth captures the positive
    // direction.
    if (!arm->armed) {
        if (val > 0.85 || val < -0.85) {
            arm->armed = true;
            arm->armedAt = value;
        }
        return;
    }
    bool positive;
    // Each test is one-sided, so a jump from 0.90 straight to -0.90 still counts as a positive
    // swing.
    if (arm->armedAt > 0 && val < 0.15)
        positive = true;
    else if (arm->armedAt < 0 && val > -0.15)
        positive = false;
    else
        return;
    // Disarmed before recording, so the next control needs a full swing of its own.
    arm->armed = false;
    arm->armedAt = value;

    QString entry = QStringLiteral("j%1a%2").arg(joy).arg(axis);
    const int kind = currentKind();
    // The swing already tells the direction, so nothing is asked. Axis 1 of gamepad 0 gives
    // "j0a1@0@1" or "j0a1@0@-1" for a button, while a control with a range takes the whole axis as
    // "j0a1".
    if (kind == elementButton)
        entry += positive ? "@0@1" : "@0@-1";
    else if (kind == elementQuestion)
        entry = "0";
    record(entry);
}
