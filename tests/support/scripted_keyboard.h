// A keyboard that plays a script of key codes, for tests. A key may carry an
// action run just before it is delivered (to change the drives while a
// prompt waits, say); Ctrl-Break can be scripted; after the script every read
// gives kEndOfInput.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace ferrix::testing {

struct ScriptedKey {
    int code = 0;  // 0 to 255, or console::kCtrlBreak
    std::function<void()> before;
    // Typed only when the program waits for a key: a poll does not see it.
    bool typedAtWait = false;
    // Typed after this many polls of the run (counted from its first): the
    // polls before do not see it, and until then nothing waits. -1: typed
    // before the run began.
    int arrivesAfterPolls = -1;
};

using KeyScript = std::vector<ScriptedKey>;

// Each byte of `text` as one key code.
[[nodiscard]] KeyScript Keys(std::string_view text);
[[nodiscard]] KeyScript Esc();
[[nodiscard]] KeyScript Enter();
// An extended key: 0, then its scan code.
[[nodiscard]] KeyScript Extended(int scanCode);
[[nodiscard]] KeyScript F1();
// Ctrl-Break, noticed at the read that reaches it or at a poll that finds it
// at the front.
[[nodiscard]] KeyScript CtrlBreak();
// The script with `action` run before its first key is delivered.
[[nodiscard]] KeyScript Before(std::function<void()> action, KeyScript keys);
// The keys typed only when the program waits: polls during a copy pass them by.
[[nodiscard]] KeyScript AtPrompt(KeyScript keys);
// The keys typed once the run has polled `polls` times, as a user presses a
// key in mid-run: the polls before do not see them.
[[nodiscard]] KeyScript ArrivingAfterPolls(int polls, KeyScript keys);
[[nodiscard]] KeyScript operator+(KeyScript first, const KeyScript& second);

class ScriptedKeyboard final : public console::Keyboard {
  public:
    explicit ScriptedKeyboard(KeyScript script = {});
    // Copies carry the script, the counts and the quiet flag as they stand.
    ScriptedKeyboard(const ScriptedKeyboard& other);
    ScriptedKeyboard& operator=(const ScriptedKeyboard& other);

    void Add(const KeyScript& keys);

    int ReadKeyCode() override;
    bool KeyWaiting() override;
    bool BreakRequested() override { return breakRequested_; }
    void BreakHandled() override;
    // True while no break is requested and a poll could see none of the
    // keys left: each is typed only at a wait, and none is a Ctrl-Break
    // (a poll finds that at the front whenever it comes).
    bool QuietFromAnyThread() const override { return quiet_.load(); }

    // Ctrl-Break arriving now, as SIGINT does.
    void RequestBreak();
    // Key codes not yet delivered.
    [[nodiscard]] std::size_t Remaining() const { return keys_.size(); }
    // Reads made, the ones past the end of the script included.
    [[nodiscard]] int Reads() const { return reads_; }
    // Polls (KeyWaiting calls) made.
    [[nodiscard]] int Polls() const { return polls_; }
    // Reads made after the script had ended.
    [[nodiscard]] int ReadsPastEnd() const { return readsPastEnd_; }

  private:
    // KeyWaiting's answer, before the poll is counted.
    bool PollSees();
    // Runs the key's action, if any, with quiet_ false throughout (the
    // caller notes the state left afterwards).
    void RunBefore(const ScriptedKey& key);
    // Whether the key has been typed by now.
    [[nodiscard]] bool Arrived(const ScriptedKey& key) const {
        return key.arrivesAfterPolls < 0 || polls_ >= key.arrivesAfterPolls;
    }
    // Sets quiet_ from the script and the break flag; called on this
    // keyboard's own thread after every change of either.
    void NoteQuiet();

    std::deque<ScriptedKey> keys_;
    bool breakRequested_ = false;
    bool actionRunning_ = false;
    // The one piece of state another thread reads.
    std::atomic<bool> quiet_{true};
    int reads_ = 0;
    int readsPastEnd_ = 0;
    int polls_ = 0;  // KeyWaiting calls so far
};

}  // namespace ferrix::testing
