#include "collection/dumplibrary.h"

#include <QLocale>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "acore/aqt.h"
#include "acore/atranslate.h"
#include "acore/axobject.h"
#include "collection/annotation.h"
#include "collection/libraryconfig.h"
#include "collection/lookset.h"
#include "collection/recordchunks.h"
#include "frontend/prompt.h"
#include "media/dumpadapter.h"
#include "media/dumpadapter_3do_cd.h"
#include "savestate/savestation.h"

// Groups and disc content are shown, never selected.
static Qt::ItemFlags unselectableFlags()
{
    return QTreeWidgetItem().flags() & ~Qt::ItemIsSelectable;
}

static QString text(AXObject *element, const char *attribute)
{
    return toQString(element->attribute(attribute).toString());
}

// Set while a dump's icon is made: the view asks for icons while it paints, which is no time
// for a question, so a short disc image is then simply not offered for conversion.
static bool quietProbe = false;

static QIcon pictureIcon(const QImage &picture)
{
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

dumpLibrary::dumpLibrary(AXObject *config, QWidget *parent) : QTreeWidget(parent), config(config)
{
    ensureLookSet();
    appDir = QDir::currentPath();

    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColumnCount(1);
    setExpandsOnDoubleClick(false);
    setHeaderHidden(true);
    setIconSize(QSize(32, 24));

    popupMenu = new QMenu(this);
    normalFont = font();
    boldFont = normalFont;
    boldFont.setWeight(75);
    setFont(normalFont);

    connect(this, &QTreeWidget::itemChanged, this, &dumpLibrary::slot_on_search);
    connect(this, &QTreeWidget::currentItemChanged, this, &dumpLibrary::slot_currentItemChanged);

    stackWatch = new QFileSystemWatcher(this);
    stackSettle = new QTimer(this);
    stackSettle->setSingleShot(true);
    stackSettle->setInterval(150);
    stackRetry = new QTimer(this);
    stackRetry->setSingleShot(true);
    stackRetry->setInterval(1000);
    connect(stackWatch, &QFileSystemWatcher::fileChanged, stackSettle, qOverload<>(&QTimer::start));
    connect(stackWatch, &QFileSystemWatcher::directoryChanged, stackSettle, qOverload<>(&QTimer::start));
    connect(stackSettle, &QTimer::timeout, this, &dumpLibrary::followStack);
    connect(stackRetry, &QTimer::timeout, this, &dumpLibrary::followStack);

    // A short 3DO disc image is offered as a padded copy; the question goes through the
    // program's prompt like every other, except while the tree only draws a dump's icon.
    // The dialog also says how much the copy would take.
    dumpAdapter3DOcd::setConvertPrompt([](const AString &proposed, int64_t bytes) {
        if (quietProbe) return AString();
        const QString note =
            toQString(translate("Копия займёт %1.")).arg(QLocale::system().formattedDataSize(bytes));
        // The caption and the filter are shown as they stand, without the translation table.
        return fromQString(prompt().saveFileNameWithNote(nullptr, QString::fromUtf8(dumpConvertCaption),
                                                         toQString(proposed),
                                                         QString::fromUtf8(dumpConvertFilter), note));
    });
}

dumpLibrary::~dumpLibrary()
{
    delete station;
    station = nullptr;
}

int dumpLibrary::itemKindOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, roleKind).toInt() : 0;
}

int dumpLibrary::groupSlot(QTreeWidgetItem *group) const
{
    if (itemKindOf(group) != itemMediaSlot) return -1;
    bool ok = false;
    const int index = group->data(0, roleKey).toInt(&ok);
    return ok && index >= 0 && index < mediaSlots.count() ? index : -1;
}

AXObject *dumpLibrary::slotElement(int mediaSlot)
{
    if (mediaSlot < 0 || mediaSlot >= mediaSlots.count()) return nullptr;
    return config->node(
        fromQString(QStringLiteral("Platform-") + platformName + '/' + toQString(mediaSlots[mediaSlot].id)));
}

// ---- the configuration subtree ----

AXObject *dumpLibrary::itemNode(QTreeWidgetItem *item)
{
    if (!item || item == invisibleRootItem()) return config;
    switch (itemKindOf(item)) {
    case itemStates:
        return config->node(fromQString(QStringLiteral("Platform-") + platformName + "/Machine-Save-States"));
    case itemDump: {
        const int slot = groupSlot(item->parent());
        if (slot < 0) break;
        return config->node(fromQString(dumpElementPath(platformName, toQString(mediaSlots[slot].id),
                                                        item->data(0, roleKey).toString())));
    }
    case itemMediaSlot: {
        const int slot = groupSlot(item);
        if (slot < 0) break;
        return slotElement(slot);
    }
    default: break;
    }
    return config->node("ErrorAccess");
}

AXObject *dumpLibrary::findDumpElement(QTreeWidgetItem *dumpItem)
{
    if (itemKindOf(dumpItem) != itemDump) return nullptr;
    const int slot = groupSlot(dumpItem->parent());
    if (slot < 0) return nullptr;
    return config->find(fromQString(dumpElementPath(platformName, toQString(mediaSlots[slot].id),
                                                    dumpItem->data(0, roleKey).toString())));
}

QString dumpLibrary::annotationFile(int mediaSlot, AXObject *dump)
{
    if (!dump || mediaSlot < 0 || mediaSlot >= mediaSlots.count()) return QString();
    return annotationFileName(appDir, platformName, toQString(mediaSlots[mediaSlot].id),
                              readDumpIdentity(dump));
}

void dumpLibrary::saveExpandState()
{
    const QString platformPath = QStringLiteral("Platform-") + platformName;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        AXObject *element = nullptr;
        switch (itemKindOf(item)) {
        case itemMediaSlot: element = slotElement(groupSlot(item)); break;
        case itemStates: element = config->node(fromQString(platformPath + "/Machine-Save-States")); break;
        case itemRecords: element = config->node(fromQString(platformPath + "/Records")); break;
        default: break;
        }
        if (element) element->setAttribute("expanded", item->isExpanded());
    }
}

QString dumpLibrary::lastPath(int mediaSlot)
{
    AXObject *element =
        mediaSlot < 0 ? config->node(fromQString(QStringLiteral("Platform-") + platformName + "/Records"))
                      : slotElement(mediaSlot);
    if (!element || element->attributes.indexOf("last-path") < 0) return QDir::currentPath();
    return text(element, "last-path");
}

QString dumpLibrary::gameName()
{
    QString name;
    for (int i = 0; i < mediaSlots.count(); ++i) {
        // The name up to the first dot, so "Final.Fight.iso" and "Final.Lap.iso" name the
        // same game "Final" (the tree shows them apart by their complete base names).
        const QString base = QFileInfo(text(slotElement(i), "attach")).baseName();
        if (base.isEmpty()) continue;
        if (!name.isEmpty()) name += '@';
        name += base;
    }
    return name;
}

// ---- the tree ----

// What the rebuild needs of one disc or ROM dump's files: whether the dump's file exists and,
// from its annotation, the title and whether there is a banner.
struct dumpFileFacts {
    QString path;
    QString annotation;
    bool exists = false;
    bool annotated = false;
    bool banner = false;
    QString title;
};

static void readFacts(dumpFileFacts &facts)
{
    facts.exists = QFileInfo::exists(facts.path);
    if (!facts.exists || facts.annotation.isEmpty()) return;
    AXObject document;
    if (!document.load(fromQString(facts.annotation))) return;
    facts.annotated = true;
    facts.banner = annotationBannerElement(document) != nullptr;
    if (AXObject *legend = document.find("legend"))
        facts.title = toQString(legend->attribute("name").toString());
}

// Parsing the annotation files is most of a large group's rebuild, and each file is read on
// its own, so several threads read them; the tree and the configuration stay on this thread.
static void readAllFacts(std::vector<dumpFileFacts> &all)
{
    const int count = int(all.size());
    const int threads = std::min({QThread::idealThreadCount(), 8, count / 64 + 1});
    if (threads <= 1) {
        for (dumpFileFacts &facts : all) readFacts(facts);
        return;
    }
    std::atomic<int> next{0};
    auto work = [&] {
        for (;;) {
            const int first = next.fetch_add(16);
            if (first >= count) return;
            for (int i = first; i < std::min(first + 16, count); ++i) readFacts(all[size_t(i)]);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread &thread : pool) thread.join();
}

void dumpLibrary::rebuildTree(const QString &platform, const ATArray<platformMediaSlot> &slotList)
{
    delete station;
    station = nullptr;
    mediaSlots = slotList;
    platformName = platform;

    QDir app(appDir);
    app.mkdir(platformName);
    for (int i = 0; i < mediaSlots.count(); ++i)
        if (platformSlotKind::isImage(mediaSlots[i].kind))
            app.mkdir(platformName + '/' + toQString(mediaSlots[i].id));
    app.mkdir(platformName + "/Machine-Save-States");

    clear();
    const Qt::ItemFlags groupFlags = unselectableFlags();
    const QString platformPath = QStringLiteral("Platform-") + platformName;

    for (int i = 0; i < mediaSlots.count(); ++i) {
        const platformMediaSlot &slot = mediaSlots[i];
        // The group is filled before it joins the tree, so building its items raises no
        // change signals.
        QTreeWidgetItem *group = new QTreeWidgetItem();
        group->setText(0, toQString(slot.id));
        group->setData(0, roleKind, int(itemMediaSlot));
        group->setData(0, roleKey, i);
        group->setFlags(groupFlags);

        AXObject *element = slotElement(i);
        const ATArray<AXObject *> dumps = element->childList("Dump");
        std::vector<dumpFileFacts> facts;
        if (platformSlotKind::isImage(slot.kind)) {
            facts.resize(size_t(dumps.count()));
            for (int d = 0; d < dumps.count(); ++d) {
                facts[size_t(d)].path = text(dumps[d], "path");
                facts[size_t(d)].annotation = annotationFile(i, dumps[d]);
            }
            readAllFacts(facts);
        }
        switch (slot.kind) {
        case platformSlotKind::Dump:
            group->setIcon(0, (slot.flags & platformSlotFlag::GameMedium) ? gIconCart : gIconRom);
            for (int d = 0; d < dumps.count(); ++d) addMediumItem(i, group, dumps[d], &facts[size_t(d)]);
            markDuplicates(group);
            break;
        case platformSlotKind::Storage:
            group->setIcon(0, gIconNvram);
            for (int d = 0; d < dumps.count(); ++d) addStorageItem(group, dumps[d]);
            break;
        case platformSlotKind::Disc:
            group->setIcon(0, gIconCd);
            for (int d = 0; d < dumps.count(); ++d) {
                QTreeWidgetItem *item = addMediumItem(i, group, dumps[d], &facts[size_t(d)]);
                if (dumps[d]->attribute("corrupted").toBool()) item->setForeground(0, QBrush(gColorError));
            }
            markDuplicates(group);
            break;
        default: break;
        }
        // Sorting needs the tree; the search line comes after the sort and stays first.
        addTopLevelItem(group);
        group->sortChildren(0, Qt::AscendingOrder);
        if (dumps.count() > 15) addSearchItem(group);
        group->setExpanded(element->attribute("expanded").toBool());
    }

    QTreeWidgetItem *states = new QTreeWidgetItem();
    states->setText(0, toQString(translate("Сохранения")));
    states->setIcon(0, gIconSaves);
    states->setData(0, roleKind, int(itemStates));
    states->setFlags(groupFlags);
    addTopLevelItem(states);
    states->setExpanded(
        config->node(fromQString(platformPath + "/Machine-Save-States"))->attribute("expanded").toBool());

    QTreeWidgetItem *records = new QTreeWidgetItem();
    records->setText(0, toQString(translate("Видео прохождения")));
    records->setIcon(0, gIconVideoRecord);
    records->setData(0, roleKind, int(itemRecords));
    records->setFlags(groupFlags);
    AXObject *recordsElement = config->node(fromQString(platformPath + "/Records"));
    const ATArray<AXObject *> recs = recordsElement->childList("Rec");
    for (int r = 0; r < recs.count(); ++r) {
        const QString path = text(recs[r], "path");
        if (QFileInfo::exists(path))
            addRecordItem(records, path);
        else
            delete recs[r]; // a recording deleted outside the program leaves the collection
    }
    addTopLevelItem(records);
    records->setExpanded(recordsElement->attribute("expanded").toBool());

    refreshStates(QString(), true);
}

void dumpLibrary::refresh()
{
    saveExpandState();
    rebuildTree(platformName, mediaSlots);
}

void dumpLibrary::markDuplicates(QTreeWidgetItem *group)
{
    const int slot = groupSlot(group);
    const bool storage = slot >= 0 && mediaSlots[slot].kind == platformSlotKind::Storage;
    QHash<QString, QList<QTreeWidgetItem *>> byLine;
    QList<QString> duplicated;
    int dumps = 0;
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *child = group->child(i);
        if (itemKindOf(child) != itemDump) continue; // the search line is no dump
        ++dumps;
        child->setBackground(0, group->background(0));
        // Dumps without a known identity share empty or damaged identity lines; they are
        // never duplicates of one another.
        if (storage || !child->data(0, roleIdentity).toBool()) continue;
        QList<QTreeWidgetItem *> &same = byLine[child->statusTip(0)];
        if (same.size() == 1) duplicated.append(child->statusTip(0));
        same.append(child);
    }
    for (const QString &line : duplicated)
        for (QTreeWidgetItem *child : byLine.value(line)) child->setBackground(0, QBrush(gColorDublicate));
    if (!storage) group->setStatusTip(0, toQString(translate("Всего: %1")).arg(dumps));
}

void dumpLibrary::addSearchItem(QTreeWidgetItem *group)
{
    QTreeWidgetItem *search = new QTreeWidgetItem();
    group->insertChild(0, search);
    search->setFlags(group->flags() | Qt::ItemIsEditable);
    search->setIcon(0, gIconSearch);
    search->setData(0, roleKind, int(itemSearch));
}

bool dumpLibrary::loadState(Platform *platform, int index)
{
    if (!station) return false;
    return station->Load(platform, index);
}

// ---- items ----

// A dump in the tree. Its icon costs loading the annotation's banner or opening the medium,
// so it is made when the view first asks for it (a group of thousands of dumps shows a few
// dozen at a time) and kept from then on. An icon set explicitly takes its place.
class dumpItem : public QTreeWidgetItem {
public:
    dumpItem(dumpLibrary *library, QTreeWidgetItem *group, int mediaSlot)
        : QTreeWidgetItem(group), library(library), mediaSlot(mediaSlot)
    {}

    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::DecorationRole && deferred) {
            if (!made) {
                icon = library->dumpIcon(*this);
                made = true;
            }
            return icon;
        }
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant &value) override
    {
        if (column == 0 && role == Qt::DecorationRole) deferred = false;
        QTreeWidgetItem::setData(column, role, value);
    }

    dumpLibrary *library;
    int mediaSlot;
    dumpIdentityText identity;
    QString annotation; // the annotation file, when it has a banner
    bool deferred = false;
    mutable bool made = false;
    mutable QIcon icon;
};

static dumpItem *newDumpItem(dumpLibrary *library, QTreeWidgetItem *group, int mediaSlot, AXObject *dump,
                             bool withIdentity)
{
    const QString path = text(dump, "path");
    dumpItem *item = new dumpItem(library, group, mediaSlot);
    item->setText(0, QFileInfo(path).completeBaseName());
    item->setData(0, dumpLibrary::roleKind, int(dumpLibrary::itemDump));
    item->setData(0, dumpLibrary::roleKey, path);
    item->setToolTip(0, path);
    if (withIdentity) {
        item->identity = readDumpIdentity(dump);
        item->setStatusTip(0, identityLine(item->identity));
        item->setData(0, dumpLibrary::roleIdentity, item->identity.known);
    }
    return item;
}

QIcon dumpLibrary::adapterBannerIcon(dumpAdapter *adapter, const QIcon &fallback)
{
    const AImage banner = adapter->banner();
    if (banner.isNull() || banner.width() <= 0 || banner.height() <= 0 || banner.planes() < 1)
        return fallback;
    QImage picture(banner.width(), banner.height(), QImage::Format_RGB32);
    if (picture.isNull()) return fallback;
    const int32_t *cells = banner.cells();
    for (int y = 0; y < banner.height(); ++y)
        memcpy(picture.scanLine(y), cells + int64_t(y) * banner.width(), size_t(banner.width()) * 4);
    return QIcon(QPixmap::fromImage(picture));
}

QIcon dumpLibrary::dumpIcon(const dumpItem &item)
{
    const int slot = item.mediaSlot;
    if (slot < 0 || slot >= mediaSlots.count()) return gIconProblem;
    const platformMediaSlot &description = mediaSlots[slot];
    QString path = item.QTreeWidgetItem::data(0, roleKey).toString();

    // The annotation's banner; a banner that is no picture still counts and gives an empty icon.
    auto annotationIcon = [&] {
        AXObject document;
        if (!document.load(fromQString(item.annotation))) return QIcon();
        return pictureIcon(annotationBanner(document));
    };
    // A disc with an annotation banner is not opened; a ROM always is, and one that cannot be
    // opened is a problem whatever its annotation shows.
    if (description.kind == platformSlotKind::Disc && !item.annotation.isEmpty()) return annotationIcon();

    // The picture needs no identity: nothing is hashed for it.
    quietProbe = true;
    dumpAdapter *adapter = openAdapter(slot, path, nullptr);
    quietProbe = false;
    if (!adapter) return gIconProblem;
    QIcon icon;
    if (!item.annotation.isEmpty()) {
        icon = annotationIcon();
    } else {
        const QIcon fallback = description.kind == platformSlotKind::Disc           ? gIconCdNoIco
                               : (description.flags & platformSlotFlag::GameMedium) ? gIconCartNoIco
                                                                                    : gIconRomNoIco;
        icon = adapterBannerIcon(adapter, fallback);
    }
    delete adapter;
    return icon;
}

// Disc and ROM dumps: the file's presence is shown at once; the title comes from the
// annotation; the picture waits until the item is shown.
QTreeWidgetItem *dumpLibrary::addMediumItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump,
                                            const dumpFileFacts *known)
{
    dumpItem *item = newDumpItem(this, group, mediaSlot, dump, true);
    dumpFileFacts facts;
    if (!known) {
        facts.path = item->data(0, roleKey).toString();
        facts.annotation = annotationFile(mediaSlot, dump);
        readFacts(facts);
        known = &facts;
    }
    if (!known->exists) {
        item->setIcon(0, gIconProblemError);
        return item;
    }
    if (known->annotated) {
        if (!known->title.isEmpty()) item->setText(0, known->title);
        // Annotated dumps begin with a space, so they sort before the plain file names.
        item->setText(0, ' ' + item->text(0));
        if (known->banner) item->annotation = known->annotation;
    }
    item->deferred = true;
    return item;
}

QTreeWidgetItem *dumpLibrary::addDiscItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump)
{
    return addMediumItem(mediaSlot, group, dump, nullptr);
}

QTreeWidgetItem *dumpLibrary::addRomItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump)
{
    return addMediumItem(mediaSlot, group, dump, nullptr);
}

QTreeWidgetItem *dumpLibrary::addStorageItem(QTreeWidgetItem *group, AXObject *dump)
{
    QTreeWidgetItem *item = newDumpItem(this, group, groupSlot(group), dump, false);
    item->setIcon(0,
                  QFileInfo::exists(item->data(0, roleKey).toString()) ? gIconNvramNoIco : gIconProblemError);
    return item;
}

// The picture of the first top-level "IMAG" chunk of a recording, or a null image.
static QImage recordingThumbnail(const QString &path)
{
    recordChunkReader reader(path);
    saveStateChunk head;
    while (reader.next(head)) {
        if (head.tag != chunkTag("IMAG")) continue;
        AData body;
        if (!reader.readBody(body)) return QImage();
        QByteArray bytes(reinterpret_cast<const char *>(body.constData()), body.size());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader png(&buffer, "PNG");
        const QSize size = png.size();
        if (!size.isValid() || size.width() > annotationBannerLimit || size.height() > annotationBannerLimit)
            return QImage();
        return png.read();
    }
    return QImage();
}

QTreeWidgetItem *dumpLibrary::addRecordItem(QTreeWidgetItem *group, const QString &path)
{
    QTreeWidgetItem *item = new QTreeWidgetItem(group);
    item->setText(0, QFileInfo(path).completeBaseName());
    item->setData(0, roleKind, int(itemRecord));
    item->setData(0, roleKey, path);
    item->setToolTip(0, path);
    const QImage thumbnail = recordingThumbnail(path);
    if (!thumbnail.isNull()) item->setIcon(0, QIcon(QPixmap::fromImage(thumbnail)));
    return item;
}

bool dumpLibrary::addContentItems(AXObject *dir, QTreeWidgetItem *parent)
{
    const ATArray<AXObject *> dirs = dir->childList("dir");
    const ATArray<AXObject *> files = dir->childList("file");
    if (dirs.count() == 0 && files.count() == 0) return false;
    auto entry = [&](AXObject *element, const QIcon &icon, const QString &key) {
        QTreeWidgetItem *item = new QTreeWidgetItem(parent);
        item->setText(0, text(element, "name"));
        item->setIcon(0, icon);
        item->setData(0, roleKind, int(itemContent));
        item->setData(0, roleKey, key);
        item->setFlags(unselectableFlags());
        return item;
    };
    // Folders first, each with its own content; neither list is sorted.
    for (int i = 0; i < dirs.count(); ++i)
        addContentItems(dirs[i], entry(dirs[i], gIconDir, QStringLiteral("dir")));
    for (int i = 0; i < files.count(); ++i) entry(files[i], gIconFile, QStringLiteral("file"));
    return true;
}

// ---- current item and search ----

void dumpLibrary::slot_currentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current) return;
    AXObject *dump = findDumpElement(current);
    const QString file = dump ? annotationFile(groupSlot(current->parent()), dump) : QString();
    if (file.isEmpty()) {
        emit signal_InfoUpdated(nullptr);
        return;
    }
    AXObject document;
    emit signal_InfoUpdated(document.load(fromQString(file)) ? &document : nullptr);
}

void dumpLibrary::slot_on_search(QTreeWidgetItem *item, int)
{
    if (itemKindOf(item) != itemSearch || !item->parent()) return;
    const QString filter = item->text(0);
    if (filter == item->data(0, roleKey).toString()) return;
    const QString needle = filter.toLower();
    QTreeWidgetItem *group = item->parent();
    for (int i = 0; i < group->childCount(); ++i) {
        QTreeWidgetItem *child = group->child(i);
        if (itemKindOf(child) != itemDump) continue;
        child->setHidden(!needle.isEmpty() && !child->text(0).toLower().contains(needle));
    }
    item->setData(0, roleKey, filter); // raises itemChanged once more, ended above
}

QTreeWidgetItem *dumpLibrary::attachedDumpItem()
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *group = topLevelItem(i);
        const int slot = groupSlot(group);
        if (slot < 0 || !(mediaSlots[slot].flags & platformSlotFlag::GameMedium)) continue;
        const QString attached = text(slotElement(slot), "attach");
        if (attached.isEmpty()) continue;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem *child = group->child(c);
            if (itemKindOf(child) == itemDump && child->data(0, roleKey).toString() == attached) return child;
        }
    }
    return nullptr;
}

// ---- recordings ----

// The platform name of a recording becomes part of a configuration path; a name that could
// address other elements ("/", predicates) or none at all is not taken.
static bool plausiblePlatformName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == '-' || c == '_' || c == '.' || c == '+' || c == ' ')) return false;
    return true;
}

void dumpLibrary::addRecord(QString fileName)
{
    config->node(fromQString(QStringLiteral("Platform-") + platformName + "/Records"))
        ->setAttribute("last-path", fromQString(QFileInfo(fileName).absolutePath()));

    recordChunkReader reader(fileName);
    saveStateChunk head;
    if (!reader.next(head) || head.tag != chunkTag("RECR")) return;
    if (!reader.next(head) || head.tag != chunkTag("PVER")) return;
    AData header;
    if (!reader.readHeader(header)) return;
    const char *chars = reinterpret_cast<const char *>(header.constData());
    const QString version = QString::fromUtf8(chars, int(qstrnlen(chars, uint(header.size()))));
    const QStringList fields = version.split(':', Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (fields.size() < 2 || !plausiblePlatformName(fields[0])) return;

    config->node(fromQString(recordElementPath(fields[0], fileName)))
        ->setAttribute("path", fromQString(fileName));
    refresh();
}
