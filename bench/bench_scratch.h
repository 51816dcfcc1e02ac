// A private scratch folder for a benchmark's files, made on first use and removed with its
// contents when the program ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// The folder's path; empty when it could not be made. prefix names it under /tmp.
inline const std::string &benchScratch(const char *prefix)
{
    static const struct Folder {
        std::string path;
        explicit Folder(const char *prefix)
        {
            std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
            const char *made = mkdtemp(pattern.data());
            path = made ? made : "";
        }
        ~Folder()
        {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    } folder(prefix);
    return folder.path;
}
