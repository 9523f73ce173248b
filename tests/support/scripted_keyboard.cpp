/*
 * Builds key scripts from small pieces and plays them back as a keyboard. A read takes the front
 * key whatever its timing marks say, while a poll looks at the front key alone and respects them.
 * Changes to the script, the poll count or the break flag end in NoteQuiet, which works out afresh
 * the atomic flag that another thread may read.
 */
#include "support/scripted_keyboard.h"

#include <algorithm>
#include <utility>

namespace ferrix::testing {

KeyScript Keys(std::string_view text) {
    KeyScript keys;
    // The cast keeps bytes above 127 in 128 to 255 where char is signed.
    for (char c : text) keys.push_back({static_cast<unsigned char>(c), {}});
    return keys;
}

KeyScript Esc() {
    return {{27, {}}};
}

KeyScript Enter() {
    return {{13, {}}};
}

KeyScript Extended(int scanCode) {
    return {{0, {}}, {scanCode, {}}};
}

KeyScript F1() {
    return Extended(59);
}

KeyScript CtrlBreak() {
    return {{console::kCtrlBreak, {}}};
}

KeyScript Before(std::function<void()> action, KeyScript keys) {
    // An empty script has no key to carry the action, so the action is dropped.
    if (!keys.empty()) keys.front().before = std::move(action);
    return keys;
}

KeyScript operator+(KeyScript first, const KeyScript& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

ScriptedKeyboard::ScriptedKeyboard(KeyScript script) {
    Add(script);
}

// Written out because an atomic cannot be copied; the quiet flag is worked out again from the
// copied state. actionRunning_ is not copied, so a copy made inside an action starts with it
// false.
ScriptedKeyboard::ScriptedKeyboard(const ScriptedKeyboard& other)
    : console::Keyboard(other),
      keys_(other.keys_),
      breakRequested_(other.breakRequested_),
      reads_(other.reads_),
      readsPastEnd_(other.readsPastEnd_),
      polls_(other.polls_) {
    NoteQuiet();
}

ScriptedKeyboard& ScriptedKeyboard::operator=(const ScriptedKeyboard& other) {
    if (this == &other) return *this;
    keys_ = other.keys_;
    breakRequested_ = other.breakRequested_;
    reads_ = other.reads_;
    readsPastEnd_ = other.readsPastEnd_;
    polls_ = other.polls_;
    NoteQuiet();
    return *this;
}

void ScriptedKeyboard::Add(const KeyScript& keys) {
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    NoteQuiet();
}

void ScriptedKeyboard::RequestBreak() {
    breakRequested_ = true;
    NoteQuiet();
}

void ScriptedKeyboard::RunBefore(const ScriptedKey& key) {
    // An action changes the world between two calls of the run (drives,
    // files): nothing may be read ahead of it, whatever keys it adds.
    if (key.before) {
        actionRunning_ = true;
        quiet_.store(false);
        key.before();
        actionRunning_ = false;
    }
}

void ScriptedKeyboard::NoteQuiet() {
    // An action may call Add or RequestBreak; without this return, they could set the flag true
    // again while it runs.
    if (actionRunning_) return;
    const bool pollSeesNone =
        std::all_of(keys_.begin(), keys_.end(), [this](const ScriptedKey& key) {
            return !Arrived(key) || (key.typedAtWait && key.code != console::kCtrlBreak);
        });
    quiet_.store(!breakRequested_ && pollSeesNone);
}

int ScriptedKeyboard::ReadKeyCode() {
    ++reads_;
    // A requested break goes ahead of the script and stays requested until BreakHandled.
    if (breakRequested_) return console::kCtrlBreak;
    if (keys_.empty()) {
        ++readsPastEnd_;
        return console::kEndOfInput;
    }
    ScriptedKey key = std::move(keys_.front());
    // The key leaves the script before its action runs, so Remaining no longer counts it and keys
    // the action adds go behind the rest.
    keys_.pop_front();
    RunBefore(key);
    NoteQuiet();
    return key.code;
}

bool ScriptedKeyboard::KeyWaiting() {
    // The answer is taken before counting: a key with arrivesAfterPolls 2 is missed by polls one
    // and two (polls_ 0 and 1) and seen by the third.
    const bool waiting = PollSees();
    // A key due after this poll is typed now: the next poll sees it.
    ++polls_;
    NoteQuiet();
    return waiting;
}

bool ScriptedKeyboard::PollSees() {
    if (!keys_.empty() && !Arrived(keys_.front())) return false;
    // A poll cannot return a code, so it takes the Ctrl-Break off the script and turns it into a
    // request, which the caller finds through BreakRequested.
    if (!keys_.empty() && keys_.front().code == console::kCtrlBreak) {
        ScriptedKey key = std::move(keys_.front());
        keys_.pop_front();
        RunBefore(key);
        breakRequested_ = true;
        NoteQuiet();
        return false;
    }
    return !keys_.empty() && !keys_.front().typedAtWait;
}

KeyScript ArrivingAfterPolls(int polls, KeyScript keys) {
    for (ScriptedKey& key : keys) key.arrivesAfterPolls = polls;
    return keys;
}

KeyScript AtPrompt(KeyScript keys) {
    for (ScriptedKey& key : keys) key.typedAtWait = true;
    return keys;
}

void ScriptedKeyboard::BreakHandled() {
    breakRequested_ = false;
    // The keys typed ahead of the break are gone, as from the PC's buffer.
    keys_.clear();
    NoteQuiet();
}

}  // namespace ferrix::testing
