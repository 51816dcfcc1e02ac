// The collection's context-menu actions on media-slot groups, dumps, disc content and
// recordings, the group cleanups, and the annotation editing of a dump.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QSet>
#include <QtDebug>

#include "acore/alog.h"
#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/annotation.h"
#include "collection/annotator.h"
#include "collection/dltasks.h"
#include "collection/dumplibrary.h"
#include "collection/libraryconfig.h"
#include "collection/lookset.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpfiletree.h"

namespace {

// The Yes/No question asked before anything irreversible; only Yes goes on.
bool confirmed(const QString &text, const char *informative)
{
    // The two texts are treated differently: text is shown as passed, so callers translate it
    // themselves, while informative is a source string translated here. No is passed as the
    // default button, so a stray Enter does not start a deletion.
    return prompt().question(nullptr, text, tr8(informative), QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) == QMessageBox::Yes;
}

// Here title is a source string translated on the way, but text must arrive already translated,
// because callers insert paths into it.
void warn(QWidget *parent, const char *title, const QString &text)
{
    prompt().message(parent, Prompt::Warning, tr8(title), text, QMessageBox::Ok);
}

// A folder name made from a text the user or a medium chose (an annotation title, a dump's
// file name): separators and control characters are written as "!" and four hexadecimal
// digits, and a name that would be empty or name the folder itself or its parent gets its
// first character escaped, so the folder is always one new entry inside the chosen one.
QString hostFolderName(const QString &name)
{
    // Works on single UTF-16 units. "A/B" becomes "A!002FB": the slash is 0x2f, padded to four
    // digits, and toUpper turns the hexadecimal letters into capitals. Names without such
    // characters pass unchanged.
    QString out;
    for (QChar c : name) {
        const ushort code = c.unicode();
        if (code == '/' || code == '\\' || code < 0x20 || code == 0x7f)
            out += QStringLiteral("!%1").arg(code, 4, 16, QChar('0')).toUpper();
        else
            out += c;
    }
    if (out.isEmpty()) return QStringLiteral("!0000");
    // Replacing the first dot is enough: "." becomes "!002E" and ".." becomes "!002E.", neither of
    // which the file system resolves to an existing folder. Longer names that begin with dots are
    // ordinary names and stay as they are.
    if (out == QLatin1String(".") || out == QLatin1String("..")) out.replace(0, 1, QStringLiteral("!002E"));
    return out;
}

// Creates name inside parent, or takes a real folder (not a link) already standing there.
bool makeFolder(const QString &parent, const QString &name)
{
    const QString path = parent + '/' + name;
    // mkdir also fails when the entry exists already, so a failure is not final: the check below
    // accepts a folder left by an earlier export, whose contents are then added to. A plain file
    // or a link of that name gives false, as does a parent that cannot be written.
    if (QDir(parent).mkdir(name)) return true;
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Scales to the largest size that fits 320x240 without distortion, upwards as well as downwards:
// 640x400 becomes 320x200, and 32x32 becomes 240x240. The fast transformation picks the nearest
// pixel, so small pixel art keeps hard edges instead of being blurred.
QImage fitBanner(const QImage &picture)
{
    return picture.scaled(320, 240, Qt::KeepAspectRatio, Qt::FastTransformation);
}

// The medium's own banner as an RGB32 picture with its cells unchanged; null without one.
QImage mediumBanner(dumpAdapter *adapter)
{
    const AImage banner = adapter->banner();
    if (banner.isNull() || banner.width() <= 0 || banner.height() <= 0 || banner.planes() < 1)
        return QImage();
    // The constructor yields a null image when the pixel memory cannot be had, hence the second
    // check before anything is written into it.
    QImage picture(banner.width(), banner.height(), QImage::Format_RGB32);
    if (picture.isNull()) return QImage();
    // Copied row by row, since the destination address of a row comes from scanLine. The source is
    // read as tightly packed rows of 4-byte cells starting at cells(), so just the first width x
    // height cells are used. The offset is computed in 64 bits so that y times width cannot
    // overflow an int.
    for (int y = 0; y < banner.height(); ++y)
        memcpy(picture.scanLine(y), banner.cells() + int64_t(y) * banner.width(), size_t(banner.width()) * 4);
    return picture;
}

} // namespace

// Has to be reached through a signal of a QAction: sender() is null on a direct call, and the
// function then does nothing. The kind of the current item picks the handler first, because the
// same key can occur for several kinds; "delete" and "remove", for instance, exist for both dumps
// and recordings.
void dumpLibrary::slot_popup()
{
    QAction *action = qobject_cast<QAction *>(sender());
    QTreeWidgetItem *item = currentItem();
    if (!action || !item) return;
    const QString key = action->data().toString();
    switch (itemKindOf(item)) {
    case itemMediaSlot: groupAction(key, item); break;
    case itemContent: exportContent(item); break; // "export" is the only entry of content
    case itemRecord: recordAction(key, item); break;
    case itemDump: dumpAction(key, item); break;
    default: break;
    }
}

// An invalid group ends here, so the branches below can use slot as an index without checking it
// again.
void dumpLibrary::groupAction(const QString &key, QTreeWidgetItem *group)
{
    const int slot = groupSlot(group);
    if (slot < 0) return;
    // The quick check of a whole group: it tests the platform signature alone and hashes nothing,
    // unlike verifyDump. The result goes into the "corrupted" attribute of the dump's element.
    if (key == QLatin1String("verify")) {
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem *child = group->child(i);
            if (itemKindOf(child) != itemDump) continue;
            QString path = child->data(0, roleKey).toString();
            dumpAdapter *adapter = createAdapter(slot, path);
            // A dump that cannot be opened is skipped, so its "corrupted" attribute keeps the
            // value of an earlier check.
            if (!adapter) continue;
            if (adapter->CheckPlatformSign()) {
                itemNode(child)->setAttribute("corrupted", false);
            } else {
                child->setForeground(0, QBrush(gColorError));
                itemNode(child)->setAttribute("corrupted", true);
            }
            delete adapter;
        }
    } else if (key == QLatin1String("detach")) {
        // An empty path stands for "no dump" in the lock check; while a machine runs the user has
        // been told and the attachment stays.
        if (attachmentLocked(slot, QString())) return;
        itemNode(group)->setAttribute("attach", AString());
        // The attribute must be written first: an empty stack name means the attached game's
        // stack, so the refresh reads the new attachment. The reopen flag closes the stack of the
        // previous one.
        refreshStates(QString(), true);
    } else if (key == QLatin1String("complist")) {
        makeHtml(group);
    } else if (key == QLatin1String("rem-doubles")) {
        removeDuplicates(group, false);
    } else if (key == QLatin1String("rem-doubles-files")) {
        if (confirmed(tr8("Удаление дубликатов"), "Вы действительно хотите удалить файл с компьютера?"))
            removeDuplicates(group, true);
    } else if (key == QLatin1String("unexist-del")) {
        removeMissingDumps(group);
    }
}

// Handles the keys of a dump item. The path and the element path are copied out at the start,
// because the deleting branch destroys the item and still needs the group and the path around that
// point.
void dumpLibrary::dumpAction(const QString &key, QTreeWidgetItem *item)
{
    QTreeWidgetItem *group = item->parent();
    const int slot = groupSlot(group);
    if (slot < 0) return;
    const QString path = item->data(0, roleKey).toString();
    const QString elementPath = dumpElementPath(platformName, toQString(mediaSlots[slot].id), path);

    if (key == QLatin1String("anno-del")) {
        if (!confirmed(tr8("Удаление"), "Вы действительно хотите удалить аннотацию?")) return;
        // Without a known identity there is no annotation of this dump to delete.
        const QString file = annotationFile(slot, findDumpElement(item));
        if (!file.isEmpty()) QFile::remove(file);
    } else if (key == QLatin1String("anno")) {
        editItemAnnotation(item, QImage());
    } else if (key == QLatin1String("attach")) {
        if (attachmentLocked(slot, path)) return;
        itemNode(group)->setAttribute("attach", fromQString(path));
        refreshStates(QString(), true);
    } else if (key == QLatin1String("delete") || key == QLatin1String("remove")) {
        // "delete" takes the dump out of the collection and leaves its file alone, without asking.
        // "remove" also deletes the file, and therefore needs a Yes before anything is changed.
        if (key == QLatin1String("remove") &&
            !confirmed(tr8("Удаление: ") + path, "Вы действительно хотите удалить файл с компьютера?"))
            return;
        config->removeAll(fromQString(elementPath));
        if (key == QLatin1String("remove")) QFile::remove(path);
        // Deleting a QTreeWidgetItem also unlinks it from its parent. It has to happen before
        // markDuplicates, which would otherwise count the vanished dump in the totals and
        // duplicate marks of the group.
        delete item;
        refreshStates(QString(), true);
        markDuplicates(group);
    } else if (key == QLatin1String("parce")) {
        const QString folder =
            prompt().existingDirectory(this, tr8("Выбрать директорию для экспорта"), lastPath(slot));
        if (folder.isEmpty()) return;
        QString source = path;
        dumpAdapter *adapter = createAdapter(slot, source);
        // Characters are escaped before the length is fitted, because escaping makes the name
        // longer: one slash turns into five characters. A dump shown as "A/B" starts from "Root of
        // A!002FB".
        const QString name = toQString(
            fitHostName(fromQString(hostFolderName(QStringLiteral("Root of ") + item->text(0))), AString()));
        if (!makeFolder(folder, name)) {
            delete adapter;
            warn(this, "Экспорт", tr8("Не удалось создать папку %1.").arg(folder + '/' + name));
            return;
        }
        // The empty dumpPath addresses the root, so the whole content of the medium is extracted.
        // An incomplete extraction is logged and what was written stays in the folder.
        if (adapter && !extractAll(*adapter, fromQString(folder + '/' + name), dumpPath()))
            aLog(fromQString("Extraction incomplete: " + folder + '/' + name));
        delete adapter;
    } else if (key == QLatin1String("rip")) {
        startRip(item, slot, path);
    } else if (key == QLatin1String("pack")) {
        startPack(item, slot, path);
    } else if (key == QLatin1String("verify")) {
        verifyDump(item, slot, path);
    }
}

void dumpLibrary::startRip(QTreeWidgetItem *, int mediaSlot, QString path)
{
    const QString target = prompt().saveFileName(this, tr8("Выбрать файл для клонирования"),
                                                 lastPath(mediaSlot), tr8("Бинарный файл (*.bin)"));
    if (target.isEmpty()) return;
    // Writing the image over its own file would destroy it while it is read.
    if (target == path || sameFile(path, target)) {
        warn(this, "Клонирование", tr8("Образ нельзя записать поверх его собственного файла."));
        return;
    }
    // createAdapter takes path by reference and may write to it, so the path as the collection
    // knows it is saved first and handed to the task separately.
    const QString source = path;
    dumpAdapter *adapter = createAdapter(mediaSlot, path);
    if (!adapter) {
        aLog(AString("!!! Can't create adapter for rip image."));
        return;
    }
    // The adapter goes to the task together with the target and is not deleted here, since the job
    // reads from it after this function has returned.
    emit gen_task(new dlTaskRip(this, adapter, target, source));
}

void dumpLibrary::startPack(QTreeWidgetItem *, int mediaSlot, QString path)
{
    const QFileInfo info(path);
    // The proposal lies beside the source. completeBaseName drops the last suffix alone, so
    // "game.v1.iso" leads to the base "game.v1" before ".binar" is added.
    const QString proposed =
        fittedSibling(info.absolutePath() + '/' + info.completeBaseName(), QStringLiteral(".binar"));
    const QString target =
        prompt().saveFileName(this, tr8("Создать сжатый образ"), proposed, tr8("Сжатый образ (*.binar)"));
    if (target.isEmpty()) return;
    if (target == path || sameFile(path, target)) {
        warn(this, "Сжатие", tr8("Образ нельзя записать поверх его собственного файла."));
        return;
    }
    const QString source = path;
    dumpAdapter *adapter = createAdapter(mediaSlot, path);
    if (!adapter) {
        aLog(AString("!!! Can't create adapter for binar file."));
        return;
    }
    // The platform name and slot id are fixed now, because the user may switch to another platform
    // while the job runs. The report brings them back, and the archive is filed under the slot it
    // was made from.
    dlTaskMkBinar *task = new dlTaskMkBinar(this, adapter, target, mediaSlot, platformName,
                                            toQString(mediaSlots[mediaSlot].id), source);
    // Connected before the task is handed over, so that its completion report cannot be emitted
    // without a receiver.
    connect(task, &dlTaskMkBinar::signal_binarComplete, this, &dumpLibrary::slot_binarComplete);
    emit gen_task(task);
}

// Makes two independent tests and reports both. The platform signature decides the "corrupted"
// attribute; the comparison of hashes tells whether the file has changed since it was added, and
// affects messages and the log but not the attribute. An image can pass one and fail the other.
void dumpLibrary::verifyDump(QTreeWidgetItem *item, int mediaSlot, QString path)
{
    dumpAdapter *adapter = createAdapter(mediaSlot, path);
    if (!adapter) return;
    // The identity the collection stored, and one hashed afresh from the whole image (also
    // for an archive, whose header is not consulted).
    const dumpSignature stored = adapter->signature();
    const dumpSignature fresh = adapter->calcSignature(true);
    if (adapter->CheckPlatformSign()) {
        itemNode(item)->setAttribute("corrupted", false);
    } else {
        warn(this, "Целостность оригинальных данных нарушена!", tr8("Платформенные сигнатуры не совпадают."));
        item->setForeground(0, QBrush(gColorError));
        itemNode(item)->setAttribute("corrupted", true);
    }
    if (fresh != stored) {
        warn(this, "Целостность данных на вашем носителе нарушена!", tr8("Контрольные суммы не совпадают."));
        aLog("Calculated sign = " + fresh.toData().toHex(false, false));
        aLog("Stored sign = " + stored.toData().toHex(false, false));
    } else {
        prompt().message(this, Prompt::Information, tr8("Данные на вашем носителе не изменились."),
                         tr8("Контрольные суммы совпадают."), QMessageBox::Ok);
    }
    delete adapter;
}

void dumpLibrary::exportContent(QTreeWidgetItem *item)
{
    // An empty name marks a single file, which is extracted straight into the chosen folder. A
    // disc folder gets a folder of its own name there, made fit for the host.
    const QString name = item->data(0, roleKey).toString() == QLatin1String("file")
                             ? QString()
                             : toQString(hostFileName(fromQString(item->text(0))));
    // The entry path from the medium's root down to the item, names as shown.
    dumpPath entry;
    // Climbs from the item towards the dump and prepends each name, which turns the bottom-up walk
    // into a top-down path: file "B" in folder "A" gives "A", then "B". On leaving the loop, dump
    // points at the first ancestor that is not content.
    QList<AString> components;
    QTreeWidgetItem *dump = item;
    while (itemKindOf(dump) == itemContent) {
        components.prepend(fromQString(dump->text(0)));
        dump = dump->parent();
    }
    for (const AString &component : components) entry.append(component);
    if (itemKindOf(dump) != itemDump) return;
    const int slot = groupSlot(dump->parent());
    if (slot < 0) return;

    const QString folder =
        prompt().existingDirectory(this, tr8("Выбрать директорию для экспорта"), lastPath(slot));
    if (folder.isEmpty()) return;
    QString path = dump->data(0, roleKey).toString();
    dumpAdapter *adapter = createAdapter(slot, path);
    QString target = folder;
    if (!name.isEmpty()) {
        if (!makeFolder(folder, name)) {
            delete adapter;
            warn(this, "Экспорт", tr8("Не удалось создать папку %1.").arg(folder + '/' + name));
            return;
        }
        target = folder + '/' + name;
    }
    if (adapter && !extractAll(*adapter, fromQString(target), entry))
        aLog(fromQString("Extraction incomplete: " + target));
    delete adapter;
}

// "remove" deletes the recording's file after a Yes, "delete" drops the entry alone, and other
// keys return before anything is touched. The path is copied first, as the item is destroyed at
// the end.
void dumpLibrary::recordAction(const QString &key, QTreeWidgetItem *item)
{
    const QString path = item->data(0, roleKey).toString();
    if (key == QLatin1String("remove")) {
        if (!confirmed(tr8("Удаление: ") + path, "Вы действительно хотите удалить файл с компьютера?"))
            return;
    } else if (key != QLatin1String("delete")) {
        return;
    }
    config->removeAll(fromQString(recordElementPath(platformName, path)));
    if (key == QLatin1String("remove")) QFile::remove(path);
    delete item;
}

// Keeps the first dump of an identity in tree order. With identities X, X, Y the second entry goes
// and the third stays. The identity line in the status tip serves as the comparison key.
void dumpLibrary::removeDuplicates(QTreeWidgetItem *group, bool deleteFiles)
{
    const int slot = groupSlot(group);
    if (slot < 0) return;
    QSet<QString> seen;
    QStringList keptFiles;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *child = group->child(i);
        // Dumps without a known identity (storage media, unfinished hashing) share empty
        // identity lines and are never duplicates of anything.
        if (itemKindOf(child) != itemDump || !child->data(0, roleIdentity).toBool()) continue;
        const QString line = child->statusTip(0);
        const QString path = child->data(0, roleKey).toString();
        if (!seen.contains(line)) {
            seen.insert(line);
            keptFiles.append(path);
            continue;
        }
        // Only the configuration element goes here. The tree item stays until the refresh, so the
        // child indexes of the running loop remain valid. Deleting null, when no element is found,
        // has no effect.
        delete findDumpElement(child);
        if (!deleteFiles) continue;
        // A second entry of the same file (another spelling of its path, a link) leaves the
        // collection, but the file stays for the dump that is kept.
        bool kept = false;
        for (const QString &file : std::as_const(keptFiles))
            if (file == path || sameFile(file, path)) kept = true;
        if (!kept) QFile::remove(path);
    }
    // Must come last: the tree is rebuilt from the configuration, after which group and its
    // children are no longer valid pointers. A caller must not use its group pointer afterwards
    // either.
    refresh();
}

void dumpLibrary::removeMissingDumps(QTreeWidgetItem *group)
{
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *child = group->child(i);
        if (itemKindOf(child) != itemDump) continue;
        // As in removeDuplicates, elements are deleted while the items stay in place, so the loop
        // does not skip a child; the rebuild below then drops the stale items.
        if (!QFile::exists(child->data(0, roleKey).toString())) delete findDumpElement(child);
    }
    refresh();
}

// ---- annotation editing ----

void dumpLibrary::editAnnotation(const QImage &screen)
{
    if (QTreeWidgetItem *item = attachedDumpItem()) editItemAnnotation(item, screen);
}

// Prepares the editor with a banner and a document, runs it, and on acceptance saves the document
// before the item's icon and name are changed. Each way out after the editor is created deletes
// it.
void dumpLibrary::editItemAnnotation(QTreeWidgetItem *item, const QImage &screen)
{
    if (itemKindOf(item) != itemDump) return;
    Annotator *editor = new Annotator(this, config->node("annotator"));
    if (!screen.isNull()) editor->setBanner(fitBanner(screen));

    const int slot = groupSlot(item->parent());
    QString path = item->data(0, roleKey).toString();
    AXObject *dump = findDumpElement(item);
    // Empty while the dump's identity is not known: such a dump has no annotation file.
    const QString file = annotationFile(slot, dump);
    AXObject document;
    // A missing or unreadable annotation is not an error: editing starts from a new document that
    // carries the format version and the item's current text as its name. The clear() discards
    // whatever a failed load may have left behind.
    if (file.isEmpty() || !document.load(fromQString(file))) {
        document.clear();
        document.node("legend")->setAttribute("name", fromQString(item->text(0)));
        document.setAttribute("ver", annotationVersion);
    }
    // The medium's own banner is offered last, so it wins over the screen picture.
    if (dumpAdapter *adapter = createAdapter(slot, path)) {
        const QImage banner = mediumBanner(adapter);
        if (!banner.isNull()) editor->setBanner(fitBanner(banner));
        delete adapter;
    }
    editor->setDocument(document);

    // 1 is QDialog::Accepted; with any other result neither the annotation file nor the item is
    // changed.
    if (prompt().exec(editor) != 1) {
        delete editor;
        return;
    }
    if (dump) {
        // The edit is kept only when it reached its file; otherwise the item stays as it was.
        document.assign(editor->document);
        // save reports success as 0. The check for an empty file name comes first, so save is
        // never called without a target, and the message below tells the two cases apart.
        if (file.isEmpty() || document.save(fromQString(file)) != 0) {
            warn(this, "Аннотация",
                 file.isEmpty()
                     ? tr8("Аннотацию нельзя сохранить, пока не вычислены контрольные суммы дампа.")
                     : tr8("Не удалось сохранить аннотацию в файл %1.").arg(file));
            delete editor;
            return;
        }
        // Without a banner element the item keeps its present icon. An element whose picture
        // cannot be decoded gives an empty icon instead.
        if (annotationBannerElement(document)) {
            const QImage banner = annotationBanner(document);
            item->setIcon(0, banner.isNull() ? QIcon() : QIcon(QPixmap::fromImage(banner)));
        }
    } else {
        // Without a configuration element nothing is written to disk; the edited document serves
        // just to give the item its new name below.
        document.assign(editor->document);
    }
    // The legend may be absent from the edited document, and its name may be empty; in both cases
    // the item keeps its text rather than becoming blank.
    AXObject *legend = document.find("legend");
    const QString name = legend ? toQString(legend->attribute("name").toString()) : QString();
    if (!name.isEmpty()) item->setText(0, name);
    item->setText(0, ' ' + item->text(0));
    delete editor;
}
