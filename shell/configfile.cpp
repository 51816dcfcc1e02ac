#include "shell/configfile.h"

#include <QDateTime>
#include <QFile>

#include "acore/afile.h"
#include "acore/alog.h"
#include "acore/axobject.h"
#include "shell/shelltext.h"

ConfigFile::Outcome ConfigFile::load(AXObject *tree)
{
    backupPath.clear();
    warning.clear();
    const AString name = fromQString(path);
    // A save killed before its rename left its temporary beside the file: a file of the
    // temporaries' own name that no running save holds and that holds nothing, or the start of
    // a document as the program writes it. Anything else stays, whatever its name.
    static const char declaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"";
    AFile::removeStaleTemporaries(name, "tmp", AData(declaration, int32_t(sizeof declaration - 1)));

    if (!AFile::exists(name)) return outcome = Absent;
    if (tree->load(name)) return outcome = Loaded;
    tree->clear();

    if (AFile::isSpecialFile(name)) {
        outcome = Kept;
        warning =
            shellText("Файл настроек %1 не является обычным файлом и не был прочитан. Программа начнёт с "
                      "настроек по умолчанию и не будет записывать их на его место.")
                .arg(path);
    } else {
        backupPath = path + QStringLiteral(".") +
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                     QStringLiteral(".bak");
        if (copyAside()) {
            outcome = BackedUp;
            warning = shellText("Файл настроек %1 не удалось прочитать. Его копия сохранена в %2; программа "
                                "начнёт с настроек по умолчанию.")
                          .arg(path, backupPath);
        } else {
            backupPath.clear();
            outcome = Kept;
            warning = shellText("Файл настроек %1 не удалось прочитать, и его копию сохранить не удалось. "
                                "Программа начнёт с настроек по умолчанию и не будет записывать их поверх "
                                "этого файла.")
                          .arg(path);
        }
    }
    aLog(fromQString(warning));
    return outcome;
}

bool ConfigFile::save(const AXObject &tree) const
{
    if (!writable()) {
        aLog(fromQString(path) + " was not read; the settings are not written over it");
        return false;
    }
    return tree.save(fromQString(path)) == 0;
}

bool ConfigFile::copyAside() const
{
    AFile source(fromQString(path));
    if (!source.open(AFile::Read | AFile::RegularOnly)) return false;
    QFile copy(backupPath);
    // Never over an existing file.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
    char buffer[65536];
    bool whole = true;
    for (;;) {
        const int got = source.read(buffer, int(sizeof buffer));
        if (got == 0) break;
        if (got < 0 || copy.write(buffer, got) != got) {
            whole = false;
            break;
        }
    }
    whole = copy.flush() && whole;
    copy.close();
    if (!whole) copy.remove();
    return whole;
}
