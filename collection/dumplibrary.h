// dumpLibrary: the collection dock of the main window. A one-column tree showing, for the
// current platform, one group per media slot with the dumps the user added, the group of state
// stacks ("Сохранения") and the group of gameplay recordings ("Видео прохождения"). It is the
// view of the "Library" subtree of the configuration (libraryconfig.h) and is rebuilt from it
// whenever the platform or the collection changes; nothing of an old tree survives a rebuild
// but what was written into the configuration.
//
// Every item carries its kind under roleKind and, by kind, a key under roleKey:
//   itemMediaSlot  1  top level, one per media slot        key: media-slot index
//   itemStates     2  top level, "Сохранения"
//   itemDump       3  child of a media-slot group          key: the dump's "path"
//   itemContent    4  disc folders and files under a dump  key: "dir" or "file"
//   itemState      5  child of itemStates                  key: state index as listed
//   itemStack      6  child of itemStates                  key: stack file name
//   itemSearch     7  first child of a group of 16 or more dumps; key: the filter applied
//   itemRecords    8  top level, last, "Видео прохождения"
//   itemRecord     9  child of itemRecords                 key: the recording's "path"
// A line under itemStates that says why no states are listed (the stack is held by another
// instance of the program, or cannot be read) has no kind.
//
// The widget, its items and the subtree belong to the GUI thread.
#pragma once

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QTreeWidget>

#include "acore/astring.h"
#include "acore/atarray.h"
#include "machine/platform_desc.h"

class AXObject;
class Platform;
class QFileSystemWatcher;
class QMenu;
class QTimer;
class TaskBase;
class dumpAdapter;
class dumpItem;
struct dumpFileFacts;
struct dumpSignature;
class saveStation;
struct stateMark;

class dumpLibrary : public QTreeWidget {
    Q_OBJECT

public:
    enum { roleKind = Qt::UserRole, roleKey = Qt::UserRole + 1, roleIdentity = Qt::UserRole + 2 };
    enum itemKind {
        itemMediaSlot = 1,
        itemStates = 2,
        itemDump = 3,
        itemContent = 4,
        itemState = 5,
        itemStack = 6,
        itemSearch = 7,
        itemRecords = 8,
        itemRecord = 9,
    };

    dumpLibrary(AXObject *config, QWidget *parent = nullptr);
    ~dumpLibrary() override;

    // ---- the configuration subtree ----
    // The element of a tree item: the "Library" element for the invisible root, the slot
    // element of a media-slot group, "Machine-Save-States" for the states group, the Dump
    // element of a dump, "ErrorAccess" for everything else. Finds or creates; never null.
    AXObject *itemNode(QTreeWidgetItem *item);
    // "expanded" of every top-level group from the tree.
    void saveExpandState();
    // "last-path" of the slot (of "Records" for a negative index); the current directory when
    // the attribute is absent (which is then not added).
    QString lastPath(int mediaSlot);
    // The base names (up to the first dot) of every slot's "attach", joined by "@".
    QString gameName();

    // ---- the tree ----
    void rebuildTree(const QString &platform, const ATArray<platformMediaSlot> &slotList);
    void refresh();
    // Totals and duplicate marks of one media-slot group.
    void markDuplicates(QTreeWidgetItem *group);
    void addSearchItem(QTreeWidgetItem *group);
    // Restores a state of the open stack (negative: the newest); false without a stack.
    bool loadState(Platform *platform, int index);
    // Restores the marked state of the open stack, found by its mark under the same hold as
    // the load. false without a stack or when the load fails; a state that is gone or a stack
    // another instance holds is named to the user.
    bool loadState(Platform *platform, const stateMark &mark);

    // ---- items ----
    QTreeWidgetItem *addDiscItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump);
    QTreeWidgetItem *addRomItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump);
    QTreeWidgetItem *addStorageItem(QTreeWidgetItem *group, AXObject *dump);
    QTreeWidgetItem *addRecordItem(QTreeWidgetItem *group, const QString &path);
    // Folders (recursively) and files of a file-tree element under parent; false when it has
    // neither.
    bool addContentItems(AXObject *dir, QTreeWidgetItem *parent);

    // ---- media ----
    // An open, valid adapter of the class that fits the platform and the slot, holding the
    // identity stored for the dump; null on any failure. An empty path of a storage slot
    // becomes the slot's default file, written back into path.
    dumpAdapter *createAdapter(int mediaSlot, QString &path);
    // Deletes every adapter of the table and empties it.
    void releaseMedia(QHash<int, dumpAdapter *> &media);

    // ---- current item ----
    // The dump item the first game-medium slot with a listed "attach" points at, or null.
    QTreeWidgetItem *attachedDumpItem();

    // ---- helpers shared by the collection's operations ----
    // The slot element "Platform-<p>/<slot id>" (found or created); null for an index out of
    // range.
    AXObject *slotElement(int mediaSlot);
    // The Dump element of a dump item, without creating it; null when there is none.
    AXObject *findDumpElement(QTreeWidgetItem *dumpItem);
    // The annotation file of a dump element in a slot; empty when its identity is not known.
    QString annotationFile(int mediaSlot, AXObject *dump);
    // The media-slot index of a group item (roleKey), -1 when it is not a valid group.
    int groupSlot(QTreeWidgetItem *group) const;

    static int itemKindOf(const QTreeWidgetItem *item);

    const QString &platform() const { return platformName; }
    const ATArray<platformMediaSlot> &platformSlots() const { return mediaSlots; }
    const QString &applicationDir() const { return appDir; }

    // collection actions and annotation editing
    // The compatibility list of a media-slot group: "comp.html" in the current directory,
    // opened on the desktop once written.
    void makeHtml(QTreeWidgetItem *group);
    // Removes every later dump of an identity from the group (and, with deleteFiles, its file,
    // unless it is the file of a dump that stays); dumps without identity are left alone.
    void removeDuplicates(QTreeWidgetItem *group, bool deleteFiles);
    // Removes the dumps whose files do not exist; rebuilds the tree.
    void removeMissingDumps(QTreeWidgetItem *group);
    // Runs the annotation editor on a dump; screen (when not null) is offered as its banner.
    void editItemAnnotation(QTreeWidgetItem *dumpItem, const QImage &screen);
    // editItemAnnotation on the attached dump of the first game-medium slot.
    void editAnnotation(const QImage &screen);

public slots:
    // Performs the context-menu entry (a QAction carrying its action key as data) that sent
    // the signal on the current item.
    void slot_popup();

private:
    void groupAction(const QString &key, QTreeWidgetItem *group);
    void dumpAction(const QString &key, QTreeWidgetItem *item);
    void recordAction(const QString &key, QTreeWidgetItem *item);
    void exportContent(QTreeWidgetItem *item);
    void verifyDump(QTreeWidgetItem *item, int mediaSlot, QString path);
    void startRip(QTreeWidgetItem *item, int mediaSlot, QString path);
    void startPack(QTreeWidgetItem *item, int mediaSlot, QString path);

signals:
    void signal_ForLoadState(int index);
    void signal_InfoUpdated(AXObject *info);
    void gen_task(TaskBase *task);
    void signal_videoSetup(QString fileName);

public slots:
    void addRecord(QString fileName);
    void slot_on_search(QTreeWidgetItem *item, int column);
    void slot_currentItemChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);

    // adding dumps and collection jobs
public:
    // Registers a file as a dump of the slot: a binar archive and a storage file at once, a
    // disc or ROM dump when its identifying job reports back. A disc or ROM file that the
    // slot's adapter refuses is named to the user in a message, with the reason. true unless
    // the slot number is not a slot of the current platform, so a caller adding several files
    // goes on with the others.
    bool addFile(int mediaSlot, QString path);
public slots:
    // Reports of the identifying and packing jobs, filed under the platform and slot id the
    // job was started for.
    void slot_fileComplete(QString fname, int data_index, QString sign, QString platform, QString mediaName);
    void slot_binarComplete(QString fname, int data_index, QString platform, QString mediaName);

    // state stacks, media attachment, context menu
public:
    // Rebuilds the states group (the open stack's states, newest first, then the platform's
    // other stack files) and marks the attached dump of every media-slot group. stackFile is
    // a file name in the stack folder, empty for the attached game's stack; reopen closes the
    // open stack and opens that one.
    void refreshStates(const QString &stackFile, bool reopen);
    // Appends the running machine's state to the current game's stack; quick marks it
    // temporary. true when the stack took it.
    bool saveState(Platform *platform, QHash<int, dumpAdapter *> &media, const QImage &screen, bool quick);
    // Fills the frontend's media table: at power-on from every slot's "attach"; for a state of
    // the open stack (negative: the newest) or a recording, with the dumps whose identities
    // they recorded. false, with the table empty and every "attach" as it was, when a medium
    // cannot be had.
    bool attachMedia(QHash<int, dumpAdapter *> &media, bool reopen);
    bool attachMediaForState(QHash<int, dumpAdapter *> &media, int stateIndex);
    bool attachMediaForState(QHash<int, dumpAdapter *> &media, const stateMark &mark);
    // The mark of the state a load is to take: the state listed under index (the key a state
    // item carries) as it was listed; an index the list does not show means the state at that
    // place of the open stack now, a negative one its newest state. false when there is none;
    // the user is told when the list is outdated or the stack busy.
    bool chosenState(int index, stateMark &mark);
    // Why the last save or deletion of states failed, as words for the user ("стек сохранений
    // занят другой копией программы"); empty after one that succeeded.
    const QString &stackProblem() const { return lastStackProblem; }
    bool attachMediaForRecord(QHash<int, dumpAdapter *> &media, const QString &recordFile);
    // Whether a machine runs on the attached media. While it does, the attachments stay as
    // they are (a double click on another dump, "attach" and "detach" are refused with a
    // word to the user): the tree never shows an attachment that is not in effect, and the
    // running game's stack keeps the saves.
    void setMachineRunning(bool running) { machineRunning = running; }

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString stackFolder() const;
    // True, after telling the user, when the attachment of a slot is not to change now
    // (to a dump other than attached, or to none for an empty path): a machine runs on it.
    bool attachmentLocked(int mediaSlot, const QString &path);
    // The recorded identities (slot id -> dumpSignature) a state or recording names.
    struct recordedMedia;
    bool attachRecorded(QHash<int, dumpAdapter *> &media, const recordedMedia &recorded);
    // Tells the user that a medium a state was saved with is not in the collection (path
    // empty), with the command that adds it, or that its dump at path cannot be opened.
    void tellMissingMedium(int slot, const AString &slotId, const dumpSignature &sign, const QString &path);
    // The Dump element that serves a recorded identity in a disc or ROM slot. A dump and the
    // archive packed from it share one identity, so a slot may hold several: the one the slot
    // has attached is kept while its file is there, else the first whose file is there is
    // taken, else the attached one, else the first. Null when the slot holds none of it.
    AXObject *dumpOfIdentity(const QString &slotId, const dumpSignature &sign);
    void markAttachedDump(QTreeWidgetItem *group);
    // The decoded picture of state i of the open stack, from the cache when it is there; it
    // goes into shown, the cache of the list being built.
    QIcon stateThumbnail(const QString &stackFile, int i, const AString &time, uint32_t crc,
                         QHash<QString, QIcon> &shown);
    // The state item listed under that key, or null.
    QTreeWidgetItem *listedStateItem(int index);
    // Deletes the states of these items from the open stack, each found again by the time and
    // checksum it was listed with, all or none; tells the user when none could go.
    void deleteStateItems(const QList<QTreeWidgetItem *> &items);
    // The words for the user naming why the station's last operation failed.
    static QString problemOf(const saveStation &failed);
    // Tells the user that another instance holds the stack, or that the list no longer shows
    // the stack as it is (and shows it anew).
    void tellStackBusy();
    void tellListOutdated();
    // Follows the stack file and its folder: another instance's save or deletion shows in the
    // list without an action here. watchStack watches what the list shows now.
    void watchStack();
    void followStack();
    // The stack file and the stack files of the folder as they were when the list was built.
    QString stackStamp() const;
    void deleteSelected();
    void copySelected();

protected:
    AString currentGame;
    bool machineRunning = false;
    saveStation *station = nullptr;
    // Decoded state thumbnails by stack file, state time and machine checksum: the state list is
    // rebuilt after every save and load, and decoding every picture of a long stack each time
    // would cost more than the save or load itself. It holds the pictures of the states the
    // list shows, no others.
    QHash<QString, QIcon> thumbnails;
    // The stack the listed states come from; a state item carries, under roleIdentity, the time
    // and the checksum of its state as listed (a list of a QString and a uint).
    QString listedStack;
    // The file name of the stack the list shows, and what the stack file and its folder were
    // when it was read (empty when it could not be read).
    QString viewedStack;
    QString listedStamp;
    // The device and inode of the stack file the watch was set on.
    QString watchedFile;
    QString lastStackProblem;
    QFileSystemWatcher *stackWatch;
    // Gathers the changes of one save or deletion into one new list; tries again while the
    // stack is busy.
    QTimer *stackSettle;
    QTimer *stackRetry;
    AXObject *config;
    ATArray<platformMediaSlot> mediaSlots;
    QString platformName;
    QFont normalFont;
    QFont boldFont;
    QMenu *popupMenu;
    QString appDir;

private:
    // createAdapter for a dump whose element the caller holds (null: none), so a rebuild does
    // not search the slot's elements again for every dump.
    dumpAdapter *openAdapter(int mediaSlot, QString &path, AXObject *dump);
    friend class dumpItem;
    // A disc or ROM dump; known holds what was read of its files already (null: read now).
    QTreeWidgetItem *addMediumItem(int mediaSlot, QTreeWidgetItem *group, AXObject *dump,
                                   const dumpFileFacts *known);
    // The icon of a disc or ROM dump whose file exists: the annotation's banner, the
    // medium's own banner, the dimmed medium icon or the problem icon.
    QIcon dumpIcon(const dumpItem &item);
    // The medium's own banner as an icon, or fallback when it has none.
    static QIcon adapterBannerIcon(dumpAdapter *adapter, const QIcon &fallback);
};
