/*
 * Collects a problem type and its description and reports the outcome through the dialog result.
 * Showing resets the result to 0, the button slots set it and then close, and closeEvent() leaves
 * it untouched for the caller.
 */
#include "collection/bugreport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "acore/aqt.h"
#include "acore/atranslate.h"

bugReport::bugReport(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr8("Рапорт об ошибке"));
    setModal(true);

    typeBox = new QComboBox(this);
    // The first entry is what the box shows until the caller selects another.
    for (const char *type :
         {"Звук", "Графика", "Хронометраж", "Управление", "Зависание", "Игровая логика", "Другое"})
        typeBox->addItem(tr8(type));
    descriptionEdit = new QLineEdit(this);

    QGridLayout *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr8("Тип"), this), 0, 0);
    grid->addWidget(typeBox, 0, 1);
    grid->addWidget(new QLabel(tr8("Описание"), this), 1, 0);
    grid->addWidget(descriptionEdit, 1, 1);
    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 2, 0, 1, 2);

    connect(buttons, &QDialogButtonBox::accepted, this, &bugReport::slotAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &bugReport::slotReject);
}

void bugReport::slotAccept()
{
    // Blanks are not trimmed, so a single space already counts as a description and gives 1.
    setResult(descriptionEdit->text().isEmpty() ? 0 : 1);
    close();
}

void bugReport::slotReject()
{
    setResult(0);
    close();
}

// The result set before the close is what exec answers; the base handling would reject.
void bugReport::closeEvent(QCloseEvent *) {}

void bugReport::showEvent(QShowEvent *)
{
    // Closing the window without a button therefore leaves 0.
    setResult(0);
}
