/*
 * Builds a row of widgets for each check box or choice option of one page and moves the values
 * between those widgets and the configuration. Each widget carries its option's position in
 * descriptors as the property "cfg-index", and check boxes and combos also the option id as
 * "index"; the slots, applyAffect, saveConfig and loadConfig find the option again through these.
 * setPlatformOptions has to run before a load or save, since both walk the widgets it made. A
 * change, whether made by the user or by loading, passes through emitChange to signalAffect, and
 * applyAffect turns such an announcement into enabled or disabled widgets.
 */
#include "settings/qf_config_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVariant>

#include "acore/aqt.h"
#include "acore/axobject.h"

AString optionItemPath(const AString &id)
{
    return AString("Item<index=") + AXObject::escapeValue(id, true) + ">";
}

// The grid exists before a derived constructor's body runs, so the page can place its own controls
// in the rows above firstOptionRow.
qfOptionPage::qfOptionPage(int pageNumber, int firstOptionRow, QWidget *parent)
    : QWidget(parent), number(pageNumber), firstRow(firstOptionRow)
{
    grid = new QGridLayout(this);
}

void qfOptionPage::setPlatformOptions(const ATArray<platformOption> &options)
{
    descriptors = options;
    // The old widgets are deleted here and the list is emptied right after, so no later walk over
    // optionWidgets meets a dead pointer.
    for (QWidget *widget : optionWidgets) {
        grid->removeWidget(widget);
        delete widget;
    }
    optionWidgets.clear();
    resetOwnControls();

    int row = firstRow;
    for (int i = 0; i < descriptors.count(); ++i) {
        const platformOption &option = descriptors[i];
        // Options of other pages are skipped but still counted: i stays the position in the full
        // descriptor array, which is what "cfg-index" must hold, while row advances only for the
        // options shown.
        if (option.page != number) continue;
        const QString title = option.texts.isEmpty() ? QString() : toQString(option.texts[0]);
        if (option.kind == platformOptionKind::CheckBox) {
            QCheckBox *box = new QCheckBox(title, this);
            box->setProperty("index", toQString(option.id));
            box->setProperty("cfg-index", i);
            optionWidgets.append(box);
            grid->addWidget(box, row, 0, 1, 2);
            connect(box, SIGNAL(toggled(bool)), this, SLOT(slotCheckBoxChanged(bool)));
            ++row;
        } else if (option.kind == platformOptionKind::Choice) {
            QLabel *label = new QLabel(title, this);
            QComboBox *combo = new QComboBox(this);
            combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            combo->setMinimumContentsLength(18);
            optionWidgets.append(label);
            optionWidgets.append(combo);
            grid->addWidget(label, row, 0);
            grid->addWidget(combo, row, 1);
            combo->setProperty("index", toQString(option.id));
            combo->setProperty("cfg-index", i);
            // With the position on the label too, applyAffect greys it together with its combo. It
            // gets no "index", as saving and loading pass over labels.
            label->setProperty("cfg-index", i);
            // Text 0 is the title and the choices follow it, so three texts make two items, and
            // text 1 becomes choice 0.
            for (int k = 1; k < option.texts.count(); ++k) combo->addItem(toQString(option.texts[k]));
            if (combo->count() > 0) combo->setCurrentIndex(0);
            // Connected only after the items are in: the first addItem already moves the current
            // index from -1 to 0, and that must not be announced as a change.
            connect(combo, SIGNAL(currentIndexChanged(int)), this, SLOT(slotComboIndexChanged(int)));
            ++row;
        }
    }
}

// Emits the change of option i: a check box gives the last change value when ticked and the
// first when cleared, a combo the value of its choice.
void qfOptionPage::emitChange(int option, int valueIndex, bool ticked)
{
    if (option < 0 || option >= descriptors.count()) return;
    const platformOption &descriptor = descriptors[option];
    if ((descriptor.flags & platformOptionFlag::ChangeCode) == 0) return;
    const ATArray<int32_t> &values = descriptor.choiceExtras;
    int index = valueIndex;
    // With values {0, 4}, ticking gives index 1 and state 4, clearing gives index 0 and state 0.
    // An empty list gives -1 when ticked, which the range check below turns into state 0.
    if (descriptor.kind == platformOptionKind::CheckBox) index = ticked ? values.count() - 1 : 0;
    // A description without a value for this choice announces state 0.
    const int state = index >= 0 && index < values.count() ? values[index] : 0;
    emit signalAffect(int(descriptor.flags), state);
}

void qfOptionPage::slotCheckBoxChanged(bool ticked)
{
    QWidget *widget = qobject_cast<QWidget *>(sender());
    // The sender is null when the slot is called directly rather than by a signal; then there is
    // no option to announce.
    if (!widget || !optionWidgets.contains(widget)) return;
    emitChange(widget->property("cfg-index").toInt(), 0, ticked);
}

void qfOptionPage::slotComboIndexChanged(int index)
{
    // A combo reports -1 when it has no current item, which is no choice to announce.
    if (index < 0) return;
    QWidget *widget = qobject_cast<QWidget *>(sender());
    if (!widget || !optionWidgets.contains(widget)) return;
    emitChange(widget->property("cfg-index").toInt(), index, false);
}

// The page's own controls react first, then the option widgets. A widget whose extraA meets the
// flag is enabled when flag and state share a bit; one whose extraB meets it is enabled when they
// share none. With flag 2 and state 2, a widget with extraA 2 goes on and one with extraB 2 goes
// off; state 0 reverses both. If both masks meet the flag, extraA decides, and if neither does,
// the widget stays as it is.
void qfOptionPage::applyAffect(int flag, int state)
{
    applyOwnAffect(flag, state);
    for (QWidget *widget : optionWidgets) {
        const int i = widget->property("cfg-index").toInt();
        if (i < 0 || i >= descriptors.count()) continue;
        const platformOption &option = descriptors[i];
        if (flag & option.extraA)
            widget->setEnabled((flag & state) != 0);
        else if (flag & option.extraB)
            widget->setEnabled((flag & state) == 0);
    }
}

AXObject *qfOptionPage::optionsNode(AXObject *settings, const QString &platformPath)
{
    return settings->node(fromQString(platformPath) + "/Options");
}

// saveOwn gets the settings root, not the platform path; only the option values below are kept per
// platform. Disabled widgets are saved like the others.
void qfOptionPage::saveConfig(AXObject *settings, const QString &platformPath)
{
    saveOwn(settings);
    AXObject *options = optionsNode(settings, platformPath);
    for (QWidget *widget : optionWidgets) {
        const AString path = optionItemPath(fromQString(widget->property("index").toString()));
        if (QCheckBox *box = qobject_cast<QCheckBox *>(widget))
            options->node(path)->setAttribute("value", box->isChecked());
        else if (QComboBox *combo = qobject_cast<QComboBox *>(widget))
            options->node(path)->setAttribute("value", combo->currentIndex());
    }
}

void qfOptionPage::loadConfig(AXObject *settings, const QString &platformPath)
{
    loadOwn(settings);
    AXObject *options = optionsNode(settings, platformPath);
    for (QWidget *widget : optionWidgets) {
        const int i = widget->property("cfg-index").toInt();
        const AString path = optionItemPath(fromQString(widget->property("index").toString()));
        if (QCheckBox *box = qobject_cast<QCheckBox *>(widget)) {
            const bool ticked = options->node(path)->attribute("value").toBool();
            box->setChecked(ticked);
            // setChecked raises toggled only when the state differs, so a stored value equal to
            // the one shown would leave dependent widgets unset. The direct call announces it in
            // either case; after a real change it repeats what the slot has just sent.
            emitChange(i, 0, ticked);
        } else if (QComboBox *combo = qobject_cast<QComboBox *>(widget)) {
            const int64_t stored = options->node(path)->attribute("value").toInt();
            // A stored choice the option does not offer reads as the first choice, as the
            // machine receives it.
            combo->setCurrentIndex(stored >= 0 && stored < combo->count() ? int(stored) : 0);
            // A combo without items keeps index -1 even after the call above, and announces
            // nothing.
            if (combo->currentIndex() >= 0) emitChange(i, combo->currentIndex(), false);
        }
    }
}
