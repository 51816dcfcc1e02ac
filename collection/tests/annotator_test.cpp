// The annotation editor and the problem-report dialog, driven as a person drives them: fields
// typed, buttons clicked, menus triggered, questions answered through a scripted prompt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/annotation.h"
#include "collection/annotator.h"
#include "collection/bugreport.h"
#include "frontend/prompt.h"
#include "testsupport/qt_test_app.h"

namespace {

// Folder the screenshots go to. A variable that is set but empty counts as unset, so it falls back
// to the folder of the test program instead of giving "/annotator.png" at the file system root.
QString artefactDir()
{
    return qEnvironmentVariableIsEmpty("STELVAR_ARTEFACTS") ? QCoreApplication::applicationDirPath()
                                                            : qEnvironmentVariable("STELVAR_ARTEFACTS");
}

// Takes the first button box found at any depth, so the dialog must contain one: a missing box is
// a null dereference here. Asking for a button the box lacks returns null, which the callers click
// without a check.
QPushButton *standardButton(QDialog *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

// Reads an attribute so that a missing one differs from an empty one: absent gives "<absent>",
// empty gives "". A null element also gives "<absent>", so the result of find() can be passed in
// unchecked.
QString attr(AXObject *element, const char *name)
{
    return element && element->attributes.indexOf(name) >= 0 ? toQString(element->attribute(name).toString())
                                                             : QStringLiteral("<absent>");
}

QStringList childNames(const AXObject &document)
{
    // Keeps document order and duplicates, which the check on the last two children relies on.
    QStringList names;
    for (int i = 0; i < document.children.count(); ++i) names << toQString(document.children[i]->name);
    return names;
}

QImage filled(int w, int h, QRgb colour)
{
    // RGB32 has no transparency, so a pixel reads back opaque and compares equal to the qRgb()
    // value it was filled with.
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// A dialog driver for the scripted prompt: shows the dialog, lets the test act on it, answers
// what the dialog's run would have answered.
std::function<int(QDialog *)> drive(std::function<void(QDialog *)> act)
{
    // act is captured by value because the returned function is stored in the prompt's list and
    // runs after drive() has returned. Whatever act itself captured by reference must still be
    // alive at that time.
    return [act](QDialog *dialog) {
        dialog->show();
        act(dialog);
        // A dialog still on screen was neither accepted nor rejected, so it answers 0 and not
        // whatever result() holds from before. A click on Ok or Cancel has already hidden it, and
        // then result() is 1 or 0.
        const int result = dialog->isVisible() ? 0 : dialog->result();
        dialog->hide();
        return result;
    };
}

class AnnotatorTest : public ::testing::Test {
protected:
    AXObject settings{AString("annotator")};
    ScriptedPrompt answers;
    // Declared after answers, whose address it holds, so it is destroyed before the object it
    // points to. It is a pointer so that SetUp() can create it after testApp() and not during
    // construction of the fixture.
    std::unique_ptr<ScopedPrompt> scope;

    void SetUp() override
    {
        testApp();
        scope = std::make_unique<ScopedPrompt>(&answers);
    }

    // Runs the editor on document through Ok (or Cancel) after act.
    AXObject run(Annotator &editor, const AXObject &document, bool ok = true,
                 std::function<void(Annotator &)> act = {})
    {
        editor.setDocument(document);
        // The answer has to be queued before exec() asks for it. Capturing by reference is fine
        // here, since the driver runs inside the exec() call below, while editor, act and ok still
        // exist.
        answers.dialogs.push_back(drive([&](QDialog *) {
            if (act) act(editor);
            standardButton(&editor, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        }));
        EXPECT_EQ(prompt().exec(&editor), ok ? 1 : 0);
        // What the editor holds after the dialog has closed: the edited document after Ok, the
        // document as it was loaded after Cancel.
        return editor.document;
    }
};

} // namespace

TEST_F(AnnotatorTest, ProblemReportAnswersOneOnlyForOkWithADescription)
{
    struct Case {
        const char *description;
        QDialogButtonBox::StandardButton button; // NoButton: closed by the window manager
        int expected;
    } cases[] = {
        {"", QDialogButtonBox::Ok, 0},  // Ok without a description counts as Cancel
        {" ", QDialogButtonBox::Ok, 1}, // a single space is a description
        {"hang", QDialogButtonBox::Ok, 1},       {"hang", QDialogButtonBox::Cancel, 0},
        {"hang", QDialogButtonBox::NoButton, 0},
    };
    for (const Case &c : cases) {
        // A new dialog for each case, so no text, type or result carries over from the case
        // before.
        bugReport dialog;
        // The real modal run, ended from inside its own event loop.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.descriptionEdit->setText(QString::fromUtf8(c.description));
            dialog.typeBox->setCurrentIndex(4);
            // QDialog turns close() into a rejection, so closing the window must give 0 just as
            // Cancel does, even with a description typed.
            if (c.button == QDialogButtonBox::NoButton)
                dialog.close();
            else
                standardButton(&dialog, c.button)->click();
        });
        // The zero timer fires only once exec() has started its event loop, so the lambda acts on
        // the dialog while it is running modally. If the lambda left the dialog open, this call
        // would not return.
        EXPECT_EQ(dialog.exec(), c.expected) << c.description << " " << int(c.button);
        EXPECT_EQ(dialog.typeBox->currentText(), QString::fromUtf8("Зависание"));
    }
    bugReport dialog;
    QStringList types;
    for (int i = 0; i < dialog.typeBox->count(); ++i) types << dialog.typeBox->itemText(i);
    // The order is part of the contract: the tests in this file choose types by index, 0 for
    // "Звук", 1 for "Графика" and 4 for "Зависание".
    EXPECT_EQ(types.join(','),
              QString::fromUtf8("Звук,Графика,Хронометраж,Управление,Зависание,Игровая логика,Другое"));
}

TEST_F(AnnotatorTest, RoundTripKeepsTypedTextAndUnknownNodes)
{
    AXObject document{AString("custom-root")};
    document.node("legend")->setAttribute("name", "Old");
    document.node("legend")->setAttribute("extra", "kept");
    document.node("legend")->setAttribute("emulevel", "100");
    document.addChild("unknown")->setAttribute("x", "1");
    // Tags, an ampersand and a line break in one string: an editor that took the text as HTML
    // would change at least one of them on the way through.
    const QString markup = QString::fromUtf8("<b>жирный</b> & <i>x</i>\n<script>alert(1)</script>");
    setAnnotationText(document, markup);
    AXObject *report = document.node("bugreport");
    // Three entries, of which just the last has both type and info. The first lacks info and the
    // second lacks type, so the list shows one row and annotationProblems() gives one problem
    // afterwards.
    report->addChild("entry")->setAttribute("type", "Звук");
    report->addChild("entry")->setAttribute("info", "no type");
    AXObject *complete = report->addChild("entry");
    complete->setAttribute("type", "Графика");
    complete->setAttribute("info", "flicker");
    // Placed behind "bugreport" on purpose: the order check after Ok can then tell whether the
    // annotation and the problem list are written anew at the end or left where they were.
    document.addChild("trailer");

    Annotator editor(nullptr, &settings);
    const AXObject out = run(editor, document, true, [&](Annotator &e) {
        EXPECT_EQ(e.annotationEdit->toPlainText(), markup) << "free text shown exactly as stored";
        EXPECT_EQ(e.problemList->topLevelItemCount(), 1) << "an entry without type or info is not shown";
        e.nameEdit->setText(QString::fromUtf8("Новое имя"));
        e.developerEdit->setText("Dev & <Co>");
    });

    EXPECT_EQ(toQString(out.name), "custom-root");
    AXObject *legend = out.find("legend");
    EXPECT_EQ(attr(legend, "name"), QString::fromUtf8("Новое имя"));
    EXPECT_EQ(attr(legend, "dev"), "Dev & <Co>");
    // Neither the document nor the typed input gives a year, so this is the editor's own default
    // for a missing one.
    EXPECT_EQ(attr(legend, "year"), "199?");
    EXPECT_EQ(attr(legend, "extra"), "kept");
    // attr() takes a non-const pointer; the cast only serves to read, and out is not changed.
    EXPECT_EQ(attr(&const_cast<AXObject &>(out), "ver"), "<absent>")
        << "an unchanged level stamps no version";
    EXPECT_EQ(annotationText(out), markup) << "markup in the free text survives as typed";
    const QList<annotationProblem> problems = annotationProblems(out);
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].info, "flicker");
    EXPECT_TRUE(out.find("unknown"));
    EXPECT_TRUE(out.find("trailer"));
    const QStringList names = childNames(out);
    // The children went in with "trailer" last. After Ok the two rewritten elements stand behind
    // it, so "unknown" and "trailer" survive but the position of the annotation and the problem
    // list does not.
    EXPECT_EQ(names.mid(names.size() - 2), (QStringList{"annotation", "bugreport"}));

    // Opened again, the typed markup is still text, and survives a second edit unchanged.
    Annotator again(nullptr, &settings);
    const AXObject second = run(again, out);
    EXPECT_EQ(annotationText(second), markup);
}

TEST_F(AnnotatorTest, DefaultsClampingAndVersionStamp)
{
    // Stored text, then the values shown and written back. In the last row "x" is not a number and
    // becomes 0, "-5" is raised to 0 and "12" is lowered to 8. Level 0 differs from 100, so "ver"
    // is stamped. In the second row 150 becomes 100, so there is no stamp.
    struct Case {
        const char *mark, *emulevel, *players;
        int markShown, compatShown, playersShown;
        bool stamped;
    } cases[] = {
        {nullptr, nullptr, nullptr, 5, 100, 1, false}, // no legend values: the editor's defaults
        {"9", "150", "0", 5, 100, 1, false},           // clamped to the ranges
        {"3", "85", "4", 3, 85, 4, true},              // a level other than 100 stamps "ver"
        {"x", "-5", "12", 0, 0, 8, true},
    };
    for (const Case &c : cases) {
        AXObject document;
        // A null mark stands for the whole row: no legend element is made, so the editor starts
        // from a document without one.
        if (c.mark) {
            AXObject *legend = document.node("legend");
            legend->setAttribute("mark", c.mark);
            legend->setAttribute("emulevel", c.emulevel);
            legend->setAttribute("players", c.players);
        }
        Annotator editor(nullptr, &settings);
        // The labels are read before Ok is clicked, so they show what loading made of the values.
        // The checks after run() then cover what Ok wrote, which must be the same numbers.
        const AXObject out = run(editor, document, true, [&](Annotator &e) {
            EXPECT_EQ(e.markLabel->text(), QString::number(c.markShown));
            EXPECT_EQ(e.compatLabel->text(), QString::number(c.compatShown) + '%');
            EXPECT_EQ(e.playersLabel->text(), QString::number(c.playersShown));
        });
        AXObject *legend = out.find("legend");
        EXPECT_EQ(attr(legend, "mark"), QString::number(c.markShown));
        EXPECT_EQ(attr(legend, "emulevel"), QString::number(c.compatShown));
        EXPECT_EQ(attr(legend, "players"), QString::number(c.playersShown));
        EXPECT_EQ(attr(&const_cast<AXObject &>(out), "ver"), c.stamped ? "2.8" : "<absent>");
        // The attribute order is checked only here, because this document brought no legend of its
        // own and the order is therefore entirely the editor's.
        if (!c.mark) {
            QStringList order;
            for (int i = 0; i < legend->attributes.count(); ++i)
                order << toQString(legend->attributes.keyAt(i));
            EXPECT_EQ(order.join(','), "name,dev,year,genre,mark,emulevel,players");
            EXPECT_FALSE(out.find("annotation")) << "empty free text leaves no element";
            EXPECT_FALSE(out.find("bugreport")) << "empty list leaves no element";
        }
    }
}

TEST_F(AnnotatorTest, CancelWritesNothingBack)
{
    AXObject document;
    document.node("legend")->setAttribute("name", "Kept");
    {
        // The inner block ends the editor's life before settings is examined, so the check on
        // "window" holds whether the geometry is stored on closing or on destruction.
        Annotator editor(nullptr, &settings);
        const AXObject out = run(editor, document, false, [](Annotator &e) {
            e.nameEdit->setText("Changed");
            e.annotationEdit->setPlainText("text");
        });
        EXPECT_EQ(attr(out.find("legend"), "name"), "Kept");
        EXPECT_FALSE(out.find("annotation"));
    }
    EXPECT_TRUE(settings.find("window")) << "the geometry is kept whatever the result";
}

TEST_F(AnnotatorTest, ProblemEntriesAddEditRemove)
{
    Annotator editor(nullptr, &settings);
    editor.setDocument(AXObject());
    // Shown without the scripted run, because the test clicks the editor's own buttons. Each click
    // that opens the report dialog is answered by the driver queued just before it.
    editor.show();
    QPushButton *add = nullptr, *remove = nullptr;
    // The buttons are found by their captions, so a changed caption stops the test at the
    // assertion below instead of crashing on a null pointer.
    for (QPushButton *button : editor.findChildren<QPushButton *>()) {
        if (button->text() == QString::fromUtf8("Добавить")) add = button;
        if (button->text() == QString::fromUtf8("Удалить")) remove = button;
    }
    ASSERT_TRUE(add && remove);

    // Ok without a description adds nothing and stamps nothing.
    answers.dialogs.push_back(drive([](QDialog *d) { standardButton(d, QDialogButtonBox::Ok)->click(); }));
    add->click();
    EXPECT_EQ(editor.problemList->topLevelItemCount(), 0);
    EXPECT_EQ(editor.document.attributes.indexOf("ver"), -1);

    answers.dialogs.push_back(drive([](QDialog *d) {
        // The cast is unchecked and relies on "Добавить" opening a bugReport and no other dialog.
        auto *report = static_cast<bugReport *>(d);
        report->typeBox->setCurrentIndex(1);
        report->descriptionEdit->setText("<flicker> & tear");
        standardButton(d, QDialogButtonBox::Ok)->click();
    }));
    add->click();
    ASSERT_EQ(editor.problemList->topLevelItemCount(), 1);
    EXPECT_EQ(editor.problemList->topLevelItem(0)->text(0), QString::fromUtf8("Графика"));
    EXPECT_EQ(editor.problemList->topLevelItem(0)->text(1), "<flicker> & tear");
    // The stamp appears as soon as an entry is added, without Ok in the editor itself.
    EXPECT_EQ(attr(&editor.document, "ver"), "2.8");
    EXPECT_TRUE(settings.find("bugreport-window"));

    // A type text from another translation opens on the first type; accepting replaces it.
    QTreeWidgetItem *foreign = new QTreeWidgetItem(editor.problemList, QStringList{"Sound", "pops"});
    QString shownType, shownInfo;
    answers.dialogs.push_back(drive([&](QDialog *d) {
        auto *report = static_cast<bugReport *>(d);
        shownType = report->typeBox->currentText();
        shownInfo = report->descriptionEdit->text();
        standardButton(d, QDialogButtonBox::Ok)->click();
    }));
    // The signal is emitted by hand in place of a real double click, which would need the row's
    // position on screen.
    emit editor.problemList->itemDoubleClicked(foreign, 1);
    EXPECT_EQ(shownType, QString::fromUtf8("Звук"));
    EXPECT_EQ(shownInfo, "pops");
    EXPECT_EQ(foreign->text(0), QString::fromUtf8("Звук"));

    // Clears the stamp left by the earlier edits, so the checks below show which of the two clicks
    // on "Удалить" sets it: not the one that removes nothing, but the one that removes a row.
    editor.document.removeAttribute("ver");
    remove->click(); // nothing selected
    EXPECT_EQ(editor.problemList->topLevelItemCount(), 2);
    EXPECT_EQ(editor.document.attributes.indexOf("ver"), -1);
    editor.problemList->setCurrentItem(foreign);
    remove->click();
    EXPECT_EQ(editor.problemList->topLevelItemCount(), 1);
    EXPECT_EQ(attr(&editor.document, "ver"), "2.8");
    EXPECT_EQ(answers.unanswered, 0);
    editor.hide();
}

TEST_F(AnnotatorTest, BannerOfferedReplacedAndDeleted)
{
    QTemporaryDir folder;
    const QString small = folder.path() + "/small.png";
    ASSERT_TRUE(filled(32, 16, qRgb(0, 0, 255)).save(small));
    // Named like a picture but without picture content, so loading must fail on the bytes,
    // whatever the extension says.
    const QString junk = folder.path() + "/junk.png";
    {
        // The block closes the file, and so flushes it, before the editor is asked to read it.
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a picture at all");
    }

    // A document with its own banner keeps it over the offered picture.
    AXObject withBanner;
    setAnnotationBanner(withBanner, filled(40, 30, qRgb(255, 0, 0)));
    Annotator keeps(nullptr, &settings);
    keeps.setBanner(filled(320, 240, qRgb(0, 255, 0)));
    keeps.setDocument(withBanner);
    // 40x30 also shows that a banner already in the document is not enlarged, unlike one chosen
    // from a file further down.
    EXPECT_EQ(annotationBanner(keeps.document).size(), QSize(40, 30));
    EXPECT_EQ(keeps.bannerLabel->pixmap(Qt::ReturnByValue).toImage().pixel(1, 1), qRgb(255, 0, 0));

    // A document without one takes the offered picture.
    Annotator editor(nullptr, &settings);
    editor.setBanner(filled(320, 240, qRgb(0, 255, 0)));
    editor.setDocument(AXObject());
    ASSERT_EQ(annotationBanner(editor.document).pixel(0, 0), qRgb(0, 255, 0));
    editor.resize(900, 700);
    editor.show();
    // The layout must have run before positions are taken; until then the label and the name field
    // have no meaningful geometry.
    QApplication::processEvents();
    // geometry() is relative to the parent widget, so using its centre as a position in the editor
    // assumes that the label sits directly in the editor.
    const QPoint inside = editor.bannerLabel->geometry().center();
    const QPoint outside = editor.nameEdit->geometry().center();

    // Outside the picture: no menu, and a double click does nothing.
    QContextMenuEvent away(QContextMenuEvent::Mouse, outside, editor.mapToGlobal(outside));
    // Sent straight to the editor, not to the child under the point, so the position alone decides
    // whether the banner was hit. sendEvent() returns after handling, and the menu can be checked
    // at once.
    QApplication::sendEvent(&editor, &away);
    EXPECT_TRUE(editor.bannerMenu->actions().isEmpty());
    QMouseEvent doubleAway(QEvent::MouseButtonDblClick, outside, Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
    QApplication::sendEvent(&editor, &doubleAway);
    EXPECT_EQ(answers.count("openFileName"), 0);

    // Double click on the picture: a small picture is enlarged to fit, keeping its shape.
    answers.names.push_back(small);
    // The right button is used here on purpose wide of the usual left one: a double click on the
    // picture asks for a file with it too.
    QMouseEvent doubleOn(QEvent::MouseButtonDblClick, inside, Qt::RightButton, Qt::RightButton,
                         Qt::NoModifier);
    QApplication::sendEvent(&editor, &doubleOn);
    // 32x16 fits 320x240 by a factor of 10 in width and 15 in height. The smaller factor keeps the
    // shape: 320x160, not 320x240.
    EXPECT_EQ(annotationBanner(editor.document).size(), QSize(320, 160));

    // "Replace" with a file that is no picture keeps the banner as it was.
    QContextMenuEvent on(QContextMenuEvent::Mouse, inside, editor.mapToGlobal(inside));
    QApplication::sendEvent(&editor, &on);
    const QList<QAction *> actions = editor.bannerMenu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->data().toString(), "replace");
    EXPECT_EQ(actions[1]->data().toString(), "delete");
    // Takes the popup off the screen; its actions stay valid and are triggered directly below.
    editor.bannerMenu->hide();
    answers.names.push_back(junk);
    actions[0]->trigger();
    EXPECT_EQ(annotationBanner(editor.document).size(), QSize(320, 160));
    EXPECT_FALSE(editor.bannerLabel->pixmap(Qt::ReturnByValue).isNull());

    // "Delete" with an offered picture brings it back; without one it removes the banner.
    actions[1]->trigger();
    EXPECT_EQ(annotationBanner(editor.document).pixel(0, 0), qRgb(0, 255, 0));
    // With the offer gone, the same action has nothing to fall back on, so this second trigger
    // removes the banner element itself.
    editor.offeredPicture = QImage();
    actions[1]->trigger();
    EXPECT_FALSE(annotationBannerElement(editor.document));
    // Without a banner the label still carries a picture, a black one, and not an empty pixmap.
    EXPECT_EQ(editor.bannerLabel->pixmap(Qt::ReturnByValue).toImage().pixel(5, 5), qRgb(0, 0, 0));
    editor.hide();
}

// Compares nothing with a reference: it passes when both pictures could be written, and their look
// is left to whoever opens them.
TEST_F(AnnotatorTest, Screenshots)
{
    AXObject document;
    AXObject *legend = document.node("legend");
    legend->setAttribute("name", "Star Control II");
    legend->setAttribute("dev", "Crystal Dynamics");
    legend->setAttribute("year", "1994");
    legend->setAttribute("genre", "Adventure");
    legend->setAttribute("emulevel", "85");
    setAnnotationText(document, "Plays to the end; <b>markup</b> stays text.");
    AXObject *entry = document.addChild("entry", "bugreport");
    entry->setAttribute("type", "Звук");
    entry->setAttribute("info", "crackles in the intro");
    QImage banner = filled(320, 240, qRgb(30, 60, 120));
    // One-pixel columns at x = 0, 8, up to 312, so 40 in all, on a plain ground.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; x += 8) banner.setPixel(x, y, qRgb(200, 200, 40));
    setAnnotationBanner(document, banner);

    Annotator editor(nullptr, &settings);
    editor.setDocument(document);
    editor.resize(820, 620);
    editor.show();
    // Lets layout and painting happen before the window is grabbed.
    QApplication::processEvents();
    // save() creates no folders and returns false on failure, so a folder named by the environment
    // variable must already exist. The file name is fixed, and each run overwrites the last
    // picture.
    EXPECT_TRUE(editor.grab().save(artefactDir() + "/annotator.png"));
    editor.hide();

    bugReport report;
    report.typeBox->setCurrentIndex(1);
    report.descriptionEdit->setText("sprites flicker on the map screen");
    report.resize(420, 110);
    report.show();
    QApplication::processEvents();
    EXPECT_TRUE(report.grab().save(artefactDir() + "/bugreport.png"));
    report.hide();
}
