// A DosServices proxy for tests: forwards every operation to another
// DosServices and makes chosen ones fail or fall short once (or n times).
#pragma once

#include <climits>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "dos/dos_services.h"

namespace ferrix::testing {

class FaultDos : public dos::DosServices {
  public:
    explicit FaultDos(dos::DosServices& inner) : inner_(inner) {}
    // Not copied: a proxy given another proxy must wrap it, not copy it.
    FaultDos(const FaultDos&) = delete;
    FaultDos& operator=(const FaultDos&) = delete;

    // The next create (n creates) fail with `code`; nothing is created.
    void FailNextCreate(dos::ResultCode code) { FailCreateTimes(code, 1); }
    void FailCreateTimes(dos::ResultCode code, int n) { create_ = {code, n}; }
    // The next OpenRead or OpenAppend fails with `code`.
    void FailNextOpen(dos::ResultCode code) { open_ = {code, 1}; }
    // The next close gives `code` and leaves the file open.
    void FailNextClose(dos::ResultCode code) { close_ = {code, 1}; }
    // The next write moves at most `bytes` bytes (a disk that fills).
    void ShortNextWrite(std::size_t bytes) { shortWrite_ = bytes; }
    // The next CopyData (n of them) fails with `code`; code 1 is the host
    // refusing to copy between the two files. RefuseCopies refuses them all.
    void FailNextCopy(dos::ResultCode code) { FailCopyTimes(code, 1); }
    void FailCopyTimes(dos::ResultCode code, int n) { copy_ = {code, n}; }
    void RefuseCopies() { FailCopyTimes(dos::kInvalidFunction, INT_MAX); }
    // The next CopyData moves at most `bytes` bytes.
    void ShortNextCopy(std::size_t bytes) { shortCopy_ = bytes; }
    // The next read, write, erase, rename, make directory, search, set
    // attributes or drive figures query fails with `code`.
    void FailNextRead(dos::ResultCode code) { read_ = {code, 1}; }
    void FailNextWrite(dos::ResultCode code) { write_ = {code, 1}; }
    void FailNextErase(dos::ResultCode code) { erase_ = {code, 1}; }
    void FailNextRename(dos::ResultCode code) { rename_ = {code, 1}; }
    void FailNextMakeDirectory(dos::ResultCode code) { makeDirectory_ = {code, 1}; }
    void FailNextFindFirst(dos::ResultCode code) { findFirst_ = {code, 1}; }
    void FailNextSetAttributes(dos::ResultCode code) { setAttributes_ = {code, 1}; }
    void FailNextDriveFigures(dos::ResultCode code) { figures_ = {code, 1}; }
    // The next FlushDrive fails with `code`.
    void FailNextFlush(dos::ResultCode code) { flush_ = {code, 1}; }
    // `action` runs once, at the next FlushDrive, before it is forwarded: a
    // point between a pass's writing and its read-back.
    void BeforeNextFlush(std::function<void()> action) { beforeFlush_ = std::move(action); }
    // `action` runs at every Erase, with its path, before it is forwarded.
    void BeforeEachErase(std::function<void(std::string_view)> action) {
        beforeErase_ = std::move(action);
    }

    // How many creates reached the inner services.
    [[nodiscard]] int CreatesForwarded() const { return createsForwarded_; }
    // How many CopyData calls reached the inner services.
    [[nodiscard]] int CopiesForwarded() const { return copiesForwarded_; }

    int DosMajorVersion() override { return inner_.DosMajorVersion(); }
    char CurrentDrive() override { return inner_.CurrentDrive(); }
    dos::ResultCode GetCurrentDirectory(int driveNumber, std::string& dir) override {
        return inner_.GetCurrentDirectory(driveNumber, dir);
    }
    dos::ResultCode ChangeDirectory(std::string_view path) override {
        return inner_.ChangeDirectory(path);
    }
    dos::ResultCode MakeDirectory(std::string_view path) override {
        if (const auto code = Take(makeDirectory_)) return *code;
        return inner_.MakeDirectory(path);
    }
    void LetGoOfHeld() override { inner_.LetGoOfHeld(); }
    bool IsDriveMedium(std::string_view path) override { return inner_.IsDriveMedium(path); }
    std::string DriveProblems() override { return inner_.DriveProblems(); }
    bool GetVerify() override { return inner_.GetVerify(); }
    void SetVerify(bool on) override { inner_.SetVerify(on); }
    dos::ResultCode GetDriveFigures(int driveNumber, dos::DriveFigures& figures) override;
    dos::ResultCode ExpandPath(std::string_view path, std::string& full) override {
        return inner_.ExpandPath(path, full);
    }
    dos::ResultCode FindFirst(std::string_view pattern, std::uint8_t attributeMask,
                              dos::SearchState& state, dos::SearchRecord& found) override {
        if (const auto code = Take(findFirst_)) return *code;
        return inner_.FindFirst(pattern, attributeMask, state, found);
    }
    dos::ResultCode FindNext(dos::SearchState& state, dos::SearchRecord& found) override {
        return inner_.FindNext(state, found);
    }
    dos::ResultCode OpenRead(std::string_view path, dos::FileHandle& handle) override {
        if (const auto code = Take(open_)) return *code;
        return inner_.OpenRead(path, handle);
    }
    dos::ResultCode Create(std::string_view path, dos::FileHandle& handle) override {
        if (const auto code = Take(create_)) return *code;
        ++createsForwarded_;
        return inner_.Create(path, handle);
    }
    dos::ResultCode OpenAppend(std::string_view path, dos::FileHandle& handle) override {
        if (const auto code = Take(open_)) return *code;
        return inner_.OpenAppend(path, handle);
    }
    dos::ResultCode Read(dos::FileHandle handle, void* buffer, std::size_t count,
                         std::size_t& moved) override {
        if (const auto code = Take(read_)) {
            moved = 0;
            return *code;
        }
        return inner_.Read(handle, buffer, count, moved);
    }
    dos::ResultCode Write(dos::FileHandle handle, const void* buffer, std::size_t count,
                          std::size_t& moved) override;
    dos::ResultCode CopyData(dos::FileHandle from, dos::FileHandle to, std::size_t count,
                             std::size_t& moved) override;
    dos::ResultCode Close(dos::FileHandle handle) override;
    void Discard(dos::FileHandle handle) override { inner_.Discard(handle); }
    dos::ResultCode OpenReadFromMedium(std::string_view path, dos::FileHandle& handle) override {
        if (const auto code = Take(open_)) return *code;
        return inner_.OpenReadFromMedium(path, handle);
    }
    dos::ResultCode FlushDrive(int driveNumber) override {
        if (auto action = std::exchange(beforeFlush_, nullptr)) action();
        if (const auto code = Take(flush_)) return *code;
        return inner_.FlushDrive(driveNumber);
    }
    dos::ResultCode Erase(std::string_view path) override {
        if (beforeErase_) beforeErase_(path);
        if (const auto code = Take(erase_)) return *code;
        return inner_.Erase(path);
    }
    dos::ResultCode Rename(std::string_view from, std::string_view to) override {
        if (const auto code = Take(rename_)) return *code;
        return inner_.Rename(from, to);
    }
    dos::ResultCode GetAttributes(std::string_view path, std::uint8_t& attributes) override {
        return inner_.GetAttributes(path, attributes);
    }
    dos::ResultCode SetAttributes(std::string_view path, std::uint8_t attributes) override {
        if (const auto code = Take(setAttributes_)) return *code;
        return inner_.SetAttributes(path, attributes);
    }
    dos::ResultCode GetFileTime(dos::FileHandle handle, std::uint32_t& time) override {
        return inner_.GetFileTime(handle, time);
    }
    dos::ResultCode SetFileTime(dos::FileHandle handle, std::uint32_t time) override {
        return inner_.SetFileTime(handle, time);
    }
    dos::ResultCode GetFileIdentity(std::string_view path, dos::FileIdentity& id) override {
        return inner_.GetFileIdentity(path, id);
    }
    dos::ResultCode GetChangeStamp(std::string_view path, dos::ChangeStamp& stamp) override {
        return inner_.GetChangeStamp(path, stamp);
    }
    dos::ResultCode GetChangeStamp(dos::FileHandle handle, dos::ChangeStamp& stamp) override {
        return inner_.GetChangeStamp(handle, stamp);
    }
    // Declined while anything is armed here: a test that fails, shortens or
    // acts between calls must see the sources read on the run's own thread,
    // one call at a time.
    bool ReadAhead(std::string_view path, std::int64_t size,
                   const dos::CopyAhead* copy = nullptr) override {
        if (Armed()) return false;
        return inner_.ReadAhead(path, size, copy);
    }

  private:
    struct Fault {
        dos::ResultCode code = dos::kOk;
        int remaining = 0;
    };
    // The code of a fault still armed, counting it down.
    static std::optional<dos::ResultCode> Take(Fault& fault);
    // True while any fault, short count or action waits to be used.
    [[nodiscard]] bool Armed() const;

    dos::DosServices& inner_;
    Fault create_, open_, close_, read_, write_, erase_, rename_, makeDirectory_, findFirst_,
        setAttributes_, figures_, flush_, copy_;
    std::optional<std::size_t> shortWrite_;
    std::optional<std::size_t> shortCopy_;
    std::function<void()> beforeFlush_;
    std::function<void(std::string_view)> beforeErase_;
    int createsForwarded_ = 0;
    int copiesForwarded_ = 0;
};

}  // namespace ferrix::testing
