// The program's entry point. It takes no options of its own: the arguments go to Qt.
#include <QApplication>
#include <QDir>
#include <QTranslator>
#include <memory>

#include "acore/alog.h"
#include "shell/loadtranslation.h"
#include "shell/look.h"
#include "shell/mainloop.h"
#include "shell/mainwindow.h"

namespace {

// The skin's style sheet, when there is one: its text up to the first NUL byte.
void applyStyleSheet(QApplication &application)
{
    // An empty sheet is the same as none.
    const QString sheet = readStyleSheet(QDir::currentPath() + QStringLiteral("/skin/style.qss"));
    if (!sheet.isEmpty()) application.setStyleSheet(sheet);
}

} // namespace

int main(int argc, char **argv)
{
    const int translated = loadTranslation();
    aLogf("Translation texts loaded = %d", translated);

    auto application = std::make_unique<QApplication>(argc, argv);
    applyStyleSheet(*application);
    loadStyle(QDir::currentPath() + QStringLiteral("/skin"));

    auto qtTranslator = std::make_unique<QTranslator>();
    if (!installQtTranslation(*application, *qtTranslator))
        aLog("Qt's Russian texts (qtbase_ru.qm) were not found: standard buttons stay in English");

    auto window = std::make_unique<MainWindow>();
    window->show();
    runMainLoop(*window);

    window.reset();
    application.reset();
    qtTranslator.reset();
    return 0;
}
