// The host source menu of the capture dialog: the inputs that cannot be captured by pressing
// them (the window's mouse, raw mice, gamepad axes), offered per kind of the control being
// asked for. A button control is offered button-like sources (buttons, one direction of a
// motion or of the wheel, one half of an axis); the other kinds sources with a range.
#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "settings/input_bindings.h"
#include "settings/input_sources.h"
#include "settings/qf_config_input_dialog.h"

namespace {

struct sourceEntry {
    const char *id;
    const char *caption;
};

// The cursor of the emulator window, per kind of the control being asked for.
const sourceEntry cursorForButton[] = {
    {"c0b0", "Левая кнопка"},       {"c0b1", "Правая кнопка"},      {"c0b2", "Средняя кнопка"},
    {"c0d0@+", "X Отклонение (+)"}, {"c0d0@-", "X Отклонение (-)"}, {"c0d1@+", "Y Отклонение (+)"},
    {"c0d1@-", "Y Отклонение (-)"}, {"c0w0@+", "Прокрутка (+)"},    {"c0w0@-", "Прокрутка (-)"},
};
const sourceEntry cursorForCoordinate[] = {
    {"c0b0@+", "Левая кнопка (+)"}, {"c0b1@-", "Правая кнопка (-)"}, {"c0b2@+", "Средняя кнопка (+)"},
    {"c0b0@-", "Левая кнопка (-)"}, {"c0b1@+", "Правая кнопка (+)"}, {"c0b2@-", "Средняя кнопка (-)"},
    {"c0p0", "X Координата"},       {"c0p1", "Y Координата"},        {"c0w0", "Колесо"},
};
const sourceEntry cursorForOther[] = {
    {"c0b0@+", "Левая кнопка (+)"}, {"c0b1@-", "Правая кнопка (-)"}, {"c0b2@+", "Средняя кнопка (+)"},
    {"c0b0@-", "Левая кнопка (-)"}, {"c0b1@+", "Правая кнопка (+)"}, {"c0b2@-", "Средняя кнопка (-)"},
    {"c0d0", "X Отклонение"},       {"c0d1", "Y Отклонение"},        {"c0w0", "Колесо"},
};
// A raw mouse; "%1" is the mouse's number. It has no position, so a coordinate control is
// offered the entries of the other kinds.
const sourceEntry mouseForButton[] = {
    {"m%1b0", "Левая кнопка"},       {"m%1b1", "Правая кнопка"},      {"m%1b2", "Средняя кнопка"},
    {"m%1d0@+", "X Отклонение (+)"}, {"m%1d0@-", "X Отклонение (-)"}, {"m%1d1@+", "Y Отклонение (+)"},
    {"m%1d1@-", "Y Отклонение (-)"}, {"m%1w0@+", "Прокрутка (+)"},    {"m%1w0@-", "Прокрутка (-)"},
};
const sourceEntry mouseForOther[] = {
    {"m%1b0@+", "Левая кнопка (+)"}, {"m%1b1@-", "Правая кнопка (-)"}, {"m%1b2@+", "Средняя кнопка (+)"},
    {"m%1b0@-", "Левая кнопка (-)"}, {"m%1b1@+", "Правая кнопка (+)"}, {"m%1b2@-", "Средняя кнопка (-)"},
    {"m%1d0", "X Отклонение"},       {"m%1d1", "Y Отклонение"},        {"m%1w0", "Колесо"},
};
// A gamepad axis as a button: pressed on the far side of the midpoint of the two numbers.
const sourceEntry axisForButton[] = {
    {"j%1a%2@0@1", "Ось %1 0..V"},
    {"j%1a%2@1@0", "Ось %1 V..0"},
    {"j%1a%2@0@-1", "Ось %1 0..-V"},
    {"j%1a%2@-1@0", "Ось %1 -V..0"},
};
const sourceEntry axisForOther[] = {{"j%1a%2", "Ось %1"}};

void addEntry(QMenu *submenu, QObject *receiver, const QString &caption, const QString &id)
{
    QAction *action = submenu->addAction(caption);
    action->setData(id);
    QObject::connect(action, SIGNAL(triggered()), receiver, SLOT(slot_popup()));
}

template <size_t N>
void addMouseEntries(QMenu *submenu, QObject *receiver, const sourceEntry (&entries)[N], int mouse)
{
    for (const sourceEntry &entry : entries)
        addEntry(submenu, receiver, tr8(entry.caption), QString(entry.id).arg(mouse));
}

} // namespace

void qfConfigInputDialog::fillSourceMenu()
{
    // The submenus of the previous request belong to the menu, not to its actions.
    for (QMenu *old : menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    menu->clear();
    const int kind = capturing() ? currentKind() : elementQuestion;

    QMenu *cursor = menu->addMenu(tr8("Курсор"));
    const sourceEntry *cursorEntries = kind == elementButton       ? cursorForButton
                                       : kind == elementCoordinate ? cursorForCoordinate
                                                                   : cursorForOther;
    for (int i = 0; i < 9; ++i) addEntry(cursor, this, tr8(cursorEntries[i].caption), cursorEntries[i].id);

    inputSourceList &sources = inputSources();
    const int mice = sources.mouseCount();
    for (int n = 0; n < mice; ++n) {
        QMenu *mouse = menu->addMenu(tr8("Мышь %1: %2").arg(n).arg(sources.mouseName(n)));
        if (kind == elementButton)
            addMouseEntries(mouse, this, mouseForButton, n);
        else
            addMouseEntries(mouse, this, mouseForOther, n);
    }

    const int gamepads = sources.gamepadCount();
    for (int n = 0; n < gamepads; ++n) {
        QMenu *pad = menu->addMenu(tr8("Джойстик %1: %2").arg(n).arg(sources.gamepadDescription(n)));
        const int axes = sources.gamepadAxisCount(n);
        for (int m = 0; m < axes; ++m) {
            if (kind == elementButton) {
                for (const sourceEntry &entry : axisForButton)
                    addEntry(pad, this, tr8(entry.caption).arg(m), QString(entry.id).arg(n).arg(m));
            } else {
                addEntry(pad, this, tr8(axisForOther[0].caption).arg(m),
                         QString(axisForOther[0].id).arg(n).arg(m));
            }
        }
    }
}

void qfConfigInputDialog::contextMenuEvent(QContextMenuEvent *event)
{
    fillSourceMenu();
    menu->popup(event->globalPos());
    event->accept();
}

void qfConfigInputDialog::slot_popup()
{
    QAction *action = qobject_cast<QAction *>(sender());
    if (!action) return;
    QString entry = action->data().toString();
    if (entry.isEmpty() || asking || !capturing()) return;
    if (currentKind() == elementQuestion) entry = "0";
    record(entry);
}
