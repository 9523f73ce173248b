// True verification: every copy completed in a pass is read back from the
// target's storage and its CRC register compared with the source's.
#pragma once

namespace ferrix {

struct CopyContext;

// Reads back each Written copy of the pass (from the medium, not the host's
// cache) and marks it VerifiedOk or VerifyFailed; failures are counted in
// filesFailedVerification and set verificationFailed. Open and close
// failures go through the DOS error report (retry or stop).
void VerifyPass(CopyContext& ctx);

}  // namespace ferrix
