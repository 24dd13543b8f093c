#pragma once

#include <string>
#include <vector>

// A fresh empty directory for one test, removed with its contents at exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// The names in `dir` that start with a point (. and .. aside): where a run's
// temporary files would show.
std::vector<std::string> hidden_files(const std::string &dir);

// Makes `path` a directory where no file can be added, though its files can
// be written: read-only for a user, immutable for root, who may write
// anywhere else. False where that cannot be done here.
bool lock_directory(const std::string &path);
void unlock_directory(const std::string &path);
