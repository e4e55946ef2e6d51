#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/paste_keys.h"

namespace voxtari::platform {

// Where a pasted text ended up.
enum class Delivery {
  inserted,      // the focused application was given it
  on_clipboard,  // nothing could type into the application: the text waits
                 // on the clipboard for the user's own Ctrl+V
};

// One form in which the clipboard's owner offered its content, byte for byte.
struct ClipboardFormat {
  std::string target;  // X11: the target's atom name; Windows: the format's
                       // registered name, or "#<number>" for a standard one
  std::string type;    // X11: the type the owner gave the data; unused elsewhere
  uint8_t unit = 8;    // X11: the property's format (8, 16 or 32 bits)
  std::string data;

  bool operator==(const ClipboardFormat&) const = default;
};

// What the clipboard held before a paste, to be given back after it.
struct SavedClipboard {
  // In the order the owner listed them. Empty when there was nothing to keep.
  std::vector<ClipboardFormat> formats;
  // What the clipboard held that is not in `formats` (too large, never
  // delivered, a kind that cannot be copied), each a short description such
  // as "image/png (too large)". Giving back cannot restore these.
  std::vector<std::string> left_out;

  // Text only, for desktops that give back nothing else.
  static SavedClipboard of_text(std::optional<std::string> text);
  // The UTF-8 text among the formats, or nothing.
  std::optional<std::string> text() const;
  bool empty() const { return formats.empty(); }
};

// The steps of pasting through the system clipboard, so that a caller can
// paste several texts in a row and save and give back the user's clipboard
// only once around them.
//
// Thread safety: one thread at a time (the paste queue's); each step blocks.
class ClipboardPaster {
 public:
  virtual ~ClipboardPaster() = default;

  // The clipboard's text now, or nothing when it holds no text. An error
  // when the clipboard cannot be reached at all.
  virtual Result<std::optional<std::string>> read_text() = 0;

  // Puts `text` on the clipboard (marked so that clipboard histories leave
  // it out: it is there for the application only), lets it settle for 100 ms, sends Ctrl+V to
  // the focused application, then waits until the application has fetched
  // the text, but not less than 50 ms and not more than 1 s after the
  // keystroke (for applications that never ask). Once this returns, the
  // clipboard may be changed without changing what the paste inserts.
  // A desktop that types the text instead leaves the clipboard alone. One
  // that cannot type at all puts the text on the clipboard and answers
  // Delivery::on_clipboard; the text must then stay there.
  virtual Result<Delivery> paste(const std::string& text) = 0;

  // Puts a text saved by read_text() back on the clipboard.
  virtual Result<void> give_back(const std::string& saved) = 0;

  // Everything the clipboard holds now, as far as it can be copied. Desktops
  // that keep only text answer read_text() here.
  virtual Result<SavedClipboard> save_clipboard();

  // Puts a clipboard saved by save_clipboard() back, every format as it was.
  // Desktops that keep only text give back its text.
  virtual Result<void> restore_clipboard(const SavedClipboard& saved);

  // Hands the clipboard, if this process owns it, to the desktop's clipboard
  // manager, so that it outlives the process; waits for the manager until
  // `deadline`. False when there is no manager or it did not take it in time.
  //
  // Thread safety: any thread, also while a paste runs.
  virtual bool hand_over_clipboard(std::chrono::steady_clock::time_point deadline);

  // Puts `text` on the clipboard and leaves it there, for the user's own
  // paste; nothing is typed. A desktop whose clipboard is out of reach
  // answers an error.
  virtual Result<void> copy_text(const std::string& text);

  // The keys later pastes press (see PasteKeysChoice); until told, the
  // automatic choice. Desktops where the text is typed rather than pasted
  // ignore it.
  //
  // Thread safety: any thread, also while a paste runs; the paste that
  // presses the keys reads the choice once.
  virtual void set_paste_keys(PasteKeysChoice choice);
};

// The desktop's clipboard and keyboard (X11: the CLIPBOARD selection and
// XTest; the automatic paste keys follow the class of the focused window). Reaches the display only
// when a step runs.
//
// Thread safety: any thread.
std::shared_ptr<ClipboardPaster> make_clipboard_paster();

}  // namespace voxtari::platform
