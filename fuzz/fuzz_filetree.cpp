// The file tree and the extraction of 3DO discs and ROMs on arbitrary bytes: whatever the
// directories say (folders named from many places, loops, huge counts and sizes, long and
// hostile names), the tree holds at most one node per MinEntryBytes of the image, and the
// extraction into a scratch folder ends with no more entries than that, no more file bytes
// than the image holds, nothing outside the folder and no work file left behind.
#include "fuzz/fuzz_harness.h"
#include "fuzz/fuzz_memory_file.h"
#include "media/dumpadapter_3do_cd.h"
#include "media/dumpadapter_3do_rom.h"
#include "media/dumpfiletree.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

int64_t treeNodes(const AXObject &node)
{
    int64_t count = 1;
    for (const AXObject *child : node.children) count += treeNodes(*child);
    return count;
}

void treeAndExtraction(dumpAdapter &adapter)
{
    if (!adapter.isValid()) return;
    const int64_t image = adapter.size();
    FUZZ_CHECK(treeNodes(makeFileTree(adapter, {})) <= image / MinEntryBytes + 1);

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "stelvar_fuzz_tree.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    const fs::path scratch = fs::path(pattern) / "out";
    fs::create_directory(scratch);
    extractAll(adapter, AString(scratch.c_str()), {});
    int64_t entries = 0;
    int64_t bytes = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(scratch, error); !error && it != fs::end(it);
         it.increment(error)) {
        ++entries;
        FUZZ_CHECK(!it->is_symlink());
        FUZZ_CHECK(it->path().filename().string().size() <= 255);
        // "~" is never kept in a host name, so only a work file left behind would hold it.
        FUZZ_CHECK(it->path().filename().string().find('~') == std::string::npos);
        if (it->is_regular_file()) bytes += int64_t(it->file_size());
    }
    FUZZ_CHECK(!error);
    FUZZ_CHECK(entries <= image / MinEntryBytes);
    FUZZ_CHECK(bytes <= image);
    // Only the folder given was written to.
    int64_t beside = 0;
    for (const auto &entry : fs::directory_iterator(pattern)) beside += entry.path() != scratch;
    FUZZ_CHECK(beside == 0);
    fs::remove_all(pattern);
    FUZZ_CHECK(adapter.openFileCount() == 0);
}

} // namespace

int fuzzFileTree(const uint8_t *data, size_t size)
{
    if (size > (1 << 18)) return 0;
    {
        dumpAdapter3DOcd cd(new fuzzMemoryFile(data, size));
        treeAndExtraction(cd);
    }
    {
        dumpAdapter3DOrom rom(new fuzzMemoryFile(data, size), size ? data[0] % 3 : 0);
        treeAndExtraction(rom);
    }
    return 0;
}

FUZZ_ENTRY(fuzzFileTree)
