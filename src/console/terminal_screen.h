// The screen when standard output is a terminal. The model holds the cells
// and the cursor; every change is mirrored to the terminal with cursor
// addressing and the 16 standard colours (plain output in the terminal's
// default colours); a cell stored as it already shows is not sent again. Output is buffered and
// sent at key waits, polls of the keyboard, the end, and whenever much has gathered.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "console/output_sink.h"
#include "console/screen_model.h"

namespace ferrix::console {

// The ANSI colour number (0 to 7) of a PC colour number's low three bits.
[[nodiscard]] int AnsiColourOf(int pcColour);
// The SGR sequence for a PC colour byte: foreground 30-37 or 90-97 for the
// bright colours 8 to 15, background 40-47 or 100-107.
[[nodiscard]] std::string ColourSequence(std::uint8_t attribute);

class TerminalScreen final : public Screen, private PlainOutputEvents {
  public:
    struct Options {
        int rows = 25;
        // The terminal's width; cells beyond it are kept but not shown.
        int terminalColumns = kScreenColumns;
        CellPos cursor{};
        // Cells without colour sequences (NO_COLOR).
        bool noColor = false;
    };

    TerminalScreen(OutputSink out, Options options);
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    int Rows() const override { return model_.Rows(); }
    CellPos GetCursor() const override { return model_.Cursor(); }
    void MoveCursor(CellPos place) override { model_.MoveCursor(place); }
    void StoreCell(CellPos place, std::uint8_t character, std::uint8_t attribute) override;
    void PlainWrite(std::string_view text) override;
    void SetCursorVisible(bool visible) override;
    std::uint8_t NormalAttribute() const override { return model_.NormalAttribute(); }
    // Rings the bell once for a run of tones with no other output between
    // them, so the two-tone alert is one bell.
    void Sound(int hertz, int milliseconds) override;
    void BeforeKeyWait() override { Flush(); }
    void Flush() override;
    // Default colours, the cursor shown at its place, everything sent.
    void Finish() override;

    // The bytes that leave the terminal as found: default colours, cursor
    // shown.
    static constexpr std::string_view kRestoreSequence = "\x1b[0m\x1b[?25h";

  private:
    void PlainCellStored(CellPos place) override;
    void BeforeScroll() override;
    void Bell() override;

    void Emit(std::string_view bytes);
    // Sends what is buffered as it stands.
    void Send();
    void MoveTerminalCursor(CellPos place);
    // Sets the colours of what follows; nullopt is the terminal's default.
    void UseColours(std::optional<std::uint8_t> attribute);
    void EmitGlyph(CellPos place, std::uint8_t character);

    // What a cell shows on the terminal, as far as it is known.
    struct ShownCell {
        bool known = false;  // false for a cell not written since the start
        bool plain = false;  // in the terminal's default colours
        Cell cell;
    };
    [[nodiscard]] ShownCell& Shown(CellPos place);

    OutputSink out_;
    ScreenModel model_;
    // Per cell of the model, so that a cell written again as it shows costs
    // no output.
    std::vector<ShownCell> shown_;
    int terminalColumns_;
    bool noColor_;
    std::string buffer_;
    // Where the terminal's cursor is, when known.
    std::optional<CellPos> terminalCursor_;
    // The colours the terminal writes in; nullopt is its default.
    std::optional<std::uint8_t> colours_;
    bool coloursKnown_ = false;
    bool cursorVisible_ = true;
    bool lastWasTone_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace ferrix::console
