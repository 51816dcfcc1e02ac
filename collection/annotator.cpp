/*
 * Lets the user edit a private copy of an annotation document through a form and leaves the
 * outcome in that copy. setDocument() takes the copy and fills the widgets from it. Banner changes
 * and the "ver" stamp are written to the copy at once, while the texts, slider positions and
 * problem rows stay in the widgets until closeEvent() collects them. That collection depends on
 * result(), so a slot has to set the result before it closes the dialog.
 */
#include "collection/annotator.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtDebug>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "collection/annotation.h"
#include "collection/bugreport.h"
#include "frontend/prompt.h"

static QSlider *newSlider(QWidget *parent, int low, int high, int value)
{
    QSlider *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(low, high);
    slider->setValue(value);
    return slider;
}

static QImage blackBanner()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the fill is needed before it is shown.
    picture.fill(Qt::black);
    return picture;
}

// The geometry a configuration child holds as hexadecimal text; empty when there is none.
static QByteArray storedGeometry(AXObject *settings, const char *key)
{
    // Without a configuration node the dialog keeps its default geometry, and storeGeometry()
    // skips its write in the same way.
    if (!settings) return QByteArray();
    AXObject *element = settings->find(key);
    return element ? QByteArray::fromHex(elementText(element)) : QByteArray();
}

static void storeGeometry(AXObject *settings, const char *key, const QByteArray &geometry)
{
    if (!settings) return;
    // Geometry is binary; as hex it survives as element text, two digits a byte, so 0x1F becomes
    // "1f" and fromHex() turns it back.
    const QByteArray hex = geometry.toHex();
    settings->node(key)->setText(AString(hex.constData(), hex.size()));
}

// A picture file chosen by the user is read only when its header announces a sane size.
static QImage readPictureFile(const QString &fileName)
{
    QImageReader reader(fileName);
    const QSize size = reader.size();
    // size() asks the header without decoding the pixels, so an oversized picture is refused
    // before memory is spent on it. A format that cannot tell its size is refused too; a side
    // equal to the limit passes.
    if (!size.isValid() || size.width() > annotationBannerLimit || size.height() > annotationBannerLimit)
        return QImage();
    return reader.read();
}

Annotator::Annotator(QWidget *parent, AXObject *settings) : QDialog(parent), settings(settings)
{
    setWindowTitle(tr8("Редактор аннотаций"));
    setModal(true);

    // Creation order is the keyboard focus order of the fields.
    yearEdit = new QLineEdit(QStringLiteral("199?"), this);
    genreEdit = new QLineEdit(this);
    nameEdit = new QLineEdit(this);
    developerEdit = new QLineEdit(this);
    annotationEdit = new QTextEdit(this);
    // Pasted formatting is dropped on entry, which matches closeEvent() saving plain text.
    annotationEdit->setAcceptRichText(false);
    // The start positions must agree with the label texts below, because sliders() rewrites the
    // labels only once a position changes: compatibility starts at 100 and its label at "100%".
    markSlider = newSlider(this, 0, 5, 5);
    compatSlider = newSlider(this, 0, 100, 100);
    playersSlider = newSlider(this, 1, 8, 1);
    bannerLabel = new QLabel(this);
    bannerLabel->setPixmap(QPixmap::fromImage(blackBanner()));
    bannerLabel->setToolTip(tr8("Двойной щелчек для замены изображения."));
    compatLabel = new QLabel(QStringLiteral("100%"), this);
    playersLabel = new QLabel(QStringLiteral("1"), this);
    markLabel = new QLabel(QStringLiteral("5"), this);

    QGridLayout *grid = new QGridLayout(this);
    auto caption = [&](const char *text, int row, int columnSpan = 1) {
        grid->addWidget(new QLabel(tr8(text), this), row, 0, 1, columnSpan);
    };
    caption("Название", 0);
    grid->addWidget(nameEdit, 0, 1, 1, 3);
    caption("Разработчик", 1);
    grid->addWidget(developerEdit, 1, 1, 1, 2);
    // The banner fills column 3 from row 1 through row 7. The widgets beside it therefore end at
    // column 2, while the title in row 0 runs on to column 3.
    grid->addWidget(bannerLabel, 1, 3, 7, 1);
    caption("Год", 2);
    grid->addWidget(yearEdit, 2, 1, 1, 2);
    caption("Жанр", 3);
    grid->addWidget(genreEdit, 3, 1, 1, 2);
    caption("Оценка", 4);
    grid->addWidget(markSlider, 4, 1);
    grid->addWidget(markLabel, 4, 2);
    caption("Число игроков", 5);
    grid->addWidget(playersSlider, 5, 1);
    grid->addWidget(playersLabel, 5, 2);
    caption("Совместимость", 6);
    grid->addWidget(compatSlider, 6, 1);
    grid->addWidget(compatLabel, 6, 2);
    caption("Ошибки эмуляции", 7);
    QPushButton *add = new QPushButton(tr8("Добавить"), this);
    QPushButton *remove = new QPushButton(tr8("Удалить"), this);
    grid->addWidget(add, 7, 1);
    grid->addWidget(remove, 7, 2);
    problemList = new QTreeWidget(this);
    problemList->setColumnCount(2);
    problemList->setHeaderLabels({tr8("Тип"), tr8("Описание")});
    problemList->setRootIsDecorated(false);
    grid->addWidget(problemList, 8, 0, 1, 4);
    caption("Аннотация", 9, 4);
    grid->addWidget(annotationEdit, 10, 0, 1, 4);
    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 11, 0, 1, 4);

    // Made once and left empty; contextMenuEvent() fills it anew for each opening.
    bannerMenu = new QMenu(this);

    // Made after the sliders hold their first positions, so building calls no sliders().
    connect(add, &QPushButton::clicked, this, &Annotator::slotAdd);
    connect(remove, &QPushButton::clicked, this, &Annotator::slotRem);
    connect(buttons, &QDialogButtonBox::accepted, this, &Annotator::slotAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &Annotator::slotReject);
    for (QSlider *slider : {markSlider, compatSlider, playersSlider})
        connect(slider, &QSlider::valueChanged, this, &Annotator::sliders);
    connect(problemList, &QTreeWidget::itemDoubleClicked, this, &Annotator::slot_bgClicked);

    const QByteArray geometry = storedGeometry(settings, "window");
    if (!geometry.isEmpty()) restoreGeometry(geometry);
}

Annotator::~Annotator()
{
    // Runs whether the dialog was accepted or cancelled, so a moved or resized window is
    // remembered either way.
    storeGeometry(settings, "window", saveGeometry());
}

void Annotator::showBanner(const QImage &picture)
{
    bannerLabel->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture));
}

void Annotator::storeBanner(const QImage &picture)
{
    setAnnotationBanner(document, picture);
}

void Annotator::setBanner(const QImage &picture)
{
    // Kept apart because setDocument() replaces `document` and with it the banner stored below.
    // The kept picture can then be offered again, and the delete action in the banner menu falls
    // back to it. After several calls the last picture counts.
    offeredPicture = picture;
    showBanner(picture);
    storeBanner(picture);
}

void Annotator::setDocument(const AXObject &source)
{
    document.assign(source);
    if (AXObject *legend = document.find("legend")) {
        const struct {
            const char *key;
            QLineEdit *edit;
        } texts[] = {{"name", nameEdit}, {"dev", developerEdit}, {"year", yearEdit}, {"genre", genreEdit}};
        // A key missing from the legend leaves the field's start value, so a document without
        // "year" shows "199?"; a key that is present but empty clears the field.
        for (const auto &field : texts)
            if (legend->attributes.indexOf(field.key) >= 0)
                field.edit->setText(toQString(legend->attribute(field.key).toString()));
        const struct {
            const char *key;
            QSlider *slider;
        } numbers[] = {{"mark", markSlider}, {"emulevel", compatSlider}, {"players", playersSlider}};
        // The slider clamps to its range; a changed position runs sliders().
        for (const auto &field : numbers) {
            if (legend->attributes.indexOf(field.key) < 0) continue;
            const int64_t value = legend->attribute(field.key).toInt();
            // Bounded before the cast, since a bare cast keeps just the low bits: 4294967301
            // players would turn into a plausible 5, whereas bounded it becomes INT_MAX and the
            // slider stops at 8.
            field.slider->setValue(int(qBound<int64_t>(INT_MIN, value, INT_MAX)));
        }
    }

    // The document's own banner wins over an offered one. With neither, the label keeps the black
    // picture from the constructor.
    if (annotationBannerElement(document)) {
        showBanner(annotationBanner(document));
    } else if (!offeredPicture.isNull()) {
        showBanner(offeredPicture);
        storeBanner(offeredPicture);
    }

    // Plain text: what the user typed comes back as typed, markup included.
    if (document.find("annotation")) annotationEdit->setPlainText(annotationText(document));

    if (document.find("bugreport")) {
        problemList->clear();
        for (const annotationProblem &problem : annotationProblems(document))
            new QTreeWidgetItem(problemList, QStringList{problem.type, problem.info});
    }
}

void Annotator::slotAccept()
{
    // close() calls closeEvent() before it returns, and that reads the result to decide whether to
    // save, so these two calls cannot be swapped.
    setResult(1);
    close();
}

void Annotator::slotReject()
{
    setResult(0);
    close();
}

void Annotator::closeEvent(QCloseEvent *)
{
    // Always accepted, so the dialog closes with the result set before; the base handling
    // would reject it.
    if (result() == 0) return;
    AXObject *legend = document.node("legend");
    legend->setAttribute("name", fromQString(nameEdit->text()));
    legend->setAttribute("dev", fromQString(developerEdit->text()));
    legend->setAttribute("year", fromQString(yearEdit->text()));
    legend->setAttribute("genre", fromQString(genreEdit->text()));
    legend->setAttribute("mark", markSlider->value());
    legend->setAttribute("emulevel", compatSlider->value());
    legend->setAttribute("players", playersSlider->value());
    setAnnotationText(document, annotationEdit->toPlainText());
    QList<annotationProblem> problems;
    // Rows are gathered in their shown order, so additions, edits and removals reach the document
    // together here.
    for (int i = 0; i < problemList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = problemList->topLevelItem(i);
        problems.append({row->text(0), row->text(1)});
    }
    setAnnotationProblems(document, problems);
}

void Annotator::showEvent(QShowEvent *)
{
    // Any end of the run but Ok answers 0; the restored geometry places the window.
    setResult(0);
}

void Annotator::sliders(int)
{
    markLabel->setText(QString::number(markSlider->value()));
    compatLabel->setText(QString::number(compatSlider->value()) + '%');
    playersLabel->setText(QString::number(playersSlider->value()));
    // sender() is the slider whose signal runs this slot. A new mark or number of players
    // refreshes the labels but leaves "ver" alone.
    if (sender() == compatSlider) document.setAttribute("ver", annotationVersion);
}

bool Annotator::runReport(QString &type, QString &info)
{
    bugReport *dialog = new bugReport(this);
    const QByteArray geometry = storedGeometry(settings, "bugreport-window");
    if (!geometry.isEmpty()) dialog->restoreGeometry(geometry);
    const int typeIndex = dialog->typeBox->findText(type, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A type not in the box leaves its first entry selected. slotAdd() relies on this: it passes
    // an empty type, findText() gives -1, and the first kind is preselected.
    if (typeIndex >= 0) dialog->typeBox->setCurrentIndex(typeIndex);
    dialog->descriptionEdit->setText(info);
    const bool accepted = prompt().exec(dialog) == 1;
    if (accepted) {
        type = dialog->typeBox->currentText();
        info = dialog->descriptionEdit->text();
    }
    // Stored after a cancelled run as well, and before the delete, while the window can still be
    // asked.
    storeGeometry(settings, "bugreport-window", dialog->saveGeometry());
    delete dialog;
    return accepted;
}

void Annotator::slotAdd()
{
    QString type, info;
    if (!runReport(type, info)) return;
    new QTreeWidgetItem(problemList, QStringList{type, info});
    document.setAttribute("ver", annotationVersion);
}

void Annotator::slot_bgClicked(QTreeWidgetItem *item, int)
{
    if (!item) return;
    // The dialog works on copies of the texts, so a cancelled run leaves the row as it was. A
    // double click in either column edits the whole row.
    QString type = item->text(0), info = item->text(1);
    if (!runReport(type, info)) return;
    item->setText(0, type);
    item->setText(1, info);
}

void Annotator::slotRem()
{
    const QList<QTreeWidgetItem *> selected = problemList->selectedItems();
    // With nothing selected the document must stay unstamped, so this check comes before "ver" is
    // set.
    if (selected.isEmpty()) return;
    document.setAttribute("ver", annotationVersion);
    // Deleting an item takes it out of the tree. The list is a separate copy of the pointers, so
    // it does not shrink during the loop.
    qDeleteAll(selected);
}

void Annotator::contextMenuEvent(QContextMenuEvent *event)
{
    // The label is a direct child of the dialog, so its geometry and the event position share the
    // same coordinates and need no mapping.
    if (!bannerLabel->geometry().contains(event->pos())) return;
    // Removes the actions of the previous opening, which would otherwise pile up.
    bannerMenu->clear();
    // The data string identifies the command in slot_popup(), since the visible text depends on
    // the translation.
    bannerMenu->addAction(tr8("Заменить"), this, &Annotator::slot_popup)->setData(QStringLiteral("replace"));
    bannerMenu->addAction(tr8("Удалить"), this, &Annotator::slot_popup)->setData(QStringLiteral("delete"));
    // popup() returns at once and the choice arrives later in slot_popup(), so the menu has to
    // outlive this call.
    bannerMenu->popup(event->globalPos());
    event->accept();
}

void Annotator::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (bannerLabel->geometry().contains(event->pos())) choosePicture();
}

void Annotator::slot_popup()
{
    QAction *action = qobject_cast<QAction *>(sender());
    if (!action) return;
    // The other command, delete, has two outcomes: with an offered picture the banner goes back to
    // that one; without it the element is removed and black is shown.
    if (action->data().toString() == QLatin1String("replace")) {
        choosePicture();
    } else if (offeredPicture.isNull()) {
        document.removeAll("banner");
        showBanner(blackBanner());
    } else {
        showBanner(offeredPicture);
        storeBanner(offeredPicture);
    }
}

void Annotator::choosePicture()
{
    const QString fileName =
        prompt().openFileName(this, tr8("Открыть файл с изображением"), QString(),
                              tr8("Файлы изображений (*.jpg *.png);;Другие файлы (*.*)"));
    if (fileName.isEmpty()) return;
    const QImage picture = readPictureFile(fileName);
    // A file that is no picture leaves the banner as it was.
    if (picture.isNull()) {
        aLog(fromQString("Not a picture: " + fileName));
        return;
    }
    // Fits the picture into 320x240 without distortion, enlarging small ones too: 1000x500 becomes
    // 320x160 and 100x100 becomes 240x240.
    const QImage scaled = picture.scaled(320, 240, Qt::KeepAspectRatio, Qt::FastTransformation);
    showBanner(scaled);
    storeBanner(scaled);
}
