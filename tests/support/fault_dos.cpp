/*
 * Write, CopyData and GetDriveFigures ask Take for an armed fault before anything else, as Close
 * does, and reach the inner services only when there is none. A short count is looked at after
 * that, so a call that fails leaves it waiting for the next one.
 */
#include "support/fault_dos.h"

#include <algorithm>
#include <initializer_list>

namespace ferrix::testing {

// Armed with a count of 2, a fault gives its code to two calls and then nothing.
std::optional<dos::ResultCode> FaultDos::Take(Fault& fault) {
    if (fault.remaining <= 0) return std::nullopt;
    --fault.remaining;
    return fault.code;
}

bool FaultDos::Armed() const {
    for (const Fault* fault :
         {&create_, &open_, &close_, &read_, &write_, &erase_, &rename_, &makeDirectory_,
          &findFirst_, &setAttributes_, &figures_, &flush_, &copy_}) {
        if (fault->remaining > 0) return true;
    }
    // No call clears beforeErase_, so once it is set this stays true.
    return shortWrite_ || shortCopy_ || beforeFlush_ || beforeErase_;
}

dos::ResultCode FaultDos::GetDriveFigures(int driveNumber, dos::DriveFigures& figures) {
    if (const auto code = Take(figures_)) {
        figures = dos::DriveFigures{};
        return *code;
    }
    return inner_.GetDriveFigures(driveNumber, figures);
}

dos::ResultCode FaultDos::Write(dos::FileHandle handle, const void* buffer, std::size_t count,
                                std::size_t& moved) {
    if (const auto code = Take(write_)) {
        moved = 0;
        return *code;
    }
    if (shortWrite_) {
        // A limit of 100 cuts a write of 512 to 100; a write of 60 stays whole but still uses the
        // limit up.
        count = std::min(count, *shortWrite_);
        shortWrite_.reset();
    }
    return inner_.Write(handle, buffer, count, moved);
}

dos::ResultCode FaultDos::CopyData(dos::FileHandle from, dos::FileHandle to, std::size_t count,
                                   std::size_t& moved) {
    if (const auto code = Take(copy_)) {
        moved = 0;
        return *code;
    }
    if (shortCopy_) {
        count = std::min(count, *shortCopy_);
        shortCopy_.reset();
    }
    // Counted past the fault check, so refused copies are left out.
    ++copiesForwarded_;
    return inner_.CopyData(from, to, count, moved);
}

dos::ResultCode FaultDos::Close(dos::FileHandle handle) {
    // A close that fails leaves the file open, as on DOS, so that the caller
    // can close it again once the user has corrected the problem.
    if (const auto code = Take(close_)) return *code;
    return inner_.Close(handle);
}

}  // namespace ferrix::testing
