#include "media/dumpfiletree.h"

#include "acore/adigest.h"
#include "acore/alog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const kReservedNames[] = {"con",  "nul",  "prn",  "aux",  "com1", "com2", "com3", "com4",
                                      "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                      "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

bool keptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-' || c == '.';
}

// "!" and the byte as a signed 8-bit value in four upper-case hexadecimal places.
std::string escapeByte(unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    const int value = int(int8_t(byte));
    std::string out = "!";
    if (value < 0) {
        const int magnitude = -value;
        out += '-';
        out += digits[(magnitude >> 8) & 15];
        out += digits[(magnitude >> 4) & 15];
        out += digits[magnitude & 15];
    } else {
        out += '0';
        out += digits[(value >> 8) & 15];
        out += digits[(value >> 4) & 15];
        out += digits[value & 15];
    }
    return out;
}

std::string toStd(const AString &text)
{
    return std::string(text.constData(), size_t(text.length()));
}

AString fromStd(const std::string &text)
{
    return AString(text.c_str(), int32_t(text.size()));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from).append(with);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

std::string decodeComponent(std::string component)
{
    size_t from = 0;
    for (size_t at; (at = component.find('!', from)) != std::string::npos; from = at) {
        const std::string token = component.substr(at, 5);
        int value = 0;
        bool negative = false;
        for (size_t i = 1; i < token.size(); ++i) {
            const int digit = hexDigit(token[i]);
            if (i == 1 && (token[i] == '+' || token[i] == '-')) {
                negative = token[i] == '-';
                continue;
            }
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        AString code;
        code.appendUtf8(negative ? -value : value);
        // Every pass replaces the token by at most three bytes, fewer than it had, so the
        // component shrinks and the loop ends.
        replaceAll(component, token, toStd(code));
    }
    return component;
}

// Descriptor of an open folder, closed when it goes.
struct Folder {
    int fd = -1;
    explicit Folder(int fd) : fd(fd) {}
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder()
    {
        if (fd >= 0) ::close(fd);
    }
};

int openFolderAt(int parent, const char *name)
{
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool existsAt(int parent, const std::string &name)
{
    struct stat info;
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

constexpr size_t kMaxHostName = MaxHostName;

// Where a name of size bytes is cut to keep at most room of them: never inside a "!" escape
// ("!" is never kept as it is in a host name, so every "!" opens an escape of five bytes),
// never inside a UTF-8 character (its continuation bytes are 10xxxxxx).
size_t cutPoint(const char *name, size_t size, size_t room)
{
    if (size <= room) return size;
    size_t end = room;
    for (size_t back = 1; back <= 4 && back <= end; ++back)
        if (name[end - back] == '!') {
            end -= back;
            break;
        }
    while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string cutName(const std::string &name, size_t room)
{
    return name.substr(0, cutPoint(name.data(), name.size(), room));
}

// A new file of a name nobody uses, beside the place the bytes are meant for; its name in
// temporary. -1 when none can be made. The name holds "~", which hostFileName never keeps,
// so no entry of a medium can meet it.
int createTemporary(int parent, std::string &temporary)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        temporary = ".stelvar~" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
        const int fd =
            ::openat(parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes the file entry's bytes into a new file at (parent, name). The bytes go into a fresh
// file beside it that is then renamed into place, so nothing that stood at the name is ever
// written through: a hard link there keeps the content it shares with its other names. A
// symbolic link, a folder, a device or a pipe standing at the name is refused; with exclusive
// set any existing entry is. budget, when given, holds the bytes the extraction may still
// write; a file larger than that is refused and stops the extraction.
bool writeEntry(dumpAdapter &adapter, int parent, const std::string &name, const AString &shownPath,
                const AVariant &entry, bool exclusive, int64_t *budget = nullptr)
{
    struct stat standing;
    if (::fstatat(parent, name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (exclusive || !S_ISREG(standing.st_mode)) {
            aLog("Not a plain file, left alone: " + shownPath);
            return false;
        }
    } else if (errno != ENOENT) {
        aLog("Cannot create " + shownPath);
        return false;
    }
    const int handle = adapter.openFile(entry);
    if (handle < 0) return false;
    const int64_t size = adapter.sizeFile(handle);
    if (budget && size > *budget) {
        aLog("The medium lists more bytes than its image holds, extraction stopped at " + shownPath);
        adapter.closeFile(handle);
        return false;
    }
    if (budget) *budget -= size;
    std::string temporary;
    const int fd = createTemporary(parent, temporary);
    if (fd < 0) {
        aLog("Cannot create " + shownPath);
        adapter.closeFile(handle);
        return false;
    }
    std::vector<char> buffer(0x10000);
    int64_t written = 0;
    bool writeFailed = false;
    while (written < size) {
        // Never more than the entry's size, whatever the medium hands out.
        const int want = int(std::min<int64_t>(int64_t(buffer.size()), size - written));
        const int got = std::min(adapter.readFile(handle, buffer.data(), want), want);
        if (got < 1) break;
        const ssize_t put = ::write(fd, buffer.data(), size_t(got));
        if (put > 0) written += put;
        if (put != got) {
            writeFailed = true;
            break;
        }
    }
    if (::close(fd) != 0) writeFailed = true;
    adapter.closeFile(handle);
    if (writeFailed) {
        // What stood at the name stays as it was.
        ::unlinkat(parent, temporary.c_str(), 0);
        aLog("Cannot write " + shownPath);
        return false;
    }
    // Without exclusive the new file replaces the name's entry (never what it pointed to);
    // with it a second link fails on any entry that appeared meanwhile.
    const bool placed = exclusive ? ::linkat(parent, temporary.c_str(), parent, name.c_str(), 0) == 0
                                  : ::renameat(parent, temporary.c_str(), parent, name.c_str()) == 0;
    if (exclusive || !placed) ::unlinkat(parent, temporary.c_str(), 0);
    if (!placed) {
        aLog("Cannot create " + shownPath);
        return false;
    }
    // A medium that gives fewer bytes than the entry says leaves the part it gave.
    if (written != size) aLog("Short read from the medium for " + shownPath);
    return written == size;
}

// What one walk of a medium may still produce: entries and file bytes are bounded by what the
// image can hold, and every folder is followed once.
struct WalkBudget {
    int64_t entries = 0;
    int64_t bytes = 0;
    std::set<int64_t> folders; // first blocks of the folders taken so far

    explicit WalkBudget(dumpAdapter &adapter)
    {
        const int64_t size = std::max<int64_t>(0, adapter.size());
        entries = size / MinEntryBytes;
        bytes = size;
    }
};

struct Extraction {
    dumpAdapter &adapter;
    WalkBudget budget;
    std::vector<int64_t> avatars; // first blocks of the directories on the current path
    bool complete = true;
};

AVariant field(const AVariantMap &entry, const char *key)
{
    const int i = entry.indexOf(AString(key));
    return i >= 0 ? entry.valueAt(i) : AVariant();
}

bool isDirectory(const AVariantMap &entry)
{
    return field(entry, "type").toString() == "dir";
}

AString lastComponent(const dumpPath &path)
{
    return path.isEmpty() ? AString() : path[path.count() - 1];
}

bool onPath(const std::vector<int64_t> &avatars, const AVariantMap &directory)
{
    if (directory.indexOf(AString("avatar")) < 0) return false;
    const int64_t avatar = field(directory, "avatar").toInt();
    for (int64_t a : avatars)
        if (a == avatar) return true;
    return false;
}

void pushAvatar(std::vector<int64_t> &avatars, const AVariantMap &directory)
{
    // Directories without a block number (other file systems) cannot be told apart this way;
    // the depth limit still ends a loop among them.
    avatars.push_back(directory.indexOf(AString("avatar")) >= 0 ? field(directory, "avatar").toInt()
                                                                : -1 - int64_t(avatars.size()));
}

// Whether the folder entry i of listing may be followed, with the reason on the debug output
// when not: a folder that loops back to one above it, one whose first block was taken
// already (a real volume gives no folder two parents), and one that a path cannot reach
// because an earlier entry of the folder has its name. A folder followed is marked taken.
bool mayFollow(WalkBudget &budget, const std::vector<int64_t> &avatars, const AVariantMap &listing, int i,
               const AString &shown)
{
    const AVariantMap child = listing.valueAt(i).toMap();
    if (onPath(avatars, child)) {
        aLog("Folder loops back to one above it, skipped: " + shown);
        return false;
    }
    if (listing.indexOf(listing.keyAt(i)) != i) {
        aLog("Second folder of the same name, skipped: " + shown);
        return false;
    }
    if (child.indexOf(AString("avatar")) >= 0 &&
        !budget.folders.insert(field(child, "avatar").toInt()).second) {
        aLog("Folder listed a second time, skipped: " + shown);
        return false;
    }
    return true;
}

// A name for the entry that no earlier entry of this folder took, short enough for the host.
// renamed tells whether it differs from the name as shortened (an existing file then stays).
std::string distinctName(int parent, std::set<std::string> &used, const std::string &name,
                         const AString &shownDir, bool *renamed)
{
    const std::string base = cutName(name, kMaxHostName);
    if (base != name) aLog("Name too long for the host, shortened: " + shownDir + "/" + fromStd(name));
    std::string chosen = base;
    for (int n = 2; used.count(chosen) || (n > 2 && existsAt(parent, chosen)); ++n) {
        std::string suffix = std::to_string(n);
        suffix.insert(suffix.begin(), '_');
        chosen = cutName(base, kMaxHostName - suffix.size()) + suffix;
    }
    *renamed = chosen != base;
    if (*renamed) aLog("Duplicate name " + shownDir + "/" + fromStd(base) + " written as " + fromStd(chosen));
    used.insert(chosen);
    return chosen;
}

bool extractDirectory(Extraction &job, int folder, const AString &shownDir, const dumpPath &path, int depth)
{
    if (depth > MaxTreeDepth) {
        aLog("Folders nested too deep, not extracted: " + shownDir);
        job.complete = false;
        return true;
    }
    const AVariantMap listing = job.adapter.listDirectory(path);
    std::set<std::string> used;
    for (int i = 0; i < listing.count(); ++i) {
        const AString &name = listing.keyAt(i);
        const AVariantMap child = listing.valueAt(i).toMap();
        dumpPath childPath = path;
        childPath.append(name);
        const std::string hostName = toStd(hostFileName(name));
        if (--job.budget.entries < 0) {
            aLog("The medium lists more entries than its image can hold, extraction stopped at " + shownDir +
                 "/" + fromStd(hostName));
            return false;
        }
        bool renamed = false;
        if (isDirectory(child)) {
            if (!mayFollow(job.budget, job.avatars, listing, i, shownDir + "/" + fromStd(hostName))) {
                job.complete = false;
                continue;
            }
            const std::string chosen = distinctName(folder, used, hostName, shownDir, &renamed);
            const AString shown = shownDir + "/" + fromStd(chosen);
            if (::mkdirat(folder, chosen.c_str(), 0777) != 0 && errno != EEXIST)
                aLog("Cannot create " + shown);
            Folder sub(openFolderAt(folder, chosen.c_str()));
            if (sub.fd < 0) {
                aLog("Cannot open the folder " + shown);
                return false;
            }
            pushAvatar(job.avatars, child);
            const bool ok = extractDirectory(job, sub.fd, shown, childPath, depth + 1);
            job.avatars.pop_back();
            if (!ok) return false;
        } else {
            const std::string chosen = distinctName(folder, used, hostName, shownDir, &renamed);
            if (!writeEntry(job.adapter, folder, chosen, shownDir + "/" + fromStd(chosen), AVariant(child),
                            renamed, &job.budget.bytes))
                return false;
        }
    }
    return true;
}

void buildTree(dumpAdapter &adapter, WalkBudget &budget, AXObject &element, const dumpPath &path,
               const AVariantMap &entry, std::vector<int64_t> &avatars)
{
    const bool directory = isDirectory(entry);
    // The caller created the element under its final name (a child is indexed by it).
    if (!path.isEmpty() && element.parent == nullptr) element.name = directory ? "dir" : "file";
    if (!path.isEmpty()) element.setAttribute(AString("name"), AVariant(lastComponent(path)));
    for (int i = 0; i < entry.count(); ++i) {
        const AString &key = entry.keyAt(i);
        if (key == "name" || key == "type") continue;
        element.setAttribute(key, AVariant(entry.valueAt(i).toString()));
    }
    if (!directory) return;
    if (int(avatars.size()) > MaxTreeDepth) {
        aLog("Folders nested too deep, tree cut at " + hostFilePath(path));
        return;
    }
    const AVariantMap listing = adapter.listDirectory(path);
    for (int i = 0; i < listing.count(); ++i) {
        const AVariantMap child = listing.valueAt(i).toMap();
        dumpPath childPath = path;
        childPath.append(listing.keyAt(i));
        if (--budget.entries < 0) {
            // Said once; the levels above end their listings here as well.
            if (budget.entries == -1)
                aLog("The medium lists more entries than its image can hold, tree cut at " +
                     hostFilePath(childPath));
            return;
        }
        const bool childIsDir = isDirectory(child);
        AXObject *node = element.addChild(AString(childIsDir ? "dir" : "file"));
        if (childIsDir && !mayFollow(budget, avatars, listing, i, hostFilePath(childPath))) {
            // The folder is shown, its content is not followed.
            node->setAttribute(AString("name"), AVariant(listing.keyAt(i)));
            continue;
        }
        if (childIsDir) pushAvatar(avatars, child);
        buildTree(adapter, budget, *node, childPath, child, avatars);
        if (childIsDir) avatars.pop_back();
    }
}

} // namespace

AString cutHostName(const AString &name, int room)
{
    return AFile::cutName(name, room);
}

AString fitHostName(const AString &base, const AString &suffix, int room)
{
    return AFile::fitName(base, suffix, room);
}

AString hostFileName(const AString &name)
{
    if (name.isEmpty()) return AString("!0000");
    std::string out;
    for (int i = 0; i < name.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        out += keptAsIs(c) ? std::string(1, char(c)) : escapeByte(c);
    }
    bool escapeFirst = out == "." || out == "..";
    const AString lower = fromStd(out).toLower();
    for (const char *reserved : kReservedNames)
        if (lower == reserved) escapeFirst = true;
    if (escapeFirst) out = escapeByte(static_cast<unsigned char>(out[0])) + out.substr(1);
    return fromStd(out);
}

AString hostFilePath(const ATArray<AString> &components)
{
    AString out;
    for (int i = 0; i < components.count(); ++i) {
        if (i) out += '/';
        out += hostFileName(components[i]);
    }
    return out;
}

ATArray<AString> parseHostPath(const AString &text)
{
    ATArray<AString> out;
    const std::string whole = toStd(text);
    size_t from = 0;
    while (from <= whole.size()) {
        size_t end = whole.find('/', from);
        if (end == std::string::npos) end = whole.size();
        if (end > from) out.append(fromStd(decodeComponent(whole.substr(from, end - from))));
        from = end + 1;
    }
    return out;
}

AXObject makeFileTree(dumpAdapter &adapter, const dumpPath &path)
{
    AXObject root;
    const AVariant entry = adapter.findEntry(path);
    if (entry.isNone()) return root;
    std::vector<int64_t> avatars;
    WalkBudget budget(adapter);
    const AVariantMap map = entry.toMap();
    if (isDirectory(map)) {
        pushAvatar(avatars, map);
        if (map.indexOf(AString("avatar")) >= 0) budget.folders.insert(field(map, "avatar").toInt());
    }
    buildTree(adapter, budget, root, path, map, avatars);
    return root;
}

bool extractAll(dumpAdapter &adapter, const AString &hostDir, const dumpPath &path)
{
    if (!adapter.isValid()) return false;
    Folder folder(::open(hostDir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return false;
    const AVariant entry = adapter.findEntry(path);
    if (entry.isNone()) return false;
    const AVariantMap map = entry.toMap();
    Extraction job{adapter, WalkBudget(adapter), {}, true};
    if (isDirectory(map)) {
        pushAvatar(job.avatars, map);
        if (map.indexOf(AString("avatar")) >= 0) job.budget.folders.insert(field(map, "avatar").toInt());
        return extractDirectory(job, folder.fd, hostDir, path, 0) && job.complete;
    }
    const std::string name = cutName(toStd(hostFileName(lastComponent(path))), kMaxHostName);
    return writeEntry(adapter, folder.fd, name, hostDir + "/" + fromStd(name), entry, false,
                      &job.budget.bytes);
}

bool extractFile(dumpAdapter &adapter, const AString &hostPath, const AVariant &entry)
{
    // The new file is made in the folder of hostPath, and renamed there into place.
    const std::string whole = toStd(hostPath);
    const size_t slash = whole.rfind('/');
    const std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
    if (name.empty()) return false;
    Folder folder(slash == std::string::npos ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                             : ::open(slash == 0 ? "/" : whole.substr(0, slash).c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) {
        aLog("Cannot create " + hostPath);
        return false;
    }
    return writeEntry(adapter, folder.fd, name, hostPath, entry, false);
}
