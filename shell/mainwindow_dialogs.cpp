// The picture, dialog, view and task commands of the main window: screenshots, the banner
// sheet of a platform, the About box, the settings dialog, full screen, the annotation editor,
// the task dock and the maker's web pages.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMenuBar>
#include <QPainter>
#include <QPicture>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QUrl>
#include <cstdlib>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/axobject.h"
#include "collection/annotation.h"
#include "collection/dumplibrary.h"
#include "collection/taskpool.h"
#include "frontend/prompt.h"
#include "frontend/qfrontend.h"
#include "frontend/qfrontend_audio.h"
#include "settings/qf_settings.h"
#include "shell/mainwindow.h"
#include "shell/shelltext.h"
#include "shell/sibling_apps.h"

namespace {

// A banner is a small picture; anything that claims more is refused before it is decoded.
constexpr int kBannerTextLimit = 4 << 20;
// The limit holds for each side and is inclusive: a banner 2048 pixels wide is drawn, one of 2049
// gives a null image.
constexpr int kBannerSideLimit = 2048;

// The picture held by an annotation's Base64 banner text; null when the text does not decode
// to a picture of a sane size.
QImage decodeBanner(const QByteArray &base64)
{
    // The limit counts Base64 characters, not picture bytes: 4 << 20 is 4,194,304 characters,
    // which hold at most 3,145,728 bytes.
    if (base64.size() > kBannerTextLimit) return QImage();
    return decodeAnnotationBanner(base64, kBannerSideLimit);
}

// The address is read as Latin-1, so a page with other characters must be given percent-encoded.
// Going through prompt() lets the tests collect the URL instead of starting a browser.
void openPage(const char *address)
{
    prompt().openUrl(QUrl(QString::fromLatin1(address), QUrl::TolerantMode));
}

} // namespace

// ---- screenshots ----

void MainWindow::slot_Screen()
{
    // sender() below tells the quick action from the dialog one, so the slot has to be reached
    // through an action's signal.
    if (!actPower->isChecked() || !sentByAction()) return;
    QString name;
    QImage picture;
    if (sender() == actQuickScreen) {
        name = timeStampedName(".jpg");
        if (name.isEmpty()) return;
        picture = frontend->grabScreen(false);
    } else {
        QString chosenFilter;
        const QString jpegFilter = shellText("JPEG формат (*.jpg)");
        const QString pngFilter = shellText("PNG формат (*.png)");
        name = prompt().saveFileName(this, shellText("Сохранить снимок экрана в файл"),
                                     appDir + QLatin1Char('/') + platformName, jpegFilter + ";;" + pngFilter,
                                     &chosenFilter);
        if (name.isEmpty()) return;
        // A name without a suffix takes the chosen format's.
        if (QFileInfo(name).suffix().isEmpty()) name += chosenFilter == pngFilter ? ".png" : ".jpg";
        const QString folder = QFileInfo(name).absolutePath();
        // Saving a picture does not create folders, so a typed path may need this. mkpath also
        // succeeds when the folder already exists.
        if (!QDir().mkpath(folder)) {
            reportFailure(shellText("Не удалось создать папку %1.").arg(folder));
            return;
        }
        picture = frontend->grabScreen(true);
    }
    if (picture.isNull() || !picture.save(name))
        reportFailure(shellText("Не удалось сохранить снимок экрана в файл %1.").arg(name));
}

// Works in two passes: first the banners of all the platform's media folders are gathered, then
// cells picked from them are recorded into a QPicture, which is replayed onto the sheet.
void MainWindow::slot_GenBanner()
{
    QList<QImage> banners;
    for (int i = 0; i < platformDesc.media.count(); ++i) {
        const QDir folder(appDir + QLatin1Char('/') + platformName + QLatin1Char('/') +
                          toQString(platformDesc.media[i].id));
        const QStringList files =
            folder.entryList({QStringLiteral("*.anno")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QString &file : files) {
            AXObject document;
            if (!document.load(fromQString(folder.path() + QLatin1Char('/') + file))) continue;
            AXObject *banner = document.find(AString("banner"));
            if (!banner) continue;
            const AString text = banner->value.toString();
            // A banner that does not decode is still appended, as a null image. It keeps its share
            // of the draw and leaves its cells transparent: with one bad banner in three, about a
            // third of the cells stay empty.
            banners.append(decodeBanner(QByteArray(text.constData(), text.length())));
        }
    }
    // Besides skipping an empty sheet, this keeps the modulo in cell() from dividing by zero.
    if (banners.isEmpty()) return;

    QPicture drawing;
    {
        // The inner scope ends the painter, which completes the recording before drawing.play()
        // reads it.
        QPainter painter(&drawing);
        QImage logo(144, 144, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so it is cleared before the SVG is drawn over it.
        logo.fill(Qt::transparent);
        {
            QPainter logoPainter(&logo);
            QSvgRenderer(QStringLiteral(":/res/logo.svg")).render(&logoPainter);
        }
        painter.drawPixmap(651, 2, QPixmap::fromImage(logo));
        // Rows narrow downwards from both outer edges towards the logo; the choices come from
        // the C library's generator, never seeded, so each sheet of a run differs.
        const auto cell = [&] {
            const QImage &banner = banners.at(std::rand() % banners.count());
            return banner.isNull() ? QPixmap() : QPixmap::fromImage(banner.scaled(64, 48));
        };
        // Row r starts at column r, so the rows hold 10, 9 and 8 cells a side, 54 in all. Cells
        // are 64 x 48 with a gap of one pixel: the innermost left one starts at 1 + 65 * 9 = 586
        // and ends just before the logo at 651, and its mirror starts at 1381 - 585 = 796, just
        // past the logo's last column, 794.
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 10; ++c) {
                painter.drawPixmap(1 + 65 * c, 1 + 49 * r, cell());
                painter.drawPixmap(1381 - 65 * c, 1 + 49 * r, cell());
            }
    }
    QImage sheet(1447, 148, QImage::Format_ARGB32);
    sheet.fill(0);
    {
        QPainter painter(&sheet);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        drawing.play(&painter);
    }
    // The name is relative, so the sheet goes to the current directory and replaces an earlier one
    // of the same platform.
    const QString name = platformName + QStringLiteral("_banner.png");
    if (!sheet.save(name))
        reportFailure(shellText("Не удалось сохранить лист баннеров в файл %1.").arg(name));
}

// ---- dialogs and view ----

void MainWindow::slot_About()
{
    // arg() applies to the version line alone, before the parts are joined, so a percent sign in
    // another part is not taken for a placeholder.
    const QString body =
        QString::fromUtf8("<h2>Проект эмуляции - «Стельвар»</h2>\n") +
        QString::fromUtf8("<p>Версия %1\n").arg(QLatin1String("2.8")) +
        QString::fromUtf8("<p>Автор: разработчики проекта «Стельвар» "
                          "(<a href=\"mailto:team@stelvar.org\">team@stelvar.org</a>), 2012–2026.\n") +
        QString::fromUtf8("<p>Сайт проекта: <a href=\"https://stelvar.org\">stelvar.org</a>\n") +
        QString::fromUtf8("<h3>Благодарности:</h3>\n") +
        QString::fromUtf8("<p>Нашим семьям - за терпение.\n") +
        QString::fromUtf8("<p>Всем, кто присылал дампы, отчёты и описания оборудования.\n") +
        QString::fromUtf8("<p>Разработчикам сторонних библиотек, которые используются в проекте.\n") +
        QString::fromUtf8("<p>И конечно же всем, кто принимал участие в тестировании проекта.\n");
    prompt().about(this, shellText("О Проекте"), body);
}

void MainWindow::slot_Settings()
{
    // Whatever the dialog left in the configuration is applied, also after cancel.
    prompt().exec(settings);
    settings->inputBindings(frontend->bindings, frontend->inputData);
    applySettings();
    frontend->setOptions(settings->readPlatformOptions(platformDesc.options), platformDesc);
}

void MainWindow::slot_Fullscreen()
{
    const bool full = actFullscreen->isChecked();
    if (full)
        showFullScreen();
    else
        showNormal();
    // The tasks dock is left out because make_task and tasks_empty control its visibility. The
    // casts give the list a single element type.
    for (QWidget *bar : {static_cast<QWidget *>(statusBar()), static_cast<QWidget *>(menuBar()),
                         static_cast<QWidget *>(libraryDock), static_cast<QWidget *>(mainBar),
                         static_cast<QWidget *>(platformBar), static_cast<QWidget *>(promoBar)})
        bar->setVisible(!full);
    // Kept in a variable so that constData() stays valid during the lookup. For the SMS the path
    // is "Settings/Global/Platform-SMS/Input".
    const QByteArray inputPath =
        QStringLiteral("Settings/Global/Platform-%1/Input").arg(platformName).toUtf8();
    const bool hideCursor = full && storedFlag(inputPath.constData(), "hide-cursor");
    frontend->setCursor(hideCursor ? Qt::BlankCursor : Qt::CrossCursor);
}

void MainWindow::slot_Annotation()
{
    // With no machine running the grab is null, and the editor opens without a picture.
    library->editAnnotation(frontend->grabScreen(false));
}

// ---- background tasks ----

void MainWindow::make_task(TaskBase *task)
{
    // Shown before the task is added, so that a hide from tasks_empty, should it come during
    // addTask, is not undone.
    tasksDock->show();
    taskPool->addTask(task);
}

void MainWindow::tasks_empty()
{
    tasksDock->hide();
    saveConfig();
}

// ---- the maker's pages ----

void MainWindow::slot_support()
{
    openPage("https://stelvar.org/support");
}

void MainWindow::slot_Service()
{
    openPage("https://stelvar.org/contact");
}

// The sibling slots pick their entry by position, so reordering kSiblingApps changes which page
// each action opens.
void MainWindow::slot_siblingApp1()
{
    openPage(kSiblingApps[0].page);
}

void MainWindow::slot_siblingApp2()
{
    openPage(kSiblingApps[1].page);
}

void MainWindow::slot_siblingApp3()
{
    openPage(kSiblingApps[2].page);
}
