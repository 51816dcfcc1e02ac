// Prompt: the one way the program asks its user something. Message boxes, file and folder
// choosers, text and item input, opening a link and running a modal dialog all go through the
// current Prompt, so a test can install a ScriptedPrompt and drive every flow with canned
// answers while no window ever blocks.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>

class QWidget;

class Prompt {
public:
    enum Icon { Information, Warning, Critical, Question, NoIcon };

    virtual ~Prompt() = default;

    // A message box; answers the QMessageBox::StandardButton chosen (Escape gives the
    // escape button the box picks, as with QMessageBox).
    virtual int message(QWidget *parent, Icon icon, const QString &title, const QString &text,
                        int buttons = QMessageBox::Ok, int defaultButton = QMessageBox::NoButton);
    // A question in a box with no title and no icon: the text, and under it the informative
    // text that explains it; answers as message() does.
    virtual int question(QWidget *parent, const QString &text, const QString &informative, int buttons,
                         int defaultButton);
    // The program's About box: its icon, the title, the rich text and one Ok button.
    virtual void about(QWidget *parent, const QString &title, const QString &text);
    // An empty name (or list) when the user cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter);
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter);
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter, QString *selectedFilter = nullptr);
    // A save dialog that also shows a note under its fields (what the file will take).
    virtual QString saveFileNameWithNote(QWidget *parent, const QString &caption, const QString &dir,
                                         const QString &filter, const QString &note);
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir);
    // *ok is false when the user cancelled.
    virtual QString text(QWidget *parent, const QString &title, const QString &label, const QString &value,
                         bool *ok);
    virtual QString item(QWidget *parent, const QString &title, const QString &label,
                         const QStringList &items, int current, bool *ok);
    virtual bool openUrl(const QUrl &url);
    // Runs a modal dialog; answers QDialog::Accepted or QDialog::Rejected.
    virtual int exec(QDialog *dialog);
};

// The prompt in force: the installed replacement, else one that shows real windows.
Prompt &prompt();

// Installs a replacement for the lifetime of the object and puts the previous one back after.
class ScopedPrompt {
public:
    explicit ScopedPrompt(Prompt *replacement);
    ~ScopedPrompt();
    ScopedPrompt(const ScopedPrompt &) = delete;
    ScopedPrompt &operator=(const ScopedPrompt &) = delete;

private:
    Prompt *previous;
};

// Answers from a queue in the order the questions come and records every question. A question
// with no queued answer is answered as cancelled (message boxes: the escape answer, Cancel or
// No when offered, else Ok) and counted in unanswered, so a test sees an unexpected question.
class ScriptedPrompt : public Prompt {
public:
    struct Question {
        QString kind; // "message" (also a question), "about", "openFileName", "openFileNames",
                      // "saveFileName", "directory", "text", "item", "url", "exec"
        int icon = -1;
        QString title;
        QString text;
        QString informative; // a question's informative text, a save dialog's note
        QString filter;      // a file dialog's filter
    };

    std::deque<int> buttons;           // answers to message()
    std::deque<QString> names;         // answers to openFileName, saveFileName, existingDirectory, text, item
    std::deque<QStringList> nameLists; // answers to openFileNames
    std::deque<std::function<int(QDialog *)>> dialogs; // drive a dialog shown by exec, answer its result
    bool urlsOpen = true;                              // what openUrl answers

    QList<Question> asked;
    QList<QUrl> openedUrls;
    int unanswered = 0;

    int message(QWidget *parent, Icon icon, const QString &title, const QString &text, int buttons,
                int defaultButton) override;
    int question(QWidget *parent, const QString &text, const QString &informative, int buttons,
                 int defaultButton) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                         const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                         QString *selectedFilter) override;
    QString saveFileNameWithNote(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter, const QString &note) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
    QString text(QWidget *parent, const QString &title, const QString &label, const QString &value,
                 bool *ok) override;
    QString item(QWidget *parent, const QString &title, const QString &label, const QStringList &items,
                 int current, bool *ok) override;
    bool openUrl(const QUrl &url) override;
    int exec(QDialog *dialog) override;

    // How many questions of a kind were asked.
    int count(const QString &kind) const;

private:
    QString nextName(const QString &kind, const QString &title, const QString &text, bool *ok);
};
