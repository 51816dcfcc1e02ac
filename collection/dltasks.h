// The collection's jobs on dumps, each a TaskBase of the task list:
//   dlTaskAddFile  identifies a new dump: its size, SHA-1, MD5 and fast MD5;
//   dlTaskMkBinar  packs a dump into a binar archive (the media layer's packBinAr);
//   dlTaskRip      writes a dump's logical image to a plain file.
//
// Every job owns the adapter it was given and uses it on its own thread only. A job carries
// the platform and the media-slot id it was started for and hands both back with its report,
// so a report that arrives after the user switched platforms is filed under the platform
// the dump belongs to, never under whatever slot now has the same number.
//
// The packing and ripping jobs write a temporary file beside the target and rename it over
// the target only when everything was written, checked and flushed; any failure, a stop or a
// short read removes the temporary and is recorded (TaskBase::failure). A target that is the
// source itself (the same canonical path, or the same file through a hard link) is refused
// before anything is opened for writing.
#pragma once

#include <QString>

#include "collection/taskpool.h"

class dumpAdapter;

// Whether writing target would overwrite source: same canonical path or same device and
// inode. False when either does not exist.
bool sameFile(const QString &source, const QString &target);

class dlTaskAddFile : public TaskBase {
    Q_OBJECT

public:
    // Takes the adapter over.
    dlTaskAddFile(QObject *parent, dumpAdapter *adapter, const QString &fileName, int mediaIndex,
                  const QString &platform, const QString &mediaName);
    ~dlTaskAddFile() override;

    // "CRC - " and the base name of the file.
    QString name() override;

    dumpAdapter *adapter;
    QString fileName;
    int mediaIndex;
    QString platform;
    QString mediaName;

    // Bytes hashed per read; one buffer of this size is reused.
    enum { BlockSize = 4 * 1024 * 1024 };

signals:
    // sign: the identity in its text form (the byte form of dumpSignature as lower-case hex).
    void signal_fileComplete(QString fname, int data_index, QString sign, QString platform,
                             QString mediaName);

protected:
    void run() override;
};

class dlTaskMkBinar : public TaskBase {
    Q_OBJECT

public:
    // Takes the adapter over. source is the dump's path, for the check that the archive does
    // not replace it; when empty, the adapter's own file name is used where it has one.
    dlTaskMkBinar(QObject *parent, dumpAdapter *adapter, const QString &target, int mediaIndex,
                  const QString &platform, const QString &mediaName, const QString &source = QString());
    ~dlTaskMkBinar() override;

    // "PACK - " and the base name of the target.
    QString name() override;

    dumpAdapter *adapter;
    QString target;
    int mediaIndex;
    QString platform;
    QString mediaName;
    QString source;

signals:
    // Only for a complete, verified archive whose data hashed to the dump's identity.
    void signal_binarComplete(QString fname, int data_index, QString platform, QString mediaName);

protected:
    void run() override;
};

class dlTaskRip : public TaskBase {
    Q_OBJECT

public:
    // Takes the adapter over; source as for dlTaskMkBinar.
    dlTaskRip(QObject *parent, dumpAdapter *adapter, const QString &target,
              const QString &source = QString());
    ~dlTaskRip() override;

    // "RIP - " and the base name of the target.
    QString name() override;

    dumpAdapter *adapter;
    QString target;
    QString source;

    // Bytes copied per read.
    enum { PieceSize = 65536 };

    // True once the whole image was written and the file renamed into place.
    bool completed() const { return done; }

protected:
    void run() override;

private:
    bool done = false;
};
