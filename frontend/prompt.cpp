/*
 * Puts the program's questions to the user through Qt's dialogs, or answers them from prepared
 * queues without showing a window. prompt() gives the current replacement, or the window-backed
 * default when there is none, and a ScopedPrompt sets the replacement for as long as it lives.
 * ScriptedPrompt records each request in asked, then takes the front of the queue for that sort of
 * request, so answers must be queued in the order in which the program asks. When a queue is
 * empty, it counts the request in unanswered and answers as if the dialog had been dismissed.
 */
#include "frontend/prompt.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>

namespace {

Prompt gWindowPrompt;
// Not owned: a replacement must live for as long as it is set here. Null means that the windows
// are used.
Prompt *gPrompt = nullptr;

QMessageBox::Icon boxIcon(Prompt::Icon icon)
{
    switch (icon) {
    case Prompt::Information: return QMessageBox::Information;
    case Prompt::Warning: return QMessageBox::Warning;
    case Prompt::Critical: return QMessageBox::Critical;
    case Prompt::Question: return QMessageBox::Question;
    case Prompt::NoIcon: return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

// What a box answers when it is closed without a choice: the negative button it offers.
int cancelAnswer(int buttons)
{
    // The order decides when several are offered: Yes, No and Cancel give Cancel, Yes and No give
    // No, and a box with Ok alone falls through to Ok.
    for (int button : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Close}) {
        if (buttons & button) return button;
    }
    return QMessageBox::Ok;
}

// Fills what the kinds of request have in common; callers add the filter or the informative text
// through asked.last(). Requests without an icon pass -1.
ScriptedPrompt::Question askedQuestion(const QString &kind, int icon, const QString &title,
                                       const QString &text)
{
    ScriptedPrompt::Question question;
    question.kind = kind;
    question.icon = icon;
    question.title = title;
    question.text = text;
    return question;
}

} // namespace

// Looked up at each call, so a reference kept across the start or end of a ScopedPrompt may name
// the wrong prompt.
Prompt &prompt()
{
    return gPrompt ? *gPrompt : gWindowPrompt;
}

// The old pointer is saved before it is replaced, so scopes can nest. A null replacement brings
// the windows back for the length of the scope.
ScopedPrompt::ScopedPrompt(Prompt *replacement) : previous(gPrompt)
{
    gPrompt = replacement;
}

// Scopes must end in the reverse order of their start. If an outer one ended first, the inner one
// would afterwards put back the outer replacement, which may be gone by then.
ScopedPrompt::~ScopedPrompt()
{
    gPrompt = previous;
}

int Prompt::message(QWidget *parent, Icon icon, const QString &title, const QString &text, int buttons,
                    int defaultButton)
{
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::StandardButtons(buttons), parent);
    // NoButton leaves the choice of the default button to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    return box.exec();
}

int Prompt::question(QWidget *parent, const QString &text, const QString &informative, int buttons,
                     int defaultButton)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::StandardButtons(buttons));
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(QMessageBox::StandardButton(defaultButton));
    return box.exec();
}

void Prompt::about(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::about(parent, title, text);
}

// Qt gives an empty string when the user cancels, which is also what the scripted prompt gives
// when no name is queued.
QString Prompt::openFileName(QWidget *parent, const QString &caption, const QString &dir,
                             const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList Prompt::openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                  const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString Prompt::saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                             const QString &filter, QString *selectedFilter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString Prompt::saveFileNameWithNote(QWidget *parent, const QString &caption, const QString &dir,
                                     const QString &filter, const QString &note)
{
    // Qt's own dialog, so the note can stand in it as a last row.
    QFileDialog dialog(parent, caption, dir, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A native dialog has no Qt layout to add a row to, so this comes before layout() is asked
    // for.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Rows count from 0, so rowCount() is the first free one, and the label spans all columns. If
    // the layout is not a grid, the dialog opens without the note.
    if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
        grid->addWidget(new QLabel(note, &dialog), grid->rowCount(), 0, 1, grid->columnCount());
    if (dialog.exec() != QDialog::Accepted) return QString();
    // value(0) gives an empty string for an empty list, where indexing would be out of range.
    return dialog.selectedFiles().value(0);
}

QString Prompt::existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QString Prompt::text(QWidget *parent, const QString &title, const QString &label, const QString &value,
                     bool *ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, ok);
}

QString Prompt::item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                     int current, bool *ok)
{
    // The false makes the list not editable, so the user can only pick one of items.
    return QInputDialog::getItem(parent, title, label, items, current, false, ok);
}

bool Prompt::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

int Prompt::exec(QDialog *dialog)
{
    return dialog ? dialog->exec() : int(QDialog::Rejected);
}

// The request is recorded even when no answer is queued. Here this->buttons is the queue of
// answers, while the parameter buttons is the mask of buttons offered; a queued answer is returned
// without comparing it with that mask.
int ScriptedPrompt::message(QWidget *, Icon icon, const QString &title, const QString &text, int buttons, int)
{
    asked.append(askedQuestion("message", int(icon), title, text));
    if (this->buttons.empty()) {
        unanswered++;
        return cancelAnswer(buttons);
    }
    const int answer = this->buttons.front();
    this->buttons.pop_front();
    return answer;
}

int ScriptedPrompt::question(QWidget *parent, const QString &text, const QString &informative, int buttons,
                             int defaultButton)
{
    // Goes through message, so both draw on the same queue and the record has the kind "message".
    // That call has just appended the record, so asked.last() is the right one to complete.
    const int answer = message(parent, NoIcon, QString(), text, buttons, defaultButton);
    asked.last().informative = informative;
    return answer;
}

void ScriptedPrompt::about(QWidget *, const QString &title, const QString &text)
{
    asked.append(askedQuestion("about", -1, title, text));
}

// Shared by the requests answered with one string, which therefore use up a single queue in the
// order asked. The ok flag may be null; it tells a queued empty string (true) from an empty queue
// (false).
QString ScriptedPrompt::nextName(const QString &kind, const QString &title, const QString &text, bool *ok)
{
    asked.append(askedQuestion(kind, -1, title, text));
    if (names.empty()) {
        unanswered++;
        if (ok) *ok = false;
        return QString();
    }
    const QString answer = names.front();
    names.pop_front();
    if (ok) *ok = true;
    return answer;
}

QString ScriptedPrompt::openFileName(QWidget *, const QString &caption, const QString &dir,
                                     const QString &filter)
{
    // The starting folder is recorded as the text of the question.
    const QString answer = nextName("openFileName", caption, dir, nullptr);
    asked.last().filter = filter;
    return answer;
}

// Has a queue of its own, because one answer is a whole list; names queued for the other file
// requests are not touched.
QStringList ScriptedPrompt::openFileNames(QWidget *, const QString &caption, const QString &dir,
                                          const QString &filter)
{
    asked.append(askedQuestion("openFileNames", -1, caption, dir));
    asked.last().filter = filter;
    if (nameLists.empty()) {
        unanswered++;
        return QStringList();
    }
    const QStringList answer = nameLists.front();
    nameLists.pop_front();
    return answer;
}

// The selected filter is left as the caller set it.
QString ScriptedPrompt::saveFileName(QWidget *, const QString &caption, const QString &dir,
                                     const QString &filter, QString *)
{
    const QString answer = nextName("saveFileName", caption, dir, nullptr);
    asked.last().filter = filter;
    return answer;
}

QString ScriptedPrompt::saveFileNameWithNote(QWidget *parent, const QString &caption, const QString &dir,
                                             const QString &filter, const QString &note)
{
    // Recorded with the kind "saveFileName", so only the informative text shows that there was a
    // note.
    const QString answer = saveFileName(parent, caption, dir, filter, nullptr);
    asked.last().informative = note;
    return answer;
}

QString ScriptedPrompt::existingDirectory(QWidget *, const QString &caption, const QString &dir)
{
    return nextName("directory", caption, dir, nullptr);
}

// The suggested value is neither recorded nor used as an answer.
QString ScriptedPrompt::text(QWidget *, const QString &title, const QString &label, const QString &, bool *ok)
{
    return nextName("text", title, label, ok);
}

// The answer is not compared with the items offered, so a script can also give one that is not
// among them.
QString ScriptedPrompt::item(QWidget *, const QString &title, const QString &label, const QStringList &, int,
                             bool *ok)
{
    return nextName("item", title, label, ok);
}

// Opens nothing: the address is kept in openedUrls, and urlsOpen decides whether the caller sees
// success.
bool ScriptedPrompt::openUrl(const QUrl &url)
{
    asked.append(askedQuestion("url", -1, QString(), url.toString()));
    openedUrls.append(url);
    return urlsOpen;
}

int ScriptedPrompt::exec(QDialog *dialog)
{
    asked.append(askedQuestion("exec", -1, dialog ? dialog->windowTitle() : QString(), QString()));
    // A null dialog also counts as unanswered and leaves the queued drivers for later dialogs.
    if (dialogs.empty() || !dialog) {
        unanswered++;
        return QDialog::Rejected;
    }
    // Taken off the queue before it runs, because a driver may make the program open another
    // dialog; that nested exec then finds the next driver at the front.
    auto drive = std::move(dialogs.front());
    dialogs.pop_front();
    return drive(dialog);
}

// Compares with the kinds as recorded, so "message" includes the calls of question, and
// "saveFileName" those with a note.
int ScriptedPrompt::count(const QString &kind) const
{
    int n = 0;
    for (const Question &question : asked) n += question.kind == kind;
    return n;
}
