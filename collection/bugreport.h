// bugReport: the small modal dialog in which the user enters or changes one problem entry of
// an annotation: the kind of emulation problem and a one-line description. The annotation
// editor creates one per add or edit and reads typeBox and descriptionEdit after an accepted
// run; the displayed (translated) type text is what the annotation document stores.
//
// exec() answers 1 only for Ok with a non-empty description; Cancel, Escape, closing the window
// and Ok with an empty description all answer 0.
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

class bugReport : public QDialog {
    Q_OBJECT

public:
    explicit bugReport(QWidget *parent = nullptr);

    QComboBox *typeBox;
    QLineEdit *descriptionEdit;

public slots:
    void slotAccept();
    void slotReject();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
