// Annotator: the modal editor of one medium's annotation document (annotation.h): title,
// developer, year, genre, rating, number of players, compatibility, the problem entries, the
// free text and the banner picture. It works on its own copy of the document; the caller
// hands the document in with setDocument, runs the dialog and, when exec() answered 1, copies
// `document` back. The editor reads and writes no file; its window geometry and that of the
// problem-report dialog live in the configuration node `settings` ("window",
// "bugreport-window"), which must outlive the dialog.
//
// The calling order: construct; setBanner zero or more times; setDocument once; exec; on 1 read
// `document`; delete. An offered picture becomes the banner only of a document without one.
#pragma once

#include <QDialog>
#include <QImage>

#include "acore/axobject.h"

class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

class Annotator : public QDialog {
    Q_OBJECT

public:
    Annotator(QWidget *parent, AXObject *settings);
    ~Annotator() override;

    // Offers a picture (used unchanged): shown at once and stored as the banner of `document`.
    void setBanner(const QImage &picture);
    // Fills the form from a document; `document` becomes a deep copy of it.
    void setDocument(const AXObject &source);

    QLineEdit *genreEdit;
    QLineEdit *nameEdit;
    QLineEdit *developerEdit;
    QLineEdit *yearEdit;
    QTextEdit *annotationEdit;
    QSlider *compatSlider;
    QSlider *playersSlider;
    QSlider *markSlider;
    QLabel *bannerLabel;
    QLabel *compatLabel;
    QLabel *playersLabel;
    QLabel *markLabel;
    QTreeWidget *problemList;
    AXObject document;
    AXObject *settings;
    QMenu *bannerMenu;
    QImage offeredPicture;

public slots:
    void slotAccept();
    void slotReject();
    void slotAdd();
    void slotRem();
    void slot_popup();
    void sliders(int value);
    void slot_bgClicked(QTreeWidgetItem *item, int column);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showBanner(const QImage &picture);
    void storeBanner(const QImage &picture);
    void choosePicture();
    // Runs a problem-report dialog on type and info; true (with both updated) when accepted.
    bool runReport(QString &type, QString &info);
};
