// Byte sinks: the abstract byte output that writers stack, and its file implementation.
#pragma once
#include <cstdint>
#include <string>

// Abstract byte output; sinks stack (package -> seal -> archive shell -> file).
// A sink never owns the sink it writes into.
class Sink {
public:
    virtual ~Sink() = default;
    // True when every byte was accepted.
    virtual bool Write(const void* data, uint64_t size) = 0;
};

// A file created (or truncated) for writing with no sharing.
class FileSink : public Sink {
public:
    enum class Creation {
        Replace,       // an existing file is truncated
        NewNotLinked,  // only a file that does not exist yet; a link at the path is never followed
        // A new file of its own name beside the path (created as NewNotLinked), deleted when it is
        // closed or the process ends in any way, until Keep gives it the path's name.
        Staged,
    };
    explicit FileSink(const std::wstring& path, Creation creation = Creation::Replace);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool IsOpen() const;
    bool Write(const void* data, uint64_t size) override;
    // Moves to an absolute position; the byte count becomes that position.
    bool Seek(uint64_t position);
    // True when the file closed cleanly (or was never open). A staged file that was not kept is gone.
    bool Close();
    // A staged file: written through to the disk, given the name of the path it was made for and
    // closed. An existing file of that name is replaced only when `replace`; a file held open elsewhere
    // is never replaced. On failure the staged file is gone and whatever had the name is untouched.
    bool Keep(bool replace);
    uint64_t Count() const { return count_; }

private:
    void* file_;  // the file's HANDLE, INVALID_HANDLE_VALUE when none (kept out of this header, as is <windows.h>)
    uint64_t count_ = 0;
    std::wstring stagedPath_;  // a staged file's own path, and the absolute path it gets when kept
    std::wstring finalPath_;
    bool deleteByName_ = false;  // the file system refused the delete mark: closing deletes by name
};
