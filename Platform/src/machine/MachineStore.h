// Keeping parts of the machine in files under the machine folder: change
// detection, atomic writes and the folder's lock (see Platform/MachineFile.h).
#pragma once

#include "Platform/MachineFile.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace Platform::detail {

// A file or the folder's lock could not be written.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// What a file held when read; stamp is nullopt when it was missing.
struct FileContents {
    std::optional<std::string> text;
    std::optional<FileStamp> stamp;
};

// A file the machine keeps part of itself in.
class BoundFile {
public:
    explicit BoundFile(std::string path);
    const std::string& Path() const { return path_; }
    std::string Folder() const;

    // True when the file is not what was last accepted or written.
    bool Changed() const;
    // Reads it (at most 64 MiB); throws std::runtime_error when it cannot.
    FileContents Read() const;
    // Remembers what was read as the current state of the file.
    void Accept(const FileContents& contents) { stamp_ = contents.stamp; }
    // Replaces the file at once (a temporary file renamed over it), creating
    // the folder when needed; throws WriteError when it cannot.
    void Write(const std::string& text);

private:
    std::string path_;
    std::optional<FileStamp> stamp_;
};

// Data kept in memory and, when bound, in one file. Callers hold their own
// mutex around every call.
template <class Data>
class Persisted {
public:
    using Parse = Data (*)(std::string_view, const std::string&);
    using Format = std::string (*)(const Data&);

    Persisted(Parse parse, Format format) : parse_(parse), format_(format) {}

    Data& Get() { return data_; }

    void Reset() {
        file_.reset();
        text_.reset();
        data_ = Data{};
    }

    // Binds to a file (empty path: unbinds) and reads it; on failure
    // nothing changes.
    void Bind(const std::string& path) {
        if (path.empty()) {
            file_.reset();
            return;
        }
        BoundFile file(path);
        auto contents = file.Read();
        Data data = contents.text ? parse_(*contents.text, path) : Data{};
        file.Accept(contents);
        data_ = std::move(data);
        text_ = std::move(contents.text);
        file_ = std::move(file);
    }

    // Reads the file again when another program changed it; `always` reads
    // it even when it looks as it did. Throws MachineFileError (the data
    // stays as it was) or std::runtime_error.
    void Refresh(bool always = false) {
        if (!file_ || (!always && !file_->Changed())) return;
        auto contents = file_->Read();
        if (contents.text != text_) {
            data_ = contents.text ? parse_(*contents.text, file_->Path()) : Data{};
            text_ = std::move(contents.text);
        }
        file_->Accept(contents);
    }

    // Applies change to fresh data under the folder's lock and writes the
    // result when it differs. A change that throws, or a failed write, puts
    // the data back and throws: what is kept in memory is what the file
    // holds.
    template <class F>
    auto Change(F&& change) -> decltype(change(std::declval<Data&>())) {
        std::optional<MachineFolderLock> lock;
        if (file_) {
            lock.emplace(file_->Folder());
            // Whatever its stamp says: another program's replacement can
            // look unchanged (the same size, an inode used again, a time
            // within one tick of the clock), and a change made on the old
            // text would write over it.
            Refresh(true);
        }
        Data before = data_;
        try {
            auto result = change(data_);
            if (file_ && !(data_ == before)) {
                std::string text = format_(data_);
                file_->Write(text);
                text_ = std::move(text);
            }
            return result;
        } catch (...) {
            data_ = std::move(before);
            throw;
        }
    }

private:
    Parse parse_;
    Format format_;
    Data data_;
    std::optional<std::string> text_;  // what the data was read from or written as
    std::optional<BoundFile> file_;
};

// The error a Win32 call reports for a failure of the machine's files:
// ERROR_CANTWRITE when writing failed or another program held the folder
// too long, ERROR_NOT_ENOUGH_MEMORY, else
// ERROR_REGISTRY_CORRUPT (to its callers the spooler's state is registry
// state, so a broken store reads as a broken registry). The reason goes to
// standard error.
DWORD MachineFileFailure(const std::exception& error);

}  // namespace Platform::detail
