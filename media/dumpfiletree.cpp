#include "media/dumpfiletree.h"

#include "acore/alog.h"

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

// Writes the file entry's bytes into a host file opened at (parent, name). A symbolic link, a
// device or a pipe standing there is refused; with exclusive set an existing entry is too.
bool writeEntry(dumpAdapter &adapter, int parent, const char *name, const AString &shownPath,
                const AVariant &entry, bool exclusive)
{
    const int handle = adapter.openFile(entry);
    if (handle < 0) return false;
    const int64_t size = adapter.sizeFile(handle);
    bool ok = false;
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::openat(parent, name, flags, 0666);
    struct stat info;
    if (fd < 0) {
        aLog("Cannot create " + shownPath);
    } else if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        aLog("Not a plain file, left alone: " + shownPath);
        ::close(fd);
    } else {
        if (!exclusive && info.st_size != 0 && ::ftruncate(fd, 0) != 0) aLog("Cannot truncate " + shownPath);
        std::vector<char> buffer(0x10000);
        int64_t written = 0;
        bool writeFailed = false;
        while (written < size) {
            const int got = adapter.readFile(handle, buffer.data(), int(buffer.size()));
            if (got < 1) break;
            const ssize_t put = ::write(fd, buffer.data(), size_t(got));
            if (put > 0) written += put;
            if (put != got) {
                writeFailed = true;
                break;
            }
        }
        if (::close(fd) != 0) writeFailed = true;
        if (writeFailed)
            aLog("Cannot write " + shownPath);
        else if (written != size)
            aLog("Short read from the medium for " + shownPath);
        ok = !writeFailed && written == size;
    }
    adapter.closeFile(handle);
    return ok;
}

struct Extraction {
    dumpAdapter &adapter;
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

// A name for the entry that no earlier entry of this folder took.
std::string distinctName(int parent, std::set<std::string> &used, const std::string &name,
                         const AString &shown)
{
    std::string chosen = name;
    for (int n = 2; used.count(chosen) || (n > 2 && existsAt(parent, chosen)); ++n)
        chosen = name + "_" + std::to_string(n);
    if (chosen != name) aLog("Duplicate name " + shown + " written as " + fromStd(chosen));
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
        if (isDirectory(child)) {
            if (onPath(job.avatars, child)) {
                aLog("Folder loops back to one above it, skipped: " + shownDir + "/" + fromStd(hostName));
                job.complete = false;
                continue;
            }
            const std::string chosen =
                distinctName(folder, used, hostName, shownDir + "/" + fromStd(hostName));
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
            const std::string chosen =
                distinctName(folder, used, hostName, shownDir + "/" + fromStd(hostName));
            if (!writeEntry(job.adapter, folder, chosen.c_str(), shownDir + "/" + fromStd(chosen),
                            AVariant(child), chosen != hostName))
                return false;
        }
    }
    return true;
}

void buildTree(dumpAdapter &adapter, AXObject &element, const dumpPath &path, const AVariantMap &entry,
               std::vector<int64_t> &avatars)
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
        const bool childIsDir = isDirectory(child);
        AXObject *node = element.addChild(AString(childIsDir ? "dir" : "file"));
        if (childIsDir && onPath(avatars, child)) {
            // A loop on a damaged medium: the folder is shown, its content is not followed.
            node->setAttribute(AString("name"), AVariant(listing.keyAt(i)));
            continue;
        }
        if (childIsDir) pushAvatar(avatars, child);
        buildTree(adapter, *node, childPath, child, avatars);
        if (childIsDir) avatars.pop_back();
    }
}

} // namespace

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
    const AVariantMap map = entry.toMap();
    if (isDirectory(map)) pushAvatar(avatars, map);
    buildTree(adapter, root, path, map, avatars);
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
    Extraction job{adapter, {}, true};
    if (isDirectory(map)) {
        pushAvatar(job.avatars, map);
        return extractDirectory(job, folder.fd, hostDir, path, 0) && job.complete;
    }
    const AString name = hostFileName(lastComponent(path));
    return writeEntry(adapter, folder.fd, name.constData(), hostDir + "/" + name, entry, false);
}

bool extractFile(dumpAdapter &adapter, const AString &hostPath, const AVariant &entry)
{
    return writeEntry(adapter, AT_FDCWD, hostPath.constData(), hostPath, entry, false);
}
